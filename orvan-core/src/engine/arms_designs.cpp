// The steps of the saved-find, saved-query and pin commands. A saved query or a pin
// names no table in its command, so the arm looks the table up in the stored query and
// asks the caller's right on it there; a save is checked on the table it writes to by
// the pipeline and here on the tables of the queries it would overwrite or rename.

#include "engine/arms.hpp"
#include "engine/unseen.hpp"
#include "finds/design_walk.hpp"
#include "orvan/core/finds/pins.hpp"
#include "finds/saved_finds.hpp"
#include "orvan/core/finds/saved_queries.hpp"
#include "orvan/core/storage/table_list.hpp"
#include "orvan/core/text/utf8.hpp"
#include "upkeep/renames.hpp"
#include "upkeep/usage.hpp"

namespace orvan::core {

namespace {

// Loads stored finds, queries and pins, and cuts them down to what the caller may see or change.
// Lists are read whole and then narrowed, queries first by readable table and then by the fields
// they name. A command that gives only a query's name goes through the table lookup below, handed
// on as a member pointer, and the right is settled before anything is written. Saving under a new
// name also passes along a callback that follows the rename.
Check on_kept(Engine& e, const Caller& c, std::string_view name, Need::Level level) {
  return on_stored(e, c, &Engine::kept_query_table, name, level);
}

}  // namespace

// An unknown name is not an error: it answers an empty optional, which callers can tell apart from
// a failed read of the list. Only the wanted name is trimmed, so " orders " finds a query stored
// as "orders"; beyond that the match is exact.
Checked<std::optional<Identifier>> Engine::kept_query_table(std::string_view name) {
  auto queries = list_queries(db_);
  if (!queries) return failed(std::move(queries.error()));
  const std::string_view wanted = trim(name);
  for (auto& q : *queries) {
    if (q.name == wanted) return std::optional<Identifier>(std::move(q.query.table));
  }
  return std::optional<Identifier>();
}

// The host gets the list untouched. For anyone else the right is asked query by query, and one
// failed check fails the whole list, so a short list always means missing rights and not a hidden
// error. Only tables are weighed here; fields are left to the caller of this method.
Checked<std::vector<SavedQuery>> Engine::queries_in_sight(std::int64_t user_id, bool at_host) {
  auto queries = list_queries(db_);
  if (!queries) return failed(std::move(queries.error()));
  if (at_host) return std::move(*queries);
  std::vector<SavedQuery> kept;
  for (auto& q : *queries) {
    auto readable = may_read(user_id, false, q.query.table);
    if (!readable) return std::unexpected(std::move(readable.error()));
    if (*readable) kept.push_back(std::move(q));
  }
  return kept;
}

// Works by keeping names that are found among the visible reports and queries, so a pin whose
// target no longer exists is dropped along with the forbidden ones. The pins that remain keep
// their order. The host's board is returned before any of this, stale pins included.
Answer Engine::pins_in_sight(std::int64_t user_id, bool at_host, PinBoard board) {
  if (at_host) return Response(response::Pins{std::move(board)});
  auto reports = walk::reports(db_);
  if (!reports) return failed(std::move(reports.error()));
  std::vector<std::string> reports_seen;
  for (const auto& r : *reports) {
    const std::string* table = json::member_text(r.design, "table");
    // With no table in the design there is no right to ask, so the report is not counted as seen
    // and its pin is hidden from everyone but the host.
    if (!table) continue;
    auto readable = may_read(user_id, false, Identifier(*table));
    if (!readable) return std::unexpected(std::move(readable.error()));
    if (*readable) reports_seen.push_back(r.name);
  }
  auto queries = queries_in_sight(user_id, false);
  if (!queries) return std::unexpected(std::move(queries.error()));
  auto seen = [](const std::string& name, auto&& names) {
    for (const auto& n : names) {
      if (n == name) return true;
    }
    return false;
  };
  std::vector<std::string> query_names;
  for (const auto& q : *queries) query_names.push_back(q.name);
  // The board stores reports and queries apart, and each is tested against its own names: a report
  // called "Sales" does not keep a query pin called "Sales".
  std::erase_if(board.reports, [&](const std::string& n) { return !seen(n, reports_seen); });
  std::erase_if(board.queries, [&](const std::string& n) { return !seen(n, query_names); });
  return Response(response::Pins{std::move(board)});
}

Answer Arms::run(Engine& e, const Caller& c, const command::ListFinds& a) {
  auto unseen = Unseen::of(e, c);
  if (!unseen) return failed(std::move(unseen.error()));
  auto finds = list_finds(e.db_, a.table);
  if (!finds) return failed(std::move(finds.error()));
  // What an unreadable find tests is unknown, so it is shown only to a caller who sees
  // every field.
  std::erase_if(*finds, [&](const SavedFind& f) {
    return f.refused ? !unseen->whole(a.table) : unseen->find_names(a.table, f.find);
  });
  return Response(response::Finds{std::move(*finds)});
}

Answer Arms::run(Engine& e, const Caller&, const command::SaveFind& a) {
  // A find's name belongs to its table, so the callback carries the table along. The one for
  // queries further down carries none, because a query is looked up by name alone.
  auto follow = [&](std::string_view from, std::string_view to) {
    return find_renamed(e.db_, a.table, from, to);
  };
  if (auto r = save_find(e.db_, a.table, a.name, a.find, a.rename_from, follow); !r)
    return failed(std::move(r.error()));
  return Response(response::Done{});
}

Answer Arms::run(Engine& e, const Caller&, const command::DeleteFind& a) {
  if (auto r = delete_find(e.db_, a.table, a.name); !r) return failed(std::move(r.error()));
  return Response(response::Done{});
}

Answer Arms::run(Engine& e, const Caller&, const command::FindUsage& a) {
  auto usage = find_usage(e.db_, a.table, a.name);
  if (!usage) return failed(std::move(usage.error()));
  return Response(response::FindUsage{std::move(*usage)});
}

Answer Arms::run(Engine& e, const Caller& c, const command::RunQuery& a) {
  // Sight has to go into the run itself, since rows already gathered into a table of results could
  // not be picked out again afterwards.
  auto seen = e.sight(c.user_id, c.at_host, a.query.table);
  if (!seen) return failed(std::move(seen.error()));
  auto ran = run_query(e.db_, a.query, *seen);
  if (!ran) return failed(std::move(ran.error()));
  return Response(response::Tabulated{std::move(*ran)});
}

Answer Arms::run(Engine& e, const Caller& c, const command::ListQueries&) {
  auto unseen = Unseen::of(e, c);
  if (!unseen) return failed(std::move(unseen.error()));
  auto queries = e.queries_in_sight(c.user_id, c.at_host);
  if (!queries) return failed(std::move(queries.error()));
  // The second cut, by field. A query that could not be read gives no fields to test, so it stays
  // only for a caller who sees the whole of its table.
  std::erase_if(*queries, [&](const SavedQuery& q) {
    return q.refused ? !unseen->whole(q.query.table) : unseen->query_names(q.query);
  });
  return Response(response::Queries{std::move(*queries)});
}

Answer Arms::run(Engine& e, const Caller& c, const command::SaveQuery& a) {
  // Neither the query saved over nor the one renamed may read a table the caller may
  // not change, whatever table the new definition names.
  if (Check ok = on_kept(e, c, a.name, Need::Level::Change); !ok)
    return failed(std::move(ok.error()));
  // A rename can touch two stored queries, the one losing its name and the one already holding the
  // new name, and they may read different tables. Both answers are needed before the save.
  if (a.rename_from) {
    if (Check ok = on_kept(e, c, *a.rename_from, Need::Level::Change); !ok)
      return failed(std::move(ok.error()));
  }
  auto follow = [&](std::string_view from, std::string_view to) {
    return query_renamed(e.db_, from, to);
  };
  if (auto r = save_query(e.db_, a.name, a.query, a.rename_from, follow); !r)
    return failed(std::move(r.error()));
  return Response(response::Done{});
}

Answer Arms::run(Engine& e, const Caller& c, const command::DeleteQuery& a) {
  // The right must be asked before the delete, because afterwards the name no longer leads to a
  // table.
  if (Check ok = on_kept(e, c, a.name, Need::Level::Change); !ok)
    return failed(std::move(ok.error()));
  if (auto r = delete_query(e.db_, a.name); !r) return failed(std::move(r.error()));
  return Response(response::Done{});
}

Answer Arms::run(Engine& e, const Caller& c, const command::QueryUsage& a) {
  if (Check ok = on_kept(e, c, a.name, Need::Level::Read); !ok)
    return failed(std::move(ok.error()));
  auto tables = e.db_.list_tables();
  if (!tables) return failed(std::move(tables.error()));
  // Being allowed to read the query's own table says nothing about the places that use the query,
  // so the search is also given the set of tables this caller may read.
  std::set<Identifier> readable;
  for (const TableSummary& t : *tables) {
    auto may = e.may_read(c.user_id, c.at_host, t.ident);
    if (!may) return failed(std::move(may.error()));
    if (*may) readable.insert(t.ident);
  }
  auto usage = query_usage(e.db_, a.name, readable);
  if (!usage) return failed(std::move(usage.error()));
  return Response(response::QueryUsage{std::move(*usage)});
}

// The board is read in full and narrowed on the way out, so the stored pins are the same for
// everyone and only the answer differs.
Answer Arms::run(Engine& e, const Caller& c, const command::ListPins&) {
  auto board = pin_board(e.db_);
  if (!board) return failed(std::move(board.error()));
  return e.pins_in_sight(c.user_id, c.at_host, std::move(*board));
}

// Pinning and unpinning share one path and differ only in the function passed last, so both find
// the table behind the name in the same way.
Answer Arms::run(Engine& e, const Caller& c, const command::PinQuery& a) {
  return repinned(e, c, &Engine::kept_query_table, a.name, pin_query);
}

Answer Arms::run(Engine& e, const Caller& c, const command::UnpinQuery& a) {
  return repinned(e, c, &Engine::kept_query_table, a.name, unpin_query);
}

}  // namespace orvan::core
