/*
 * Matches the rows of an import against the records of a table and works out what each row would
 * do: update, add, change nothing or stop the import. HeldIndex::read() loads the records' match
 * keys into an SQLite scratch; Matcher::take() then marks the rows batch by batch, in file order,
 * and keeps the marks there. finish() must follow the last batch, since only then are records or
 * new keys shared by several rows found. After it, the counts, edits, stop sentences and the
 * comparison with an earlier check are read from the marks.
 */
#include "orvan/import/update/matching.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ranges>
#include <unordered_map>

#include "orvan/core/json/codec.hpp"
#include "orvan/import/lib/adding.hpp"
#include "orvan/import/update/matched.hpp"

namespace orvan::import::update {

using core::Command;
using core::Identifier;
using core::Value;

namespace {

// Three outcomes: the handler's own error is wrapped, an answer of kind R is moved out, and an
// answer of another kind becomes a message, so that callers deal with one error type.
template <class R>
std::expected<R, ImportError> answer_of(core::Answer answer) {
  if (!answer)
    return std::unexpected(ImportError(import_error::Command{std::move(answer.error())}));
  if (auto* r = std::get_if<R>(&answer->kinds())) return std::move(*r);
  return std::unexpected(ImportError(import_error::Message{"unexpected response"}));
}

// The records of `ids` as the handler answers read_records.
std::expected<core::response::Records, ImportError> read_records(core::CommandHandler& handler,
                                                                 const core::Caller& caller,
                                                                 const Identifier& table,
                                                                 std::vector<std::int64_t> ids) {
  return answer_of<core::response::Records>(
      handler.execute(caller, Command(core::command::ReadRecords{table, std::move(ids)})));
}

// Columns are compared by the text of their identifiers. The first match wins, and nullopt means
// that the field is not among them.
std::optional<std::size_t> position_in(const std::vector<Identifier>& columns,
                                       const Identifier& field) {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].text() == field.text()) return i;
  return std::nullopt;
}

// Falls back to the identifier's own text when the table has no such field, so that a sentence can
// still name it.
std::string display_of(const core::TableDef& table, const Identifier& field) {
  const core::FieldDef* def = table.field(field);
  return def ? def->display_name : field.text();
}

}  // namespace

// The settings that decide what a row does; counts() keeps them beside the file's digest and the
// matched records.
Choice choice_of(const Updating& updating) {
  return Choice{updating.match_on, updating.add_rest, updating.empty_clears};
}

