// The steps that describe the database and its tables, create tables and check formulas.

#include <algorithm>

#include "designs/saved_forms.hpp"
#include "engine/arms.hpp"
#include "orvan/core/formula/meaning.hpp"
#include "orvan/core/protocol/new_table.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/schema_changes/sort_index.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "orvan/core/storage/table_list.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/core/users/permissions.hpp"
#include "schema_changes/constraints.hpp"
#include "schema_changes/defaults.hpp"
#include "schema_changes/drop_field.hpp"
#include "schema_changes/drop_table.hpp"
#include "schema_changes/field_order.hpp"
#include "schema_changes/fields.hpp"
#include "schema_changes/relationships.hpp"
#include "schema_changes/rename.hpp"
#include "schema_changes/retype.hpp"
#include "schema_changes/views.hpp"
#include "schema_ops/clean_up.hpp"
#include "schema_ops/report_joins.hpp"

namespace orvan::core {

namespace {

// Runs `change` on `table` and answers the table as it then reads. Should that read fail
// after the change was made, the description from before with `made` applied answers
// instead, so a change that was made is not reported as failed and keeps its notice.
template <class Change, class Made>
Answer change_table(Engine& e, const Identifier& table, Change change, Made made) {
  // Read before the change because it is the fallback answer. Its failure is not reported here: it
  // matters only if the read after the change fails as well.
  auto before = e.database().describe_table(table);
  if (auto r = change(); !r) return failed(std::move(r.error()));
  auto fresh = e.database().describe_table(table);
  if (fresh) return Response(response::Table{std::move(*fresh)});
  // With no description from either read there is nothing to answer with, so the error of the
  // later read is returned.
  if (!before) return failed(std::move(fresh.error()));
  made(*before);
  return Response(response::Table{std::move(*before)});
}

// `change_table` for a change carried into the stored designs: the answer also names the
// designs it left as stored because they no longer read. The change is made by then, so a
// failure to list them leaves the list empty rather than failing the answer.
template <class Change, class Made>
Answer change_table_and_designs(Engine& e, const Identifier& table, Change change, Made made) {
  // The designs are looked up after the change, since it is the change that decides which of them
  // still read. Asked earlier, the list would describe the state before it.
  Answer answer = change_table(e, table, change, made);
  // Null both when the change failed and when the answer holds something other than a table. In
  // either case the answer is passed on untouched.
  auto* made_table = answer ? std::get_if<response::Table>(&answer->kinds()) : nullptr;
  if (made_table) {
    if (auto left = schema_ops::unreadable_designs(e.database(), table))
      made_table->data.unreadable = std::move(*left);
  }
  return answer;
}

// Turns a wanted field into a definition. The caller must have picked a free `ident` and the
// display order already, as nothing is checked here. `calculated` follows from whether a formula
// was given, so the two cannot disagree in a new field. AddField also uses this to rebuild the
// field for its fallback answer.
FieldDef field_from(const NewField& wanted, Identifier ident, std::int64_t order) {
  FieldDef f;
  f.ident = std::move(ident);
  f.display_name = std::string(trim(wanted.display_name));
  f.field_type = wanted.field_type;
  f.required = wanted.required;
  f.unique = wanted.unique;
  f.formula = wanted.formula;
  f.calculated = wanted.formula.has_value();
  f.default_value = wanted.default_value;
  f.display_order = order;
  return f;
}

}  // namespace

// Works out the full definition of a new table without writing anything: CreateTable stores the
// result. The checks run in order and the first refusal is returned: the request as a whole, then
// a table name already shown, then the field names. Storage names are chosen last, once the shown
// names have been accepted.
Checked<TableDef> plan_table(Database& db, std::string_view display_name,
                             const std::vector<NewField>& fields) {
  if (auto refused = new_table_refused(display_name, fields)) return failed(std::move(*refused));
  const std::string name(trim(display_name));
  auto tables = db.list_tables();
  if (!tables) return failed(std::move(tables.error()));
  // Compares shown names, using the trimmed text. Storage names are kept apart separately below,
  // because two different shown names can still lead to the same storage name.
  for (const TableSummary& t : *tables) {
    if (same_display_name(t.display_name, name))
      return failed(
          CommandError::conflict(fmt::format("there is already a table called '{}'", name),
                                 Said("schema.tableTaken", {{"table", name}})));
  }
  // The check returns a list of refusals, and an answer carries one, so the first is given.
  if (auto named = field_names_refused(fields); !named.empty())
    return failed(std::move(named.front()));
  auto used = db.table_names();
  if (!used) return failed(std::move(used.error()));
  auto retired = db.retired_tables();
  if (!retired) return failed(std::move(retired.error()));
  // Retired names are added to those in use, so a new table is not given the storage name of a
  // retired one.
  used->insert(used->end(), retired->begin(), retired->end());

  TableDef def;
  // The callback answers true for a candidate that is taken. Letter case is ignored for ASCII, so
  // a used name `Orders` also rules out `orders`.
  def.ident = Identifier::from_display_name(name, "record", [&](std::string_view candidate) {
    return std::ranges::any_of(
        *used, [&](const std::string& u) { return same_ignoring_ascii_case(u, candidate); });
  });
  def.display_name = name;
  // Starts with the system columns, so no field is given one of their names. The fields' own names
  // join the list as they are chosen: if two shown names lead to the same identifier, the second
  // finds it taken and must get another.
  std::vector<std::string> chosen(schema::system_columns::names.begin(),
                                  schema::system_columns::names.end());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Identifier ident = Identifier::from_display_name(
        trim(fields[i].display_name), "field", [&](std::string_view candidate) {
          return std::ranges::find(chosen, candidate) != chosen.end();
        });
    // The text must be copied into the list before the next line moves `ident` into the field. The
    // index becomes the display order, so three fields get 0, 1 and 2.
    chosen.push_back(ident.text());
    def.fields.push_back(field_from(fields[i], std::move(ident), std::int64_t(i)));
  }
  return def;
}

