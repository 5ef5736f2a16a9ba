#pragma once

// The fixed statements through which schema changes write the catalog rows of tables,
// fields and relationships. Each is prepared once per connection and run with its values
// bound as text (identifiers as their plain text, never quoted), and gives the number
// of rows it changed; changing no row is no error. The caller holds the transaction.

#include <cstdint>
#include <string_view>

#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

class Database;

namespace catalog {

inline constexpr std::string_view table_row_sql =
    "INSERT INTO _sys_table_meta (table_ident, display_name) VALUES (?1, ?2)";
inline constexpr std::string_view field_display_name_sql =
    "UPDATE _sys_field_meta SET display_name = ?3\n"
    "             WHERE table_ident = ?1 AND field_ident = ?2";
inline constexpr std::string_view field_row_deleted_sql =
    "DELETE FROM _sys_field_meta WHERE table_ident = ?1 AND field_ident = ?2";
inline constexpr std::string_view relationship_row_sql =
    "INSERT INTO _sys_relationships (name, from_table, to_table) VALUES (?1, ?2, ?3)";

// A new table's row; description, folder, stamps and `last_id` take their defaults.
DbResult<std::int64_t> insert_table_row(Database& db, std::string_view table,
                                        std::string_view display_name);
// The display name of one field's row.
DbResult<std::int64_t> set_field_display_name(Database& db, std::string_view table,
                                              std::string_view field,
                                              std::string_view display_name);
// Deletes one field's row.
DbResult<std::int64_t> delete_field_row(Database& db, std::string_view table,
                                        std::string_view field);
// A relationship's row; its id is the connection's last inserted row id afterwards.
DbResult<std::int64_t> insert_relationship_row(Database& db, std::string_view name,
                                               std::string_view from_table,
                                               std::string_view to_table);

}  // namespace catalog

}  // namespace orvan::core