// The result runs parallel to `match_on`: element k is the file column that fills match field k.
// With the targets {name, none, email} and match_on {email, name} it is {2, 0}. The order must
// stay, because Matcher::key_of() pairs keys_[k] with key_fields_[k].
std::expected<std::vector<std::size_t>, ImportError> match_columns(
    const Mapping& mapping, const std::vector<Identifier>& match_on) {
  const core::TableDef& table = mapping.table;
  if (match_on.empty())
    return std::unexpected(words::refusal(words::match_none(table.display_name)));
  if (match_on.size() > max_match_fields)
    return std::unexpected(words::refusal(words::match_many(max_match_fields)));
  // A field chosen twice is told before a field no column fills, so that the user hears
  // of the repeat even when the field is also unfilled.
  for (std::size_t i = 0; i < match_on.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (match_on[j].text() == match_on[i].text())
        return std::unexpected(words::refusal(words::match_twice(display_of(table, match_on[i]))));
  std::vector<std::size_t> columns;
  for (const Identifier& field : match_on) {
    std::optional<std::size_t> column;
    // Ends at the first column aimed at the field; a later column with the same target is not
    // looked at.
    for (std::size_t c = 0; c < mapping.targets.size() && !column; ++c)
      if (mapping.targets[c] && mapping.targets[c]->text() == field.text()) column = c;
    if (!column)
      return std::unexpected(words::refusal(words::match_unaimed(display_of(table, field))));
    columns.push_back(*column);
  }
  return columns;
}

// ---- the held records ----

namespace {

// Result columns count from 0, while bind() counts its parameters from 1. SQLite gives 0 for a
// null.
std::int64_t integer_at(const core::Statement& st, int column) {
  return sqlite3_column_int64(st.raw(), column);
}

// The tables of an update's scratch: the records read (`records`), the rows' marks
// (`marks`) and the keys of added rows (`fresh`), numbered in order of first sight.
constexpr const char* scratch_tables =
    "CREATE TABLE records(place INTEGER PRIMARY KEY, id INTEGER NOT NULL, "
    "version INTEGER NOT NULL, k BLOB);"
    "CREATE TABLE marks(i INTEGER PRIMARY KEY, number INTEGER NOT NULL, fate INTEGER NOT NULL, "
    "stop INTEGER NOT NULL, ref INTEGER NOT NULL, id INTEGER NOT NULL, "
    "version INTEGER NOT NULL, words BLOB);"
    "CREATE TABLE fresh(n INTEGER PRIMARY KEY, k BLOB NOT NULL UNIQUE, hits INTEGER NOT NULL);";

// The numbers are stored in the scratch, written into the text of the statements and used as
// indexes of `fates_`, where finish() accepts 0 to 5.
int fate_number(Fate fate) { return static_cast<int>(fate); }
int stop_number(RowMark::Stop stop) { return static_cast<int>(stop); }

}  // namespace

// Reads the whole table: first the ids, then the records in chunks of `read_chunk`, each stored
// with its place (from 1, in the order answered), id, version and key. The match fields are looked
// up before the scratch is opened, so that an unknown field ends the work early.
std::expected<HeldIndex, ImportError> HeldIndex::read(core::CommandHandler& handler,
                                                      const core::Caller& caller,
                                                      const Mapping& mapping,
                                                      const std::vector<Identifier>& match_on) {
  const core::TableDef& table = mapping.table;
  std::vector<const core::FieldDef*> fields;
  for (const Identifier& ident : match_on) {
    const core::FieldDef* f = table.field(ident);
    if (!f)
      return std::unexpected(
          ImportError(import_error::Message{fmt::format("no field '{}'", ident.text())}));
    fields.push_back(f);
  }
  auto scratch = Scratch::open();
  if (!scratch) return std::unexpected(std::move(scratch.error()));
  HeldIndex index(std::move(*scratch));
  const Scratch& db = index.scratch_;
  if (auto made = db.execute(scratch_tables); !made)
    return std::unexpected(std::move(made.error()));
  auto found = answer_of<core::response::Ids>(
      handler.execute(caller, Command(core::command::FoundIds{table.ident, std::nullopt, {}})));
  if (!found) return std::unexpected(std::move(found.error()));
  const std::vector<std::int64_t>& all = found->data;

  auto insert = db.statement("INSERT INTO records(place, id, version, k) VALUES (?1, ?2, ?3, ?4)");
  if (!insert) return std::unexpected(std::move(insert.error()));
  std::string key;
  std::size_t at = 0;
  // Runs at least once: for an empty table `n` is 0, and the single empty read still asks for the
  // columns, which written_columns() needs later.
  do {
    const std::size_t n = std::min(read_chunk, all.size() - at);
    auto chunk = read_records(handler, caller, table.ident,
                              std::vector<std::int64_t>(all.begin() + at, all.begin() + at + n));
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    at += n;
    index.columns_ = std::move(chunk->columns);
    std::vector<std::size_t> positions;
    // A match field that is not among the columns answered refuses the update here, since no key
    // could be built without its values.
    for (const core::FieldDef* f : fields) {
      auto p = position_in(index.columns_, f->ident);
      if (!p) return std::unexpected(words::refusal(words::match_unaimed(f->display_name)));
      positions.push_back(*p);
    }
    for (const core::Row& row : chunk->rows) {
      key.clear();
      // One part without a key value leaves the whole record without a key. A record too short to
      // hold the field counts the same way.
      bool keyed = true;
      for (std::size_t k = 0; k < fields.size() && keyed; ++k) {
        auto part = positions[k] < row.values.size()
                        ? key_part(row.values[positions[k]], *fields[k])
                        : std::nullopt;
        if (part)
          append_part(key, *part);
        else
          keyed = false;
      }
      insert->bind(1, static_cast<std::int64_t>(++index.size_))
          .bind(2, row.id)
          .bind(3, row.version);
      // A record without a key is stored all the same, with a null `k`: no row can match it, but
      // moved_on() must find its id to tell a changed record from one that is gone.
      if (keyed)
        insert->bind_blob(4, key.data(), key.size());
      else
        insert->bind_null(4);
      if (!insert->run()) return std::unexpected(db.failed());
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      insert->reset();
    }
  } while (at < all.size());
  // Built once the records are in: one sort instead of an insert per record.
  if (auto indexed = db.execute("CREATE INDEX records_k ON records(k) WHERE k IS NOT NULL");
      !indexed)
    return std::unexpected(std::move(indexed.error()));
  return index;
}

// When several records share the key, the one with the lowest place is given and `several` is set.
// When none has it, `found` comes back as it was made, which take() recognises by the place being
// no_place.
std::expected<HeldIndex::Found, ImportError> HeldIndex::first(std::string_view key) const {
  // Two rows are enough to tell one record from several without reading them all. `k = ?1` holds
  // only for a key that is not null, so SQLite can use the partial index records_k.
  auto kept = scratch_.kept(
      0, "SELECT place, id, version FROM records WHERE k = ?1 ORDER BY place LIMIT 2");
  if (!kept) return std::unexpected(std::move(kept.error()));
  core::Statement& st = **kept;
  st.bind_blob(1, key.data(), key.size());
  Found found;
  auto step = st.step();
  if (!step) return std::unexpected(scratch_.failed());
  if (!*step) return found;
  found.place = integer_at(st, 0);
  found.id = integer_at(st, 1);
  found.version = integer_at(st, 2);
  step = st.step();
  if (!step) return std::unexpected(scratch_.failed());
  found.several = *step;
  // No read is left open on the scratch between rows.
  st.reset();
  return found;
}

// ---- what a row writes ----

std::vector<Written> written_columns(const Mapping& mapping, std::span<const std::size_t> keys,
                                     const std::vector<Identifier>& read_columns) {
  // Key columns are left out: in an update they serve to find the record and are not written to
  // it. Each entry keeps the file column, the field and the field's position among the columns
  // read, which is nullopt when the records come without it. The order matters, because entry w is
  // bit w in a row's words.
  std::vector<Written> out;
  for (std::size_t c = 0; c < mapping.targets.size(); ++c) {
    if (!mapping.targets[c] || std::find(keys.begin(), keys.end(), c) != keys.end()) continue;
    const core::FieldDef* field = mapping.table.field(*mapping.targets[c]);
    if (!field) continue;
    out.push_back({c, *field, position_in(read_columns, field->ident)});
  }
  return out;
}

// Tells whether writing `value` would change what the record holds. The stored forms are compared,
// so that two spellings stored alike count as equal. A null `held` means that there is nothing to
// compare with, and then a value that has a stored form differs.
bool differs(const Value& value, bool emptied, const Value* held, const core::FieldDef& field,
             bool empty_clears) {
  // A value the file held but the conversion could not read never clears a field.
  if (value.is_null() && (!empty_clears || emptied)) return false;
  const std::optional<Stored> now = held ? stored(*held, field) : std::nullopt;
  const std::optional<Stored> then = stored(value, field);
  if (!now && !then) return false;
  // Just one side has a stored form: the field would be filled or cleared.
  if (!now || !then) return true;
  return *now != *then;
}

// ---- matching ----

Matcher::Matcher(core::CommandHandler& handler, const core::Caller& caller, const Mapping& mapping,
                 const Updating& updating, std::vector<std::size_t> keys, HeldIndex index,
                 std::optional<std::uint64_t> limit)
    : handler_(handler),
      caller_(caller),
      mapping_(mapping),
      updating_(updating),
      keys_(std::move(keys)),
      index_(std::move(index)),
      limit_(limit) {
  updating_.read.reset();
  // In the order of `match_on`, as in HeldIndex::read(). If the two orders differed, the keys of
  // rows and records would be built from different sequences and would not meet.
  for (const Identifier& ident : updating_.match_on)
    key_fields_.push_back(mapping_.table.field(ident));
  written_ = written_columns(mapping_, keys_, index_.columns());
  // Rounded up to whole words of 64 bits: 0 written columns need 0 words, 64 need 1 and 65 need 2.
  words_per_row_ = (written_.size() + 63) / 64;
}

// Uses the same key_part() and append_part() as HeldIndex::read(), so that rows and records are
// keyed alike. An empty string means that a part is missing, and take() marks such a row blank; a
// key filled in part is not looked up.
std::string Matcher::key_of(std::span<const Value> values) const {
  std::string key;
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    auto part = key_part(values[keys_[k]], *key_fields_[k]);
    if (!part) return {};
    append_part(key, *part);
  }
  return key;
}

