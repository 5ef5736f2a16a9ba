/*
 * Converts between the values a caller works with and the values a table stores. bind_values
 * checks named values against a table definition and yields storage values ready for a statement,
 * while record_as_stored reads chosen fields of one record back.
 */
#include "orvan/core/records/edits.hpp"

#include <fmt/core.h>

#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

namespace {

// True only for text aimed at a Text or Memo field; blank text for other types goes through
// to_storage like any value.
bool blank_text_for_text_field(const Value& v, const FieldType& type) {
  const auto* text = v.get_if<Value::Text>();
  if (text == nullptr) return false;
  if (!std::holds_alternative<field_type::Text>(type) &&
      !std::holds_alternative<field_type::Memo>(type))
    return false;
  return is_blank(text->text);
}

}  // namespace

// The first refused value fails the whole set. Each result points at a field inside table, which
// must therefore outlive it.
DbResult<std::vector<BoundValue>> bind_values(const TableDef& table, const FieldValues& values) {
  std::vector<BoundValue> out;
  out.reserve(values.size());
  for (const auto& [ident, value] : values) {
    // Tested before the lookup, so a system column gets its own message whether or not the
    // definition lists it.
    if (schema::system_columns::is_system(ident.text())) {
      return std::unexpected(DbError::invalid(
          fmt::format("'{}' is kept by the database and cannot be set", ident.text()),
          Said("data.systemField", {{"field", ident.text()}})));
    }
    const FieldDef* f = table.field(ident);
    if (f == nullptr) {
      return std::unexpected(DbError::invalid(
          fmt::format("there is no field '{}' in '{}'", ident.text(), table.ident.text()),
          Said("schema.noSuchField", {{"field", ident.text()}, {"table", table.ident.text()}})));
    }
    if (f->calculated) {
      return std::unexpected(DbError::invalid(
          fmt::format("'{}' is worked out from other fields, so it cannot be typed into. Change "
                      "the fields it is worked out from instead.",
                      f->display_name),
          Said("data.formulaField", {{"field", f->display_name}})));
    }
    // Blank text stays NULL and is still added to the result, so the column is cleared rather than
    // left as it was.
    SqlValue stored = SqlNull{};
    if (!blank_text_for_text_field(value, f->field_type)) {
      auto s = value.to_storage(f->field_type, f->display_name);
      if (!s) return std::unexpected(DbError::from(s.error()));
      auto several = f->several_written(std::move(*s));
      if (!several)
        return std::unexpected(DbError::invalid(several.error().message, several.error().said));
      stored = std::move(*several);
    }
    out.push_back(BoundValue{f, std::move(stored)});
  }
  return out;
}

SqlResult<std::vector<std::pair<Identifier, Value>>> record_as_stored(
    Database& db, const Identifier& table, const std::vector<const FieldDef*>& fields,
    std::int64_t id) {
  std::vector<std::pair<Identifier, Value>> out;
  // Selecting no columns would not be valid SQL, so an empty field list returns early.
  if (fields.empty()) return out;
  std::string columns;
  for (const FieldDef* f : fields) {
    if (!columns.empty()) columns += ", ";
    columns += f->ident.quoted();
  }
  auto st =
      db.statement(fmt::format("SELECT {} FROM {} WHERE \"_id\" = ?1", columns, table.quoted()));
  if (!st) {
    // The result can carry only a SqliteError: an engine error passes through unchanged, and any
    // other keeps just its text.
    if (const auto* e = st.error().get_if<db_error::Sqlite>()) return std::unexpected(e->error);
    return std::unexpected(SqliteError{SqliteError::Source::Engine, 1, 1, st.error().text()});
  }
  st->bind(1, id);
  if (auto r = st->row(); !r) return std::unexpected(r.error());
  int column = 0;
  for (const FieldDef* f : fields) {
    out.emplace_back(f->ident, Value::from_storage(f->field_type, column_sql(st->raw(), column++)));
  }
  return out;
}

}  // namespace orvan::core
