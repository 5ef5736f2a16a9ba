#include "designs/stored.hpp"

#include "json/codec.hpp"
#include "storage/database.hpp"

namespace orvan::core {

namespace {

using json::Content;
using json::Kind;

Content* member(Content& object, std::string_view name) { return design_member(object, name); }

const Content* member(const Content& object, std::string_view name) {
  return design_member(object, name);
}

bool is_button(const Content& item) {
  const Content* kind = item.kind == Kind::Object ? member(item, "item") : nullptr;
  return kind && kind->kind == Kind::String && kind->text == "button";
}

// An event: missing or null is none, a text a macro name; anything else does not read.
bool read_event(const Content& form, std::string_view name, std::optional<std::string>& out) {
  const Content* c = member(form, name);
  if (!c || c->kind == Kind::Null) return true;
  if (c->kind != Kind::String) return false;
  out = c->text;
  return true;
}

void put(Content& object, std::string_view name, Content value) {
  if (Content* c = member(object, name)) {
    *c = std::move(value);
    return;
  }
  object.members.push_back(json::Member{std::string(name), std::move(value)});
}

Content text_content(const std::string& text) {
  Content c;
  c.kind = Kind::String;
  c.text = text;
  return c;
}

// Puts the events and the buttons' steps of `runs` back into the form's JSON.
DbResult<void> put_runs(Content& form, const FormRuns& runs) {
  if (runs.when_opened) put(form, "when_opened", text_content(*runs.when_opened));
  if (runs.when_new) put(form, "when_new", text_content(*runs.when_new));
  Content* items = member(form, "items");
  if (!items) return {};
  std::size_t b = 0;
  for (auto& item : items->items) {
    if (!is_button(item) || b >= runs.buttons.size()) continue;
    auto steps = json::from_text<Content>(json::to_text(runs.buttons[b++].steps));
    if (!steps) return std::unexpected(DbError(steps.error()));
    put(item, "steps", std::move(*steps));
  }
  return {};
}

template <class Each>
DbResult<void> each_row(Database& db, std::string_view sql, const std::optional<Identifier>& table,
                        int columns, Each&& each) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  if (table)
    st->bind(1, table->text());
  else
    st->bind_null(1);
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(DbError(row.error()));
    if (!*row) return {};
    auto id = st->integer(0);
    if (!id) return std::unexpected(DbError(id.error()));
    std::vector<std::string> cells;
    for (int i = 1; i <= columns; ++i) {
      auto t = st->text(i);
      if (!t) return std::unexpected(DbError(t.error()));
      cells.push_back(std::move(*t));
    }
    each(*id, cells);
  }
}

DbResult<void> write_back(Database& db, std::string_view sql, std::int64_t id,
                          const std::string& definition) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, id).bind(2, definition);
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace

Content* design_member(Content& object, std::string_view name) {
  if (object.kind != Kind::Object) return nullptr;
  Content* found = nullptr;
  for (auto& m : object.members) {
    if (m.name == name) found = &m.value;
  }
  return found;
}

const Content* design_member(const Content& object, std::string_view name) {
  return design_member(const_cast<Content&>(object), name);
}

DbResult<std::vector<StoredMacro>> stored_macros(Database& db,
                                                 const std::optional<Identifier>& table) {
  std::vector<StoredMacro> out;
  auto r = each_row(
      db,
      "SELECT id, name, definition, created_at, updated_at FROM _sys_macros\n"
      "WHERE ?1 IS NULL OR table_ident = ?1 ORDER BY name COLLATE NOCASE, name, id",
      table, 4, [&](std::int64_t id, std::vector<std::string>& cells) {
        StoredMacro m{id, std::move(cells[0]), std::move(cells[2]), std::move(cells[3]), {}, {}};
        if (auto macro = json::from_text<Macro>(cells[1]))
          m.macro = std::move(*macro);
        else
          m.refusal = macro.error().message;
        out.push_back(std::move(m));
      });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::optional<FormRuns> form_runs_of(const Content& form) {
  if (form.kind != Kind::Object) return std::nullopt;
  FormRuns runs;
  if (const Content* name = member(form, "name"); name && name->kind == Kind::String) {
    runs.name = name->text;
  }
  if (!read_event(form, "when_opened", runs.when_opened) ||
      !read_event(form, "when_new", runs.when_new)) {
    return std::nullopt;
  }
  const Content* items = member(form, "items");
  if (!items) return runs;
  if (items->kind != Kind::Array) return std::nullopt;
  for (const auto& item : items->items) {
    if (!is_button(item)) continue;
    FormRuns::Button b;
    if (const Content* label = member(item, "label")) {
      if (label->kind != Kind::String) return std::nullopt;
      b.label = label->text;
    }
    if (const Content* steps = member(item, "steps")) {
      auto read = json::from_content<Steps>(*steps);
      if (!read) return std::nullopt;
      b.steps = std::move(*read);
    }
    runs.buttons.push_back(std::move(b));
  }
  return runs;
}

DbResult<std::vector<StoredForm>> stored_forms(Database& db,
                                               const std::optional<Identifier>& table) {
  std::vector<StoredForm> out;
  auto r = each_row(db,
                    "SELECT id, name, definition FROM _sys_forms\n"
                    "WHERE ?1 IS NULL OR table_ident = ?1 ORDER BY name COLLATE NOCASE, name, id",
                    table, 2, [&](std::int64_t id, std::vector<std::string>& cells) {
                      auto design = json::from_text<Content>(cells[1]);
                      if (!design) return;
                      auto runs = form_runs_of(*design);
                      if (!runs) return;
                      runs->name = std::move(cells[0]);
                      out.push_back(StoredForm{id, std::move(*design), std::move(*runs)});
                    });
  if (!r) return std::unexpected(r.error());
  return out;
}

DbResult<void> rewrite_forms(Database& db, const std::optional<Identifier>& table,
                             const std::function<bool(FormRuns&)>& change) {
  auto forms = stored_forms(db, table);
  if (!forms) return std::unexpected(forms.error());
  for (auto& f : *forms) {
    if (!change(f.runs)) continue;
    if (auto r = put_runs(f.design, f.runs); !r) return r;
    if (auto r = write_back(db,
                            "UPDATE _sys_forms SET definition = ?2, updated_at = datetime('now') "
                            "WHERE id = ?1",
                            f.id, json::to_text(f.design));
        !r) {
      return r;
    }
  }
  return {};
}

DbResult<void> rewrite_macros(Database& db, const std::optional<Identifier>& table,
                              const std::function<bool(Macro&)>& change) {
  auto macros = stored_macros(db, table);
  if (!macros) return std::unexpected(macros.error());
  for (auto& m : *macros) {
    if (!m.macro || !change(*m.macro)) continue;
    if (auto r = write_back(db,
                            "UPDATE _sys_macros SET definition = ?2, updated_at = datetime('now') "
                            "WHERE id = ?1",
                            m.id, json::to_text(*m.macro));
        !r) {
      return r;
    }
  }
  return {};
}

DbResult<void> rewrite_steps(Database& db, const std::optional<Identifier>& table,
                             const std::function<bool(Steps&)>& rule) {
  auto forms = rewrite_forms(db, table, [&](FormRuns& f) {
    bool changed = false;
    for (auto& b : f.buttons) changed = rule(b.steps) || changed;
    return changed;
  });
  if (!forms) return forms;
  return rewrite_macros(db, table, [&](Macro& m) { return rule(m.steps); });
}

}  // namespace orvan::core
