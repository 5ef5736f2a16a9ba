/*
 * Finds the saved reports with list columns read through a relationship, and trims or deletes them
 * when it goes. The listing and the detaching both start from list_reports and use the same test,
 * so they agree on the reports concerned as long as nothing is written in between. Reports marked
 * refused are left out of both. The two classes offer this through the uses and take calls, with
 * the forms' panels ahead of the reports.
 */
#include "schema_ops/report_joins.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "reports/report_fields.hpp"
#include "reports/saved_reports.hpp"
#include "schema_ops/readers.hpp"
#include "schema_ops/rows.hpp"

namespace orvan::core::schema_ops {

namespace {

bool reads_through(const Report& report, std::string_view name) {
  auto joins = report_joins(report);
  return std::ranges::find(joins, name) != joins.end();
}

}  // namespace

DbResult<std::vector<std::string>> reports_reading_through(Database& db, std::string_view name) {
  auto reports = list_reports(db);
  if (!reports) return std::unexpected(reports.error());
  std::vector<std::string> out;
  for (const auto& saved : *reports)
    if (!saved.refused && reads_through(saved.report, name)) out.push_back(saved.report.name);
  return out;
}

DbResult<void> detach_reports_from(Database& db, std::string_view name) {
  auto reports = list_reports(db);
  if (!reports) return std::unexpected(reports.error());
  for (auto& saved : *reports) {
    Report& report = saved.report;
    if (saved.refused || !reads_through(report, name)) continue;
    // std::get throws on any other layout, so report_joins must give names for list reports only.
    auto& columns = std::get<layout::List>(report.layout).columns;
    std::erase_if(columns, [&](const Column& c) { return c.via && *c.via == name; });
    // With one column via 'a' and one via nothing, detaching 'a' keeps the second and rewrites the
    // report; with only the first, none is left and the row goes.
    auto r = columns.empty() ? delete_report_row(db, saved.id) : write_report(db, saved.id, report);
    if (!r) return r;
  }
  return {};
}

DbResult<std::vector<SaidItem>> ReportJoins::uses(Database& db, std::string_view name) {
  auto names = reports_reading_through(db, name);
  if (!names) return std::unexpected(names.error());
  std::vector<SaidItem> out;
  for (const auto& n : *names)
    out.push_back(reader("the report '{}' uses it", "join.use.report", "report", n));
  return out;
}

DbResult<void> ReportJoins::take(Database& db, std::string_view name) {
  return detach_reports_from(db, name);
}

DbResult<std::vector<SaidItem>> DesignUsers::uses(Database& db, std::string_view name) {
  auto forms = panels_.uses(db, name);
  if (!forms) return forms;
  auto reports = reports_.uses(db, name);
  if (!reports) return reports;
  forms->insert(forms->end(), reports->begin(), reports->end());
  return forms;
}

// A failure in the panels returns before any report is touched.
DbResult<void> DesignUsers::take(Database& db, std::string_view name) {
  if (auto r = panels_.take(db, name); !r) return r;
  return reports_.take(db, name);
}

}  // namespace orvan::core::schema_ops
