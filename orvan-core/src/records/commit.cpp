/*
 * Applies a list of record inserts, updates and deletes to one table inside a single transaction.
 * commit_edits_keeping looks up the table definition and gives it to a Committing, whose run sends
 * each edit, in order, to the matching apply overload. A refused edit ends the run at once, while
 * edits whose version no longer matches are gathered and reported together after the last one. The
 * commit is reached only when neither happened, and the deleted rows are then handed back beside
 * the outcome.
 */
#include "orvan/core/records/commit.hpp"

#include <fmt/core.h>

#include <deque>
#include <optional>

#include "orvan/core/records/row.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/ids.hpp"
#include "orvan/core/storage/statement.hpp"
#include "orvan/core/storage/transaction.hpp"
#include "orvan/core/text/joined.hpp"
#include "records/refused.hpp"

namespace orvan::core {

namespace {

// The state of one commit. It keeps references to the database, table, sight and author, so these
// must outlive it. stored_fields_ points into full_ and the held inserts point into seen_, so
// neither definition may change once the object is built.
class Committing {
 public:
  Committing(Database& db, const Identifier& table, const records::Sight& sight,
             const records::Author& by, TableDef full)
      : db_(db),
        table_(table),
        sight_(sight),
        by_(by),
        full_(std::move(full)),
        seen_(sight.veiled(full_)),
        shown_(told(sight, full_)) {
    // The order built here also fixes the column order of read_back_sql_, and read_back matches
    // values to fields by position.
    for (const FieldDef& f : full_.fields) {
      if (!f.calculated && !f.summarises) stored_fields_.push_back(&f);
    }
    std::vector<std::string> back;
    for (const FieldDef* f : stored_fields_) back.push_back(f->ident.quoted());
    // With no stored fields this text has an empty column list and is not valid SQL, so the insert
    // path tests stored_fields_ before calling read_back.
    read_back_sql_ =
        fmt::format("SELECT {} FROM {} WHERE \"_id\" = ?1", joined(back), table_.quoted());
  }

