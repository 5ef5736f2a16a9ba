#pragma once

// The saved queries of a database: rows of `_sys_queries` (name, definition, created_at,
// updated_at), one name per database compared byte for byte and listed ignoring ASCII
// case; the definition is the query's JSON as the writer makes it. Messages call a saved
// query a "worksheet". Running any query, saved or not, is here too.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/finds/query.hpp"
#include "orvan/core/finds/query_run.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/follow_rename.hpp"

namespace orvan::core {

class Database;
struct Sight;

// Stores `query` under `name` (trimmed): new, or, when `rename_from` holds a name once
// trimmed, in place of that kept query, which takes the new name (`follow` carries it into
// its pin and the open_summary steps of every form and macro). Refused, in this order and
// writing nothing: a blank name ("design.queryNeedsName"), a missing table, a query
// `Query::check` refuses, a kept query that is not there ("design.noQueryKept"), a name
// taken ("design.queryTaken"). One transaction.
DbResult<void> save_query(Database& db, std::string_view name, const Query& query,
                          const std::optional<std::string>& rename_from, const FollowRename& follow);

// Every saved query by name, ignoring ASCII case. One whose stored JSON no longer reads is
// listed with its refusal and the table its JSON still names, so it never fails the list.
DbResult<std::vector<SavedQuery>> list_queries(Database& db);

// Forgets the query named exactly `name` and takes it off the pins; a missing one is no
// failure.
DbResult<void> delete_query(Database& db, std::string_view name);

// Groups and totals the records of the query's table that `sight` shows, as one
// statement: at most `query_row_limit` rows, `truncated` when there were more. A field
// hidden by `sight` is as good as missing.
// The table an unreadable stored definition still names, so the design stays with its
// table's rights; empty when even that is lost.
Identifier table_named(std::string_view definition);

DbResult<QueryRun> run_query(Database& db, const Query& query, const Sight& sight);

}  // namespace orvan::core