// Works in three steps: a first pass finds each row's fate by its key, settle_updated() compares
// the matched rows with their records, and keep_batch() writes the marks to the scratch. Batches
// must come in file order, since the row index, the digest and the numbering of new keys build on
// the rows before.
std::expected<void, ImportError> Matcher::take(const Batch& batch) {
  const Scratch& db = index_.scratch();
  const std::size_t columns = mapping_.targets.size();
  batch_.first = rows_;
  batch_.marks.clear();
  batch_.words.clear();
  std::vector<std::uint64_t> updated;
  std::vector<std::uint32_t> emptied;
  auto spot = batch.spots.begin();
  for (std::size_t r = 0; r < batch.rows.size(); ++r) {
    const std::vector<Value>& values = batch.rows[r];
    // `i` counts rows over the whole import from 0 and becomes the mark's key in the scratch.
    // `batch.first + r` is the batch's own numbering, which its spots use.
    const std::uint64_t i = rows_ + r;
    // The keys, targets and spots are column indexes into the row, so a row of another width is
    // refused before they are used.
    if (values.size() != columns)
      return std::unexpected(ImportError(import_error::Message{
          fmt::format("a row holds {} values for {} columns", values.size(), columns)}));
    // The spots must be in row order: one pass over them serves the whole batch, skipping those of
    // earlier rows and then collecting this row's.
    emptied.clear();
    while (spot != batch.spots.end() && spot->row < batch.first + r) ++spot;
    for (; spot != batch.spots.end() && spot->row == batch.first + r; ++spot)
      emptied.push_back(spot->column);
    RowMark mark;
    // When the batch gives no line for the row, its ordinal is used: index 0 becomes row 1.
    mark.number = r < batch.lines.size() ? batch.lines[r] : i + 1;
    digest_.row(mark.number, values, emptied);
    // A row gets its run of zero words whatever its fate, so that row r begins at r *
    // words_per_row_. Growing may move the storage, so a pointer into it must not be kept past the
    // next row.
    batch_.words.resize(batch_.words.size() + words_per_row_, 0);

    const std::string key = key_of(values);
    if (key.empty()) {
      mark.fate = Fate::Blank;
    } else {
      auto found = index_.first(key);
      if (!found) return std::unexpected(std::move(found.error()));
      if (found->place == no_place) {
        mark.fate = updating_.add_rest ? Fate::Added : Fate::Unmatched;
        if (updating_.add_rest) {
          // The first row with a new key stores it with hits 1; a later one raises `hits` and gets
          // the same `n` back. If rows 3, 8 and 9 share a key, the three marks have the same
          // `ref`, by which finish() finds them.
          auto fresh = db.statement(
              "INSERT INTO fresh(k, hits) VALUES (?1, 1) "
              "ON CONFLICT(k) DO UPDATE SET hits = hits + 1 RETURNING n, hits");
          if (!fresh) return std::unexpected(std::move(fresh.error()));
          fresh->bind_blob(1, key.data(), key.size());
          // SQLite makes the whole change in the first step, before it hands out the RETURNING
          // row, so reading one row is enough.
          if (!fresh->row()) return std::unexpected(db.failed());
          mark.ref = integer_at(*fresh, 0);
          // Counted only when `hits` reaches 2, so a key shared by three rows adds 1: this is a
          // number of keys, not of rows.
          if (integer_at(*fresh, 1) == 2) ++doubled_keys_;
        }
      } else if (found->several) {
        // The row does not tell which record it means. `ref` keeps the first one's place, from
        // which update_check() finds the others by their key.
        mark.fate = Fate::Stopping;
        mark.stop = RowMark::Stop::several;
        mark.ref = found->place;
        ++several_;
      } else {
        // Not final yet: settle_updated() may take a newer version, keep_batch() turns the row
        // into Unchanged when no column differs, and finish() into Stopping when another row
        // matches the same record.
        mark.fate = Fate::Updated;
        mark.ref = found->place;
        mark.id = found->id;
        mark.version = found->version;
        updated.push_back(i);
      }
    }
    batch_.marks.push_back(mark);
    // edit_of() gives an edit for an Added row, so the result can be dereferenced. Only the
    // largest size is kept, because general_stops() asks just whether the biggest edit fits into a
    // command of its own.
    if (mark.fate == Fate::Added && limit_) {
      const std::uint64_t* words = batch_.words.data() + r * words_per_row_;
      largest_edit_ =
          std::max<std::uint64_t>(largest_edit_, json::text_size(*edit_of(mark, words, values)));
    }
  }
  // The order matters: keep_batch() reads the bits that settle_updated() sets, and `rows_` moves
  // on only once the batch is in the scratch.
  if (auto settled = settle_updated(batch, updated); !settled) return settled;
  if (auto kept = keep_batch(); !kept) return kept;
  rows_ += batch.rows.size();
  return {};
}