  // Good for one call only, since the outcome and the kept rows are moved out at the end. audit_
  // and columns_ are set before the loop because the apply overloads build their SQL from them.
  DbResult<std::pair<CommitOutcome, std::vector<Kept>>> run(const std::vector<RowEdit>& edits) {
    auto audit = carries_audit(db_, table_);
    if (!audit) return std::unexpected(audit.error());
    audit_ = *audit;
    columns_ = stored_columns(full_, audit_);
    auto history = records::carries_history(db_);
    if (!history) return std::unexpected(history.error());

    // Immediate: the write lock is taken up front, so a reader's snapshot on the same file
    // cannot make a later write of this transaction fail.
    auto tx = Transaction::begin(db_.handle(), Transaction::Mode::Immediate);
    if (!tx) return std::unexpected(DbError(tx.error()));
    if (*history) {
      auto r = records::begin_recording(db_, table_, by_);
      if (!r) return std::unexpected(r.error());
      recorder_.emplace(std::move(*r));
    }
    // Opened once the write lock is held and closed before the commit, so taking ids belongs to
    // the same transaction as the inserts that use them.
    auto well = IdWell::open(db_, table_);
    if (!well) return std::unexpected(well.error());
    well_.emplace(std::move(*well));

    for (std::size_t i = 0; i < edits.size(); ++i) {
      auto r = std::visit([&](const auto& e) { return apply(e); }, edits[i]);
      // The error carries the edit's zero-based position in the list, so the caller can tell which
      // one was refused.
      if (!r) return std::unexpected(std::move(r.error()).at(i));
    }
    // Tested after the loop so that one answer names every stale record. A hard error in a later
    // edit returns first and hides the stale ids gathered before it.
    if (!stale_.empty()) return std::unexpected(db_error::Stale{table_.text(), stale_});
    if (recorder_) {
      if (auto r = std::move(*recorder_).finish(); !r) return std::unexpected(r.error());
    }
    if (auto r = std::move(*well_).close(db_); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
    return std::pair{std::move(outcome_), std::move(kept_)};
  }

 private:
  // Without a row filter this answers true with no query, even for a record that is gone; the
  // version test then finds it stale. With a filter, a missing record counts as 0 and is reported
  // as outside. The parentheses keep an OR within the filter from escaping the id test.
  DbResult<bool> in_sight(std::int64_t id) {
    if (!sight_.row_filter) return true;
    auto st = db_.statement(fmt::format("SELECT count(*) FROM {} WHERE \"_id\" = ?1 AND ({})",
                                        table_.quoted(), *sight_.row_filter));
    if (!st) return std::unexpected(st.error());
    st->bind(1, id);
    if (auto r = st->row(); !r) return std::unexpected(DbError(r.error()));
    auto n = st->integer(0);
    if (!n) return std::unexpected(DbError(n.error()));
    return *n > 0;
  }

  DbError outside() const {
    return DbError::invalid(
        fmt::format("this record is outside the records you may work with in '{}'",
                    full_.display_name),
        Said("sight.outside", {{"table", full_.display_name}}));
  }

  DbResult<void> read_only_test(const FieldValues& values) const {
    for (const auto& [ident, value] : values) {
      if (!sight_.read_only.contains(ident)) continue;
      const FieldDef* f = seen_.field(ident);
      // A read-only field may be absent from the definition the caller sees, in which case the
      // message falls back to the identifier.
      std::string name = f ? f->display_name : ident.text();
      return std::unexpected(DbError::invalid(
          fmt::format("'{}' can be read here but not changed — your role holds it read-only", name),
          Said("sight.readOnlyField", {{"field", name}})));
    }
    return {};
  }

  // The insert of records setting `fields`, made once per commit for each set of fields
  // its records set: preparing and looking up the same text per record costs more than
  // the insert itself.
  DbResult<Statement*> insert_of(const std::vector<BoundValue>& bound) {
    // Held statements are matched by field pointers in order, so the same fields set in another
    // order get a statement of their own. The pointers are comparable because they all come from
    // seen_.
    std::vector<const FieldDef*> fields;
    fields.reserve(bound.size());
    for (const BoundValue& b : bound) fields.push_back(b.field);
    for (HeldInsert& h : inserts_)
      if (h.fields == fields) return &h.st;
    std::string sql;
    if (bound.empty()) {
      sql = audit_ ? fmt::format(
                         "INSERT INTO {} (\"_id\", \"_created_at\", \"_created_by\", "
                         "\"_updated_at\", \"_updated_by\") VALUES (?1, datetime('now'), "
                         "?2, datetime('now'), ?2)",
                         table_.quoted())
                   : fmt::format("INSERT INTO {} (\"_id\") VALUES (?1)", table_.quoted());
    } else {
      std::vector<std::string> cols{"\"_id\""};
      std::vector<std::string> marks{"?1"};
      for (std::size_t i = 0; i < bound.size(); ++i) {
        cols.push_back(bound[i].field->ident.quoted());
        marks.push_back(fmt::format("?{}", i + 2));
      }
      if (audit_) {
        for (const char* c :
             {"\"_created_at\"", "\"_updated_at\"", "\"_created_by\"", "\"_updated_by\""})
          cols.emplace_back(c);
        // The author takes the number after the last value and is used twice. With two fields the
        // id is ?1, the values are ?2 and ?3, and the author is ?4.
        std::string by = fmt::format("?{}", bound.size() + 2);
        marks.insert(marks.end(), {"datetime('now')", "datetime('now')", by, by});
      }
      sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", table_.quoted(), joined(cols),
                        joined(marks));
    }
    auto st = db_.statement(sql);
    if (!st) return std::unexpected(st.error());
    // Drops the statement added longest ago, however recently it was used. The pointer returned
    // below therefore holds only until a later call evicts its entry; apply uses it before asking
    // for another.
    if (inserts_.size() == most_held) inserts_.pop_front();
    inserts_.push_back(HeldInsert{std::move(fields), std::move(*st)});
    return &inserts_.back().st;
  }

  // The history records the stored fields as the insert left them, defaults filled in. They
  // are read back by id rather than handed back by RETURNING, which would make SQLite keep a
  // statement journal of every insert inside the open transaction.
  DbResult<void> read_back(std::int64_t id, std::vector<std::pair<Identifier, Value>>& stored) {
    if (!read_back_) {
      auto st = db_.statement(read_back_sql_);
      if (!st) return std::unexpected(st.error());
      read_back_.emplace(std::move(*st));
    }
    Statement& st = *read_back_;
    // The statement is shared by all inserts of the commit, so it is rewound before a new id is
    // bound, and again after reading so that it does not stay open on the row.
    st.reset();
    st.bind(1, id);
    if (auto r = st.row(); !r) return std::unexpected(DbError(r.error()));
    stored.reserve(stored_fields_.size());
    for (std::size_t i = 0; i < stored_fields_.size(); ++i) {
      stored.emplace_back(
          stored_fields_[i]->ident,
          logical(stored_fields_[i]->field_type, column_sql(st.raw(), static_cast<int>(i))));
    }
    st.reset();
    return {};
  }

