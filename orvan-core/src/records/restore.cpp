/*
 * Puts kept rows back into one table inside a single immediate transaction. Each row takes the
 * same path: its id must be free, it is inserted with its kept columns, it is tested against the
 * caller's row filter, and its history entry is recorded where history is carried. The recorder
 * and the id well are opened once the transaction has begun and closed before it commits, so their
 * work belongs to the same commit as the rows. An error at any step returns before that commit.
 */
#include "records/restore.hpp"

#include <fmt/core.h>

#include <optional>

#include "records/refused.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/ids.hpp"
#include "orvan/core/storage/transaction.hpp"

namespace orvan::core {

namespace {

// `sql` must take the record id as ?1 and give one integer in its first column; a failure to
// prepare, step or read comes back as the error.
DbResult<std::int64_t> count_of(Database& db, const std::string& sql, std::int64_t id) {
  auto st = Statement::prepare(db.handle(), sql);
  if (!st) return std::unexpected(DbError(st.error()));
  st->bind(1, id);
  if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
  auto n = st->integer(0);
  if (!n) return std::unexpected(DbError(n.error()));
  return *n;
}

}  // namespace

DbResult<CommitOutcome> restore_rows(Database& db, const Identifier& table,
                                     const std::vector<Kept>& kept, const records::Sight& sight,
                                     const records::Author& by) {
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  auto history = records::carries_history(db);
  if (!history) return std::unexpected(history.error());
  std::vector<const FieldDef*> stored_fields;
  for (const FieldDef& f : def->fields) {
    // These fields serve only the history entry below; the insert uses the kept row's own columns.
    // The pointers lead into `def->fields`, so `def` must stay alive and unchanged until the loop
    // ends.
    if (!f.calculated && !f.summarises) stored_fields.push_back(&f);
  }
  auto said_table = [&](std::string_view key) { return Said(std::string(key), {{"table", def->display_name}}); };

  // Immediate mode takes SQLite's write lock at once, so no other connection can claim an id
  // between the count and the insert.
  auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(DbError(tx.error()));
  std::optional<core::Recorder> recorder;
  if (*history) {
    auto r = records::begin_recording(db, table, by);
    if (!r) return std::unexpected(r.error());
    recorder.emplace(std::move(*r));
  }
  auto well = IdWell::open(db, table);
  if (!well) return std::unexpected(well.error());

  CommitOutcome out;
  for (const Kept& row : kept) {
    // Looked up for each row within the transaction, so an id that stands twice in `kept` is
    // refused too: the second lookup finds the row just inserted for the first.
    auto taken = count_of(db, fmt::format("SELECT count(*) FROM {} WHERE \"_id\" = ?1", table.quoted()), row.id);
    if (!taken) return std::unexpected(taken.error());
    if (*taken > 0) {
      return std::unexpected(
          DbError::invalid(fmt::format("a record added to '{}' since has taken the deleted one's "
                                       "place, so it cannot be put back — it is in the restore "
                                       "points",
                                       def->display_name))
              .said(said_table("undelete.placeTaken")));
    }
    std::string columns;
    std::string marks;
    // Three columns give the marks "?1, ?2, ?3". Values are bound by position from 1, so
    // `row.values` must match `row.columns` in length and order.
    for (std::size_t i = 0; i < row.columns.size(); ++i) {
      columns += (i ? ", " : "") + Identifier(row.columns[i]).quoted();
      marks += fmt::format("{}?{}", i ? ", " : "", i + 1);
    }
    auto st = Statement::prepare(
        db.handle(), fmt::format("INSERT INTO {} ({}) VALUES ({})", table.quoted(), columns, marks));
    if (!st) return std::unexpected(DbError(st.error()));
    int k = 1;
    for (const SqlValue& v : row.values) bind_sql(st->raw(), k++, v);
    if (auto r = st->run(); !r) return std::unexpected(refused(*def, r.error()));
    // The id came with the kept row and was not drawn from the well, so the well is told of it.
    well->note(row.id);

    // The filter is an SQL condition over the table's columns, so it can be tested only once the
    // row is in the table. The brackets keep an OR inside the filter from widening the match
    // beyond this id.
    if (sight.row_filter) {
      auto in = count_of(db,
                         fmt::format("SELECT count(*) FROM {} WHERE \"_id\" = ?1 AND ({})",
                                     table.quoted(), *sight.row_filter),
                         row.id);
      if (!in) return std::unexpected(in.error());
      if (*in == 0) {
        return std::unexpected(
            DbError::invalid(fmt::format("the record being put back is outside the records you "
                                         "may work with in '{}'",
                                         def->display_name))
                .said(said_table("undelete.outside")));
      }
    }
    if (recorder) {
      // Read back from the table, so that the history entry holds what was stored and not what was
      // bound.
      auto now = record_as_stored(db, table, stored_fields, row.id);
      if (!now) return std::unexpected(DbError(now.error()));
      if (auto r = recorder->whole(row.id, *now, HistoryKind::restored); !r)
        return std::unexpected(r.error());
    }
    out.inserted.push_back(row.id);
  }
  // Finishing uses up the recorder and must come before the commit, or the history would fall
  // outside the rows' transaction.
  if (recorder) {
    if (auto r = std::move(*recorder).finish(); !r) return std::unexpected(r.error());
  }
  if (auto r = std::move(*well).close(db); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
  return out;
}

}  // namespace orvan::core