// `rows` holds the import-wide indexes of this batch's rows marked Updated. When no column besides
// the keys is written, nothing is read: the bits stay zero, keep_batch() makes the rows Unchanged,
// and the version remains the one indexed.
std::expected<void, ImportError> Matcher::settle_updated(const Batch& batch,
                                                         std::span<const std::uint64_t> rows) {
  if (rows.empty() || written_.empty()) return {};
  std::vector<std::int64_t> ids;
  for (std::uint64_t i : rows) ids.push_back(batch_.marks[i - batch_.first].id);
  // Several rows of a batch may match one record, so the ids are sorted and made unique to ask for
  // a record once.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::unordered_map<std::int64_t, core::Row> records;
  std::vector<Identifier> columns;
  for (std::size_t at = 0; at < ids.size(); at += read_chunk) {
    const std::size_t n = std::min(read_chunk, ids.size() - at);
    auto chunk = read_records(handler_, caller_, mapping_.table.ident,
                              std::vector<std::int64_t>(ids.begin() + at, ids.begin() + at + n));
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    columns = std::move(chunk->columns);
    for (core::Row& row : chunk->rows) records.emplace(row.id, std::move(row));
  }
  std::vector<std::optional<std::size_t>> positions;
  for (const Written& w : written_) positions.push_back(position_in(columns, w.field.ident));

  for (std::uint64_t i : rows) {
    const std::uint64_t local = i - batch_.first;
    RowMark& mark = batch_.marks[local];
    const std::vector<Value>& values = batch.rows[local];
    auto found = records.find(mark.id);
    // If the record is no longer answered, the mark keeps the indexed version and `held` is null
    // below, so a value with a stored form counts as a difference and the row stays Updated.
    const core::Row* record = found == records.end() ? nullptr : &found->second;
    // Read again one command at a time, the record may have moved on since it was
    // indexed: the values compared are those of the version kept.
    if (record) mark.version = record->version;
    std::uint64_t* bits = batch_.words.data() + local * words_per_row_;
    bool any = false;
    for (std::size_t w = 0; w < written_.size(); ++w) {
      const std::size_t column = written_[w].column;
      // The search needs the batch's spots sorted in the order of Spot itself, and takes the
      // batch's own row number, not the import-wide one.
      const bool emptied =
          std::binary_search(batch.spots.begin(), batch.spots.end(),
                             Spot{batch.first + local, static_cast<std::uint32_t>(column)});
      const Value* held = record && positions[w] && *positions[w] < record->values.size()
                              ? &record->values[*positions[w]]
                              : nullptr;
      if (differs(values[column], emptied, held, written_[w].field, updating_.empty_clears)) {
        // Bit w stands for written_[w]: w = 70 sets bit 6 of word 1.
        bits[w / 64] |= std::uint64_t{1} << (w % 64);
        any = true;
      }
    }
    // Measured once the row's bits are complete, because edit_of() puts only the marked columns
    // into an update.
    if (any && limit_)
      largest_edit_ =
          std::max<std::uint64_t>(largest_edit_, json::text_size(*edit_of(mark, bits, values)));
  }
  return {};
}

