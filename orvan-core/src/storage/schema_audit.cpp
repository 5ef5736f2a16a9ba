/*
 * Compares the objects listed in a database's sqlite_schema with those the program makes, and
 * reports differences as violations; an error is returned only when the list cannot be read.
 * audit_schema takes the objects from schema_objects, gathers the user tables in a first pass and
 * judges each object by its type in a second. The names it expects are cut out of the program's
 * own CREATE statements, so those statements are the one place to change them.
 */
#include "orvan/core/storage/schema_audit.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orvan/core/storage/database.hpp"
#include "storage/catalog_internal.hpp"

namespace orvan::core {

namespace {

// The names after each `lead` in the program's own statements: its tables, or its indexes.
std::set<std::string, std::less<>> own_names(std::string_view lead) {
  std::set<std::string, std::less<>> out;
  for (std::string_view sql : catalog_sql::own_objects) {
    for (std::size_t at = sql.find(lead); at != std::string_view::npos; at = sql.find(lead, at)) {
      // Moves past the lead to the name, which ends at the first blank or bracket: "CREATE TABLE
      // IF NOT EXISTS t(a)" gives "t". The next search goes on from there, so one text may hold
      // several statements.
      at += lead.size();
      const std::size_t end = sql.find_first_of(" (", at);
      out.emplace(sql.substr(at, end - at));
    }
  }
  return out;
}

// Whether the statement begins with the words `words`, letter case and blanks aside.
bool begins_with_words(std::string_view sql, std::string_view words) {
  // Builds a normal form of the statement's start, no longer than `words`: leading blanks dropped,
  // runs of blanks made one, letters in capitals. "create\n virtual  table x" becomes "CREATE
  // VIRTUAL TABLE". For this to match, `words` must itself be in capitals with single blanks.
  std::string joined;
  for (char c : sql) {
    if (joined.size() >= words.size()) break;
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (blank) {
      if (!joined.empty() && joined.back() != ' ') joined += ' ';
      continue;
    }
    joined += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return joined == words;
}

}  // namespace

DbResult<std::vector<SchemaObject>> schema_objects(Database& db) {
  auto st = db.statement("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY rowid");
  if (!st) return std::unexpected(st.error());
  std::vector<SchemaObject> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(DbError(row.error()));
    if (!*row) return out;
    auto type = st->text(0);
    auto name = st->text(1);
    auto table = st->text(2);
    // May be null: SQLite stores no text for the indexes it makes itself for UNIQUE and PRIMARY
    // KEY.
    auto sql = st->optional_text(3);
    if (!type) return std::unexpected(DbError(type.error()));
    if (!name) return std::unexpected(DbError(name.error()));
    if (!table) return std::unexpected(DbError(table.error()));
    if (!sql) return std::unexpected(DbError(sql.error()));
    out.push_back({std::move(*type), std::move(*name), std::move(*table), std::move(*sql)});
  }
}

DbResult<std::vector<Violation>> audit_schema(Database& db) {
  // Worked out on the first call and kept for the life of the process. The leads must match the
  // program's statements to the letter; an own table or index written in other words would be
  // reported below as foreign.
  static const auto own_tables = own_names("CREATE TABLE IF NOT EXISTS ");
  static const auto own_indexes = own_names("CREATE INDEX IF NOT EXISTS ");
  static constexpr std::array<std::string_view, 3> engine_tables{"sqlite_sequence", "sqlite_stat1",
                                                                 "sqlite_stat4"};

  auto objects = schema_objects(db);
  if (!objects) return std::unexpected(objects.error());
  const std::vector<SchemaObject>& listed = *objects;
  auto is_virtual = [](const SchemaObject& o) {
    return o.sql && begins_with_words(*o.sql, "CREATE VIRTUAL TABLE");
  };
  // Needs a pass of its own, because views and indexes are checked against the complete set
  // wherever their tables stand in the list.
  std::set<std::string, std::less<>> user_tables;
  for (const SchemaObject& o : listed) {
    if (o.type == "table" && !is_virtual(o) && !o.name.starts_with("sqlite_") &&
        !o.name.starts_with("_sys_"))
      user_tables.insert(o.name);
  }

  std::vector<Violation> found;
  auto foreign = [&](std::string detail) { found.push_back({"schema", std::move(detail)}); };
  for (const SchemaObject& o : listed) {
    // Comes before the checks by type, so a view or virtual table under an own table's name is
    // reported once, as "storage", and not a second time as foreign.
    if (own_tables.contains(o.name) && (o.type != "table" || is_virtual(o))) {
      found.push_back(
          {"storage",
           fmt::format("'{}' should be one of the program's own tables and is a {} here, so "
                       "nothing more of the file was read",
                       o.name, is_virtual(o) ? "virtual table" : o.type)});
      continue;
    }
    if (o.type == "trigger") {
      foreign(fmt::format(
          "the file holds a trigger '{}' on '{}', which the program never makes; it would run "
          "with every change there",
          o.name, o.table));
    } else if (o.type == "view") {
      // The prefix is six characters long: "_view_orders" is accepted only when "orders" is a user
      // table.
      if (o.name.starts_with("_view_") && user_tables.contains(std::string_view(o.name).substr(6)))
        continue;
      foreign(fmt::format(
          "the file holds a view '{}' the program did not make, which would be read as part of "
          "the database",
          o.name));
    } else if (o.type == "index") {
      if (o.name.starts_with("sqlite_autoindex_")) continue;
      if (own_indexes.contains(o.name) && own_tables.contains(o.table)) continue;
      // An own index name on a user's table is reported even if it starts with "idx_": with that
      // name taken, CREATE INDEX IF NOT EXISTS would do nothing and the own table would stay
      // without its index.
      if (user_tables.contains(o.table) && o.name.starts_with("idx_") &&
          !own_indexes.contains(o.name))
        continue;
      foreign(fmt::format("the file holds an index '{}' on '{}' the program did not make", o.name,
                          o.table));
    } else if (o.type == "table") {
      // An ordinary table outside both reserved prefixes passes through these branches unreported,
      // as a user table.
      if (is_virtual(o)) {
        foreign(fmt::format("the file holds a virtual table '{}', which the program never makes",
                            o.name));
      } else if (o.name.starts_with("sqlite_")) {
        if (std::find(engine_tables.begin(), engine_tables.end(), o.name) == engine_tables.end())
          foreign(fmt::format("the file holds a table '{}' in SQLite's own name space", o.name));
      } else if (o.name.starts_with("_sys_") && !own_tables.contains(o.name)) {
        foreign(fmt::format(
            "the file holds a table '{}' in the program's own name space that the program "
            "does not make",
            o.name));
      }
    } else {
      foreign(fmt::format("the file holds a {} '{}' the program does not know", o.type, o.name));
    }
  }
  return found;
}

}  // namespace orvan::core
