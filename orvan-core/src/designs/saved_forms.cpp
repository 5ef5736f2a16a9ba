/*
 * Keeps forms as JSON definitions in _sys_forms and holds them to the table and macros they refer
 * to. save_form checks and trims a copy before writing it, and returns that copy. Changes across
 * many forms go through rewrite_form_rows, which hands each readable form to a callback and writes
 * back the ones it changed. A definition that cannot be parsed does not stop a listing or a
 * rewrite: it is reported or passed over. FormPanels works in two calls, where uses finds the
 * forms and take then edits them.
 */
#include "designs/saved_forms.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "designs/saved_macros.hpp"
#include "designs/saved_styles.hpp"
#include "designs/step_names.hpp"
#include "orvan/core/formula/formula.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "storage/relationship_list.hpp"
#include "storage/stored_names.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

namespace {

constexpr stored_names::Kind forms_kind{"_sys_forms", true};

DbError taken(std::string_view name, const TableDef& table) {
  return DbError::invalid(fmt::format("'{}' already has a form called '{}' — choose another name",
                                      table.display_name, name))
      .said(Said("design.formTaken", {{"name", std::string(name)}, {"table", table.display_name}}));
}

// Set beside a listed form and not returned as an error, so one broken definition does not fail
// the whole list.
schema::Refusal unreadable(std::string_view name, std::string_view why) {
  return schema::Refusal{
      fmt::format("the form '{}' cannot be read: {}", name, why),
      Said("design.formUnreadable", {{"name", std::string(name)}, {"reason", std::string(why)}})};
}

// The show_form steps of the form's buttons that name `from` take `to`.
bool rename_shown(Form& form, std::string_view from, std::string_view to) {
  return change_buttons(form,
                        [&](Steps& steps) { return rename_in(steps, Named::Form, from, to); });
}

}  // namespace

DbResult<std::vector<FormRow>> form_rows(Database& db, const std::optional<Identifier>& table,
                                         std::string_view probe) {
  // The condition 1 is true for every row and lets either filter be added with AND. Numbered
  // parameters keep their places, so the probe is bound to 2 even when no table is given.
  std::string sql =
      "SELECT CAST(id AS TEXT), table_ident, name, definition FROM _sys_forms WHERE 1";
  if (table) sql += " AND table_ident = ?1";
  // A plain text search over the JSON, which can also match in an unrelated part of the
  // definition, so the parsed form still has to be tested, as FormPanels::uses does.
  if (!probe.empty()) sql += " AND instr(definition, ?2) > 0";
  sql += " ORDER BY table_ident, name COLLATE NOCASE, name";
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  if (table) st->bind(1, table->text());
  if (!probe.empty()) st->bind(2, probe);
  std::vector<FormRow> out;
  auto r = stored_names::each_row_texts(
      *st, 0, 4, [&](std::vector<std::string>& cells) -> DbResult<void> {
        // The cells arrive as text, the id by way of the CAST, so it is turned back into a number
        // here.
        FormRow f{std::stoll(cells[0]), Identifier(cells[1]), std::move(cells[2]),
                  std::move(cells[3]), Form{}};
        auto form = json::from_text<Form>(f.contents);
        // A definition that fails to parse still gives a row, with the message in place of the
        // form, so f.form has to be tested before it is used.
        if (form)
          f.form = std::move(*form);
        else
          f.form = std::unexpected(form.error().message);
        out.push_back(std::move(f));
        return {};
      });
  if (!r) return std::unexpected(r.error());
  return out;
}

// True means at least one button changed. The rule stands on the left of || so that each button
// gets its turn even after an earlier one has changed.
bool change_buttons(Form& form, const std::function<bool(Steps&)>& rule) {
  bool changed = false;
  for (Item& it : form.items) {
    if (auto* b = std::get_if<item::Button>(&it)) changed = rule(b->steps) || changed;
  }
  return changed;
}

// Stops at the first button that passes the test, and is false for a form without buttons.
bool any_button(const Form& form, const std::function<bool(const Steps&)>& test) {
  return std::ranges::any_of(form.items, [&](const Item& it) {
    const auto* b = std::get_if<item::Button>(&it);
    return b && test(b->steps);
  });
}

// Reduces a form to what check_form_runs looks at, with the buttons in item order.
FormRuns runs_of(const Form& form) {
  FormRuns runs{form.name, form.when_opened, form.when_new, {}};
  for (const Item& it : form.items) {
    if (const auto* b = std::get_if<item::Button>(&it))
      runs.buttons.push_back(FormRuns::Button{b->label, b->steps});
  }
  return runs;
}

bool rename_macro_in(Form& form, std::string_view from, std::string_view to) {
  // Two separate results, so that a changed event does not keep the button steps from being
  // renamed.
  const bool events = rename_triggers(form.when_opened, form.when_new, from, to);
  const bool steps =
      change_buttons(form, [&](Steps& s) { return rename_in(s, Named::Macro, from, to); });
  return events || steps;
}