// Settles each row's fate as far as the batch can tell, counts it and stores the mark. The change
// to Unchanged is made in `batch_` itself, so that mark_of() answers the same from memory as from
// the scratch.
std::expected<void, ImportError> Matcher::keep_batch() {
  const Scratch& db = index_.scratch();
  auto kept = db.kept(2,
                      "INSERT INTO marks(i, number, fate, stop, ref, id, version, words) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!kept) return std::unexpected(std::move(kept.error()));
  core::Statement* insert = *kept;
  for (std::size_t r = 0; r < batch_.marks.size(); ++r) {
    RowMark& mark = batch_.marks[r];
    const std::uint64_t* words = batch_.words.data() + r * words_per_row_;
    // Without written columns a row has no words, and `any` is false.
    const bool any = std::any_of(words, words + words_per_row_, [](auto w) { return w != 0; });
    if (mark.fate == Fate::Updated && !any) mark.fate = Fate::Unchanged;
    ++fates_[fate_number(mark.fate)];
    insert->bind(1, static_cast<std::int64_t>(batch_.first + r))
        .bind(2, static_cast<std::int64_t>(mark.number))
        .bind(3, fate_number(mark.fate))
        .bind(4, stop_number(mark.stop))
        .bind(5, mark.ref)
        .bind(6, mark.id)
        .bind(7, mark.version);
    // A row without bits stores null instead of a run of zeros; mark_of() turns it back into zero
    // words.
    if (any)
      insert->bind_blob(8, words, words_per_row_ * sizeof(std::uint64_t));
    else
      insert->bind_null(8);
    if (!insert->run()) return std::unexpected(db.failed());
    insert->reset();
  }
  return {};
}

// Closes the digest and turns rows that share a record or a new key into Stopping, which a single
// batch cannot see. It works once, and a later call returns at once. It must come before the
// counts, the stops and moved_on(), which read the final fates.
std::expected<void, ImportError> Matcher::finish() {
  if (finished_) return {};
  finished_ = true;
  digest_.finish();
  // Fates below may change in the scratch: no mark is kept in memory beside them.
  batch_ = MarkRun{};
  read_ = MarkRun{};
  const Scratch& db = index_.scratch();
  bool moved = false;
  // Records matched by two rows or more, found by one sort of the matched rows' places.
  const std::string doubled = fmt::format(
      "SELECT ref FROM marks WHERE fate IN ({0}, {1}) GROUP BY ref HAVING count(*) > 1",
      fate_number(Fate::Updated), fate_number(Fate::Unchanged));
  {
    // The statement lives only in this block, so that no read of `marks` is open when the table is
    // changed below.
    auto any = db.statement(fmt::format("SELECT EXISTS ({})", doubled));
    if (!any) return std::unexpected(std::move(any.error()));
    if (!any->row()) return std::unexpected(db.failed());
    doubled_records_ = integer_at(*any, 0) != 0;
  }
  if (doubled_records_) {
    // The rows of such a record stop together, not just the later ones: if rows 4 and 9 match the
    // record at place 7, both become Stopping with ref 7. A row that would change nothing counts
    // as well.
    auto done = db.execute(fmt::format(
        "UPDATE marks SET fate = {}, stop = {} WHERE fate IN ({}, {}) AND ref IN ({})",
        fate_number(Fate::Stopping), stop_number(RowMark::Stop::same_record),
        fate_number(Fate::Updated), fate_number(Fate::Unchanged), doubled));
    if (!done) return done;
    moved = true;
  }
  if (doubled_keys_ > 0) {
    // The filter on fate is needed because `ref` has two meanings: in an Added row it is a number
    // in `fresh`, in a matched row a place in `records`.
    auto done =
        db.execute(fmt::format("UPDATE marks SET fate = {}, stop = {} WHERE fate = {} AND "
                               "(SELECT hits FROM fresh WHERE n = marks.ref) >= 2",
                               fate_number(Fate::Stopping), stop_number(RowMark::Stop::same_new),
                               fate_number(Fate::Added)));
    if (!done) return done;
    moved = true;
  }
  if (moved) {
    auto count = db.statement("SELECT fate, count(*) FROM marks GROUP BY fate");
    if (!count) return std::unexpected(std::move(count.error()));
    // keep_batch() counted the fates before these changes, so they are counted again from the
    // scratch. The array is cleared first, because GROUP BY gives no row for a fate that has
    // disappeared.
    std::fill(std::begin(fates_), std::end(fates_), 0);
    for (;;) {
      auto step = count->step();
      if (!step) return std::unexpected(db.failed());
      if (!*step) break;
      const std::int64_t fate = integer_at(*count, 0);
      if (fate >= 0 && fate < 6) fates_[fate] = static_cast<std::uint64_t>(integer_at(*count, 1));
    }
  }
  // The index covers stopping rows alone, so it is made only when there are some.
  if (moved || several_ > 0)
    return db.execute("CREATE INDEX marks_stop ON marks(stop, ref, i) WHERE stop != 0");
  return {};
}

// Looks in the batch at hand and in the run read last, and otherwise reads up to
// marks_read_at_once marks from `row` on, so that going through the rows in order takes one query
// per run. The pointers lead into those runs: they hold only until a call refills `read_`, or
// until the next take() or finish().
std::expected<std::pair<const RowMark*, const std::uint64_t*>, ImportError> Matcher::mark_of(
    std::uint64_t row) const {
  for (const MarkRun* run : std::initializer_list<const MarkRun*>{&batch_, &read_})
    if (run->holds(row))
      return std::pair{&run->marks[row - run->first],
                       run->words.data() + (row - run->first) * words_per_row_};
  const Scratch& db = index_.scratch();
  auto st = db.statement(
      "SELECT i, number, fate, stop, ref, id, version, words FROM marks WHERE i >= ?1 "
      "ORDER BY i LIMIT ?2");
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind(1, static_cast<std::int64_t>(row))
      .bind(2, static_cast<std::int64_t>(marks_read_at_once));
  read_.first = row;
  read_.marks.clear();
  read_.words.clear();
  for (;;) {
    auto step = st->step();
    if (!step) {
      read_ = MarkRun{};
      return std::unexpected(db.failed());
    }
    // A mark is found by its distance from the start of the run, so reading ends at the first
    // index that does not follow on from the one before.
    if (!*step || static_cast<std::uint64_t>(integer_at(*st, 0)) != row + read_.marks.size()) break;
    RowMark mark;
    mark.number = static_cast<std::uint64_t>(integer_at(*st, 1));
    mark.fate = static_cast<Fate>(integer_at(*st, 2));
    mark.stop = static_cast<RowMark::Stop>(integer_at(*st, 3));
    mark.ref = integer_at(*st, 4);
    mark.id = integer_at(*st, 5);
    mark.version = integer_at(*st, 6);
    read_.marks.push_back(mark);
    const std::size_t at = read_.words.size();
    read_.words.resize(at + words_per_row_, 0);
    const auto* bytes = sqlite3_column_blob(st->raw(), 7);
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st->raw(), 7));
    // With a null blob the words stay zero, and the smaller of the two sizes keeps the copy inside
    // this row's words.
    if (bytes) std::memcpy(read_.words.data() + at, bytes, std::min(size, words_per_row_ * 8));
  }
  if (!read_.holds(row))
    return std::unexpected(
        ImportError(import_error::Message{fmt::format("no mark for row {}", row)}));
  return std::pair{&read_.marks[0], read_.words.data()};
}