  DbResult<void> apply(const row_edit::Insert& e) {
    if (auto r = read_only_test(e.values); !r) return r;
    auto bound = bind_values(seen_, e.values);
    if (!bound) return std::unexpected(bound.error());
    const std::int64_t id = well_->take();
    auto held = insert_of(*bound);
    if (!held) return std::unexpected(held.error());
    Statement& st = **held;
    st.reset();
    st.bind(1, id);
    // After the loop n is the number of values plus 2, which is the author's parameter in
    // insert_of. With no values it stays 2, matching the short form of the insert.
    int n = 2;
    for (const BoundValue& b : *bound) bind_sql(st.raw(), n++, b.stored);
    if (audit_) st.bind(n, by_.name);
    if (auto r = st.run(); !r) return std::unexpected(refused(full_, shown_, r.error()));
    st.reset();
    std::vector<std::pair<Identifier, Value>> stored;
    if (recorder_ && !stored_fields_.empty()) {
      auto read = read_back(id, stored);
      if (!read) return read;
    }

    // The filter is SQL over the table, so it can only be tested once the row exists. A refusal
    // here returns before run reaches the commit.
    auto in = in_sight(id);
    if (!in) return std::unexpected(in.error());
    if (!*in) {
      return std::unexpected(DbError::invalid(
          fmt::format("the record being added is outside the records you may work with "
                      "in '{}'",
                      full_.display_name),
          Said("sight.outsideAdding", {{"table", full_.display_name}})));
    }
    if (recorder_) {
      if (auto r = recorder_->whole(id, stored, HistoryKind::added); !r) return r;
    }
    outcome_.inserted.push_back(id);
    return {};
  }

  DbResult<void> apply(const row_edit::Update& e) {
    // The record is tested both before and after the update: first that the caller may touch it,
    // then that the new values have not moved it out of sight.
    auto in = in_sight(e.id);
    if (!in) return std::unexpected(in.error());
    if (!*in) return std::unexpected(outside());
    if (auto r = read_only_test(e.values); !r) return r;
    auto bound = bind_values(seen_, e.values);
    if (!bound) return std::unexpected(bound.error());
    // Nothing to write: no version test, so a record gone or changed meanwhile is not stale.
    if (bound->empty()) return {};

    std::vector<std::string> quoted;
    for (const BoundValue& b : *bound) quoted.push_back(b.field->ident.quoted());
    std::optional<std::vector<SqlValue>> old;
    if (recorder_) {
      auto st =
          db_.statement(fmt::format("SELECT {} FROM {} WHERE \"_id\" = ?1 AND \"_version\" = ?2",
                                    joined(quoted), table_.quoted()));
      if (!st) return std::unexpected(st.error());
      st->bind(1, e.id).bind(2, e.version);
      auto more = st->step();
      if (!more) return std::unexpected(DbError(more.error()));
      // No row here means the id or version no longer matches; old stays empty and the update
      // below then changes nothing and marks the record stale.
      if (*more) {
        old.emplace();
        for (std::size_t i = 0; i < bound->size(); ++i)
          old->push_back(column_sql(st->raw(), static_cast<int>(i)));
      }
    }

    std::vector<std::string> set;
    for (std::size_t i = 0; i < quoted.size(); ++i)
      set.push_back(fmt::format("{} = ?{}", quoted[i], i + 1));
    const std::size_t n = bound->size();
    std::string tail =
        audit_ ? fmt::format(", \"_updated_at\" = datetime('now'), \"_updated_by\" = ?{}", n + 1)
               : std::string();
    // With two fields and audit columns, the values are ?1 and ?2, the author ?3, the id ?4 and
    // the version ?5. Without audit columns the id is ?3 and the version ?4.
    const std::size_t id_at = audit_ ? n + 2 : n + 1;
    auto st = db_.statement(
        fmt::format("UPDATE {} SET {}, \"_version\" = \"_version\" + 1{} WHERE \"_id\" = ?{} AND "
                    "\"_version\" = ?{}",
                    table_.quoted(), joined(set), tail, id_at, id_at + 1));
    if (!st) return std::unexpected(st.error());
    int k = 1;
    for (const BoundValue& b : *bound) bind_sql(st->raw(), k++, b.stored);
    if (audit_) st->bind(k, by_.name);
    st->bind(static_cast<int>(id_at), e.id).bind(static_cast<int>(id_at + 1), e.version);
    if (auto r = st->run(); !r) return std::unexpected(refused(full_, shown_, r.error()));
    // Not returned as an error, so that the remaining edits still run and add their own stale ids.
    if (st->changes() == 0) {
      stale_.push_back(e.id);
      return {};
    }
    // The changed record must stay within what the caller may work with.
    auto still = in_sight(e.id);
    if (!still) return std::unexpected(still.error());
    if (!*still) return std::unexpected(outside());
    ++outcome_.updated;
    if (recorder_ && old) {
      for (std::size_t i = 0; i < n; ++i) {
        const BoundValue& b = (*bound)[i];
        // A field written with the value it already had leaves no history entry, though the
        // version still goes up and the record counts as updated.
        if ((*old)[i] == b.stored) continue;
        auto r =
            recorder_->write(e.id, b.field->ident.text(), logical(b.field->field_type, (*old)[i]),
                             logical(b.field->field_type, b.stored), HistoryKind::changed);
        if (!r) return r;
      }
    }
    return {};
  }

