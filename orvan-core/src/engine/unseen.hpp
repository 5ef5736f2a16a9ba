#pragma once

// What one caller may not see of the fields of the database: every field of a table they
// may not read, and the fields their sight of each other table hides. A design that names
// one of them is kept from the caller as if it were not there, so that nothing tells them
// the field exists; a form keeps its other items. A caller at the host sees everything.

#include <map>
#include <set>
#include <vector>

#include "orvan/core/designs/forms.hpp"
#include "orvan/core/designs/steps.hpp"
#include "orvan/core/engine/engine.hpp"
#include "orvan/core/finds/find.hpp"
#include "orvan/core/finds/query.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/reports/report.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

class Unseen {
 public:
  // Worked out over every user table, once for the command that asks.
  static Checked<Unseen> of(Engine& e, const Caller& caller);

  // Whether the caller may read the table and sees every field of it.
  bool whole(const Identifier& table) const {
    return !kept_.contains(table) && !unreadable_.contains(table);
  }
  bool readable(const Identifier& table) const { return !unreadable_.contains(table); }
  bool kept(const Identifier& table, const Identifier& field) const;

  // Whether the design, of `table`, names a field kept from the caller. Steps and items
  // read the fields of their own table only, a related panel those of the table at its
  // other end and the fields it is joined by; a report also what its records come from.
  bool find_names(const Identifier& table, const Find& find) const;
  bool query_names(const Query& query) const;
  bool steps_name(const TableDef& table, const Steps& steps) const;
  bool item_names(Database& db, const TableDef& table, const Item& item) const;
  DbResult<bool> report_names(Database& db, const Report& report) const;

  // The form as the caller is shown it: without the items that name a kept field.
  DbResult<Form> trimmed(Database& db, const Identifier& table, Form form) const;

 private:
  std::map<Identifier, std::vector<Identifier>> kept_;  // tables with something kept
  std::set<Identifier> unreadable_;                     // every field of them kept
};

}  // namespace orvan::core
