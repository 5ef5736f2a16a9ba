#pragma once

// Running a report: the caller's answers and sight turned into one selection of bound
// values, then the records read for a list, certificate, labels or letter, or handed to
// the crosstab or chart runner. A run only reads. Every column it writes is qualified by
// the record source it comes from, and no value of the caller's ever becomes SQL text:
// answers and find operands are bound parameters.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/finds/find_sql.hpp"
#include "orvan/core/reports/report.hpp"
#include "orvan/core/reports/report_run.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/users/sight.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {

class Database;

// At most this many rows are listed; counts and totals cover every selected record.
inline constexpr std::uint64_t report_listing_cut = 20000;
// A crosstab's columns across, and its rows down when a side has several fields.
inline constexpr std::size_t crosstab_most_across = 40;
inline constexpr std::size_t crosstab_most_down = 10000;
// The labels of one chart.
inline constexpr std::size_t chart_most_labels = 40;

// `report` run for a caller who sees its table through `sight` and, through the
// relationship of each name, the far table through `sights` (a name missing: all of it).
// `answers` by question position: missing or null answers ask nothing.
DbResult<RunReport> run_report(Database& db, Report report, const std::vector<Value>& answers,
                               const Sight& sight, const std::map<std::string, Sight>& sights);

// The selection's SQL as the runs share it: the record source, the text after it
// (" WHERE …" or empty) and the values bound to its placeholders in order.
struct Selected {
  std::string from;
  std::string where;
  std::vector<SqlValue> values;
};

// The totals over the selected records, further narrowed by `extra` (an SQL test, or
// empty) whose values follow the selection's in `values`. One statement for them all.
DbResult<std::vector<Figure>> figures(Database& db, const Selected& selected,
                                      const std::vector<FieldDef>& fields,
                                      const std::vector<Total>& totals, std::string_view extra,
                                      const std::vector<SqlValue>& values);

// The test that picks one group of a list grouped by `field`: "{field} IS NULL" for a
// null key, else "{field} = ?" with the key as stored; refused when the key cannot be
// stored as the field's type.
struct GroupTest {
  std::string sql;
  std::vector<SqlValue> values;
};
DbResult<GroupTest> group_clause(const Identifier& field, const Value& key, const TableDef& table);

// The crosstab and chart runners, over the checked report and the caller's visible fields.
DbResult<RunReport> run_crosstab(Database& db, Report report, const std::vector<FieldDef>& fields,
                                 const Selected& selected, std::vector<Value> answers);
DbResult<RunReport> run_chart(Database& db, Report report, const std::vector<FieldDef>& fields,
                              const Selected& selected, std::vector<Value> answers);

// A value as a joined crosstab heading prints it: "—" for null, ✓ or ✗ for yes or no,
// a text's lines joined by ", ", numbers in plain digits.
std::string plain(const Value& value);
// The SQL of `field` of the table or alias `source`.
std::string sql_column(std::string_view source, const Identifier& field);

}  // namespace orvan::core