  DbResult<void> apply(const row_edit::Delete& e) {
    auto in = in_sight(e.id);
    if (!in) return std::unexpected(in.error());
    if (!*in) return std::unexpected(outside());
    std::vector<std::string> quoted;
    for (const auto& c : columns_) quoted.push_back(Identifier(c).quoted());
    // The whole row is read before it is deleted, because both the history and the kept rows need
    // its values afterwards.
    auto read =
        db_.statement(fmt::format("SELECT {} FROM {} WHERE \"_id\" = ?1 AND \"_version\" = ?2",
                                  joined(quoted), table_.quoted()));
    if (!read) return std::unexpected(read.error());
    read->bind(1, e.id).bind(2, e.version);
    auto more = read->step();
    if (!more) return std::unexpected(DbError(more.error()));
    std::optional<std::vector<SqlValue>> row;
    if (*more) {
      row.emplace();
      for (std::size_t i = 0; i < columns_.size(); ++i)
        row->push_back(column_sql(read->raw(), static_cast<int>(i)));
    }
    // Ends the read before the delete runs on the same table.
    read->reset();
    auto st = db_.statement(
        fmt::format("DELETE FROM {} WHERE \"_id\" = ?1 AND \"_version\" = ?2", table_.quoted()));
    if (!st) return std::unexpected(st.error());
    st->bind(1, e.id).bind(2, e.version);
    if (auto r = st->run(); !r) return std::unexpected(DbError(r.error()));
    if (st->changes() == 0) {
      stale_.push_back(e.id);
      return {};
    }
    ++outcome_.deleted;
    if (row) {
      if (recorder_) {
        std::vector<std::pair<Identifier, Value>> fields;
        // Takes the stored fields to be the last entries of columns_, in the order of
        // stored_fields_. With 7 columns and 3 stored fields, first is 4 and the values come from
        // positions 4 to 6. A change to the order stored_columns gives would pair fields with the
        // wrong values.
        const std::size_t first = columns_.size() - stored_fields_.size();
        for (std::size_t i = 0; i < stored_fields_.size(); ++i) {
          fields.emplace_back(
              stored_fields_[i]->ident,
              Value::from_storage(stored_fields_[i]->field_type, (*row)[first + i]));
        }
        if (auto r = recorder_->whole(e.id, fields, HistoryKind::deleted); !r) return r;
      }
      // Moves the row away, so the history entry above has to be written first.
      kept_.push_back(Kept{columns_, std::move(*row), e.id});
    }
    return {};
  }

  Database& db_;
  const Identifier& table_;
  const records::Sight& sight_;
  const records::Author& by_;
  // Must stay declared before seen_ and shown_: members are initialised in declaration order, and
  // both are computed from it.
  TableDef full_;
  TableDef seen_;
  TableDef shown_;  // as the caller is told of it, for the refusals
  std::vector<const FieldDef*> stored_fields_;
  std::string read_back_sql_;  // the stored fields of one record by id
  std::optional<Statement> read_back_;
  bool audit_ = false;
  std::vector<std::string> columns_;
  // Empty when the database carries no history, which is what the apply overloads test before
  // recording anything.
  std::optional<core::Recorder> recorder_;
  struct HeldInsert {
    std::vector<const FieldDef*> fields;
    Statement st;
  };
  static constexpr std::size_t most_held = 8;
  std::deque<HeldInsert> inserts_;
  std::optional<IdWell> well_;
  CommitOutcome outcome_;
  std::vector<std::int64_t> stale_;
  std::vector<Kept> kept_;
};

}  // namespace

// On success the second part holds the deleted rows with their column names and ids, in the order
// they were deleted.
DbResult<std::pair<CommitOutcome, std::vector<Kept>>> commit_edits_keeping(
    Database& db, const Identifier& table, const std::vector<RowEdit>& edits,
    const records::Sight& sight, const records::Author& by) {
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  Committing run(db, table, sight, by, std::move(*def));
  return run.run(edits);
}

}  // namespace orvan::core