// Gives nullopt for a row that writes nothing: unchanged, unmatched, blank or stopping. An update
// carries the mark's id and version and only the columns whose bit is set; a first word of binary
// 101 gives written_[0] and written_[2].
std::optional<core::RowEdit> Matcher::edit_of(const RowMark& m, const std::uint64_t* words,
                                              std::span<const Value> values) const {
  if (m.fate == Fate::Updated) {
    core::row_edit::Update u{m.id, m.version, {}};
    for (std::size_t w = 0; w < written_.size(); ++w)
      if ((words[w / 64] >> (w % 64)) & 1)
        u.values.emplace(written_[w].field.ident, values[written_[w].column]);
    return core::RowEdit(std::move(u));
  }
  if (m.fate == Fate::Added) {
    core::row_edit::Insert ins;
    // An added row needs no bits: it writes the aimed columns that have a value, the key columns
    // among them, and leaves empty cells out of the insert.
    for (std::size_t c = 0; c < mapping_.targets.size(); ++c)
      if (mapping_.targets[c] && !values[c].is_null())
        ins.values.emplace(*mapping_.targets[c], values[c]);
    return core::RowEdit(std::move(ins));
  }
  return std::nullopt;
}

// `values` must be the values of this same row, in the file's column order, as take() saw them.
// Before finish() the answer does not yet account for rows that share a record or a new key.
std::expected<std::optional<core::RowEdit>, ImportError> Matcher::edit(
    std::uint64_t row, std::span<const Value> values) const {
  auto mark = mark_of(row);
  if (!mark) return std::unexpected(std::move(mark.error()));
  return edit_of(*mark->first, mark->second, values);
}

// The row's key as pairs of field name and rendered value, which update_check() quotes in its
// sentences. A key column that is empty, not aimed or beyond the row's end is left out.
std::vector<std::pair<std::string, std::string>> held_pairs(const Mapping& mapping,
                                                            std::span<const std::size_t> keys,
                                                            std::span<const Value> values) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t c : keys) {
    if (c >= values.size() || values[c].is_null() || !mapping.targets[c]) continue;
    out.emplace_back(display_of(mapping.table, *mapping.targets[c]), values[c].render());
  }
  return out;
}

// finish() must have run, since it settles the fates and gives the digest its value. The matched
// records are collected only on request, because that takes a walk over the marks; stopping rows
// are not among them.
std::expected<UpdateCheck, ImportError> Matcher::counts(bool with_records) const {
  UpdateCheck check;
  check.updated = fates_[fate_number(Fate::Updated)];
  check.unchanged = fates_[fate_number(Fate::Unchanged)];
  check.added = fates_[fate_number(Fate::Added)];
  check.unmatched = fates_[fate_number(Fate::Unmatched)];
  check.blank = fates_[fate_number(Fate::Blank)];
  check.stopping_rows = fates_[fate_number(Fate::Stopping)];
  if (with_records) {
    auto matched = std::make_shared<Matched>();
    auto each = each_matched([&](const ReadRecord& r) {
      matched->add(r);
      return true;
    });
    if (!each) return std::unexpected(std::move(each.error()));
    matched->shrink();
    check.reading.records = std::move(matched);
  }
  check.reading.file = digest_.file();
  check.reading.choice = choice_of(updating_);
  return check;
}

// Hands out the Updated and Unchanged rows in file order. `take` may end the walk by returning
// false, which still counts as success.
std::expected<void, ImportError> Matcher::each_matched(
    const std::function<bool(const ReadRecord&)>& take) const {
  const Scratch& db = index_.scratch();
  auto st = db.statement(
      fmt::format("SELECT id, version, number FROM marks WHERE fate IN ({}, {}) ORDER BY i",
                  fate_number(Fate::Updated), fate_number(Fate::Unchanged)));
  if (!st) return std::unexpected(std::move(st.error()));
  for (;;) {
    auto step = st->step();
    if (!step) return std::unexpected(db.failed());
    if (!*step) return {};
    if (!take({integer_at(*st, 0), integer_at(*st, 1),
               static_cast<std::uint64_t>(integer_at(*st, 2))}))
      return {};
  }
}

