#include "finds/design_walk.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "designs/saved_forms.hpp"
#include "designs/stored_names.hpp"
#include "json/codec.hpp"
#include "storage/database.hpp"
#include "storage/each_row.hpp"

namespace orvan::core::walk {

namespace {

using json::Content;
using json::Kind;

Content* member(Content& object, std::string_view name) {
  if (object.kind != Kind::Object) return nullptr;
  Content* found = nullptr;
  for (auto& m : object.members) {
    if (m.name == name) found = &m.value;
  }
  return found;
}

const Content* member(const Content& object, std::string_view name) {
  return member(const_cast<Content&>(object), name);
}

bool is_text(const Content* c, std::string_view text) {
  return c && c->kind == Kind::String && c->text == text;
}

bool step_names(const Content& s, std::string_view step, std::string_view name) {
  return is_text(member(s, "step"), step) && is_text(member(s, "name"), name);
}

bool rename_step(Content& s, std::string_view step, std::string_view from, std::string_view to) {
  if (!step_names(s, step, from)) return false;
  member(s, "name")->text = std::string(to);
  return true;
}

// Every step list of a form: each button's.
template <class F, class E>
void each_steps(F& form, E&& each) {
  for (auto& it : form.items) {
    if (auto* b = std::get_if<item::Button>(&it)) each(b->steps);
  }
}

bool macro_steps_run(const Content& macro, std::string_view step, std::string_view name) {
  const Content* steps = member(macro, "steps");
  if (!steps || steps->kind != Kind::Array) return false;
  return std::ranges::any_of(steps->items,
                             [&](const Content& s) { return step_names(s, step, name); });
}

bool rename_in_macro(Content& macro, std::string_view step, std::string_view from,
                     std::string_view to) {
  Content* steps = member(macro, "steps");
  if (!steps || steps->kind != Kind::Array) return false;
  bool changed = false;
  for (auto& s : steps->items) changed = rename_step(s, step, from, to) || changed;
  return changed;
}

DbResult<std::vector<Stored>> stored(Database& db, std::string_view sql,
                                     const std::optional<Identifier>& table) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  if (table) st->bind(1, table->text());
  std::vector<Stored> out;
  auto r = each_row(*st, [&](Statement& row) -> DbResult<void> {
    auto id = row.integer(0);
    if (!id) return std::unexpected(DbError(id.error()));
    auto cells = stored_names::row_texts(row, 1, 2);
    if (!cells) return std::unexpected(cells.error());
    auto design = json::from_text<Content>((*cells)[1]);
    if (design && design->kind == Kind::Object)
      out.push_back(Stored{*id, std::move((*cells)[0]), std::move(*design)});
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// The designs of one table (every table when none) of a per-table design table.
DbResult<std::vector<Stored>> per_table(Database& db, std::string_view design_table,
                                        const std::optional<Identifier>& table) {
  return stored(db,
                fmt::format("SELECT id, name, definition FROM {}{} ORDER BY name COLLATE NOCASE",
                            design_table, table ? " WHERE table_ident = ?1" : ""),
                table);
}

DbResult<void> write_back(Database& db, std::string_view design_table, const Stored& s) {
  auto st = db.statement(fmt::format(
      "UPDATE {} SET definition = ?2, updated_at = datetime('now') WHERE id = ?1", design_table));
  if (!st) return std::unexpected(st.error());
  st->bind(1, s.id).bind(2, json::to_text(s.design));
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

DbResult<void> rename_in_macro_table(Database& db, const std::optional<Identifier>& table,
                                     std::string_view step, std::string_view from,
                                     std::string_view to) {
  auto designs = per_table(db, "_sys_macros", table);
  if (!designs) return std::unexpected(designs.error());
  for (auto& s : *designs) {
    if (!rename_in_macro(s.design, step, from, to)) continue;
    if (auto r = write_back(db, "_sys_macros", s); !r) return r;
  }
  return {};
}

bool form_runs(const Form& form, std::string_view step, std::string_view name) {
  bool found = false;
  each_steps(form, [&](const Steps& steps) {
    for (const Step& s : steps) {
      if (kind_word(s) != step) continue;
      if (const auto* f = std::get_if<step::RunFind>(&s)) found = found || f->name == name;
      if (const auto* q = std::get_if<step::OpenSummary>(&s)) found = found || q->name == name;
    }
  });
  return found;
}

}  // namespace


DbResult<std::vector<Stored>> macros(Database& db, const std::optional<Identifier>& table) {
  return per_table(db, "_sys_macros", table);
}

DbResult<std::vector<Stored>> reports(Database& db) {
  return stored(db,
                "SELECT id, name, definition FROM _sys_reports ORDER BY folder IS NOT NULL, "
                "folder COLLATE NOCASE, name COLLATE NOCASE",
                std::nullopt);
}

DbResult<std::vector<std::string>> forms_running(Database& db,
                                                 const std::optional<Identifier>& table,
                                                 std::string_view step, std::string_view name) {
  auto all = stored_forms(db, table);
  if (!all) return std::unexpected(all.error());
  std::vector<std::string> out;
  for (const StoredForm& f : *all) {
    if (f.form && form_runs(*f.form, step, name)) out.push_back(f.name);
  }
  return out;
}

bool macro_runs(const Content& macro, std::string_view step, std::string_view name) {
  return macro_steps_run(macro, step, name);
}

bool report_finds(const Content& report, const Identifier& table, std::string_view name) {
  const Content* records = member(report, "records");
  return is_text(member(report, "table"), table.text()) && records &&
         is_text(member(*records, "records"), "saved") && is_text(member(*records, "value"), name);
}

DbResult<void> rename_in_forms(Database& db, const std::optional<Identifier>& table,
                               std::string_view step, std::string_view from, std::string_view to) {
  return rewrite_forms(db, table, [&](const Identifier&, Form& form) -> DbResult<bool> {
    // The walks of the finds name the steps they follow by their kind's word.
    const Named what = step == "open_summary" ? Named::Query : Named::Find;
    bool changed = false;
    each_steps(form, [&](Steps& steps) { changed = rename_in(steps, what, from, to) || changed; });
    return changed;
  });
}

DbResult<void> rename_in_macros(Database& db, const std::optional<Identifier>& table,
                                std::string_view step, std::string_view from, std::string_view to) {
  return rename_in_macro_table(db, table, step, from, to);
}

DbResult<void> rename_in_reports(Database& db, const Identifier& table, std::string_view from,
                                 std::string_view to) {
  auto all = reports(db);
  if (!all) return std::unexpected(all.error());
  for (auto& s : *all) {
    if (!report_finds(s.design, table, from)) continue;
    member(*member(s.design, "records"), "value")->text = std::string(to);
    if (auto r = write_back(db, "_sys_reports", s); !r) return r;
  }
  return {};
}

}  // namespace orvan::core::walk
