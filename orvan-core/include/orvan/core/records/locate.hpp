#pragma once

// Where a record stands in a found set, and why it cannot be shown when it cannot: it
// lies outside the caller's row filter, it is gone (deleted when its id is at or below
// the table's high-water mark), or it is not the record a link was made for (the link's
// `_created_at` stamp differs, or the table keeps no stamps).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvan/core/finds/find.hpp"
#include "orvan/core/records/sight.hpp"
#include "orvan/core/records/sort_key.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

class Database;

namespace locate {
struct At {
  std::optional<std::uint64_t> position;  // 0-based; none when the find leaves it out
  bool operator==(const At&) const = default;
};
struct OutOfSight {
  bool operator==(const OutOfSight&) const = default;
};
struct Gone {
  bool deleted = false;
  bool operator==(const Gone&) const = default;
};
struct NotTheOne {
  bool operator==(const NotTheOne&) const = default;
};
}  // namespace locate

using LocateOutcome = std::variant<locate::At, locate::OutOfSight, locate::Gone, locate::NotTheOne>;

// Existence, then sight, then the stamp, then the place in the order (text keys always
// through `orvan_key`); the first that decides answers.
DbResult<LocateOutcome> locate_record(Database& db, const Identifier& table, std::int64_t id,
                                      const Find& find, const std::vector<SortKey>& sort,
                                      const records::Sight& sight,
                                      const std::optional<std::string>& made);
// Whether the record exists inside the row filter.
DbResult<bool> record_in_sight(Database& db, const Identifier& table, std::int64_t id,
                               const std::optional<std::string>& row_filter);

}  // namespace orvan::core
