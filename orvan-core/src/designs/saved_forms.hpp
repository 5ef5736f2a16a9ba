#pragma once

// The stored forms of each table: rows of `_sys_forms` (id, table_ident, name, definition,
// created_at, updated_at), one per table and name. Names are compared byte for byte when a
// form is looked up, and ignoring letter case when a new name is tested for a clash, so
// two forms of a table never differ only in case. The definition is the checked form's
// compact JSON.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/designs/forms.hpp"
#include "orvan/core/designs/macros.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/follow_rename.hpp"
#include "storage/relationship_list.hpp"

namespace orvan::core {

class Database;

// Checks `form` against `table` and stores it under its trimmed name: a new form, or, when
// `rename_from` holds a name once trimmed, in place of that kept form, which takes the new
// name (`follow` carries it into the `show_form` steps of the table's forms and macros). Refused, in this
// order and writing nothing: a missing table; the form's own checks; a style it wears that
// the database lacks; a panel listed by a field its related table lacks; a button step
// naming a design that is not there; then the checks of `check_form_runs` against the
// table's macros (events naming no macro, macros running in a circle, events that would
// re-trigger or run over every record, a run over every record holding a step that leaves
// the record, steps after showing related records); a kept form that is not there
// ("design.noFormKept"); a name another form of the table has, letter case aside
// ("design.formTaken"). Gives the form as stored. One transaction.
DbResult<Form> save_form(Database& db, const Identifier& table, const Form& form,
                         const std::optional<std::string>& rename_from, const FollowRename& follow);

// The table's stored forms by name, ignoring ASCII case. A form whose stored JSON no longer
// reads is listed under its row's name with its refusal.
DbResult<std::vector<SavedForm>> list_forms(Database& db, const Identifier& table);

// Deletes the form named exactly `name` (untrimmed); a missing one is no failure.
DbResult<void> delete_form(Database& db, const Identifier& table, std::string_view name);

// One stored form as a walk meets it.
struct FormRow {
  std::int64_t id = 0;
  Identifier table;
  std::string name;                       // the row's
  std::string contents;                   // the definition as stored
  std::expected<Form, std::string> form;  // or why its JSON does not read
};

// The stored forms of `table` (every table when none) whose definition holds `probe`
// (every one when empty), by table and then name ignoring ASCII case.
DbResult<std::vector<FormRow>> form_rows(Database& db, const std::optional<Identifier>& table,
                                         std::string_view probe = {});

// Hands every readable form of `table` (every table when none) to `change`, all read before
// any is written, and writes back by row id each one `change` altered (it answers whether
// it did), its `updated_at` refreshed. A form that does not read is passed over. Runs in
// the caller's transaction: the first failure is returned and the caller rolls back.
using FormChange = std::function<DbResult<bool>(const Identifier& table, Form& form)>;
DbResult<void> rewrite_form_rows(Database& db, const std::optional<Identifier>& table,
                                 const FormChange& change);

// Offers the steps of every button, in item order, to `rule`; true when it changed any.
bool change_buttons(Form& form, const std::function<bool(Steps&)>& rule);
// Whether the steps of some button satisfy `test`.
bool any_button(const Form& form, const std::function<bool(const Steps&)>& test);

// The form as the macro checks see it: its name, its events and its buttons in item order.
FormRuns runs_of(const Form& form);
// Gives the events and the buttons' steps that run `from` exactly the name `to`; true when
// one changed.
bool rename_macro_in(Form& form, std::string_view from, std::string_view to);

// Writes one form back by row id.
DbResult<void> write_form(Database& db, std::int64_t id, const Form& form);

// Writes the field `field` of `table` as `new_name` in every formula and test of the steps
// of the table's form buttons; `table` must still show the field by its old name. Runs in
// the caller's transaction, as part of the field's rename.
DbResult<void> field_renamed_in_forms(Database& db, const TableDef& table, const Identifier& field,
                                      std::string_view new_name);

// Refuses the first related panel, in item order, listed by a field that its relationship's
// far table lacks ("design.panelSortField"). A panel the kept form already held with the
// same relationship and sort field, and one whose relationship cannot be read or joins
// nothing to `table`, is not tested.
DbResult<void> check_panel_sorts(Database& db, const Identifier& table,
                                 const std::vector<Item>& items, std::string_view form_name,
                                 const std::optional<Form>& kept);

// The forms with a related panel on a relationship that is being deleted: each is named
// ("join.use.form") and, when taken along, loses those panels and keeps its other items.
class FormPanels : public RelationshipUsers {
 public:
  DbResult<std::vector<SaidItem>> uses(Database& db, std::string_view name) override;
  DbResult<void> take(Database& db, std::string_view name) override;

 private:
  std::vector<FormRow> found_;
};

}  // namespace orvan::core
