#include <fmt/core.h>

#include <algorithm>

#include "orvan/core/storage/database.hpp"

namespace orvan::core {

// A table needs its read view when the catalog gives it a summary field (a formula with
// no column behind it); the view needs healing when it is missing or no longer compiles.
DbResult<std::vector<std::string>> Database::tables_needing_views() {
  auto tables = table_names();
  if (!tables) return std::unexpected(tables.error());
  std::vector<std::string> out;
  for (const auto& name : *tables) {
    Identifier table(name);
    auto from = read_from(table);
    if (!from) return std::unexpected(from.error());
    if (*from != table.quoted()) {
      auto probe = Statement::prepare(db_, fmt::format("SELECT * FROM {} LIMIT 0", *from));
      if (!probe || !probe->run()) out.push_back(name);
      continue;
    }
    auto columns = column_names(table);
    if (!columns) return std::unexpected(columns.error());
    auto st = statement(
        "SELECT field_ident FROM _sys_field_meta WHERE table_ident = ?1 AND formula IS NOT NULL");
    if (!st) return std::unexpected(st.error());
    st->bind(1, name);
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(DbError(row.error()));
      if (!*row) break;
      auto field = st->text(0);
      if (!field) return std::unexpected(DbError(field.error()));
      if (std::find(columns->begin(), columns->end(), *field) == columns->end()) {
        out.push_back(name);
        break;
      }
    }
  }
  return out;
}

}  // namespace orvan::core
