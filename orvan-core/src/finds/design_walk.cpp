#include "finds/design_walk.hpp"

#include <fmt/core.h>

#include <span>

#include "json/codec.hpp"
#include "storage/database.hpp"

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

// Calls `each` with every step list of a design: the macro's own, or each button's.
template <class C, class F>
void each_steps(C& design, bool form, F&& each) {
  if (!form) {
    if (auto* steps = member(design, "steps"); steps && steps->kind == Kind::Array) each(*steps);
    return;
  }
  auto* items = member(design, "items");
  if (!items || items->kind != Kind::Array) return;
  for (auto& item : items->items) {
    if (!is_text(member(item, "item"), "button")) continue;
    if (auto* steps = member(item, "steps"); steps && steps->kind == Kind::Array) each(*steps);
  }
}

bool runs(const Content& design, bool form, std::string_view step, std::string_view name) {
  bool found = false;
  each_steps(design, form, [&](const Content& steps) {
    for (const auto& s : steps.items) {
      if (is_text(member(s, "step"), step) && is_text(member(s, "name"), name)) found = true;
    }
  });
  return found;
}

// The member at `path` inside an object, or null.
Content* member_at(Content& object, std::span<const std::string_view> path) {
  Content* at = &object;
  for (auto name : path) {
    at = member(*at, name);
    if (!at) return nullptr;
  }
  return at;
}

constexpr std::string_view name_member[] = {"name"};

bool rename(Content& design, bool form, std::string_view step,
            std::span<const std::string_view> path, std::string_view from, std::string_view to) {
  bool changed = false;
  each_steps(design, form, [&](Content& steps) {
    for (auto& s : steps.items) {
      if (!is_text(member(s, "step"), step)) continue;
      Content* n = member_at(s, path);
      if (is_text(n, from)) {
        n->text = std::string(to);
        changed = true;
      }
    }
  });
  return changed;
}

DbResult<std::vector<Stored>> stored(Database& db, std::string_view sql,
                                     const std::optional<Identifier>& table) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  if (table) st->bind(1, table->text());
  std::vector<Stored> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(DbError(row.error()));
    if (!*row) break;
    auto id = st->integer(0);
    if (!id) return std::unexpected(DbError(id.error()));
    auto cells = row_texts(*st, 1, 2);
    if (!cells) return std::unexpected(cells.error());
    auto design = json::from_text<Content>((*cells)[1]);
    if (!design || design->kind != Kind::Object) continue;
    out.push_back(Stored{*id, std::move((*cells)[0]), std::move(*design)});
  }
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

DbResult<void> rename_in(Database& db, std::string_view design_table,
                         DbResult<std::vector<Stored>> designs, bool form, std::string_view step,
                         std::string_view from, std::string_view to,
                         std::span<const std::string_view> path = name_member) {
  if (!designs) return std::unexpected(designs.error());
  for (auto& s : *designs) {
    if (!rename(s.design, form, step, path, from, to)) continue;
    if (auto r = write_back(db, design_table, s); !r) return r;
  }
  return {};
}

}  // namespace

DbResult<std::vector<std::string>> row_texts(const Statement& st, int from, int count) {
  std::vector<std::string> out;
  for (int i = from; i < from + count; ++i) {
    auto t = st.text(i);
    if (!t) return std::unexpected(DbError(t.error()));
    out.push_back(std::move(*t));
  }
  return out;
}

DbResult<std::vector<Stored>> forms(Database& db, const std::optional<Identifier>& table) {
  return per_table(db, "_sys_forms", table);
}

DbResult<std::vector<Stored>> macros(Database& db, const std::optional<Identifier>& table) {
  return per_table(db, "_sys_macros", table);
}

DbResult<std::vector<Stored>> reports(Database& db) {
  return stored(db,
                "SELECT id, name, definition FROM _sys_reports ORDER BY folder IS NOT NULL, "
                "folder COLLATE NOCASE, name COLLATE NOCASE",
                std::nullopt);
}

bool form_runs(const Content& form, std::string_view step, std::string_view name) {
  return runs(form, true, step, name);
}

bool macro_runs(const Content& macro, std::string_view step, std::string_view name) {
  return runs(macro, false, step, name);
}

bool report_finds(const Content& report, const Identifier& table, std::string_view name) {
  const Content* records = member(report, "records");
  return is_text(member(report, "table"), table.text()) && records &&
         is_text(member(*records, "records"), "saved") && is_text(member(*records, "value"), name);
}

DbResult<void> rename_in_forms(Database& db, const std::optional<Identifier>& table,
                               std::string_view step, std::string_view from, std::string_view to) {
  return rename_in(db, "_sys_forms", forms(db, table), true, step, from, to);
}

DbResult<void> rename_in_macros(Database& db, const std::optional<Identifier>& table,
                                std::string_view step, std::string_view from, std::string_view to) {
  return rename_in(db, "_sys_macros", macros(db, table), false, step, from, to);
}

DbResult<void> rename_member_in_designs(Database& db, std::string_view step,
                                        std::span<const std::string_view> path,
                                        std::string_view from, std::string_view to) {
  if (auto r = rename_in(db, "_sys_forms", forms(db, std::nullopt), true, step, from, to, path); !r)
    return r;
  return rename_in(db, "_sys_macros", macros(db, std::nullopt), false, step, from, to, path);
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
