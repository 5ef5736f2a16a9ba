/*
 * Keeps two lists of pinned names, one for reports and one for queries, each held as JSON text in
 * the database's meta values under its own key. A stored list may name things that no longer
 * exist, so it is matched against the saved names when the board is built, and the stale ones are
 * left out. Pinning and unpinning read the stored list, change it, write it back if needed, and
 * then build the board afresh from the database.
 */
#include "orvan/core/finds/pins.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "finds/design_walk.hpp"
#include "orvan/core/finds/saved_queries.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/each_row.hpp"

namespace orvan::core {

namespace {

// Keeps the order of `held`, and drops names missing from `names` as well as repeats. With held
// {b, a, b, x} and names {a, b} the result is {b, a}.
std::vector<std::string> shown(const std::vector<std::string>& held,
                               const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : held) {
    if (std::ranges::find(names, n) != names.end() && std::ranges::find(out, n) == out.end())
      out.push_back(n);
  }
  return out;
}

// Queries whose definition cannot be read are in this list too, since list_queries returns them
// with a refusal, so their pins stay on the board.
DbResult<std::vector<std::string>> query_names(Database& db) {
  auto queries = list_queries(db);
  if (!queries) return std::unexpected(queries.error());
  std::vector<std::string> names;
  for (auto& q : *queries) names.push_back(std::move(q.name));
  return names;
}

// The name of every saved report row, readable or not.
DbResult<std::vector<std::string>> report_rows(Database& db) {
  return first_texts(db, "SELECT name FROM _sys_reports");
}

// Any key other than pinned_queries_key is matched against the reports. Stale names are left out
// of the result only; the stored list is not rewritten here.
DbResult<std::vector<std::string>> pinned(Database& db, std::string_view key) {
  auto held = held_pins(db, key);
  if (!held) return held;
  std::vector<std::string> names;
  if (key == pinned_queries_key) {
    auto q = query_names(db);
    if (!q) return std::unexpected(q.error());
    names = std::move(*q);
  } else {
    auto reports = walk::reports(db);
    if (!reports) return std::unexpected(reports.error());
    for (auto& r : *reports) names.push_back(std::move(r.name));
  }
  return shown(*held, names);
}

}  // namespace

// A key that was never set and a value that does not parse both give an empty list; only a failed
// read is an error. The next pin then replaces an unreadable value.
DbResult<std::vector<std::string>> held_pins(Database& db, std::string_view key) {
  auto stored = db.meta(key);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::vector<std::string>{};
  auto names = json::from_text<std::vector<std::string>>(**stored);
  if (!names) return std::vector<std::string>{};
  return std::move(*names);
}

DbResult<void> keep_pins(Database& db, std::string_view key,
                         const std::vector<std::string>& names) {
  return db.set_meta(key, json::to_text(names));
}

// The renamed pin keeps its place, and if the new name is already held the two become one at the
// earlier position: {a, b, c} with a renamed to c becomes {c, b}.
DbResult<void> rename_pin(Database& db, std::string_view key, std::string_view from,
                          std::string_view to) {
  auto held = held_pins(db, key);
  if (!held) return std::unexpected(held.error());
  bool changed = false;
  std::vector<std::string> list;
  for (auto& n : *held) {
    if (n == from) {
      n = std::string(to);
      changed = true;
    }
    if (std::ranges::find(list, n) == list.end()) list.push_back(std::move(n));
  }
  // When `from` is not pinned nothing is written, even if the loop dropped repeats.
  if (!changed) return {};
  return keep_pins(db, key, list);
}

DbResult<PinBoard> pin_board(Database& db) {
  auto reports = pinned(db, pinned_reports_key);
  if (!reports) return std::unexpected(reports.error());
  auto queries = pinned(db, pinned_queries_key);
  if (!queries) return std::unexpected(queries.error());
  return PinBoard{std::move(*reports), std::move(*queries)};
}

DbResult<PinBoard> pin_query(Database& db, std::string_view name) {
  auto names = query_names(db);
  if (!names) return std::unexpected(names.error());
  if (std::ranges::find(*names, name) == names->end()) {
    return std::unexpected(
        DbError::invalid(fmt::format("there is no saved summary called '{}' to pin", name))
            .said(Said("design.noQueryToPin", {{"name", std::string(name)}})));
  }
  auto held = held_pins(db, pinned_queries_key);
  if (!held) return std::unexpected(held.error());
  std::vector<std::string> list = shown(*held, *names);
  // A name already pinned causes no write, so its position stays as it was. A new one goes to the
  // end, and that write also clears stale names from storage.
  if (std::ranges::find(list, name) == list.end()) {
    list.emplace_back(name);
    if (auto r = keep_pins(db, pinned_queries_key, list); !r) return std::unexpected(r.error());
  }
  return pin_board(db);
}

DbResult<PinBoard> unpin_query(Database& db, std::string_view name) {
  auto held = held_pins(db, pinned_queries_key);
  if (!held) return std::unexpected(held.error());
  // The raw stored list is searched, not the filtered one, so the pin of a query deleted a moment
  // ago is still found. In that case pinned() has already left the name out, and the write below
  // is what removes it from storage.
  if (std::ranges::find(*held, name) != held->end()) {
    auto list = pinned(db, pinned_queries_key);
    if (!list) return std::unexpected(list.error());
    std::erase(*list, std::string(name));
    if (auto r = keep_pins(db, pinned_queries_key, *list); !r) return std::unexpected(r.error());
  }
  return pin_board(db);
}

DbResult<PinBoard> pin_report(Database& db, std::string_view name) {
  auto listed = walk::reports(db);
  if (!listed) return std::unexpected(listed.error());
  bool there = std::ranges::any_of(*listed, [&](const walk::Stored& r) { return r.name == name; });
  if (!there) {
    return std::unexpected(
        DbError::invalid(fmt::format("there is no report called '{}' to pin", name))
            .said(Said("design.noReportToPin", {{"name", std::string(name)}})));
  }
  auto held = held_pins(db, pinned_reports_key);
  if (!held) return std::unexpected(held.error());
  // The name must be among walk::reports to be pinned, but the rewritten list is filtered by all
  // report rows. A pin whose report walk::reports leaves out therefore survives the write, though
  // the board does not show it.
  auto rows = report_rows(db);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> list = shown(*held, *rows);
  if (std::ranges::find(list, name) == list.end()) {
    list.emplace_back(name);
    if (auto r = keep_pins(db, pinned_reports_key, list); !r) return std::unexpected(r.error());
  }
  return pin_board(db);
}

DbResult<PinBoard> unpin_report(Database& db, std::string_view name) {
  auto held = held_pins(db, pinned_reports_key);
  if (!held) return std::unexpected(held.error());
  if (std::ranges::find(*held, name) != held->end()) {
    // Filtering by the rows rather than by pinned() keeps the other pins whose reports have a row
    // but are not on the board.
    auto rows = report_rows(db);
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> list = shown(*held, *rows);
    std::erase(list, std::string(name));
    if (auto r = keep_pins(db, pinned_reports_key, list); !r) return std::unexpected(r.error());
  }
  return pin_board(db);
}

}  // namespace orvan::core
