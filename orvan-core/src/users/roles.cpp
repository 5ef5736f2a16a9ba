/*
 * Reads and writes what each role may do with each table. A grant is one row per role and table,
 * holding four rights, an optional record filter and optional field access; administrators need no
 * rows, as their rights are filled in by the code. Both ways of writing share one upsert and
 * differ in whether an existing row's filter and field access are replaced. Reading a single grant
 * leans towards refusal: a row that cannot be read gives no rights.
 */
#include "orvan/core/users/roles.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "orvan/core/said.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/table_list.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/core/users/accounts.hpp"
#include "users/filters.hpp"
#include "users/rows_internal.hpp"

namespace orvan::core {

namespace {

using users_detail::column;
using users_detail::each_row;
using users_detail::single_integer;

// Stops after the four rights on purpose. As it stands, a conflict leaves the stored filter and
// field access alone, which grant_tables relies on; grant appends the assignments that replace
// them. The columns must stay in the order upsert binds them.
constexpr std::string_view UPSERT_HEAD =
    "INSERT INTO _sys_permissions\n"
    "(role_id, table_ident, can_read, can_create, can_update, can_delete,\n"
    "row_filter, field_access)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
    "ON CONFLICT(role_id, table_ident) DO UPDATE SET\n"
    "can_read = excluded.can_read, can_create = excluded.can_create,\n"
    "can_update = excluded.can_update, can_delete = excluded.can_delete";

DbError no_such_role(std::string_view role) {
  return DbError::invalid(fmt::format("there is no role called '{}'", role))
      .said(Said("people.noSuchRole", {{"role", std::string(role)}}));
}

// Any failure of the lookup reads as no such role.
DbResult<Role> role_named(Database& db, std::string_view name) {
  auto st = db.statement("SELECT id, name, is_admin FROM _sys_roles WHERE name = ?1");
  if (!st) return std::unexpected(no_such_role(name));
  st->bind(1, name);
  auto found = st->step();
  if (!found || !*found) return std::unexpected(no_such_role(name));
  auto id = st->integer(0);
  auto text = st->text(1);
  auto admin = st->integer(2);
  if (!id || !text || !admin) return std::unexpected(no_such_role(name));
  return Role{*id, std::move(*text), *admin != 0};
}

// NULL and a column that cannot be read both give false, so doubt never grants a right.
bool flag(const Statement& st, int col) {
  auto v = st.integer(col);
  return v && *v != 0;
}

// The row's rights, filter and field-access text; none when the role has no row (or
// the row cannot be read).
struct GrantRow {
  TablePermissions rights;
  // None means that every record may be seen.
  std::optional<std::string> filter;
  // The JSON text as stored, not yet parsed; it may turn out to be damaged.
  std::optional<std::string> field_access;
};

std::optional<GrantRow> grant_row(Database& db, std::int64_t role, const Identifier& table) {
  auto st = db.statement(
      "SELECT can_read, can_create, can_update, can_delete, row_filter, field_access\n"
      "FROM _sys_permissions WHERE role_id = ?1 AND table_ident = ?2");
  if (!st) return std::nullopt;
  st->bind(1, role).bind(2, table.text());
  auto found = st->step();
  if (!found || !*found) return std::nullopt;
  auto filter = st->optional_text(4);
  auto access = st->optional_text(5);
  // Without a readable filter or field access the whole row is dropped. Keeping the rights alone
  // would show the role records or fields that the row was meant to hold back.
  if (!filter || !access) return std::nullopt;
  return GrantRow{{flag(*st, 0), flag(*st, 1), flag(*st, 2), flag(*st, 3)},
                  std::move(*filter),
                  std::move(*access)};
}

// Takes any SQL with the eight marks of UPSERT_HEAD. Nothing is checked here: the filter and the
// field access must already be in the form to be stored.
DbResult<void> upsert(Database& db, std::string_view sql, std::int64_t role,
                      const Identifier& table, const TablePermissions& rights,
                      const std::optional<std::string>& filter,
                      const std::optional<std::string>& field_access) {
  auto st = db.statement(sql);
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, role).bind(2, table.text());
  st->bind(3, rights.read ? 1 : 0).bind(4, rights.create ? 1 : 0);
  st->bind(5, rights.update ? 1 : 0).bind(6, rights.delete_ ? 1 : 0);
  st->bind(7, filter).bind(8, field_access);
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  return {};
}

}  // namespace