// Gathers the description from separate reads, and a failure in one of them fails the whole
// answer. A missing display name is given as empty text, while a missing database id stays
// missing.
Answer Arms::run(Engine& e, const Caller&, const command::DescribeDatabase&) {
  DatabaseInfo info;
  auto name = e.db_.meta("display_name");
  if (!name) return failed(std::move(name.error()));
  info.display_name = name->value_or("");
  auto format = e.db_.format_version();
  if (!format) return failed(std::move(format.error()));
  info.format_version = *format;
  auto count = e.db_.count_tables();
  if (!count) return failed(std::move(count.error()));
  info.table_count = *count;
  // Filled in only while maintenance is under way; otherwise the field keeps its default, which is
  // how the reader tells the two apart.
  if (e.maintenance_) info.maintenance = e.maintenance_->name;
  auto id = e.db_.meta("database_id");
  if (!id) return failed(std::move(id.error()));
  info.database_id = std::move(*id);
  return Response(response::Database{std::move(info)});
}

Answer Arms::run(Engine& e, const Caller&, const command::RenameDatabase& a) {
  // Trimmed before the test for emptiness, so a name made of spaces is refused like an empty one,
  // and the stored name and the notice carry the same trimmed text.
  const std::string name(trim(a.display_name));
  if (name.empty())
    return failed(
        CommandError::invalid("a database needs a name", Said("schema.databaseNeedsName")));
  // The notice is noted after the name is stored, so a failed write announces nothing.
  if (auto set = e.db_.set_meta("display_name", name); !set) return failed(std::move(set.error()));
  e.note(notice::DatabaseRenamed{name});
  return Response(response::Done{});
}

Answer Arms::run(Engine& e, const Caller& c, const command::ListTables&) {
  auto tables = e.db_.list_tables();
  if (!tables) return failed(std::move(tables.error()));
  // Every table is listed; the caller is told which it may not read, so it is not offered them.
  for (TableSummary& t : *tables) {
    // A right that cannot be determined fails the whole listing; it is not shown as a table the
    // caller may not read.
    auto may = e.may_read(c.user_id, c.at_host, t.ident);
    if (!may) return failed(std::move(may.error()));
    t.readable = *may;
  }
  return Response(response::Tables{std::move(*tables)});
}

