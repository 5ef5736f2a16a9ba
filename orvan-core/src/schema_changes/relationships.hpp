#pragma once

// Relationships are schema: one `_sys_relationships` row each and one
// `_sys_relationship_fields` row per field pair.

#include <string>
#include <string_view>
#include <vector>

#include "said.hpp"
#include "schema_changes/relationship.hpp"
#include "storage/db_error.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// Every relationship whose tables and fields still exist, by name ignoring case.
DbResult<std::vector<Related>> list_relationships(Database& db);
// The listed relationship of exactly this name, or "join.noSuch".
DbResult<Relationship> relationship(Database& db, std::string_view name);
// Creates or replaces (by trimmed name) a relationship; refuses a twin that joins the
// same sides under another name. Gives the relationship as listed.
DbResult<Related> save_relationship(Database& db, const Relationship& relationship);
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

// Deletes the relationship called exactly `name`. While summary fields count across it,
// refuses with "join.inUse" naming each of them, unless `take_dependants`, when those
// fields go with it. The relationship's rows, the fields taken along and every table's
// view made again are one transaction: a failure leaves the file as it was. A stored
// relationship that is not listed (one of its tables or fields is gone) cannot be followed
// by anything, so it is deleted without looking further; deleting a name that is not
// stored changes nothing and succeeds. Must be called with no transaction open.
DbResult<void> delete_relationship(Database& db, std::string_view name, bool take_dependants,
                                   RelationshipUsers* users = nullptr);
// Names of the stored relationships that match on this field, whether listed or not.
DbResult<std::vector<std::string>> relationships_using(Database& db, std::string_view table,
                                                       std::string_view field);

}  // namespace orvan::core::schema_changes