// Administrator roles come first, then the others, each group by name.
DbResult<std::vector<Role>> list_roles(Database& db) {
  auto st = db.statement("SELECT id, name, is_admin FROM _sys_roles ORDER BY is_admin DESC, name");
  if (!st) return std::unexpected(DbError(st.error()));
  std::vector<Role> out;
  auto r = each_row(*st, [&](Statement& row) -> DbResult<void> {
    auto id = column(row.integer(0));
    auto name = column(row.text(1));
    auto admin = column(row.integer(2));
    if (!id) return std::unexpected(id.error());
    if (!name) return std::unexpected(name.error());
    if (!admin) return std::unexpected(admin.error());
    out.push_back(Role{*id, std::move(*name), *admin != 0});
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Gives the rights only; filters and field access are not part of the answer.
DbResult<TablePermissions> permissions(Database& db, std::int64_t user, const Identifier& table) {
  auto admin = is_admin(db, user);
  if (!admin) return std::unexpected(admin.error());
  if (*admin) return TablePermissions{true, true, true, true};
  // The roles of a user add up, since max over 0 and 1 acts as "or": if one role may only read and
  // another only create, the user may do both. With no GROUP BY the query gives exactly one row,
  // even for a user without roles, so row() can be used.
  auto st = db.statement(
      "SELECT max(p.can_read), max(p.can_create), max(p.can_update), max(p.can_delete)\n"
      "FROM _sys_permissions p\n"
      "JOIN _sys_user_roles ur ON ur.role_id = p.role_id\n"
      "WHERE ur.user_id = ?1 AND p.table_ident = ?2");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, user).bind(2, table.text());
  if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
  // A maximum over no rows is NULL: not granted.
  return TablePermissions{flag(*st, 0), flag(*st, 1), flag(*st, 2), flag(*st, 3)};
}

// Lists every table, not just those with a stored grant, so a table the role has no row for
// appears with all rights false.
DbResult<RoleDef> describe_role(Database& db, std::string_view name) {
  auto role = role_named(db, name);
  if (!role) return std::unexpected(role.error());
  auto tables = db.list_tables();
  if (!tables) return std::unexpected(tables.error());
  RoleDef out{*role, {}};
  for (const auto& t : *tables) {
    TableGrant g{t.ident, t.display_name, {}, std::nullopt, {}};
    // An administrator's stored rows, if there are any, are not looked at.
    if (role->is_admin) {
      g.permissions = TablePermissions{true, true, true, true};
    } else if (auto row = grant_row(db, role->id, t.ident)) {
      auto access = read_field_access(row->field_access);
      // Damaged field access is an error here, not an empty map: shown as empty, the role would
      // seem to have no restrictions, and saving that description again would erase them.
      if (!access)
        return std::unexpected(DbError::invalid(
            fmt::format("the field access rules for '{}' on '{}' cannot be read ({})", name,
                        t.display_name, access.error().message)));
      g.permissions = row->rights;
      g.filter = std::move(row->filter);
      g.field_access = std::move(*access);
    }
    out.grants.push_back(std::move(g));
  }
  return out;
}

// Names the roles that may read `table` but are kept from some part of at least one of `tables`:
// by having no read right there, by a record filter or by a hidden field. Administrators are left
// out, as they see everything.
DbResult<std::vector<std::string>> roles_not_seeing_all_of(Database& db, const Identifier& table,
                                                           const std::vector<Identifier>& tables) {
  struct Candidate {
    std::int64_t id;
    std::string name;
  };
  // Gathered in full first, so the first statement is done with before the per-table ones run.
  std::vector<Candidate> candidates;
  {
    auto st = db.statement(
        "SELECT r.id, r.name FROM _sys_roles r\n"
        "JOIN _sys_permissions p ON p.role_id = r.id\n"
        "WHERE r.is_admin = 0 AND p.table_ident = ?1 AND p.can_read = 1\n"
        "ORDER BY r.name COLLATE NOCASE");
    if (!st) return std::unexpected(DbError(st.error()));
    st->bind(1, table.text());
    auto r = each_row(*st, [&](Statement& row) -> DbResult<void> {
      auto id = column(row.integer(0));
      auto name = column(row.text(1));
      if (!id) return std::unexpected(id.error());
      if (!name) return std::unexpected(name.error());
      candidates.push_back(Candidate{*id, std::move(*name)});
      return {};
    });
    if (!r) return std::unexpected(r.error());
  }
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    bool short_sighted = false;
    // The verdict can only turn to true, yet the loop goes on past it instead of breaking off, so
    // a later row that cannot be read is still reported as an error.
    for (const auto& far : tables) {
      auto st = db.statement(
          "SELECT can_read, row_filter, field_access FROM _sys_permissions\n"
          "WHERE role_id = ?1 AND table_ident = ?2");
      if (!st) return std::unexpected(DbError(st.error()));
      st->bind(1, c.id).bind(2, far.text());
      auto found = st->step();
      if (!found) return std::unexpected(DbError(found.error()));
      // No row means no rights on that table.
      if (!*found) {
        short_sighted = true;
        continue;
      }
      auto read = column(st->integer(0));
      auto filter = column(st->optional_text(1));
      auto access = column(st->optional_text(2));
      if (!read) return std::unexpected(read.error());
      if (!filter) return std::unexpected(filter.error());
      if (!access) return std::unexpected(access.error());
      // Any filter counts, even one that would let every present record through: it is not run
      // here, and records may come later that it keeps back.
      if (*read == 0 || *filter) {
        short_sighted = true;
        continue;
      }
      if (!*access) continue;
      auto map = read_field_access(*access);
      // Only hidden fields count, as a read-only one can still be seen. A map that cannot be read
      // counts as hiding something.
      if (!map || std::any_of(map->begin(), map->end(),
                              [](const auto& e) { return e.second == FieldAccess::hidden; }))
        short_sighted = true;
    }
    // Each role is added once, however many tables it falls short on, and the names keep the
    // case-blind order of the first query.
    if (short_sighted) out.push_back(c.name);
  }
  return out;
}

// Replaces the role's whole grant on the table: rights, filter and field access. Everything is
// checked before the one write at the end, so a refusal leaves the old grant as it was.
DbResult<void> grant(Database& db, std::string_view role, const Identifier& table,
                     const TablePermissions& rights, const std::optional<std::string>& filter,
                     const FieldAccessMap& field_access) {
  auto exists = db.table_exists(table.text());
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(DbError::no_such_table(table.text()));

  std::optional<std::string> stored_filter;
  // A blank filter is stored as NULL, meaning no filter, and not as an empty text that could not
  // be compiled when used.
  if (filter && !is_blank(*filter)) {
    stored_filter = std::string(trim(*filter));
    // Compiled only to see whether it is accepted. The SQL is thrown away and the person's text is
    // stored, since each use compiles it again against the table as it then stands.
    if (auto compiled = compile_filter(db, table, *stored_filter); !compiled)
      return std::unexpected(compiled.error());
  }

  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  auto once_used = idents_once_used(db, table);
  if (!once_used) return std::unexpected(once_used.error());
  for (const auto& [field, access] : field_access) {
    if (def->field(field) != nullptr) continue;
    // A field that is gone but still named in the history or in a grant is accepted, so a grant
    // that carries an old restriction can be saved again unchanged. Only an identifier the table
    // has never been seen to use is refused.
    if (std::find(once_used->begin(), once_used->end(), field.text()) != once_used->end())
      continue;
    return std::unexpected(
        DbError::invalid(fmt::format("there is no field '{}' in '{}' to set access on",
                                     field.text(), def->display_name))
            .said(Said("people.noSuchField",
                       {{"field", field.text()}, {"table", def->display_name}})));
  }

  auto found = role_named(db, role);
  if (!found) return std::unexpected(found.error());
  // With this tail, an absent filter or an empty map overwrites the stored one with NULL, which is
  // how a restriction is lifted.
  return upsert(db,
                fmt::format("{},\nrow_filter = excluded.row_filter, field_access = "
                            "excluded.field_access",
                            UPSERT_HEAD),
                found->id, table, rights, stored_filter, field_access_column(field_access));
}

// Sets the same rights on many tables without touching the restrictions: a role that has a filter
// on one of them keeps it and gets only the new rights.
DbResult<void> grant_tables(Database& db, std::string_view role,
                            const std::vector<Identifier>& tables, const TablePermissions& rights) {
  auto found = role_named(db, role);
  if (!found) return std::unexpected(found.error());

  // Makes the list one unit of work: commit is reached only when every table has been written, and
  // a failure part way returns before it. The role is looked up first, so an unknown name never
  // opens a savepoint.
  auto sp = users_detail::Savepoint::begin(db);
  if (!sp) return std::unexpected(sp.error());
  for (const auto& table : tables) {
    // A new row takes no filter and no field access; an existing one keeps its own.
    if (auto r = upsert(db, UPSERT_HEAD, found->id, table, rights, std::nullopt, std::nullopt); !r)
      return r;
  }
  return sp->commit();
}

}  // namespace orvan::core
