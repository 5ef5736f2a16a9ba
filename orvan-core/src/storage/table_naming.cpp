#include <fmt/core.h>

#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/table_list.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

DbResult<void> Database::set_table_folder(const Identifier& table,
                                          const std::optional<std::string>& folder) {
  std::optional<std::string> kept;
  if (folder && !is_blank(*folder)) kept = std::string(trim(*folder));
  auto st = statement(
      "UPDATE _sys_table_meta SET folder = ?2, updated_at = datetime('now') WHERE table_ident = "
      "?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text()).bind(2, kept);
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  if (st->changes() == 0) return std::unexpected(DbError::no_such_table(table.text()));
  return {};
}

DbResult<void> Database::set_table_display_name(const Identifier& table, std::string_view name) {
  std::string_view trimmed = trim(name);
  if (trimmed.empty()) {
    return std::unexpected(
        DbError::invalid("a table needs a name").said(Said("schema.tableNeedsName")));
  }
  auto st = statement(
      "UPDATE _sys_table_meta SET display_name = ?2, updated_at = datetime('now') WHERE "
      "table_ident = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text()).bind(2, trimmed);
  if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  if (st->changes() == 0) return std::unexpected(DbError::no_such_table(table.text()));
  return {};
}

DbResult<void> Database::check_table_name_free(const Identifier& table, std::string_view name) {
  std::string wanted(trim(name));
  auto tables = list_tables();
  if (!tables) return std::unexpected(tables.error());
  for (const auto& other : *tables) {
    if (other.ident.text() == table.text()) continue;
    if (same_display_name(other.display_name, wanted)) {
      return std::unexpected(
          DbError::conflict(fmt::format("there is already a table called '{}'", wanted))
              .said(Said("schema.tableTaken", {{"table", wanted}})));
    }
  }
  return {};
}

}  // namespace orvan::core
