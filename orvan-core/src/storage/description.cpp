/*
 * Rebuilds the description of a user table by joining what SQLite reports about its columns and
 * indexes with the names, types and formulas kept in the _sys_ catalog tables. read_description
 * collects unique indexes, the CREATE TABLE text and the columns first, then looks up each column
 * in the catalog, then adds catalog fields that have a formula but no column, and sorts the
 * result. list_tables condenses the descriptions into summaries, and total_user_rows counts
 * records over that list. The first failing read ends the whole operation with its error, so a
 * partial description is not returned.
 */
#include "storage/description.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/table_list.hpp"

namespace orvan::core {

FieldType field_type_from_affinity(std::string_view declared) {
  std::string upper(declared);
  // Only ASCII letters are raised, so the result does not depend on the locale.
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  auto has = [&](std::string_view part) { return upper.find(part) != std::string::npos; };
  // The tests go from first to last and look for the part anywhere in the word: "bigint" is an
  // integer, "DOUBLE PRECISION" a number, "DECIMAL(10,2)" text. Since INT is tried first, "POINT"
  // is an integer too.
  if (has("INT")) return field_type::Integer{};
  if (has("REAL") || has("FLOA") || has("DOUB")) return field_type::Number{};
  return field_type::Text{};
}

namespace {

DbError sql(const SqliteError& e) { return DbError(e); }

// A type that cannot be parsed is an error, unlike formatting below, since the field cannot be
// described without it.
DbResult<FieldType> read_type(const std::string& text) {
  auto type = read_type_json(text);
  if (!type) return std::unexpected(DbError(db_error::Json{type.error()}));
  return *type;
}

// Formatting that cannot be read becomes an empty list, so it costs the highlights and not the
// whole table.
std::vector<Highlight> read_formatting(const std::optional<std::string>& column) {
  auto list = schema::formatting_from_column(column);
  return list ? std::move(*list) : std::vector<Highlight>{};
}

struct Column {
  std::string name;
  std::string declared;
  bool not_null = false;
  std::optional<std::string> default_text;
  bool generated = false;
};

}  // namespace

DbResult<bool> Database::table_exists(std::string_view name) {
  // Catalog tables and SQLite's own are reported as absent, which also keeps read_description from
  // describing them. The prefix test is case-sensitive.
  if (name.starts_with("_sys_") || name.starts_with("sqlite_")) return false;
  // A count gives a row even when nothing matches, so absence is 0 and not a missing row. Views do
  // not count, because of the type condition.
  auto st = statement("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, name);
  if (auto r = st->row(); !r) return std::unexpected(sql(r.error()));
  auto n = st->integer(0);
  if (!n) return std::unexpected(sql(n.error()));
  return *n > 0;
}

DbResult<std::vector<std::pair<std::string, bool>>> Database::index_list(const Identifier& table) {
  auto st = statement(fmt::format("PRAGMA index_list({})", table.quoted()));
  if (!st) return std::unexpected(st.error());
  std::vector<std::pair<std::string, bool>> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(sql(row.error()));
    if (!*row) return out;
    auto name = st->text(1);
    auto unique = st->integer(2);
    if (!name) return std::unexpected(sql(name.error()));
    if (!unique) return std::unexpected(sql(unique.error()));
    out.emplace_back(std::move(*name), *unique != 0);
  }
}

// Gives the index's columns in key order. An entry is nullopt where the key is an expression or
// the rowid, for which SQLite reports no name.
DbResult<std::vector<std::optional<std::string>>> Database::index_columns(std::string_view index) {
  auto st =
      statement(fmt::format("PRAGMA index_info({})", Identifier(std::string(index)).quoted()));
  if (!st) return std::unexpected(st.error());
  std::vector<std::optional<std::string>> out;
  while (true) {
    auto row = st->step();
    if (!row) return std::unexpected(sql(row.error()));
    if (!*row) return out;
    auto name = st->optional_text(2);
    if (!name) return std::unexpected(sql(name.error()));
    out.push_back(std::move(*name));
  }
}

// The table must exist and be a user table; otherwise the answer is a no_such_table error.
DbResult<TableDef> Database::read_description(const Identifier& table) {
  auto exists = table_exists(table.text());
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(DbError::no_such_table(table.text()));

  TableDef def;
  def.ident = table;
  // The identifier serves as the display name unless the catalog has a row for this table.
  def.display_name = table.text();
  {
    auto st = statement("SELECT display_name FROM _sys_table_meta WHERE table_ident = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, table.text());
    auto row = st->step();
    if (!row) return std::unexpected(sql(row.error()));
    if (*row) {
      auto name = st->text(0);
      if (!name) return std::unexpected(sql(name.error()));
      def.display_name = std::move(*name);
    }
  }

  auto indexes = index_list(table);
  if (!indexes) return std::unexpected(indexes.error());
  std::vector<std::string> unique_names;
  for (const auto& [index, unique] : *indexes) {
    if (!unique) continue;
    auto keys = index_columns(index);
    if (!keys) return std::unexpected(keys.error());
    // Only a unique index over exactly one named column makes that field unique by itself. An
    // index over (a, b) allows repeats in a, so it goes to the groups below instead.
    if (keys->size() == 1 && keys->front()) unique_names.push_back(*keys->front());
  }
  // The index list is read a second time for the groups, as a separate pass.
  indexes = index_list(table);
  if (!indexes) return std::unexpected(indexes.error());
  for (const auto& [index, unique] : *indexes) {
    if (!unique) continue;
    auto keys = index_columns(index);
    if (!keys) return std::unexpected(keys.error());
    if (keys->size() < 2) continue;
    // One expression or system column rules out the whole group: listing the remaining columns
    // would claim a stricter uniqueness than the index enforces. For a unique index on a, b and an
    // expression, the pair (a, b) may still repeat.
    bool usable = std::all_of(keys->begin(), keys->end(), [](const std::optional<std::string>& k) {
      return k && !schema::system_columns::is_system(*k);
    });
    if (!usable) continue;
    std::vector<Identifier> group;
    for (const auto& k : *keys) group.emplace_back(*k);
    def.unique_together.push_back(std::move(group));
  }

  // The CREATE TABLE text is needed later, when the rules in the catalog are compared with what
  // the table holds. It stays empty if SQLite has no text for the table.
  std::string create_sql;
  {
    auto st = statement("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, table.text());
    auto row = st->step();
    if (!row) return std::unexpected(sql(row.error()));
    if (*row) {
      auto text = st->optional_text(0);
      if (!text) return std::unexpected(sql(text.error()));
      create_sql = text->value_or("");
    }
  }

  std::vector<Column> columns;
  {
    // table_xinfo is used because plain table_info leaves out generated columns.
    auto st = statement(fmt::format("PRAGMA table_xinfo({})", table.quoted()));
    if (!st) return std::unexpected(st.error());
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(sql(row.error()));
      if (!*row) break;
      auto name = st->text(1);
      auto declared = st->text(2);
      auto not_null = st->integer(3);
      auto dflt = st->optional_text(4);
      auto hidden = st->integer(6);
      if (!name) return std::unexpected(sql(name.error()));
      if (!declared) return std::unexpected(sql(declared.error()));
      if (!not_null) return std::unexpected(sql(not_null.error()));
      if (!dflt) return std::unexpected(sql(dflt.error()));
      if (!hidden) return std::unexpected(sql(hidden.error()));
      // The hidden value is 2 for a virtual generated column and 3 for a stored one; 0 is an
      // ordinary column, and 1 a hidden column of a virtual table, which is not treated as
      // generated.
      columns.push_back(Column{std::move(*name), std::move(*declared), *not_null != 0,
                               std::move(*dflt), *hidden >= 2});
    }
  }

  std::int64_t position = -1;
  for (const auto& column : columns) {
    // Counted before system columns are skipped, so the position is the column's place in the
    // table. With a system column at 0, the first user column gets 1.
    ++position;
    if (schema::system_columns::is_system(column.name)) continue;
    FieldDef field;
    field.ident = Identifier(column.name);
    field.required = column.not_null;
    field.calculated = column.generated;

    auto st = statement(
        "SELECT display_name, type_json, display_order, formula, rules, formatting "
        "FROM _sys_field_meta WHERE table_ident = ?1 AND field_ident = ?2");
    if (!st) return std::unexpected(st.error());
    st->bind(1, table.text()).bind(2, column.name);
    auto row = st->step();
    if (!row) return std::unexpected(sql(row.error()));
    // A column the catalog does not know is still described, from its name, declared type and
    // position, so tables made by other tools can be read.
    if (!*row) {
      field.display_name = column.name;
      field.field_type = field_type_from_affinity(column.declared);
      field.display_order = position;
    } else {
      auto name = st->text(0);
      auto type_json = st->text(1);
      auto order = st->integer(2);
      auto formula = st->optional_text(3);
      auto rules = st->optional_text(4);
      auto formatting = st->optional_text(5);
      if (!name) return std::unexpected(sql(name.error()));
      if (!type_json) return std::unexpected(sql(type_json.error()));
      if (!order) return std::unexpected(sql(order.error()));
      if (!formula) return std::unexpected(sql(formula.error()));
      if (!rules) return std::unexpected(sql(rules.error()));
      if (!formatting) return std::unexpected(sql(formatting.error()));
      auto type = read_type(*type_json);
      if (!type) return std::unexpected(type.error());
      field.display_name = std::move(*name);
      field.field_type = *type;
      field.display_order = *order;
      field.rules =
          schema::enforced_rules(schema::rules_from_column(*rules), table, field.ident, create_sql);
      field.formatting = read_formatting(*formatting);
      // The formula is taken only when the table really computes the column; a formula recorded
      // for an ordinary column is not passed on.
      if (column.generated) field.formula = std::move(*formula);
    }
    // The default is parsed against the field type settled just above, so this has to come after
    // both branches.
    if (!column.generated && column.default_text) {
      field.default_value = FieldDefault::from_sql(*column.default_text, field.field_type);
    }
    field.unique =
        std::find(unique_names.begin(), unique_names.end(), column.name) != unique_names.end();
    def.fields.push_back(std::move(field));
  }

  {
    // Second pass over the catalog, for fields with a formula and no column in the table: they are
    // marked as summarising. Generated columns also have formulas recorded, so they turn up here
    // again and are skipped as known.
    auto st = statement(
        "SELECT field_ident, display_name, type_json, display_order, formula, formatting "
        "FROM _sys_field_meta WHERE table_ident = ?1 AND formula IS NOT NULL");
    if (!st) return std::unexpected(st.error());
    st->bind(1, table.text());
    // Fixed before anything is added, so the search below covers only the fields that came from
    // real columns.
    std::size_t collected = def.fields.size();
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(sql(row.error()));
      if (!*row) break;
      auto ident = st->text(0);
      auto name = st->text(1);
      auto type_json = st->text(2);
      auto order = st->integer(3);
      // Read as plain text, since the query has already excluded NULL formulas.
      auto formula = st->text(4);
      auto formatting = st->optional_text(5);
      if (!ident) return std::unexpected(sql(ident.error()));
      if (!name) return std::unexpected(sql(name.error()));
      if (!type_json) return std::unexpected(sql(type_json.error()));
      if (!order) return std::unexpected(sql(order.error()));
      if (!formula) return std::unexpected(sql(formula.error()));
      if (!formatting) return std::unexpected(sql(formatting.error()));
      bool known = std::any_of(def.fields.begin(),
                               def.fields.begin() + static_cast<std::ptrdiff_t>(collected),
                               [&](const FieldDef& f) { return f.ident.text() == *ident; });
      if (known) continue;
      auto type = read_type(*type_json);
      if (!type) return std::unexpected(type.error());
      FieldDef field;
      field.ident = Identifier(std::move(*ident));
      field.display_name = std::move(*name);
      field.field_type = *type;
      field.display_order = *order;
      field.calculated = true;
      field.summarises = true;
      field.formula = std::move(*formula);
      field.formatting = read_formatting(*formatting);
      def.fields.push_back(std::move(field));
    }
  }

  // The sort is stable, so fields with equal display_order keep the order they were collected in:
  // table columns first, in table order, then summarising fields.
  std::stable_sort(def.fields.begin(), def.fields.end(), [](const FieldDef& a, const FieldDef& b) {
    return a.display_order < b.display_order;
  });
  // Nothing read from the file restricts rights here, so the description starts out with all of
  // them granted.
  def.rights = RecordRights{true, true, true, std::nullopt};
  return def;
}

// Describes each table in full to get its display name and field count, so the cost grows with the
// number of tables and fields, and one table that cannot be described fails the list.
DbResult<std::vector<TableSummary>> Database::list_tables() {
  auto names = table_names();
  if (!names) return std::unexpected(names.error());
  std::vector<TableSummary> out;
  for (const auto& name : *names) {
    Identifier table(name);
    auto def = describe_table(table);
    if (!def) return std::unexpected(def.error());
    auto st = statement("SELECT folder FROM _sys_table_meta WHERE table_ident = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, name);
    auto row = st->step();
    if (!row) return std::unexpected(sql(row.error()));
    // Stays empty both when the table has no catalog row and when the row's folder is NULL.
    std::optional<std::string> folder;
    if (*row) {
      auto f = st->optional_text(0);
      if (!f) return std::unexpected(sql(f.error()));
      folder = std::move(*f);
    }
    out.push_back(
        TableSummary{def->ident, def->display_name, def->fields.size(), std::move(folder)});
  }
  return out;
}

// The record count of each table, through the table itself: with an empty find and no
// row filter the records service counts exactly these rows.
DbResult<std::int64_t> Database::total_user_rows() {
  auto tables = list_tables();
  if (!tables) return std::unexpected(tables.error());
  std::int64_t total = 0;
  for (const auto& t : *tables) {
    // A table name cannot be a bound parameter, so it goes in as a quoted identifier. With no
    // tables the loop does not run and the total is 0.
    auto st = statement(fmt::format("SELECT count(*) FROM {}", t.ident.quoted()));
    if (!st) return std::unexpected(st.error());
    if (auto r = st->row(); !r) return std::unexpected(sql(r.error()));
    auto n = st->integer(0);
    if (!n) return std::unexpected(sql(n.error()));
    total += *n;
  }
  return total;
}

}  // namespace orvan::core
