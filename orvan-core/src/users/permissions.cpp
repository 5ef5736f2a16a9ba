/*
 * Converts a grant's field access between its map and its column text, and collects the field
 * identifiers that a table's history and grants still mention. The collecting reads two sources
 * into one set, and parses each grant's text with the same reader that other code uses for the
 * column.
 */
#include "orvan/core/users/permissions.hpp"

#include <set>

#include "orvan/core/users/history.hpp"

namespace orvan::core {

std::optional<std::string> field_access_column(const FieldAccessMap& map) {
  if (map.empty()) return std::nullopt;
  return json::to_text(map);
}

std::expected<FieldAccessMap, json::ReadError> read_field_access(
    const std::optional<std::string>& column) {
  if (!column) return FieldAccessMap{};
  return json::from_text<FieldAccessMap>(*column);
}

// Database errors end the search, since a list cut short would make a used identifier look free.
DbResult<std::vector<std::string>> idents_once_used(Database& db, const Identifier& table) {
  std::set<std::string> found;
  auto history = carries_history(db);
  if (!history) return std::unexpected(history.error());
  // Preparing a statement on a missing table fails in SQLite, so a database without history goes
  // straight to the grants.
  if (*history) {
    auto st = db.statement(
        "SELECT DISTINCT field_ident FROM _sys_history "
        "WHERE table_ident = ?1 AND field_ident IS NOT NULL");
    if (!st) return std::unexpected(DbError(st.error()));
    st->bind(1, table.text());
    while (true) {
      auto more = st->step();
      if (!more) return std::unexpected(DbError(more.error()));
      if (!*more) break;
      auto field = st->text(0);
      if (!field) return std::unexpected(DbError(field.error()));
      found.insert(std::move(*field));
    }
  }
  auto st = db.statement("SELECT field_access FROM _sys_permissions WHERE table_ident = ?1");
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, table.text());
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(DbError(more.error()));
    if (!*more) break;
    auto text = st->optional_text(0);
    if (!text) return std::unexpected(DbError(text.error()));
    if (!*text) continue;
    // A damaged text adds nothing.
    auto map = read_field_access(*text);
    if (!map) continue;
    // The access itself does not matter here: a read-only field counts as much as a hidden one.
    // The set removes repeats and gives the byte order.
    for (const auto& [field, access] : *map) found.insert(field.text());
  }
  return std::vector<std::string>(found.begin(), found.end());
}

}  // namespace orvan::core
