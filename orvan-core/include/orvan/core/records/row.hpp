#pragma once

// One record as the core reads it out of a user table, and one page of a found set.
//
//   Row     {"id":5,"version":2,"values":[…],"audit":{"created_at":"…",…}}
//   RowPage {"columns":["name",…],"rows":[…],"offset":0,"total":12,"table_total":40}
//
// Ids, versions and counts are plain JSON numbers whatever their size; field values
// have their own form. `audit` may be left out when read (every stamp absent).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/statement.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {

class Database;
struct TableDef;

struct Audit {
  std::optional<std::string> created_at;
  std::optional<std::string> created_by;
  std::optional<std::string> updated_at;
  std::optional<std::string> updated_by;
  bool operator==(const Audit&) const = default;
};

struct Row {
  std::int64_t id = 0;
  std::int64_t version = 0;
  std::vector<Value> values;  // one per column of whatever carries the row
  Audit audit;
  bool operator==(const Row&) const = default;
};

struct RowPage {
  std::vector<Identifier> columns;
  std::vector<Row> rows;
  std::uint64_t offset = 0;       // as asked for
  std::uint64_t total = 0;        // records of the found set
  std::uint64_t table_total = 0;  // records of the table the caller may see
  bool operator==(const RowPage&) const = default;
};

// The select list for reading records: "_id", "_version", every field quoted (calculated
// and summary fields too), then the four audit columns when `audit` is set.
std::vector<std::string> row_columns(const TableDef& table, bool audit);
// The plain names of the columns that writing a record touches: "_id", "_version", the
// audit columns when `audit` is set, then every field that has a column of its own.
std::vector<std::string> stored_columns(const TableDef& table, bool audit);
// The record at the statement's current row, read through `row_columns` of the same
// table and flag. The first unreadable column fails the whole row.
SqlResult<Row> read_row(const Statement& row, const TableDef& table, bool audit);
// Whether the table has all four audit columns.
DbResult<bool> carries_audit(Database& db, const Identifier& table);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::Audit> {
  static constexpr std::string_view expecting = "struct Audit";
  static constexpr auto members = std::make_tuple(
      optional("created_at", &core::Audit::created_at),
      optional("created_by", &core::Audit::created_by),
      optional("updated_at", &core::Audit::updated_at),
      optional("updated_by", &core::Audit::updated_by));
};

template <>
struct Describe<core::Row> {
  static constexpr std::string_view expecting = "struct Row";
  static constexpr auto members = std::make_tuple(
      required("id", &core::Row::id), required("version", &core::Row::version),
      required("values", &core::Row::values),
      defaulted("audit", &core::Row::audit, +[] { return core::Audit{}; }));
};

template <>
struct Describe<core::RowPage> {
  static constexpr std::string_view expecting = "struct RowPage";
  static constexpr auto members = std::make_tuple(
      required("columns", &core::RowPage::columns), required("rows", &core::RowPage::rows),
      required("offset", &core::RowPage::offset), required("total", &core::RowPage::total),
      required("table_total", &core::RowPage::table_total));
};

}  // namespace orvan::json
