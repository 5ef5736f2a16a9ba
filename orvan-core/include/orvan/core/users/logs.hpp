#pragma once

// Reading the change history and the sign-in log back a page at a time, newest first
// (one row more than a page is asked for, to learn whether more follow; nothing is
// counted), and deleting rows older than the keeping period "history_keep_days".
// Moments are SQLite's UTC datetime texts and are compared as texts throughout.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/users/history.hpp"
#include "orvan/core/users/sight.hpp"
#include "orvan/core/users/sign_ins.hpp"

namespace orvan::core {

class Database;

inline constexpr std::uint32_t HISTORY_PAGE = 500;
inline constexpr std::uint32_t SIGN_IN_PAGE = 50;

struct History {
  std::vector<HistoryEntry> entries;
  bool more = false;
  std::optional<std::string> recorded_since;  // the setting "history_since"
  std::optional<std::string> nothing_before;  // from here on nothing is missing
  bool operator==(const History&) const = default;
};

struct SignIns {
  std::vector<SignIn> entries;
  bool more = false;
  bool operator==(const SignIns&) const = default;
};

// The newest 500 rows of the record that the sight shows; a record outside the sight's
// test shows an empty history.
DbResult<History> record_history(Database& db, const Identifier& table, std::int64_t row_id,
                                 const Sight& sight);
// Page `page` of the table's rows at or after `since` (none: all); with a record test
// only records that exist now and pass it.
DbResult<History> table_history(Database& db, const Identifier& table,
                                const std::optional<std::string>& since, std::uint32_t page,
                                const Sight& sight);
// The shared reader: `condition` uses ?1 and ?2, bound to the two texts given; rows of
// the sight's hidden fields are left out.
DbResult<History> read_history(Database& db, const TableDef& table, const Sight& sight,
                               std::string_view condition, const std::string& first,
                               const std::variant<std::int64_t, std::string>& second, std::uint32_t page);

DbResult<SignIns> sign_ins(Database& db, const std::optional<std::string>& since,
                           std::uint32_t page);

// The keeping period in days; 0 (keep for ever) when absent or unreadable.
DbResult<std::uint32_t> history_keep_days(Database& db);
DbResult<std::optional<std::string>> history_nothing_before(Database& db);
// Deletes history rows and sign-in attempts older than the keeping period; the count.
DbResult<std::uint64_t> prune_history(Database& db);
// Deletes the history of a table being dropped, inside the drop's transaction.
DbResult<std::uint64_t> forget_history_in(Database& db, const Identifier& table);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::History> {
  static constexpr std::string_view expecting = "struct History";
  static constexpr auto members = std::make_tuple(
      required("entries", &core::History::entries), required("more", &core::History::more),
      optional("recorded_since", &core::History::recorded_since),
      optional("nothing_before", &core::History::nothing_before));
};

template <>
struct Describe<core::SignIns> {
  static constexpr std::string_view expecting = "struct SignIns";
  static constexpr auto members = std::make_tuple(required("entries", &core::SignIns::entries),
                                                  required("more", &core::SignIns::more));
};

}  // namespace orvan::json