// Compares the records matched now with those matched at the check, given in `then`, and returns a
// sentence about the first that moved on, or nullopt when none did. It counts on finish() having
// run and on no row stopping.
std::expected<std::optional<words::Sentence>, ImportError> Matcher::moved_on(
    const Matched& then, const std::string& table) const {
  // First in one pass over both in file order, which is what a file and a table unchanged
  // since the check give.
  bool same = true;
  Matched::Reader reader = then.reader();
  auto each = each_matched([&](const ReadRecord& now) {
    const auto before = reader.next();
    same =
        before && before->id == now.id && before->version == now.version && before->row == now.row;
    return same;
  });
  if (!each) return std::unexpected(std::move(each.error()));
  // `same` alone is not enough: if the check matched three records and now only the first two are
  // matched, the walk ends with `same` true and one record left in the reader.
  if (same && !reader.next()) return std::nullopt;

  // Otherwise record by record, so that the refusal names the first record that moved on
  // (a record matched now, in file order, then one matched at the check); the records of
  // the check go into the scratch beside those of now.
  const Scratch& db = index_.scratch();
  // Creating the table only when it is absent and then emptying it lets this be called again on
  // the same scratch. `seq` is given by SQLite in the order of insertion, which is the file order
  // at the check.
  if (auto made = db.execute(
          "CREATE TABLE IF NOT EXISTS earlier(seq INTEGER PRIMARY KEY, id INTEGER NOT NULL, "
          "version INTEGER NOT NULL, line INTEGER NOT NULL); DELETE FROM earlier;");
      !made)
    return std::unexpected(std::move(made.error()));
  {
    auto insert = db.statement("INSERT INTO earlier(id, version, line) VALUES (?1, ?2, ?3)");
    if (!insert) return std::unexpected(std::move(insert.error()));
    for (Matched::Reader r = then.reader(); auto before = r.next();) {
      insert->bind(1, before->id)
          .bind(2, before->version)
          .bind(3, static_cast<std::int64_t>(before->row));
      if (!insert->run()) return std::unexpected(db.failed());
      insert->reset();
    }
  }
  if (auto indexed = db.execute("CREATE INDEX IF NOT EXISTS earlier_id ON earlier(id, version);"
                                "CREATE INDEX IF NOT EXISTS records_id ON records(id);");
      !indexed)
    return std::unexpected(std::move(indexed.error()));
  // `IS NOT` compares nulls as values. A record matched now but not at the check has no row in
  // `earlier`, min() gives null, and the row is named as changed. So is record 5 when it had
  // version 2 at the check and has version 3 now.
  auto changed = db.statement(fmt::format(
      "SELECT id, number FROM marks WHERE fate IN ({}, {}) AND "
      "(SELECT min(version) FROM earlier WHERE earlier.id = marks.id) IS NOT marks.version "
      "ORDER BY i LIMIT 1",
      fate_number(Fate::Updated), fate_number(Fate::Unchanged)));
  if (!changed) return std::unexpected(std::move(changed.error()));
  auto step = changed->step();
  if (!step) return std::unexpected(db.failed());
  if (*step)
    return words::changed_since(table, integer_at(*changed, 0),
                                static_cast<std::uint64_t>(integer_at(*changed, 1)));
  // No row stops now, so a record matched by a row is matched by that row alone.
  auto lost = db.statement(fmt::format(
      "SELECT earlier.id, earlier.line, records.place IS NOT NULL FROM earlier "
      "LEFT JOIN records ON records.id = earlier.id WHERE records.place IS NULL OR NOT EXISTS "
      "(SELECT 1 FROM marks WHERE marks.ref = records.place AND fate IN ({}, {})) "
      "ORDER BY earlier.seq LIMIT 1",
      fate_number(Fate::Updated), fate_number(Fate::Unchanged)));
  if (!lost) return std::unexpected(std::move(lost.error()));
  step = lost->step();
  if (!step) return std::unexpected(db.failed());
  // Reached when the same records are matched at the same versions and only the order or the row
  // numbers differ, as when two rows of the file have changed places.
  if (!*step) return std::nullopt;
  const std::int64_t id = integer_at(*lost, 0);
  const auto line = static_cast<std::uint64_t>(integer_at(*lost, 1));
  if (integer_at(*lost, 2) != 0) return words::changed_since(table, id, line);
  return words::gone_since(table, id, line);
}

// Gives the stops that concern the import as a whole. finish() must have run, because rows that
// share a new key leave the number of added rows there.
std::vector<words::Sentence> Matcher::general_stops() const {
  const std::uint64_t added = fates_[fate_number(Fate::Added)];
  std::vector<words::Sentence> stops;
  const core::TableDef& table = mapping_.table;
  if (added > 0 && !table.rights.create)
    stops.push_back(words::cannot_add(table.display_name, added));
  if (added > 0) {
    std::vector<std::string> unfilled;
    for (const core::FieldDef& f : table.fields) {
      // Only a field that the file itself must fill counts here: one that is calculated,
      // summarises or has a default needs no column.
      if (!f.required || f.calculated || f.summarises || f.default_value) continue;
      const bool aimed =
          std::any_of(mapping_.targets.begin(), mapping_.targets.end(),
                      [&](const auto& t) { return t && t->text() == f.ident.text(); });
      if (!aimed) unfilled.push_back(f.display_name);
    }
    if (!unfilled.empty())
      stops.push_back(words::unfilled_added(table.display_name, unfilled, added));
  }
  // Edits go in commands of at most 5000 rows under the limit, so only an edit too big
  // for a command of its own stops the import.
  if (limit_ && largest_edit_ > 0) {
    // The largest edit is tried alone in a batch of one row. Adding to `bytes` keeps whatever size
    // a new batch starts with.
    EditBatch one(table.ident);
    one.bytes += largest_edit_;
    one.rows = 1;
    if (auto stop = too_big(*limit_, one, rows_)) stops.push_back(std::move(*stop));
  }
  return stops;
}

// Gives the stops to list, at most `room`, and the number of all stops, which may be larger. If
// rows 3 and 8 share a new key and row 5 matches several records, the number is 2, and the list
// has row 3 and then row 5. finish() must have run, as it finds the shared records and keys.
std::expected<std::pair<std::vector<Matcher::RowStop>, std::uint64_t>, ImportError>
Matcher::row_stops(std::size_t room) const {
  std::pair<std::vector<RowStop>, std::uint64_t> out;
  if (several_ == 0 && !doubled_records_ && doubled_keys_ == 0) return out;
  const Scratch& db = index_.scratch();
  const int several = stop_number(RowMark::Stop::several);
  const int same_record = stop_number(RowMark::Stop::same_record);
  const int same_new = stop_number(RowMark::Stop::same_new);
  // Each row that matches several records, and the first row of each record or new key
  // that rows share.
  auto total =
      db.statement(fmt::format("SELECT (SELECT count(*) FROM marks WHERE stop = {0}) + "
                               "(SELECT count(DISTINCT ref) FROM marks WHERE stop = {1}) + "
                               "(SELECT count(DISTINCT ref) FROM marks WHERE stop = {2})",
                               several, same_record, same_new));
  if (!total) return std::unexpected(std::move(total.error()));
  if (!total->row()) return std::unexpected(db.failed());
  out.second = static_cast<std::uint64_t>(integer_at(*total, 0));
  // Beside min(), SQLite takes the other columns from the row that holds the minimum, so `number`
  // is that of the first row in its group. The ordering decides which stops fall within the limit.
  auto listed = db.statement(fmt::format(
      "SELECT number, i, stop, ref FROM marks WHERE stop = {0} "
      "UNION ALL SELECT number, min(i), stop, ref FROM marks WHERE stop = {1} GROUP BY ref "
      "UNION ALL SELECT number, min(i), stop, ref FROM marks WHERE stop = {2} GROUP BY ref "
      "ORDER BY 1, 3, 4 LIMIT ?1",
      several, same_record, same_new));
  if (!listed) return std::unexpected(std::move(listed.error()));
  // A room of 0 lists nothing, while the total above still counts the stops.
  listed->bind(1, static_cast<std::int64_t>(room));
  for (;;) {
    auto step = listed->step();
    if (!step) return std::unexpected(db.failed());
    if (!*step) return out;
    out.first.push_back({static_cast<std::uint64_t>(integer_at(*listed, 0)),
                         static_cast<std::uint64_t>(integer_at(*listed, 1)),
                         static_cast<RowMark::Stop>(integer_at(*listed, 2)),
                         integer_at(*listed, 3)});
  }
}

