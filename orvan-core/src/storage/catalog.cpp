#include <initializer_list>
#include <string>

#include "release.hpp"
#include "storage/catalog_internal.hpp"
#include "storage/database.hpp"

namespace orvan::core {

// Lays the catalog into the empty file `create` has just opened. The caller holds the
// transaction, so a failure here leaves nothing half made.
DbResult<void> Database::bootstrap(std::string_view display_name) {
  namespace sql = catalog_sql;
  std::string first;
  for (std::string_view part :
       {sql::meta, sql::table_meta, sql::field_meta, sql::roles, sql::users, sql::user_roles,
        sql::permissions, sql::devices, sql::finds, sql::relationships, sql::relationship_fields,
        sql::forms, sql::macros, sql::reports, sql::queries, sql::styles, sql::apps,
        sql::app_tables, sql::default_roles}) {
    first += part;
  }
  if (auto r = execute(first); !r) return r;
  if (auto r = execute(sql::history); !r) return r;
  if (auto r = set_meta("display_name", display_name); !r) return r;
  if (auto r = set_meta("created_by", release_text()); !r) return r;
  if (auto r = set_meta("database_id", new_database_id()); !r) return r;
  return execute(sql::created_at);
}

}  // namespace orvan::core
