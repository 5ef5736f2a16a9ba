#pragma once

// Dropping one field of a user table together with everything that cannot stand without
// it: the table's calculated fields that read it, the summaries (in any table) that count
// across a join on it or read it across one, the joins on it (with the forms' panels and
// the reports' columns that go through them), the must-be-true rules of other fields that
// test it, and the saved designs that use any field dropped. A test in a form button's or
// a macro's steps that reads it is the one use that blocks the drop.
//
// All of it — the table rebuilt without the dropped columns, the catalog, every view and
// every design — is one transaction: a failure or a killed process leaves the file as it
// was. The caller has no transaction open.

#include "orvan/core/identifier.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {
class Database;
}

namespace orvan::core::schema_changes {

// Refuses, before changing anything, a field the table lacks ("schema.noSuchField"), the
// table's only field ("drop.onlyField"), a field a button's or macro's test reads
// ("drop.readByTest", naming them) and a field every other field is worked out from
// ("drop.onlyTyped").
DbResult<void> drop_field(Database& db, const Identifier& table, const Identifier& field);

}  // namespace orvan::core::schema_changes