// Describes the table as this caller sees it. The sight supplies the veil over the fields, the
// read-only marks and whether rows are narrowed; the rights to create, update and delete come from
// the caller's permissions.
Answer Arms::run(Engine& e, const Caller& c, const command::DescribeTable& a) {
  auto seen = e.sight(c.user_id, c.at_host, a.table);
  if (!seen) return failed(std::move(seen.error()));
  auto def = e.db_.describe_table(a.table);
  if (!def) return failed(std::move(def.error()));
  TableDef veiled = told(*seen, std::move(*def));
  // Set on the veiled definition, after the veil is applied, so the marks go on the fields that
  // are actually answered.
  for (FieldDef& f : veiled.fields) f.read_only = seen->read_only.contains(f.ident);
  // At the host the permissions are not looked up, and the rights keep the values the definition
  // came with.
  if (!c.at_host) {
    auto rights = e.perms(c.user_id, a.table);
    if (!rights) return failed(std::move(rights.error()));
    veiled.rights.create = rights->create;
    veiled.rights.update = rights->update;
    veiled.rights.delete_ = rights->delete_;
  }
  // Tells the caller that a row filter applies, so the records they get may be a part of the
  // table. The filter itself is not sent.
  veiled.rights.narrowed = seen->row_filter.has_value();
  return Response(response::Table{std::move(veiled)});
}

Answer Arms::run(Engine& e, const Caller&, const command::CreateTable& a) {
  // Refusals about names come out of the plan, before anything is written. The plan also fixes the
  // identifier under which the table is read back afterwards.
  auto def = plan_table(e.db_, a.display_name, a.fields);
  if (!def) return failed(std::move(def.error()));
  if (auto made = schema_changes::create_table(e.db_, *def); !made)
    return failed(std::move(made.error()));
  // The table is made: a description that cannot be read back must not turn that into a
  // failure without its notice, so the planned definition answers instead.
  auto fresh = e.db_.describe_table(def->ident);
  return Response(response::Table{fresh ? std::move(*fresh) : std::move(*def)});
}

Answer Arms::run(Engine& e, const Caller&, const command::ListRelationships&) {
  auto listed = core::list_relationships(e.db_);
  if (!listed) return failed(std::move(listed.error()));
  return Response(response::Relationships{std::move(*listed)});
}

Answer Arms::run(Engine& e, const Caller&, const command::SaveRelationship& a) {
  auto saved = schema_changes::save_relationship(e.db_, a.relationship);
  if (!saved) return failed(std::move(saved.error()));
  // The relationship is stored: a view that cannot be rebuilt now must not hide that
  // change and its notice. Such a view is healed the next time the file opens.
  (void)schema_changes::rebuild_views(e.db_);
  return Response(response::Relationship{Boxed<Related>(std::move(*saved))});
}

Answer Arms::run(Engine& e, const Caller&, const command::DeleteRelationship& a) {
  // Forms' panels and reports' columns read through a join: both are asked, and taken along.
  schema_ops::DesignUsers users;
  if (auto gone = schema_changes::delete_relationship(e.db_, a.name, a.take_dependants, &users);
      !gone)
    return failed(std::move(gone.error()));
  // The deletion made the views again with it; this pass is the follow-up of every
  // relationship change, and like the save's it cannot undo a change that was made.
  (void)schema_changes::rebuild_views(e.db_);
  return Response(response::Done{});
}

Answer Arms::run(Engine& e, const Caller& c, const command::CheckFormula& a) {
  auto def = e.db_.describe_table(a.table);
  if (!def) return failed(std::move(def.error()));
  // Names resolve against what the caller sees: a hidden field is no field to them.
  auto seen = e.sight(c.user_id, c.at_host, a.table);
  if (!seen) return failed(std::move(seen.error()));
  // The veil goes on before the formula's surroundings are built, and both the meaning and the
  // storable check use those surroundings. Building them from the full definition would let a
  // formula reach fields the caller does not see.
  auto around = core::around(e.db_, seen->veiled(std::move(*def)));
  if (!around) return failed(std::move(around.error()));
  auto meant = formula::meaning(a.formula, *around);
  // The key travels with the sentence, so that a desk words the refusal in its own language.
  if (!meant) return failed(CommandError::invalid(meant.error().message, meant.error().said));
  // What is accepted here must be storable as a calculated field.
  if (auto fits = core::storable(e.db_, *around, *formula::compile(a.formula, *around)); !fits)
    return failed(std::move(fits.error()));
  return Response(response::Formula{std::move(*meant)});
}

}  // namespace orvan::core

