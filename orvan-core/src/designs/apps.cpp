/*
 * Stores apps, which are named and ordered lists of tables, in _sys_apps and _sys_app_tables.
 * Names are trimmed and compared without regard to ASCII letter case. save_app checks its input
 * before it opens a transaction, finds or creates the app's row, and then replaces its table list
 * whole. reorder_apps and grant_app start from list_apps and look names up in its result with
 * app_named; grant_app passes the app's tables on to grant_tables. Refused input comes back as an
 * error that pairs a message with a key and its values.
 */
#include "orvan/core/designs/apps.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "orvan/core/said.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/each_row.hpp"
#include "orvan/core/storage/transaction.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/core/users/roles.hpp"

namespace orvan::core {

namespace {

DbError refused(std::string message, Said said) {
  return DbError::invalid(std::move(message)).said(std::move(said));
}

DbError no_such(std::string_view name) {
  return refused(fmt::format("there is no app called '{}'", name),
                 Said("apps.noSuch", {{"name", std::string(name)}}));
}

DbError app_name_taken(std::string_view name) {
  return refused(fmt::format("there is already an app called '{}'. Choose another name.", name),
                 Said("apps.nameTaken", {{"name", std::string(name)}}));
}

// Turns a result of the SQL layer into a DbResult, so that callers can pass its error straight on;
// the value is moved out of r.
template <class T>
DbResult<T> read(SqlResult<T> r) {
  if (!r) return std::unexpected(DbError(r.error()));
  return std::move(*r);
}

DbResult<void> ran(Statement& st) {
  if (auto r = st.run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

// The id lets save_app tell whether two lookups found the same row; the name is as stored, so its
// letter case may differ from the one searched.
struct AppRow {
  std::int64_t id = 0;
  std::string name;
};

// The stored app whose name is `name` once ASCII letters are folded, as the unique index
// compares.
DbResult<std::optional<AppRow>> row_named(Database& db, std::string_view name) {
  auto st = db.statement("SELECT id, name FROM _sys_apps WHERE name = ?1 COLLATE NOCASE");
  if (!st) return std::unexpected(st.error());
  st->bind(1, name);
  auto more = read(st->step());
  if (!more) return std::unexpected(more.error());
  // No row is not an error: the caller gets an empty optional inside a successful result, so the
  // two need separate checks.
  if (!*more) return std::optional<AppRow>();
  auto id = read(st->integer(0));
  if (!id) return std::unexpected(id.error());
  auto stored = read(st->text(1));
  if (!stored) return std::unexpected(stored.error());
  return std::optional<AppRow>(AppRow{*id, std::move(*stored)});
}

DbResult<void> rename_row(Database& db, std::int64_t id, std::string_view name) {
  auto st =
      db.statement("UPDATE _sys_apps SET name = ?2, updated_at = datetime('now') WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id).bind(2, name);
  return ran(*st);
}

DbResult<std::int64_t> insert_row(Database& db, std::string_view name) {
  // New apps go to the end: positions 1, 2 and 5 give 6, and an empty table gives 1 through
  // coalesce.
  auto next = db.statement("SELECT coalesce(max(position), 0) + 1 FROM _sys_apps");
  if (!next) return std::unexpected(next.error());
  if (auto r = next->row(); !r) return std::unexpected(DbError(r.error()));
  auto position = read(next->integer(0));
  if (!position) return std::unexpected(position.error());
  auto st = db.statement("INSERT INTO _sys_apps (name, position) VALUES (?1, ?2)");
  if (!st) return std::unexpected(st.error());
  st->bind(1, name).bind(2, *position);
  if (auto r = ran(*st); !r) return std::unexpected(r.error());
  // Has to be read before another insert on this connection; store_tables inserts next and could
  // change it.
  return sqlite3_last_insert_rowid(db.handle());
}

// Replaces the whole list: old rows go first, so tables dropped from the app vanish, and new
// positions count from 0. Needs the caller's transaction, since a failure after the delete would
// otherwise leave the list empty or cut short.
DbResult<void> store_tables(Database& db, std::int64_t id, const std::vector<Identifier>& tables) {
  auto clear = db.statement("DELETE FROM _sys_app_tables WHERE app_id = ?1");
  if (!clear) return std::unexpected(clear.error());
  clear->bind(1, id);
  if (auto r = ran(*clear); !r) return r;
  auto st = db.statement(
      "INSERT INTO _sys_app_tables (app_id, table_ident, position) VALUES (?1, ?2, ?3)");
  if (!st) return std::unexpected(st.error());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // SQLite rejects new bindings on a statement that was stepped and not reset.
    st->reset();
    st->bind(1, id).bind(2, tables[i].text()).bind(3, static_cast<std::int64_t>(i));
    if (auto r = ran(*st); !r) return r;
  }
  return {};
}

}  // namespace

// Has to agree with COLLATE NOCASE in the queries, which folds only A to Z; otherwise a lookup in
// memory and one in the database could pick different apps.
bool same_app_name(std::string_view a, std::string_view b) {
  return same_ignoring_ascii_case(a, b);
}

// Returns a pointer into apps, valid only while that vector lives and is not changed, or null when
// no name matches. Only the wanted name is trimmed, as save_app stores names already trimmed.
const App* app_named(const std::vector<App>& apps, std::string_view name) {
  const std::string_view wanted = trim(name);
  auto at = std::find_if(apps.begin(), apps.end(),
                         [&](const App& a) { return same_app_name(a.name, wanted); });
  return at == apps.end() ? nullptr : &*at;
}

DbResult<std::vector<App>> list_apps(Database& db) {
  auto st = db.statement("SELECT id, name FROM _sys_apps ORDER BY position, name COLLATE NOCASE");
  if (!st) return std::unexpected(st.error());
  // Ids are kept beside the apps because the second query needs them, while the returned list
  // leaves them out.
  std::vector<std::pair<std::int64_t, App>> rows;
  auto r = each_row(*st, [&](Statement& row) -> DbResult<void> {
    auto id = read(row.integer(0));
    if (!id) return std::unexpected(id.error());
    auto name = read(row.text(1));
    if (!name) return std::unexpected(name.error());
    rows.emplace_back(*id, App{std::move(*name), {}});
    return {};
  });
  if (!r) return std::unexpected(r.error());
  auto tables =
      db.statement("SELECT table_ident FROM _sys_app_tables WHERE app_id = ?1 ORDER BY position");
  if (!tables) return std::unexpected(tables.error());
  std::vector<App> out;
  for (auto& [id, app] : rows) {
    tables->reset();
    tables->bind(1, id);
    auto t = each_row(*tables, [&](Statement& row) -> DbResult<void> {
      auto ident = read(row.text(0));
      if (!ident) return std::unexpected(ident.error());
      app.tables.emplace_back(std::move(*ident));
      return {};
    });
    if (!t) return std::unexpected(t.error());
    out.push_back(std::move(app));
  }
  return out;
}

// Creates or updates an app and returns it with its name trimmed and repeated tables dropped. A
// non-blank rename_from picks the existing app to change; without it, the name itself decides
// between updating and inserting.
DbResult<App> save_app(Database& db, const App& app,
                       const std::optional<std::string>& rename_from) {
  App saved{std::string(trim(app.name)), {}};
  if (saved.name.empty())
    return std::unexpected(refused("an app needs a name", Said("apps.needsName")));
  if (app.tables.size() > app_table_limit)
    return std::unexpected(
        refused(fmt::format("an app can show at most {} tables", app_table_limit),
                Said("apps.tooManyTables", {{"max", std::to_string(app_table_limit)}})));
  auto names = db.table_names();
  if (!names) return std::unexpected(names.error());
  const std::set<std::string_view> known(names->begin(), names->end());
  std::set<std::string_view> seen;
  for (const Identifier& table : app.tables) {
    if (!known.contains(table.text()))
      return std::unexpected(
          refused(fmt::format("there is no table '{}' to put in '{}'", table.text(), saved.name),
                  Said("apps.noSuchTable", {{"table", table.text()}, {"name", saved.name}})));
    // A repeated table keeps its first place: orders, items, orders becomes orders, items.
    if (seen.insert(table.text()).second) saved.tables.push_back(table);
  }

  // Immediate mode takes the write lock at the start, so no other connection can take the name
  // between the lookups below and the write.
  auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(DbError(tx.error()));
  const std::string_view keep = rename_from ? trim(*rename_from) : std::string_view();
  std::int64_t id = 0;
  if (!keep.empty()) {
    auto kept = row_named(db, keep);
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) return std::unexpected(no_such(keep));
    auto other = row_named(db, saved.name);
    if (!other) return std::unexpected(other.error());
    // A match with the same id is the app itself, so changing 'sales' to 'Sales' passes, while a
    // name held by another row is refused.
    if (*other && (*other)->id != (*kept)->id) return std::unexpected(app_name_taken(saved.name));
    id = (*kept)->id;
    if (auto r = rename_row(db, id, saved.name); !r) return std::unexpected(r.error());
  } else {
    auto there = row_named(db, saved.name);
    if (!there) return std::unexpected(there.error());
    if (*there) {
      // Saved again under its own name it is the same app; a name that differs only in
      // letter case belongs to another app, which a new one must not overwrite.
      if ((*there)->name != saved.name) return std::unexpected(app_name_taken(saved.name));
      id = (*there)->id;
      // The name is identical here; the call serves to set updated_at.
      if (auto r = rename_row(db, id, saved.name); !r) return std::unexpected(r.error());
    } else {
      auto made = insert_row(db, saved.name);
      if (!made) return std::unexpected(made.error());
      id = *made;
    }
  }
  if (auto r = store_tables(db, id, saved.tables); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
  return saved;
}

DbResult<void> delete_app(Database& db, std::string_view name) {
  auto st = db.statement("DELETE FROM _sys_apps WHERE name = ?1 COLLATE NOCASE");
  if (!st) return std::unexpected(st.error());
  st->bind(1, trim(name));
  if (auto r = ran(*st); !r) return r;
  // A delete that matches no row succeeds in SQL, so the count is what reveals an unknown name.
  if (st->changes() == 0) return std::unexpected(no_such(name));
  return {};
}

DbResult<void> reorder_apps(Database& db, const std::vector<std::string>& names) {
  auto apps = list_apps(db);
  if (!apps) return std::unexpected(apps.error());
  std::vector<const App*> order;
  for (const std::string& entry : names) {
    const App* app = app_named(*apps, entry);
    if (!app) return std::unexpected(no_such(entry));
    // Compares pointers into apps, so 'Sales' and 'sales' count as the same app.
    if (std::find(order.begin(), order.end(), app) != order.end())
      return std::unexpected(refused(fmt::format("'{}' is named twice in the new order", entry),
                                     Said("apps.twice", {{"name", entry}})));
    order.push_back(app);
  }
  // With repeats and unknown names refused above, a size equal to that of apps proves that none
  // was left out.
  if (order.size() < apps->size())
    return std::unexpected(
        refused("every app has to be given a place in the order", Said("apps.everyApp")));
  if (order.empty()) return {};

  auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(DbError(tx.error()));
  auto st = db.statement(
      "UPDATE _sys_apps SET position = ?2, updated_at = datetime('now')\n"
      "WHERE name = ?1 COLLATE NOCASE");
  if (!st) return std::unexpected(st.error());
  for (std::size_t k = 0; k < order.size(); ++k) {
    st->reset();
    // Positions start at 1: the order B, A stores 1 for B and 2 for A.
    st->bind(1, order[k]->name).bind(2, static_cast<std::int64_t>(k + 1));
    if (auto r = ran(*st); !r) return r;
  }
  if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

// Grants rights on the tables the app shows at this moment; save_app does not grant anew when the
// list changes later.
DbResult<void> grant_app(Database& db, std::string_view role, std::string_view app,
                         const TablePermissions& rights) {
  auto apps = list_apps(db);
  if (!apps) return std::unexpected(apps.error());
  const App* chosen = app_named(*apps, app);
  if (!chosen)
    return std::unexpected(DbError::invalid(fmt::format("there is no app called '{}'", app))
                               .said(Said("apps.noSuch", {{"name", std::string(app)}})));
  if (chosen->tables.empty())
    return std::unexpected(
        DbError::invalid(fmt::format("the app '{}' shows no tables, so there is nothing to grant",
                                     chosen->name))
            .said(Said("apps.nothingToGrant", {{"name", chosen->name}})));
  return grant_tables(db, role, chosen->tables, rights);
}

}  // namespace orvan::core
