/*
 * Loads the stored reports as plain JSON, finds those that draw on a given saved find, and renames
 * that find in them. `rename_in_reports` goes through what `reports` returns, filters it with
 * `report_finds` and updates row by row. It opens no transaction itself, so a caller that needs
 * all or none of the renames must hold one.
 */
#include "finds/design_walk.hpp"

#include "orvan/core/json/codec.hpp"
#include "orvan/core/json/content.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/each_row.hpp"
#include "storage/stored_names.hpp"

namespace orvan::core::walk {

namespace {

using json::Content;
using json::Kind;
using json::member;

bool is_text(const Content* c, std::string_view text) {
  return c && c->kind == Kind::String && c->text == text;
}

}  // namespace

DbResult<std::vector<Stored>> reports(Database& db) {
  // `folder IS NOT NULL` is 0 for a report outside folders and 1 for the others, which puts the
  // former first.
  auto st = db.statement(
      "SELECT id, name, definition FROM _sys_reports ORDER BY folder IS NOT NULL, "
      "folder COLLATE NOCASE, name COLLATE NOCASE");
  if (!st) return std::unexpected(st.error());
  std::vector<Stored> out;
  auto r = each_row(*st, [&](Statement& row) -> DbResult<void> {
    auto id = row.integer(0);
    if (!id) return std::unexpected(DbError(id.error()));
    auto cells = stored_names::row_texts(row, 1, 2);
    if (!cells) return std::unexpected(cells.error());
    // A definition that does not parse, or parses to something other than an object, is skipped; a
    // failure to read the row itself ends the walk.
    auto design = json::from_text<Content>((*cells)[1]);
    if (design && design->kind == Kind::Object)
      out.push_back(Stored{*id, std::move((*cells)[0]), std::move(*design)});
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

bool report_finds(const Content& report, const Identifier& table, std::string_view name) {
  const Content* records = member(report, "records");
  return is_text(member(report, "table"), table.text()) && records &&
         is_text(member(*records, "records"), "saved") && is_text(member(*records, "value"), name);
}

DbResult<void> rename_in_reports(Database& db, const Identifier& table, std::string_view from,
                                 std::string_view to) {
  auto all = reports(db);
  if (!all) return std::unexpected(all.error());
  for (auto& s : *all) {
    if (!report_finds(s.design, table, from)) continue;
    // The members can be dereferenced untested because `report_finds` has just found them both.
    member(*member(s.design, "records"), "value")->text = std::string(to);
    auto st = db.statement(
        "UPDATE _sys_reports SET definition = ?2, updated_at = datetime('now') WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, s.id).bind(2, json::to_text(s.design));
    if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
  }
  return {};
}

}  // namespace orvan::core::walk
