#pragma once

// Apps: named, ordered groups of tables that the pages show one at a time. Rows of
// `_sys_apps` (id, name unique under NOCASE, position) and `_sys_app_tables` (app_id,
// table_ident, position), both cascading: deleting an app or dropping a table removes its
// rows.
//
//   App {"name":"Sales","tables":["customers","orders"]}   also read as ["Sales",[…]]
//
// App names are matched one way everywhere, as the store's uniqueness does: trimmed, with
// ASCII letters folded (`same_app_name`). A table may be in any number of apps.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

class Database;
struct TablePermissions;

struct App {
  std::string name;
  std::vector<Identifier> tables;
  bool operator==(const App&) const = default;
};

inline constexpr std::size_t app_table_limit = 200;

// Whether two app names are one name: ASCII letters folded, as `COLLATE NOCASE` compares.
// Callers trim first.
bool same_app_name(std::string_view a, std::string_view b);

// The app of `apps` named `name` (trimmed), or null.
const App* app_named(const std::vector<App>& apps, std::string_view name);

// Every app by position, then by name (ASCII case aside), each with its tables in order.
DbResult<std::vector<App>> list_apps(Database& db);

// Checks `app` and stores it, giving it as stored (trimmed name, tables without repeats).
// A new app (no `rename_from`, or a blank one) takes the next position; saved under
// exactly the name of an app that is there, it replaces that app's tables. Refused, writing
// nothing: a blank name ("apps.needsName"), more than 200 tables ("apps.tooManyTables"), a
// table the database lacks ("apps.noSuchTable"), a kept app that is not there
// ("apps.noSuch"), a name another app has, letter case aside ("apps.nameTaken") — a new
// app that differs from an existing one only in case is refused too, never taken for it.
DbResult<App> save_app(Database& db, const App& app, const std::optional<std::string>& rename_from);

// Deletes the app of that name (trimmed, ASCII case aside); none is "apps.noSuch" with the
// name as given.
DbResult<void> delete_app(Database& db, std::string_view name);

// Gives the role the four rights on every table of the app named `app` (trimmed, ASCII
// case aside), keeping each table's filter and field access; all or nothing. Refused: no
// such app ("apps.noSuch"), an app without tables ("apps.nothingToGrant"), an unknown role.
DbResult<void> grant_app(Database& db, std::string_view role, std::string_view app,
                         const TablePermissions& rights);

// Gives the apps the positions 1, 2, 3 … in the order of `names`, which must name every app
// once ("apps.noSuch", "apps.twice", "apps.everyApp"). One transaction.
DbResult<void> reorder_apps(Database& db, const std::vector<std::string>& names);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::App> {
  static constexpr std::string_view expecting = "struct App";
  static constexpr bool array_form = true;
  static constexpr auto members =
      std::make_tuple(required("name", &core::App::name), required("tables", &core::App::tables));
};

}  // namespace orvan::json
