// The steps of the saved-report commands. Listing, deleting and pinning name no table, so
// the arm finds the table in the stored report and asks the caller's right on it there; a
// save is checked on the table it writes to by the pipeline and here on the table of the
// report it would overwrite or rename.

#include "engine/arms.hpp"
#include "engine/unseen.hpp"
#include "reports/report_fields.hpp"
#include "orvan/core/reports/run_report.hpp"
#include "reports/saved_reports.hpp"
#include "schema_changes/relationships.hpp"
#include "orvan/core/text/utf8.hpp"
#include "upkeep/renames.hpp"

namespace orvan::core {

namespace {

Check on_kept_report(Engine& e, const Caller& c, std::string_view name, Need::Level level) {
  return on_stored(e, c, &Engine::kept_report_table, name, level);
}

}  // namespace

Checked<std::optional<Identifier>> Engine::kept_report_table(std::string_view name) {
  auto table = saved_report_table(db_, name);
  if (!table) return failed(std::move(table.error()));
  return std::move(*table);
}

Checked<std::vector<SavedReport>> Engine::reports_in_sight(std::int64_t user_id, bool at_host) {
  auto reports = list_reports(db_);
  if (!reports) return failed(std::move(reports.error()));
  if (at_host) return std::move(*reports);
  std::vector<SavedReport> kept;
  for (auto& r : *reports) {
    auto readable = may_read(user_id, false, r.report.table);
    if (!readable) return std::unexpected(std::move(readable.error()));
    if (*readable) kept.push_back(std::move(r));
  }
  return kept;
}

Answer Arms::run(Engine& e, const Caller& c, const command::ListReports&) {
  auto unseen = Unseen::of(e, c);
  if (!unseen) return failed(std::move(unseen.error()));
  auto reports = e.reports_in_sight(c.user_id, c.at_host);
  if (!reports) return failed(std::move(reports.error()));
  std::vector<SavedReport> shown;
  for (SavedReport& r : *reports) {
    if (r.refused) {
      if (unseen->whole(r.report.table)) shown.push_back(std::move(r));
      continue;
    }
    auto names = unseen->report_names(e.db_, r.report);
    if (!names) return failed(std::move(names.error()));
    if (!*names) shown.push_back(std::move(r));
  }
  return Response(response::Reports{std::move(shown)});
}

Answer Arms::run(Engine& e, const Caller& c, const command::SaveReport& a) {
  // Neither the report saved over nor the one renamed may be on a table the caller may
  // not change, whatever table the new definition names.
  if (Check ok = on_kept_report(e, c, trim(a.report.name), Need::Level::Change); !ok)
    return failed(std::move(ok.error()));
  if (a.rename_from) {
    if (Check ok = on_kept_report(e, c, trim(*a.rename_from), Need::Level::Change); !ok)
      return failed(std::move(ok.error()));
  }
  auto saved = save_report(
      e.db_, a.report, a.folder, a.rename_from,
      [&](std::string_view from, std::string_view to) { return report_renamed(e.db_, from, to); });
  if (!saved) return failed(std::move(saved.error()));
  return Response(response::Report{std::move(*saved)});
}

Answer Arms::run(Engine& e, const Caller& c, const command::DeleteReport& a) {
  if (Check ok = on_kept_report(e, c, a.name, Need::Level::Change); !ok)
    return failed(std::move(ok.error()));
  if (auto r = delete_report(e.db_, a.name); !r) return failed(std::move(r.error()));
  return Response(response::Done{});
}

Answer Arms::run(Engine& e, const Caller& c, const command::RunReport& a) {
  // The pipeline has asked for the read right on the report's table; a column read
  // through a relationship needs it on the far table too, and is read as the caller sees it.
  auto own = e.sight(c.user_id, c.at_host, a.report.table);
  if (!own) return failed(std::move(own.error()));
  std::map<std::string, Sight> far;
  for (const std::string& name : report_joins(a.report)) {
    auto join = core::relationship(e.db_, name);
    if (!join) continue;  // the run gives the refusal in its place
    auto ends = join->other_end(a.report.table.text());
    if (!ends) continue;
    const Identifier far_table = ends->second.table;
    if (Check ok = e.authorise_need(c.user_id, c.at_host, Need::read(far_table)); !ok)
      return failed(std::move(ok.error()));
    auto seen = e.sight(c.user_id, c.at_host, far_table);
    if (!seen) return failed(std::move(seen.error()));
    far.emplace(name, std::move(*seen));
  }
  // A field kept from the caller is not said to be gone: that would tell them it exists.
  auto unseen = Unseen::of(e, c);
  if (!unseen) return failed(std::move(unseen.error()));
  auto names = unseen->report_names(e.db_, a.report);
  if (!names) return failed(std::move(names.error()));
  if (*names)
    return failed(CommandError::invalid(
        "this report reads a field your role does not show, so it cannot be run for you",
        Said("design.reportFieldUnseen")));
  auto ran = run_report(e.db_, a.report, a.answers, *own, far);
  if (!ran) return failed(std::move(ran.error()));
  return Response(response::Ran{std::move(*ran)});
}

Answer Arms::run(Engine& e, const Caller& c, const command::PinReport& a) {
  return repinned(e, c, &Engine::kept_report_table, a.name, pin_report);
}

Answer Arms::run(Engine& e, const Caller& c, const command::UnpinReport& a) {
  return repinned(e, c, &Engine::kept_report_table, a.name, unpin_report);
}

}  // namespace orvan::core
