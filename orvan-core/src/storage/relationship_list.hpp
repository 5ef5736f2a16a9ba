#pragma once

// Reading the relationships stored in the catalog (one `_sys_relationships` row each and
// one `_sys_relationship_fields` row per field pair), and the surroundings a table's
// formulas compile in. Changing them is the schema changes' work.

#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/formula/formula.hpp"
#include "orvan/core/said.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/relationship.hpp"

namespace orvan::core {

class Database;

// Every stored relationship, listed or not (its tables and fields may be gone), by name
// ignoring case, with its field pairs in order.
DbResult<std::vector<Relationship>> stored_relationships(Database& db);
// Every relationship whose tables and fields still exist, by name ignoring case.
DbResult<std::vector<Related>> list_relationships(Database& db);
// The listed relationship of exactly this name, or "join.noSuch".
DbResult<Relationship> relationship(Database& db, std::string_view name);
// Names of the stored relationships that match on this field, whether listed or not.
DbResult<std::vector<std::string>> relationships_using(Database& db, std::string_view table,
                                                       std::string_view field);

// The surroundings formulas of `table` compile in: the table and one reach per listed
// relationship that has it at one end (a far table that cannot be described is left out).
DbResult<formula::Around> around(Database& db, const TableDef& table);

// Refuses, with a sentence for the user, a formula compiled in `around` that SQLite cannot
// parse in the deepest statement it is stored in (a view, a generated column, a CHECK);
// the table itself need not exist yet.
DbResult<void> storable(Database& db, const formula::Around& around,
                        const formula::Compiled& compiled);

// Designs kept above the schema that follow a relationship (forms with a panel on it): they
// are named in the refusal after the summaries and taken along the same way.
class RelationshipUsers {
 public:
  virtual ~RelationshipUsers() = default;
  // Each use of the relationship `name`, as its sentence and message.
  virtual DbResult<std::vector<SaidItem>> uses(Database& db, std::string_view name) = 0;
  // Takes those uses away; runs inside the deletion's transaction.
  virtual DbResult<void> take(Database& db, std::string_view name) = 0;
};

}  // namespace orvan::core
