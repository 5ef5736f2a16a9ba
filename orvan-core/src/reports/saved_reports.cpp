/*
 * Keeps report definitions as JSON text in the rows of _sys_reports and turns them back into
 * reports. Saving checks a copy against the described table and stores that copy through
 * stored_names; listing and rewriting parse the stored JSON row by row. A definition that no
 * longer parses is not an error: listing returns it with a refusal, the table lookup still tries
 * its JSON, and rewriting passes it over. Deleting and rewriting open no transaction themselves,
 * so undoing several writes together is up to the caller.
 */
#include "reports/saved_reports.hpp"

#include <fmt/core.h>

#include "finds/design_walk.hpp"
#include "orvan/core/finds/pins.hpp"
#include "orvan/core/finds/saved_queries.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/each_row.hpp"
#include "orvan/core/text/utf8.hpp"
#include "storage/stored_names.hpp"

namespace orvan::core {

namespace {

constexpr stored_names::Kind reports_kind{"_sys_reports"};

DbError report_name_taken(std::string_view name) {
  return DbError::invalid(
             fmt::format("there is already a report called '{}' — choose another name", name))
      .said(Said("design.reportTaken", {{"name", std::string(name)}}));
}

}  // namespace

DbResult<Report> save_report(Database& db, const Report& report,
                             const std::optional<std::string>& folder,
                             const std::optional<std::string>& rename_from,
                             const FollowRename& follow) {
  auto exists = db.table_exists(report.table.text());
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(DbError::no_such_table(report.table.text()));
  auto def = db.describe_table(report.table);
  if (!def) return std::unexpected(def.error());
  // The check may tidy what it is called on, so the JSON, the stored name and the returned report
  // all have to come from this copy to agree.
  Report checked = report;
  if (auto ok = checked.check(*def); !ok) return std::unexpected(ok.error());
  if (auto ok = checked.check_text_size(); !ok) return std::unexpected(ok.error());
  const std::string definition = json::to_text(checked);
  // A missing or blank folder stays an empty optional; an empty text would count as a folder in
  // the ordering of list_reports.
  std::optional<std::string> filed;
  if (folder && !is_blank(*folder)) filed = std::string(trim(*folder));

  // Empty means a new report. It views the caller's text and the callbacks below capture it by
  // reference, so that text has to last until the save returns.
  const std::string_view keep = rename_from ? trim(*rename_from) : std::string_view();
  auto saved = stored_names::save(
      db, {reports_kind, {}}, {checked.name, keep, definition, {{"folder", filed}}},
      {[&] {
         return DbError::invalid(fmt::format("there is no report called '{}' to keep", keep))
             .said(Said("design.noReportKept", {{"name", std::string(keep)}}));
       },
       [&] { return report_name_taken(checked.name); }},
      [&] { return follow(keep, checked.name); });
  if (!saved) return std::unexpected(saved.error());
  return checked;
}

DbResult<std::vector<SavedReport>> list_reports(Database& db) {
  // "folder IS NOT NULL" is 0 outside folders and 1 inside, which puts the former first; folders
  // "beta" and "Alpha" then come as Alpha, beta. The cells below are read by position in this
  // column list.
  auto st = db.statement(
      "SELECT definition, folder, created_at, updated_at, name, id FROM _sys_reports\n"
      "ORDER BY folder IS NOT NULL, folder COLLATE NOCASE, name COLLATE NOCASE");
  if (!st) return std::unexpected(st.error());
  std::vector<SavedReport> out;
  auto read = each_row(*st, [&](Statement& row) -> DbResult<void> {
    auto cells = stored_names::row_texts(row, 0, 1);
    if (!cells) return std::unexpected(cells.error());
    auto times = stored_names::row_texts(row, 2, 2);
    if (!times) return std::unexpected(times.error());
    auto folder = row.optional_text(1);
    if (!folder) return std::unexpected(DbError(folder.error()));
    auto id = row.integer(5);
    if (!id) return std::unexpected(DbError(id.error()));
    SavedReport saved{*id, {}, std::move(*folder), std::move((*times)[0]), std::move((*times)[1]),
                      {}};
    if (auto report = json::from_text<Report>((*cells)[0])) {
      saved.report = std::move(*report);
    } else {
      // Without a readable report the name comes from its own column and the table from the raw
      // definition, so the row can still be listed beside its refusal.
      auto name = stored_names::row_texts(row, 4, 1);
      if (!name) return std::unexpected(name.error());
      saved.report.name = std::move((*name)[0]);
      saved.report.table = table_named((*cells)[0]);
      saved.refused =
          schema::Refusal{fmt::format("the saved report '{}' cannot be read: {}", saved.report.name,
                                      report.error().message),
                          Said("design.reportUnreadable",
                               {{"name", saved.report.name}, {"reason", report.error().message}})};
    }
    out.push_back(std::move(saved));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

DbResult<std::optional<Identifier>> saved_report_table(Database& db, std::string_view name) {
  auto st = db.statement("SELECT definition FROM _sys_reports WHERE name = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, name);
  // A failed step is an error, but no row, broken JSON and a missing "table" text are all
  // successful answers holding no table.
  auto row = st->step();
  if (!row) return std::unexpected(DbError(row.error()));
  if (!*row) return std::optional<Identifier>();
  auto definition = st->text(0);
  if (!definition) return std::unexpected(DbError(definition.error()));
  auto content = json::from_text<json::Content>(*definition);
  if (!content) return std::optional<Identifier>();
  const std::string* table = json::member_text(*content, "table");
  if (!table) return std::optional<Identifier>();
  return std::optional<Identifier>(Identifier(*table));
}

DbResult<void> delete_report(Database& db, std::string_view name) {
  auto st = db.statement("DELETE FROM _sys_reports WHERE name = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, name);
  // If this fails, the pins are left as they were. If the unpinning after it fails, the row is
  // already deleted and only the caller's rollback brings it back.
  if (auto r = run_statement(*st); !r) return r;
  if (auto board = unpin_report(db, name); !board) return std::unexpected(board.error());
  return {};
}

DbResult<void> rewrite_reports(Database& db, const std::function<bool(Report&)>& change) {
  auto st = db.statement("SELECT id, definition FROM _sys_reports");
  if (!st) return std::unexpected(st.error());
  // Filled before the first UPDATE, because SQLite does not define whether a running SELECT sees
  // rows changed beneath it.
  std::vector<std::pair<std::int64_t, std::string>> rows;
  auto read = each_row(*st, [&](Statement& row) -> DbResult<void> {
    auto id = row.integer(0);
    if (!id) return std::unexpected(DbError(id.error()));
    auto definition = stored_names::row_texts(row, 1, 1);
    if (!definition) return std::unexpected(definition.error());
    rows.emplace_back(*id, std::move((*definition)[0]));
    return {};
  });
  if (!read) return read;
  for (const auto& [id, definition] : rows) {
    auto report = json::from_text<Report>(definition);
    // Parsing is tested first, since change needs a report. Only the definition is written back,
    // so change must leave the report's name alone or the name column would stop matching it.
    if (!report || !change(*report)) continue;
    auto up = db.statement(
        "UPDATE _sys_reports SET definition = ?2, updated_at = datetime('now') WHERE id = ?1");
    if (!up) return std::unexpected(up.error());
    up->bind(1, id).bind(2, json::to_text(*report));
    if (auto r = run_statement(*up); !r) return r;
  }
  return {};
}

}  // namespace orvan::core
