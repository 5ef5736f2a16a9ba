#pragma once

// The pin board: the saved reports and saved queries pinned to the home screen, in the
// order they were pinned, kept as two JSON lists of names in `_sys_meta` under
// "pinned_reports" and "pinned_queries". A stored list that does not read is empty; the
// board shows only the names that still name a saved design.
//
//   PinBoard  {"reports":["Stock"],"queries":["By city"]}

#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

class Database;

inline constexpr std::string_view pinned_reports_key = "pinned_reports";
inline constexpr std::string_view pinned_queries_key = "pinned_queries";

struct PinBoard {
  std::vector<std::string> reports;
  std::vector<std::string> queries;
  bool operator==(const PinBoard&) const = default;
};

// The list as stored, names of lost designs included.
DbResult<std::vector<std::string>> held_pins(Database& db, std::string_view key);
// Writes the list, in the caller's transaction if any.
DbResult<void> keep_pins(Database& db, std::string_view key, const std::vector<std::string>& names);
// Every entry `from` becomes `to` in place; nothing is written when none was `from`. A
// name that then stands twice keeps only its first place.
DbResult<void> rename_pin(Database& db, std::string_view key, std::string_view from,
                          std::string_view to);

DbResult<PinBoard> pin_board(Database& db);
// Adds `name` (exactly) at the end unless it is shown already; refused when no saved
// query has that name ("design.noQueryToPin").
DbResult<PinBoard> pin_query(Database& db, std::string_view name);
// Takes every `name` off; writes only when the stored list held it.
DbResult<PinBoard> unpin_query(Database& db, std::string_view name);
// The same for saved reports ("design.noReportToPin"). A pin of a report whose definition
// cannot be read for the moment is not shown, but it stays stored while the row is there.
DbResult<PinBoard> pin_report(Database& db, std::string_view name);
DbResult<PinBoard> unpin_report(Database& db, std::string_view name);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::PinBoard> {
  static constexpr std::string_view expecting = "struct PinBoard";
  static constexpr auto members = std::make_tuple(required("reports", &core::PinBoard::reports),
                                                  required("queries", &core::PinBoard::queries));
};

}  // namespace orvan::json
