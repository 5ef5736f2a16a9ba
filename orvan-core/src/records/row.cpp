/*
 * Fixes the column order shared by record queries and the code that reads their results. A query
 * built from `row_columns` is read by position in `read_row`, so both must be given the same table
 * definition and the same `audit` flag. `stored_columns` serves another purpose: it gives unquoted
 * names, puts the audit columns before the fields and leaves out worked-out fields, so its order
 * does not fit `read_row`.
 */
#include "orvan/core/records/row.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::core {

namespace {

// `read_row` pairs these names with its stamps by position, so both lists must keep the same
// order.
constexpr std::array<std::string_view, 4> audit_names{"_created_at", "_created_by", "_updated_at",
                                                      "_updated_by"};

SqlResult<Value> field_value(const Statement& row, int column, const FieldType& type) {
  // SQLite leaves the result of reading a column past the end undefined, so the index is tested
  // before the value is fetched.
  if (column >= row.column_count()) {
    // SQLite's own words for a column past the end of the result.
    return std::unexpected(SqliteError{SqliteError::Source::Engine, 25, 25, "column index out of range"});
  }
  return Value::from_storage(type, column_sql(row.raw(), column));
}

}  // namespace

std::vector<std::string> row_columns(const TableDef& table, bool audit) {
  std::vector<std::string> out{"\"_id\"", "\"_version\""};
  for (const FieldDef& f : table.fields) out.push_back(f.ident.quoted());
  if (audit) {
    for (std::string_view name : audit_names) out.push_back(Identifier(std::string(name)).quoted());
  }
  return out;
}

std::vector<std::string> stored_columns(const TableDef& table, bool audit) {
  std::vector<std::string> out{"_id", "_version"};
  if (audit) out.insert(out.end(), audit_names.begin(), audit_names.end());
  for (const FieldDef& f : table.fields) {
    if (!f.calculated && !f.summarises) out.push_back(f.ident.text());
  }
  return out;
}

SqlResult<Row> read_row(const Statement& row, const TableDef& table, bool audit) {
  Row out;
  out.values.reserve(table.fields.size());
  // Columns 0 and 1 hold the id and version. With three fields, the fields are columns 2 to 4 and
  // the audit stamps 5 to 8.
  int column = 2;
  for (const FieldDef& f : table.fields) {
    auto v = field_value(row, column++, f.field_type);
    if (!v) return std::unexpected(v.error());
    out.values.push_back(std::move(*v));
  }
  if (audit) {
    std::array<std::optional<std::string>*, 4> stamps{&out.audit.created_at, &out.audit.created_by,
                                                      &out.audit.updated_at, &out.audit.updated_by};
    for (auto* stamp : stamps) {
      auto t = row.optional_text(column++);
      if (!t) return std::unexpected(t.error());
      *stamp = std::move(*t);
    }
  }
  auto id = row.integer(0);
  if (!id) return std::unexpected(id.error());
  auto version = row.integer(1);
  if (!version) return std::unexpected(version.error());
  out.id = *id;
  out.version = *version;
  return out;
}

DbResult<bool> carries_audit(Database& db, const Identifier& table) {
  auto names = db.column_names(table);
  if (!names) return std::unexpected(names.error());
  // All four columns must be present; a table with only some of them counts as having no audit.
  return std::ranges::all_of(audit_names, [&](std::string_view want) {
    return std::ranges::find(*names, want) != names->end();
  });
}

}  // namespace orvan::core