// The general stops take their places first, and the row stops get what is left of max_stops. The
// comparison keeps the unsigned subtraction from wrapping when there are more general stops than
// places.
std::size_t Matcher::stop_room() const {
  const std::size_t general = general_stops().size();
  return general >= words::max_stops ? 0 : words::max_stops - general;
}

// The import-wide indexes of the rows whose values the stop sentences quote, sorted and without
// repeats. update_check() expects the values in this same order.
std::expected<std::vector<std::uint64_t>, ImportError> Matcher::quoted_rows() const {
  auto stops = row_stops(stop_room());
  if (!stops) return std::unexpected(std::move(stops.error()));
  std::vector<std::uint64_t> rows;
  for (const RowStop& stop : stops->first) rows.push_back(stop.row);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// Adds the stop sentences to the counts. `quoted` must match quoted_rows() element for element,
// and no take() may come between the two calls, because the stops are worked out again here.
std::expected<UpdateCheck, ImportError> Matcher::update_check(
    const std::vector<std::vector<Value>>& quoted) const {
  auto check = counts();
  if (!check) return check;
  std::vector<words::Sentence> general = general_stops();
  auto rows = quoted_rows();
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto stops = row_stops(stop_room());
  if (!stops) return std::unexpected(std::move(stops.error()));
  // A row's position among the sorted indexes is its position in `quoted`: with the rows {2, 7},
  // row 7 has its values in quoted[1]. A row that `quoted` does not reach gives an empty span.
  auto values_of = [&](std::uint64_t row) -> std::span<const Value> {
    const auto at = std::lower_bound(rows->begin(), rows->end(), row) - rows->begin();
    return static_cast<std::size_t>(at) < quoted.size() ? std::span<const Value>(quoted[at])
                                                        : std::span<const Value>();
  };
  // Values of the wrong width, such as the empty span above, give no pairs, so the sentence is
  // made without quoting the key.
  auto pairs_of = [&](std::uint64_t row) {
    std::span<const Value> values = values_of(row);
    return values.size() == mapping_.targets.size()
               ? held_pairs(mapping_, keys_, values)
               : std::vector<std::pair<std::string, std::string>>{};
  };
  const Scratch& db = index_.scratch();
  // The numbers of the rows of a stop, or the ids of the records holding its key.
  auto column_of = [&](std::string_view sql, std::initializer_list<std::int64_t> binds,
                       auto& out) -> std::expected<void, ImportError> {
    auto st = db.statement(sql);
    if (!st) return std::unexpected(std::move(st.error()));
    int at = 0;
    // SQLite numbers parameters from 1, hence the increment before use.
    for (std::int64_t b : binds) st->bind(++at, b);
    for (;;) {
      auto step = st->step();
      if (!step) return std::unexpected(db.failed());
      if (!*step) return {};
      out.push_back(static_cast<std::ranges::range_value_t<decltype(out)>>(integer_at(*st, 0)));
    }
  };
  std::vector<words::RowSentence> listed;
  for (const RowStop& stop : stops->first) {
    words::Sentence sentence;
    if (stop.kind == RowMark::Stop::several) {
      // `ref` is the place of the first record with the key; the query goes from that place to the
      // key and from the key to the ids of the records sharing it.
      std::vector<std::int64_t> ids;
      auto read = column_of(
          "SELECT id FROM records WHERE k = (SELECT k FROM records WHERE place = ?1) "
          "ORDER BY place",
          {stop.ref}, ids);
      if (!read) return std::unexpected(std::move(read.error()));
      sentence = words::matches_several(stop.number, ids, pairs_of(stop.row));
    } else {
      // Both the kind and `ref` are needed to pick out the rows of this stop, because a record's
      // place and a new key's number can be equal.
      std::vector<std::uint64_t> numbers;
      auto read = column_of("SELECT number FROM marks WHERE stop = ?1 AND ref = ?2 ORDER BY i",
                            {stop_number(stop.kind), stop.ref}, numbers);
      if (!read) return std::unexpected(std::move(read.error()));
      if (stop.kind == RowMark::Stop::same_record) {
        // Here `ref` is a place in `records`, so a lookup that gives no id is treated as a failed
        // read.
        std::vector<std::int64_t> id;
        auto found = column_of("SELECT id FROM records WHERE place = ?1", {stop.ref}, id);
        if (!found || id.empty()) return std::unexpected(db.failed());
        sentence = words::same_record(numbers, id.front(), pairs_of(stop.row));
      } else {
        sentence = words::same_new(numbers, pairs_of(stop.row));
      }
    }
    listed.push_back({stop.number, std::move(sentence)});
  }
  // Taken before `listed` is moved into capped_stops().
  const std::size_t listed_count = listed.size();
  words::Stops capped = words::capped_stops(std::move(general), std::move(listed));
  check->stops = std::move(capped.stops);
  // The stops that found no room in the list: 12 in all with 5 listed leave 7.
  check->stops_more = stops->second - listed_count;
  return check;
}

}  // namespace orvan::import::update