// Leaves the name column alone, so it suits edits inside a form but not giving it a new name,
// which save_form does through stored_names::save.
DbResult<void> write_form(Database& db, std::int64_t id, const Form& form) {
  auto st = db.statement(
      "UPDATE _sys_forms SET definition = ?2, updated_at = datetime('now') WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id).bind(2, json::to_text(form));
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

// Rows are written one at a time and no transaction is opened here, so when a later row fails the
// earlier ones stay changed unless the caller holds one.
DbResult<void> rewrite_form_rows(Database& db, const std::optional<Identifier>& table,
                                 const FormChange& change) {
  auto forms = form_rows(db, table);
  if (!forms) return std::unexpected(forms.error());
  for (FormRow& f : *forms) {
    if (!f.form) continue;
    auto altered = change(f.table, *f.form);
    if (!altered) return std::unexpected(altered.error());
    // Skipping an unchanged form also leaves its updated_at as it was.
    if (!*altered) continue;
    if (auto w = write_form(db, f.id, *f.form); !w) return w;
  }
  return {};
}

DbResult<std::vector<SavedForm>> list_forms(Database& db, const Identifier& table) {
  auto rows =
      stored_names::listed<Form>(db,
                                 "SELECT name, definition, created_at, updated_at FROM _sys_forms\n"
                                 "WHERE table_ident = ?1 ORDER BY name COLLATE NOCASE, name",
                                 table.text());
  if (!rows) return std::unexpected(rows.error());
  std::vector<SavedForm> out;
  for (auto& r : *rows) {
    SavedForm saved{Form{}, std::move(r.created_at), std::move(r.updated_at), std::nullopt};
    if (r.design) {
      saved.form = std::move(*r.design);
    } else {
      // The name comes from the row, as there is no parsed form to take it from. Callers have to
      // look at refused, or this would pass for a real form without items.
      saved.form.name = r.name;
      saved.refused = unreadable(r.name, r.design.error());
    }
    out.push_back(std::move(saved));
  }
  return out;
}

DbResult<Form> save_form(Database& db, const Identifier& table, const Form& form,
                         const std::optional<std::string>& rename_from, const FollowRename& follow) {
  auto exists = db.table_exists(table.text());
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(DbError::no_such_table(table.text()));
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  Form copy = form;
  if (auto r = copy.check(*def); !r) return std::unexpected(r.error());
  copy.name = std::string(trim(copy.name));
  if (auto r = check_style_names(db, copy, *def, copy.name, false); !r)
    return std::unexpected(r.error());

  // A blank rename_from counts the same as none: keep is empty in both cases.
  const std::string keep = rename_from ? std::string(trim(*rename_from)) : std::string();
  // The stored version is wanted only so that check_panel_sorts can tell old panel sorts from new
  // ones. A refused one has no items to compare and is not used.
  std::optional<Form> kept;
  if (!keep.empty()) {
    auto listed = list_forms(db, table);
    if (!listed) return std::unexpected(listed.error());
    for (auto& s : *listed) {
      if (s.form.name == keep && !s.refused) {
        kept = std::move(s.form);
        break;
      }
    }
  }
  if (auto r = check_panel_sorts(db, table, copy.items, copy.name, kept); !r)
    return std::unexpected(r.error());
  for (const Item& it : copy.items) {
    const auto* b = std::get_if<item::Button>(&it);
    if (!b) continue;
    if (auto r = check_step_names(db, *def, b->label, b->steps, copy.name); !r)
      return std::unexpected(r.error());
  }
  // Comes before check_form_runs, which looks these names up as they stand: ' Tidy ' becomes
  // 'Tidy', and a trigger of nothing but spaces becomes none.
  for (auto* trigger : {&copy.when_opened, &copy.when_new}) {
    if (!*trigger) continue;
    // This views the string the trigger holds, so a new string is built in full before it replaces
    // the old one.
    const std::string_view t = trim(**trigger);
    if (t.empty())
      trigger->reset();
    else
      *trigger = std::string(t);
  }
  auto library = macro_library(db, table);
  if (!library) return std::unexpected(library.error());
  if (auto r = check_form_runs(runs_of(copy), def->display_name, *library); !r)
    return std::unexpected(r.error());
  // Made after the trimming and the checks, so the stored text is the form that passed them.
  const std::string definition = json::to_text(copy);

  const std::string& display = def->display_name;
  auto saved = stored_names::save(
      db, {forms_kind, table.text()}, {copy.name, keep, definition, {}},
      {[&] {
         return DbError::invalid(
                    fmt::format("there is no form called '{}' on '{}' to keep", keep, display))
             .said(Said("design.noFormKept", {{"name", keep}, {"table", display}}));
       },
       [&] { return taken(copy.name, *def); }},
      [&]() -> DbResult<void> {
        // The definition is already fixed as text by now, so the rename in copy touches only the
        // form that is returned.
        if (auto r = follow(keep, copy.name); !r) return r;
        // The stored form may show itself: answer it as the rewrite left it.
        rename_shown(copy, keep, copy.name);
        return {};
      });
  if (!saved) return std::unexpected(saved.error());
  return copy;
}

// The name is used as given, without the trimming save_form does, and the number of rows deleted
// is not looked at.
DbResult<void> delete_form(Database& db, const Identifier& table, std::string_view name) {
  auto st = db.statement("DELETE FROM _sys_forms WHERE table_ident = ?1 AND name = ?2");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text()).bind(2, name);
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

// Reaches button steps only, in forms on this table; other items are left as they are.
DbResult<void> field_renamed_in_forms(Database& db, const TableDef& table, const Identifier& field,
                                      std::string_view new_name) {
  const formula::Around around = in_a_step(table);
  return rewrite_form_rows(db, table.ident, [&](const Identifier&, Form& f) -> DbResult<bool> {
    return change_buttons(f, [&](Steps& steps) {
      return rename_field_in(steps, around, table.ident, field, new_name);
    });
  });
}

// Refuses a panel sorted by a field its other table lacks, but lets through a sort the kept form
// already had. If the kept panel 'Orders' was sorted by 'due' and that field is gone, saving it
// unchanged still works, while switching to another missing field is refused.
DbResult<void> check_panel_sorts(Database& db, const Identifier& table,
                                 const std::vector<Item>& items, std::string_view form_name,
                                 const std::optional<Form>& kept) {
  // Reads the panel's sort without testing it, so it may be called only for a panel that has one;
  // the order of the tests in the loop below ensures that.
  auto held_before = [&](const item::Related& panel) {
    if (!kept) return false;
    for (const Item& it : kept->items) {
      const auto* p = std::get_if<item::Related>(&it);
      if (p && p->sort && p->relationship == panel.relationship &&
          p->sort->field == panel.sort->field)
        return true;
    }
    return false;
  };
  for (const Item& it : items) {
    const auto* panel = std::get_if<item::Related>(&it);
    if (!panel || !panel->sort || held_before(*panel)) continue;
    auto joined = core::relationship(db, panel->relationship);
    // A relationship that cannot be looked up is passed over here and does not block the save.
    if (!joined) continue;
    std::optional<Identifier> far;
    // The far table is the other end of the relationship, and for one that joins a table to itself
    // it is the same table. With this table at neither end, far stays empty and the panel is
    // passed over.
    if (joined->from.table == table)
      far = joined->to.table;
    else if (joined->to.table == table)
      far = joined->from.table;
    if (!far) continue;
    auto def = db.describe_table(*far);
    if (!def) return std::unexpected(def.error());
    if (def->field(panel->sort->field)) continue;
    const std::string field = panel->sort->field.text();
    return std::unexpected(
        DbError::invalid(fmt::format("the panel of '{}' on '{}' is listed by '{}', and '{}' has "
                                     "no field by that name — choose another field to list it by",
                                     panel->relationship, form_name, field, def->display_name))
            .said(Said("design.panelSortField", {{"panel", panel->relationship},
                                                 {"form", std::string(form_name)},
                                                 {"field", field},
                                                 {"table", def->display_name}})));
  }
  return {};
}

namespace {

bool is_panel_on(const Item& it, std::string_view name) {
  const auto* p = std::get_if<item::Related>(&it);
  return p && p->relationship == name;
}

}  // namespace

DbResult<std::vector<SaidItem>> FormPanels::uses(Database& db, std::string_view name) {
  auto forms = form_rows(db, std::nullopt, quoted(name));
  if (!forms) return std::unexpected(forms.error());
  // Drops rows where the text search matched something other than a panel, along with unreadable
  // forms, so take can use each form without testing it.
  std::erase_if(*forms, [&](const FormRow& f) {
    return !f.form || std::ranges::none_of(f.form->items,
                                           [&](const Item& it) { return is_panel_on(it, name); });
  });
  // Kept for take, which edits these forms as they were read here.
  found_ = std::move(*forms);
  std::vector<SaidItem> out;
  for (const FormRow& f : found_) {
    auto def = db.describe_table(f.table);
    // The stored identifier stands in when the table cannot be described, so the form is still
    // reported.
    const std::string table = def ? def->display_name : f.table.text();
    out.push_back(SaidItem{fmt::format("the form '{}' on '{}' shows its records in a panel", f.name, table),
                           Said("join.use.form", {{"form", f.name}, {"table", table}})});
  }
  return out;
}

// Works on the forms the last call to uses found, so uses has to come first and with the same
// name; without it nothing is changed. Stops at the first write that fails, with earlier forms
// already written.
DbResult<void> FormPanels::take(Database& db, std::string_view name) {
  for (FormRow& f : found_) {
    std::erase_if(f.form->items, [&](const Item& it) { return is_panel_on(it, name); });
    if (auto r = write_form(db, f.id, *f.form); !r) return r;
  }
  return {};
}

}  // namespace orvan::core
