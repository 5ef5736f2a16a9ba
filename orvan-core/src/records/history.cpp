/*
 * Collects change lines in memory and writes them to `_sys_history` in batches. `begin` fixes the
 * table, author and time, `write` and `whole` queue lines, and `flush` inserts them, either when a
 * batch is full or at `finish`. A caller has to end with `finish`, or the last partial batch is
 * never written.
 */
#include "records/history.hpp"

#include "json/codec.hpp"
#include "storage/database.hpp"

namespace orvan::core::records {

namespace {
constexpr std::size_t chunk = 100;
}

// Looks for the table in SQLite's own schema list, so a database without `_sys_history` gives
// false rather than an error.
DbResult<bool> carries_history(Database& db) {
  auto st = db.statement(
      "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = '_sys_history'");
  if (!st) return std::unexpected(st.error());
  auto more = st->step();
  if (!more) return std::unexpected(DbError(more.error()));
  return *more;
}

DbResult<Recorder> Recorder::begin(Database& db, const Identifier& table, Author by) {
  // The time is read once and kept, so all lines of one recording carry the same stamp however
  // long it runs.
  auto st = db.statement("SELECT datetime('now')");
  if (!st) return std::unexpected(st.error());
  if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
  auto now = st->text(0);
  if (!now) return std::unexpected(DbError(now.error()));
  Recorder out;
  out.table_ = table.text();
  out.by_ = std::move(by);
  out.at_ = std::move(*now);
  // Only the address is kept, so the database must outlive the recorder.
  out.db_ = &db;
  return out;
}

void Recorder::write(std::int64_t row, const std::optional<Identifier>& field,
                     const std::optional<Value>& old_value, const std::optional<Value>& new_value,
                     std::string_view kind) {
  // An absent value stays absent instead of becoming the JSON text of a null.
  auto text = [](const std::optional<Value>& v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    return json::to_text(*v);
  };
  pending_.push_back(Pending{row, field ? std::optional(field->text()) : std::nullopt,
                             text(old_value), text(new_value), std::string(kind)});
  // A failed chunk shows again at `finish`, which writes what is left.
  if (pending_.size() >= chunk && db_ != nullptr) (void)flush(*db_);
}

void Recorder::whole(std::int64_t row, const std::vector<std::pair<Identifier, Value>>& fields,
                     std::string_view kind) {
  // Null fields get no line. If all are null, or there are none, a single line without a field is
  // queued so that the event itself still leaves a trace.
  bool any = false;
  for (const auto& [ident, value] : fields) {
    if (value.is_null()) continue;
    any = true;
    if (kind == "deleted")
      write(row, ident, value, std::nullopt, kind);
    else
      write(row, ident, std::nullopt, value, kind);
  }
  if (!any) write(row, std::nullopt, std::nullopt, std::nullopt, kind);
}

DbResult<void> Recorder::flush(Database& db) {
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    const Pending& p = pending_[i];
    auto st = db.statement(
        "INSERT INTO _sys_history (table_ident, row_id, field_ident, at, by, by_user_id, old, new, "
        "kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!st) return std::unexpected(st.error());
    st->bind(1, table_).bind(2, p.row).bind(3, p.field).bind(4, at_).bind(5, by_.name);
    if (by_.user_id)
      st->bind(6, *by_.user_id);
    else
      st->bind_null(6);
    st->bind(7, p.old_text).bind(8, p.new_text).bind(9, p.kind);
    if (auto r = st->run(); !r) {
      // Drops the lines already inserted and keeps the failed one at the front. If the fourth of
      // ten fails, i is 3, three are erased and seven wait for the next flush, so none is inserted
      // twice.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
      return std::unexpected(DbError(r.error()));
    }
  }
  pending_.clear();
  return {};
}

// Writes what the batches left over: after 250 lines, 200 have gone out in two batches and 50
// remain.
DbResult<void> Recorder::finish(Database& db) { return flush(db); }

}  // namespace orvan::core::records