namespace orvan::core {

// Adds one field after the existing ones. The shown name is compared with the names in the table,
// and the storage name with a wider list that also holds system columns and identifiers used
// before. The definition read at the start serves both checks and, with the new field appended,
// the answer if the table cannot be read again.
Answer Arms::run(Engine& e, const Caller&, const command::AddField& a) {
  auto def = e.db_.describe_table(a.table);
  if (!def) return failed(std::move(def.error()));
  const std::string name(trim(a.field.display_name));
  if (name.empty())
    return failed(CommandError::invalid("a field needs a name", Said("schema.fieldNeedsName")));
  for (const FieldDef& f : def->fields) {
    if (same_display_name(f.display_name, name))
      return failed(CommandError::conflict(fmt::format("there is already a field called '{}'", name),
                                           Said("schema.fieldTaken", {{"field", name}})));
  }
  std::vector<std::string> taken(schema::system_columns::names.begin(),
                                 schema::system_columns::names.end());
  // One above the highest order in the table, and 0 when it has no fields. With orders 0, 1 and 4
  // the new field gets 5; counting the fields would give 3 and place it before the last one.
  std::int64_t order = 0;
  for (const FieldDef& f : def->fields) {
    taken.push_back(f.ident.text());
    order = std::max(order, f.display_order + 1);
  }
  // Identifiers used earlier in this table count as taken even when no present field has them, so
  // a new field does not take over an old one's storage name.
  auto once = idents_once_used(e.db_, a.table);
  if (!once) return failed(std::move(once.error()));
  taken.insert(taken.end(), once->begin(), once->end());
  Identifier ident = Identifier::from_display_name(name, "field", [&](std::string_view candidate) {
    return std::ranges::find(taken, candidate) != taken.end();
  });
  // `ident` is copied here and not moved, because the fallback answer below still needs it after
  // the field is added.
  if (auto added = schema_changes::add_field(e.db_, a.table, field_from(a.field, ident, order));
      !added)
    return failed(std::move(added.error()));
  auto fresh = e.db_.describe_table(a.table);
  if (fresh) return Response(response::Table{std::move(*fresh)});
  // The field is added; answer with what was known so the change is not reported as failed.
  def->fields.push_back(field_from(a.field, std::move(ident), order));
  return Response(response::Table{std::move(*def)});
}

// Answers Done and not a table, so there is no description to read back.
Answer Arms::run(Engine& e, const Caller&, const command::EnsureSortIndex& a) {
  if (auto made = schema_changes::create_sort_index(e.db_, a.table, a.field); !made)
    return failed(std::move(made.error()));
  return Response(response::Done{});
}

// The pattern of the field commands below: the first lambda makes the change, the second repeats
// it on the kept description. Both capture by reference, which holds because change_table runs
// them before it returns.
Answer Arms::run(Engine& e, const Caller&, const command::SetFieldDefault& a) {
  return change_table(
      e, a.table,
      [&] { return schema_changes::set_field_default(e.db_, a.table, a.field, a.default_value); },
      [&](TableDef& def) {
        for (FieldDef& f : def.fields)
          if (f.ident == a.field) f.default_value = a.default_value;
      });
}

Answer Arms::run(Engine& e, const Caller&, const command::SetFieldFormatting& a) {
  return change_table(
      e, a.table,
      [&] { return schema_changes::set_field_formatting(e.db_, a.table, a.field, a.formatting); },
      [&](TableDef& def) {
        for (FieldDef& f : def.fields)
          if (f.ident == a.field) f.formatting = a.formatting;
      });
}

Answer Arms::run(Engine& e, const Caller&, const command::ReorderFields& a) {
  return change_table(
      e, a.table, [&] { return schema_changes::reorder_fields(e.db_, a.table, a.fields); },
      [&](TableDef& def) {
        // The position in the command becomes the order. With fields a, b and a command of b, a,
        // field b gets 0 and a gets 1. A field the command does not list gets the length of the
        // list, which puts it after the listed ones.
        for (FieldDef& f : def.fields)
          f.display_order = std::ranges::find(a.fields, f.ident) - a.fields.begin();
        // The new numbers do not move the fields by themselves, so the list is sorted to match
        // them.
        std::ranges::sort(def.fields, {}, &FieldDef::display_order);
      });
}

namespace {

// Applies `change` to the field `field` of a kept description.
auto on_field(const Identifier& field, auto change) {
  // The closure keeps `field` by reference and `change` by copy. Callers pass the command's own
  // field, which outlives the call; a temporary identifier would be gone by the time the closure
  // runs.
  return [&field, change](TableDef& def) {
    for (FieldDef& f : def.fields)
      if (f.ident == field) change(f);
  };
}

// For changes that are not repeated on the kept description: if the table cannot be read
// afterwards, the answer is the description as it stood before the change.
void unchanged(TableDef&) {}

}  // namespace

Answer Arms::run(Engine& e, const Caller&, const command::SetFieldRequired& a) {
  return change_table(
      e, a.table,
      [&] { return schema_changes::set_field_required(e.db_, a.table, a.field, a.required); },
      on_field(a.field, [r = a.required](FieldDef& f) { f.required = r; }));
}

Answer Arms::run(Engine& e, const Caller&, const command::SetFieldRules& a) {
  return change_table(
      e, a.table, [&] { return schema_changes::set_field_rules(e.db_, a.table, a.field, a.rules); },
      on_field(a.field, [&](FieldDef& f) { f.rules = a.rules; }));
}

Answer Arms::run(Engine& e, const Caller&, const command::SetFieldUnique& a) {
  return change_table(
      e, a.table, [&] { return schema_changes::set_field_unique(e.db_, a.table, a.field); },
      on_field(a.field, [](FieldDef& f) { f.unique = true; }));
}

Answer Arms::run(Engine& e, const Caller&, const command::ClearFieldUnique& a) {
  return change_table(
      e, a.table, [&] { return schema_changes::clear_field_unique(e.db_, a.table, a.field); },
      unchanged);
}

// The fallback appends the group as given in the command, beside the groups the table already had.
Answer Arms::run(Engine& e, const Caller&, const command::AddUniqueTogether& a) {
  return change_table(
      e, a.table, [&] { return schema_changes::add_unique_together(e.db_, a.table, a.fields); },
      [&](TableDef& def) { def.unique_together.push_back(a.fields); });
}

Answer Arms::run(Engine& e, const Caller&, const command::DropUniqueTogether& a) {
  return change_table(
      e, a.table, [&] { return schema_changes::drop_unique_together(e.db_, a.table, a.fields); },
      unchanged);
}

Answer Arms::run(Engine& e, const Caller&, const command::RenameTable& a) {
  const std::string name(trim(a.display_name));
  // Asked ahead of change_table, so a name already in use is refused before the table is described
  // or anything is written. The table is passed along with the name so that the check knows which
  // one is being renamed.
  if (auto free = e.db_.check_table_name_free(a.table, name); !free)
    return failed(std::move(free.error()));
  return change_table(
      e, a.table,
      [&]() -> DbResult<void> {
        // Refusing inside the change makes it count as the change failing: change_table returns
        // this error and no display name is written.
        if (auto r = schema_changes::refuse_system_table(a.table.text()); !r) return r;
        return e.db_.set_table_display_name(a.table, a.display_name);
      },
      [&](TableDef& def) { def.display_name = name; });
}

Answer Arms::run(Engine& e, const Caller&, const command::SetTableFolder& a) {
  return change_table(
      e, a.table,
      [&]() -> DbResult<void> {
        // The same guard as for renaming: a system table is refused before its folder is touched.
        if (auto r = schema_changes::refuse_system_table(a.table.text()); !r) return r;
        return e.db_.set_table_folder(a.table, a.folder);
      },
      unchanged);
}

// Refuses a shown name that equals another field's storage name, ignoring ASCII case. Say one
// field is stored as `city` and shown as 'Place': renaming a different field to 'City' is refused,
// and the message names 'Place'. The field being renamed is skipped, so it may be shown under its
// own storage name.
Checked<void> storage_name_clash(const std::vector<FieldDef>& fields, const Identifier& field,
                                 std::string_view name) {
  // Pointers are sorted and not the fields, which leaves the caller's list in its order and copies
  // no definitions. They are valid while `fields` is, which covers this call.
  std::vector<const FieldDef*> ordered;
  for (const FieldDef& f : fields) ordered.push_back(&f);
  // The first match ends the search, so this order decides which field the message names. The
  // stable sort keeps fields with equal display order as they were listed.
  std::ranges::stable_sort(ordered, {}, &FieldDef::display_order);
  for (const FieldDef* f : ordered) {
    if (f->ident == field) continue;
    if (!same_ignoring_ascii_case(f->ident.text(), name)) continue;
    return failed(CommandError::conflict(
        fmt::format("a field shown as '{}' would be read as the storage name of '{}' in a formula. "
                    "Choose another name.",
                    name, f->display_name),
        Said("rename.storageName", {{"field", std::string(name)}, {"other", f->display_name}})));
  }
  return {};
}

Answer Arms::run(Engine& e, const Caller&, const command::RenameField& a) {
  const std::string name(trim(a.display_name));
  auto def = e.db_.describe_table(a.table);
  if (!def) return failed(std::move(def.error()));
  // The renamed field is left out of the comparison, so giving it the name it already has is no
  // conflict with itself.
  for (const FieldDef& f : def->fields) {
    if (f.ident != a.field && same_display_name(f.display_name, name))
      return failed(CommandError::conflict(fmt::format("there is already a field called '{}'", name),
                                           Said("schema.fieldTaken", {{"field", name}})));
  }
  if (auto clash = storage_name_clash(def->fields, a.field, name); !clash)
    return failed(std::move(clash.error()));
  // A rename is carried into the stored designs, so the answer also has to name those it left as
  // stored. The checks above come first because by then nothing has been changed.
  return change_table_and_designs(
      e, a.table, [&] { return schema_changes::rename_field(e.db_, a.table, a.field, name); },
      on_field(a.field, [&](FieldDef& f) { f.display_name = name; }));
}

namespace {

// The preview and the applied retype name the designs the change leaves as stored.
void name_unreadable(Engine& e, const Identifier& table, schema_changes::TypeChange& change) {
  // A failure to list the designs is passed over and `change` keeps the list it had. After an
  // applied retype an error here would report a change that was made as failed.
  if (auto left = schema_ops::unreadable_designs(e.database(), table))
    change.unreadable = std::move(*left);
}

// A template because the preview and the applied change are separate command types with the same
// members. A formula takes precedence: when one is given, `field_type` and `keep_values` are not
// looked at.
template <class Args>
schema_changes::FieldTarget target_of(const Args& a) {
  if (a.formula) return schema_changes::field_target::Formula{*a.formula};
  return schema_changes::field_target::Type{a.field_type, a.keep_values};
}

}  // namespace

Answer Arms::run(Engine& e, const Caller&, const command::CheckFieldType& a) {
  // The target is read from the command by the same function as in ChangeFieldType, so the same
  // request means the same thing in the preview and in the change.
  auto change = schema_changes::check_field_type(e.db_, a.table, a.field, target_of(a));
  if (!change) return failed(std::move(change.error()));
  name_unreadable(e, a.table, *change);
  return Response(response::Conversion{Boxed<schema_changes::TypeChange>(std::move(*change))});
}

// Answers with the conversion and not with the table, so change_table and its fallback are not
// used. The caller is passed on as the author of the change.
Answer Arms::run(Engine& e, const Caller& c, const command::ChangeFieldType& a) {
  auto change =
      schema_changes::change_field_type(e.db_, a.table, a.field, target_of(a), author_of(c));
  if (!change) return failed(std::move(change.error()));
  name_unreadable(e, a.table, *change);
  return Response(response::Conversion{Boxed<schema_changes::TypeChange>(std::move(*change))});
}

Answer Arms::run(Engine& e, const Caller&, const command::DropField& a) {
  return change_table_and_designs(
      e, a.table, [&] { return schema_changes::drop_field(e.db_, a.table, a.field); },
      [&](TableDef& def) {
        // Repeats the drop on the kept description, so the fallback answer does not show the field
        // that has just gone.
        std::erase_if(def.fields, [&](const FieldDef& f) { return f.ident == a.field; });
      });
}

Answer Arms::run(Engine& e, const Caller&, const command::DropTable& a) {
  // The drop comes before the leases are released: if it is refused, the table still stands and
  // those editing its records keep their hold.
  if (auto gone = schema_changes::drop_table(e.db_, a.table); !gone)
    return failed(std::move(gone.error()));
  // Nobody is editing a record that is no longer there.
  auto freed =
      e.leases_.remove_if([&](const LeaseKey& key, const Lease&) { return key.table == a.table; });
  // One notice goes out for each lease removed, so three held records in the dropped table give
  // three notices. Leases on other tables do not match the key and stay.
  for (LeaseKey& key : freed) e.note(notice::RecordFreed{std::move(key.table), key.id});
  return Response(response::Done{});
}

}  // namespace orvan::core
