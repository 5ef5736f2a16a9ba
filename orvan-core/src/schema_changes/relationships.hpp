#pragma once

// Relationships are schema: one `_sys_relationships` row each and one
// `_sys_relationship_fields` row per field pair.

#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/said.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/relationship.hpp"
#include "storage/relationship_list.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// Creates or replaces (by trimmed name) a relationship; refuses a twin that joins the
// same sides under another name. Gives the relationship as listed.
DbResult<Related> save_relationship(Database& db, const Relationship& relationship);
// Deletes the relationship called exactly `name`. While summary fields count across it,
// refuses with "join.inUse" naming each of them, unless `take_dependants`, when those
// fields go with it. The relationship's rows, the fields taken along and every table's
// view made again are one transaction: a failure leaves the file as it was. A stored
// relationship that is not listed (one of its tables or fields is gone) cannot be followed
// by anything, so it is deleted without looking further; deleting a name that is not
// stored changes nothing and succeeds. Must be called with no transaction open.
DbResult<void> delete_relationship(Database& db, std::string_view name, bool take_dependants,
                                   RelationshipUsers* users = nullptr);

}  // namespace orvan::core::schema_changes
