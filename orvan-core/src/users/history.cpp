/*
 * Writes the change history of one table in batches. Recorder::begin fixes the table, time and
 * author for a whole change; write and whole queue rows, and each time the queue reaches CHUNK it
 * goes out as one multi-row INSERT. Rows still queued reach the database only through finish, so
 * every change must end with it. The helpers at the top build that SQL, and the free functions
 * give the stored words and tell whether the history table exists.
 */
#include "orvan/core/users/history.hpp"

#include <fmt/core.h>

namespace orvan::core {

namespace {

// row_marks lists its marks in this same order, mixing shared and own ones; the two must change
// together.
constexpr std::string_view COLUMNS =
    "(table_ident, row_id, field_ident, at, by, by_user_id, old, new, kind)";

// An absent value and a null one both become NULL, so the stored row does not tell them apart.
std::optional<std::string> column_text(const std::optional<Value>& v) {
  if (!v || v->is_null()) return std::nullopt;
  return json::to_text(*v);
}

// The table, time and author are the same on every row of one change: bound once as
// ?1-?4, each row then binds its own five.
constexpr int SHARED = 4;
// The row's id, field, old value, new value and kind, in the order bind_row binds them.
constexpr int OWN = 5;

// With `first` = 5 this gives (?1, ?5, ?6, ?2, ?3, ?4, ?7, ?8, ?9).
std::string row_marks(int first) {
  return fmt::format("(?1, ?{}, ?{}, ?2, ?3, ?4, ?{}, ?{}, ?{})", first, first + 1, first + 2,
                     first + 3, first + 4);
}

// Row k starts at mark 5 + 5k, so two rows use ?5-?9 and ?10-?14. A statement takes 4 + 5 × rows
// parameters, which SQLite's limit on parameters must allow for CHUNK. `rows` must be at least 1,
// or VALUES would have nothing after it.
std::string rows_sql(std::size_t rows) {
  std::string groups;
  for (std::size_t k = 0; k < rows; ++k) {
    if (k > 0) groups += ", ";
    groups += row_marks(SHARED + 1 + OWN * static_cast<int>(k));
  }
  // OR FAIL: a refused row then leaves the rows before it, so SQLite keeps no statement
  // journal of every chunk (in a long transaction its pages were written to a temporary
  // file again at each chunk); every caller undoes its whole transaction on a failure.
  return fmt::format("INSERT OR FAIL INTO _sys_history {} VALUES {}", COLUMNS, groups);
}

}  // namespace

// These words are stored in the `kind` column and compared again when history is read, so changing
// one would make rows already written read as "changed".
std::string_view history_word(HistoryKind kind) {
  switch (kind) {
    case HistoryKind::added: return "added";
    case HistoryKind::changed: return "changed";
    case HistoryKind::deleted: return "deleted";
    case HistoryKind::restored: return "restored";
  }
  return "changed";
}

DbResult<bool> carries_history(Database& db) {
  auto st = db.statement(
      "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = '_sys_history'");
  if (!st) return std::unexpected(DbError(st.error()));
  auto found = st->step();
  if (!found) return std::unexpected(DbError(found.error()));
  return *found;
}

Value logical(const FieldType& type, const SqlValue& stored) {
  return Value::from_storage(type, stored);
}

// Keeps a pointer to the database, which must outlive the recorder.
Recorder::Recorder(Database& db, Statement one, std::string table, std::string at,
                   std::string by, std::optional<std::int64_t> by_user_id)
    : db_(&db),
      one_(std::move(one)),
      table_(std::move(table)),
      at_(std::move(at)),
      by_(std::move(by)),
      by_user_id_(by_user_id) {
  pending_.reserve(CHUNK);
}

// The time is read once, so all rows of one change carry the same `at` however long the change
// takes. It comes from SQLite as UTC text, the same form the pruning compares against.
DbResult<Recorder> Recorder::begin(Database& db, const Identifier& table,
                                   std::optional<std::int64_t> by_user_id, std::string_view by) {
  std::string at;
  {
    auto st = db.statement("SELECT datetime('now')");
    if (!st) return std::unexpected(DbError(st.error()));
    if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
    auto text = st->text(0);
    if (!text) return std::unexpected(DbError(text.error()));
    at = std::move(*text);
  }
  auto one = db.statement(rows_sql(1));
  if (!one) return std::unexpected(one.error());
  return Recorder(db, std::move(*one), std::string(table.text()), std::move(at), std::string(by),
                  by_user_id);
}

// SQLite keeps bindings across a reset, so a missing user id is bound as NULL outright and not
// left to whatever the mark held before.
void Recorder::bind_shared(Statement& st) {
  st.bind(1, table_);
  st.bind(2, at_);
  st.bind(3, by_);
  if (by_user_id_)
    st.bind(4, *by_user_id_);
  else
    st.bind_null(4);
}

// Returns the first mark of the next row, which lets flush_chunk walk through its rows without
// working out positions itself.
int Recorder::bind_row(Statement& st, int first, const Pending& row) {
  st.bind(first, row.row_id);
  st.bind(first + 1, row.field);
  st.bind(first + 2, row.old);
  st.bind(first + 3, row.now);
  st.bind(first + 4, row.kind);
  return first + OWN;
}

// Only queues the row, unless it fills the chunk: a database error may thus surface at a later row
// than the one that caused it, or in finish.
DbResult<void> Recorder::write(std::int64_t row_id, std::optional<std::string_view> field,
                               const std::optional<Value>& old, const std::optional<Value>& now,
                               HistoryKind kind) {
  Pending row;
  if (field) row.field = std::string(*field);
  row.old = column_text(old);
  row.now = column_text(now);
  row.kind = history_word(kind);
  row.row_id = row_id;
  pending_.push_back(std::move(row));
  if (pending_.size() == CHUNK) return flush_chunk();
  return {};
}

// Records a whole record, one row per field with a value. For a deletion the values go in as old
// ones; for the other kinds they go in as new ones.
DbResult<void> Recorder::whole(std::int64_t row_id,
                               const std::vector<std::pair<Identifier, Value>>& fields,
                               HistoryKind kind) {
  bool any = false;
  for (const auto& [field, value] : fields) {
    if (value.is_null()) continue;
    any = true;
    auto r = kind == HistoryKind::deleted
                 ? write(row_id, field.text(), value, std::nullopt, kind)
                 : write(row_id, field.text(), std::nullopt, value, kind);
    if (!r) return r;
  }
  // A record with nothing but nulls still leaves one row, with no field, so that its adding or
  // deleting is not lost.
  if (!any) return write(row_id, std::nullopt, std::nullopt, std::nullopt, kind);
  return {};
}

DbResult<void> Recorder::flush_chunk() {
  // The large statement is prepared at the first full chunk, so a small change never pays for it.
  if (!chunk_) {
    // Prepared once per connection: the statement cache keeps it between changes.
    static const std::string sql = rows_sql(CHUNK);
    auto st = db_->statement(sql);
    if (!st) return std::unexpected(st.error());
    chunk_.emplace(std::move(*st));
  }
  // SQLite refuses to bind to a statement that has been run and not reset, so the reset comes
  // before the binding.
  chunk_->reset();
  bind_shared(*chunk_);
  int next = SHARED + 1;
  for (const auto& row : pending_) next = bind_row(*chunk_, next, row);
  if (auto r = chunk_->run(); !r) return std::unexpected(DbError(r.error()));
  pending_.clear();
  return {};
}

// Callable on an rvalue only, marking the recorder as used up. The chunk statement has marks for
// exactly CHUNK rows, so a shorter remainder goes through the single-row statement one by one.
DbResult<void> Recorder::finish() && {
  if (pending_.size() == CHUNK) return flush_chunk();
  for (const auto& row : pending_) {
    one_.reset();
    bind_shared(one_);
    bind_row(one_, SHARED + 1, row);
    if (auto r = one_.run(); !r) return std::unexpected(DbError(r.error()));
  }
  pending_.clear();
  return {};
}

}  // namespace orvan::core
