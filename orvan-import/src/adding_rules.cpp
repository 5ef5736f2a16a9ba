/*
 * Finds the rows of a file that would leave a required field empty or repeat a unique key, and
 * words them as sentences. `read` works out which rules the mapped columns touch and copies the
 * keys of the table's records into a scratch database. `add` then takes the batches in file order
 * and writes each breach there, and `stops` reads the breaches back as a capped list. Keys are
 * compared as bytes, so those of the records and those of the file both come from `key_of`.
 */
#include "orvan/import/adding_rules.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "orvan/import/update/matching.hpp"
#include "orvan/import/update/scratch.hpp"

namespace orvan::import {

using core::Value;
using update::Scratch;

namespace {

// What a row stop is about, as the scratch keeps it.
enum class Kind : int { required_empty = 1, required_emptied = 2, repeat = 3, held = 4 };

// The tables of the working file: the keys the table's records hold (`held`), the first
// row of the file with each key (`seen`, `n` the rows that share it) and the row stops.
constexpr const char* scratch_tables =
    "CREATE TABLE held(g INTEGER NOT NULL, k BLOB NOT NULL, id INTEGER NOT NULL);"
    "CREATE TABLE seen(g INTEGER NOT NULL, k BLOB NOT NULL, number INTEGER NOT NULL, "
    "n INTEGER NOT NULL, words BLOB, PRIMARY KEY (g, k)) WITHOUT ROWID;"
    "CREATE TABLE stops(seq INTEGER PRIMARY KEY, number INTEGER NOT NULL, kind INTEGER NOT NULL, "
    "g INTEGER, k BLOB, id INTEGER, field INTEGER, words BLOB);";

// Appends a self-delimiting form of a stored value: two keys are equal exactly when SQLite's
// UNIQUE would take their values as equal (0.0 and -0.0 are one number).
void append_stored(std::string& key, const core::SqlValue& stored) {
  // A tag and a fixed eight bytes, so the end of one member is known without a separator.
  const auto eight = [&](char tag, std::uint64_t bits) {
    key.push_back(tag);
    for (int i = 0; i < 8; ++i) key.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
  };
  // The length before the bytes keeps members apart: ("ab", "c") and ("a", "bc") would otherwise
  // run together into the same key.
  const auto bytes = [&](char tag, const void* data, std::size_t size) {
    eight(tag, size);
    key.append(static_cast<const char*>(data), size);
  };
  if (const auto* i = std::get_if<std::int64_t>(&stored)) {
    eight('i', static_cast<std::uint64_t>(*i));
  } else if (const auto* d = std::get_if<double>(&stored)) {
    // The two zeros differ in their sign bit but compare equal, so both are written with the bits
    // of 0.0.
    eight('r', std::bit_cast<std::uint64_t>(*d == 0.0 ? 0.0 : *d));
  } else if (const auto* t = std::get_if<std::string>(&stored)) {
    bytes('t', t->data(), t->size());
  } else if (const auto* b = std::get_if<core::SqlBlob>(&stored)) {
    bytes('b', b->bytes.data(), b->bytes.size());
  }
}

// Held pairs as a blob for the scratch, and back: each text as its length and its bytes.
std::string packed(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs)
    for (const std::string* s : {&name, &value}) {
      // The length is in the machine's own byte order, which `unpacked` relies on when it copies
      // it back.
      const auto size = static_cast<std::uint32_t>(s->size());
      out.append(reinterpret_cast<const char*>(&size), sizeof size);
      out += *s;
    }
  return out;
}

// Stops at the first pair that is not whole and returns those before it; an empty blob gives no
// pairs.
std::vector<std::pair<std::string, std::string>> unpacked(const std::vector<std::uint8_t>& blob) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  const auto next = [&](std::string& s) {
    std::uint32_t size = 0;
    // `at` never passes the blob's size, so neither subtraction here can wrap.
    if (blob.size() - at < sizeof size) return false;
    std::memcpy(&size, blob.data() + at, sizeof size);
    at += sizeof size;
    if (blob.size() - at < size) return false;
    s.assign(reinterpret_cast<const char*>(blob.data() + at), size);
    at += size;
    return true;
  };
  std::pair<std::string, std::string> pair;
  while (at < blob.size() && next(pair.first) && next(pair.second)) out.push_back(pair);
  return out;
}

}  // namespace

// What `read` settles and the later calls share. The field pointers in `groups` and `required`
// point into `mapping.table.fields`, so that vector must not change once they are taken. Being
// held through a `unique_ptr`, the struct stays where it is when an `AddingRules` is moved, and
// the pointers stay good.
struct AddingRules::Held {
  // A unique field, or a group unique together, whose every member the file fills.
  struct Group {
    // The three vectors run in step: entry m of each is about the same member.
    std::vector<std::size_t> columns;  // the file columns filling it
    std::vector<const core::FieldDef*> fields;
    std::vector<std::string> names;
  };
  // A required field the file fills, whose empty value the table refuses.
  struct Required {
    std::size_t column;
    const core::FieldDef* field;
  };

  Mapping mapping;
  std::vector<Group> groups;
  std::vector<Required> required;
  // `read` opens it as soon as there is a required field or a group, because `stop` writes both
  // sorts of breach to it.
  std::optional<Scratch> scratch;  // only with groups
  // Set with the first key copied from a record; while false, `add` skips the lookup in `held`.
  bool table_holds_keys = false;
  // Counts every call of `stop`, each repeating row included, so it can exceed the number of
  // sentences; `stops` only asks whether it is zero.
  std::uint64_t stops = 0;

  std::expected<void, ImportError> stop(std::uint64_t number, Kind kind, std::int64_t g,
                                        const std::string* k, std::optional<std::int64_t> id,
                                        std::int64_t field, const std::string* words);
  // The key of group `g` in a row, or none when a member is empty.
  std::optional<std::string> key_of(const Group& group, std::span<const Value> row) const;
};

// Writes one breach to the `stops` table. The two required kinds pass 0 for `g` and an index into
// the table's fields for `field`; the two key kinds pass their group for `g` and -1 for `field`. A
// repeat carries its key, by which `stops` gathers the rows that share it, while a held key
// carries the record's id and the words to show.
std::expected<void, ImportError> AddingRules::Held::stop(std::uint64_t number, Kind kind,
                                                         std::int64_t g, const std::string* k,
                                                         std::optional<std::int64_t> id,
                                                         std::int64_t field,
                                                         const std::string* words) {
  ++stops;
  auto st = scratch->kept(
      3,
      "INSERT INTO stops(number, kind, g, k, id, field, words) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6, ?7)");
  if (!st) return std::unexpected(std::move(st.error()));
  core::Statement& s = **st;
  s.bind(1, static_cast<std::int64_t>(number)).bind(2, static_cast<int>(kind)).bind(3, g);
  // Nulls are bound explicitly because SQLite keeps bindings over a reset, and a value from an
  // earlier breach would otherwise stay in place.
  if (k)
    s.bind_blob(4, k->data(), k->size());
  else
    s.bind_null(4);
  if (id)
    s.bind(5, *id);
  else
    s.bind_null(5);
  s.bind(6, field);
  if (words)
    s.bind_blob(7, words->data(), words->size());
  else
    s.bind_null(7);
  if (!s.run()) return std::unexpected(scratch->failed());
  s.reset();
  return {};
}

// Joins the stored forms of the members in group order. One empty member means no key at all, just
// as SQLite's UNIQUE lets rows with a NULL stand side by side.
std::optional<std::string> AddingRules::Held::key_of(const Group& group,
                                                     std::span<const Value> row) const {
  std::string key;
  for (std::size_t m = 0; m < group.columns.size(); ++m) {
    const std::size_t c = group.columns[m];
    // An index past the row counts as empty: the row may be short, or `read` may have found no
    // such column in the answer.
    if (c >= row.size() || row[c].is_null()) return std::nullopt;
    // Values are compared in the form their field stores, so a value from the file and one from a
    // record meet on equal terms.
    auto stored = row[c].to_written(group.fields[m]->field_type, group.fields[m]->display_name);
    // A value its field cannot store is the table's other refusal; it is no key.
    if (!stored || std::holds_alternative<core::SqlNull>(*stored)) return std::nullopt;
    append_stored(key, *stored);
  }
  return key;
}

AddingRules::AddingRules(std::unique_ptr<Held> held) : held_(std::move(held)) {}
// Defaulted here and not in the header, since `unique_ptr` needs the whole of `Held` to delete it.
AddingRules::AddingRules(AddingRules&&) noexcept = default;
AddingRules& AddingRules::operator=(AddingRules&&) noexcept = default;
AddingRules::~AddingRules() = default;

// Collects the rules first, then opens the scratch, and reads the table's records only if there is
// a key to compare. Any failure returns before an `AddingRules` exists.
std::expected<AddingRules, ImportError> AddingRules::read(core::CommandHandler& handler,
                                                          const core::Caller& caller,
                                                          const Mapping& mapping,
                                                          const Progress& progress) {
  auto held = std::make_unique<Held>();
  // Copied before any field pointer is taken; `table` below refers to this copy, not to the
  // caller's mapping.
  held->mapping = mapping;
  const core::TableDef& table = held->mapping.table;
  const auto column_of = [&](const core::Identifier& field) -> std::optional<std::size_t> {
    for (std::size_t c = 0; c < held->mapping.targets.size(); ++c)
      if (held->mapping.targets[c] && held->mapping.targets[c]->text() == field.text()) return c;
    return std::nullopt;
  };
  for (const core::FieldDef& f : table.fields) {
    // Fields with computed contents are passed over for both the required and the unique rule.
    if (f.calculated || f.summarises) continue;
    const auto column = column_of(f.ident);
    // A field left out takes its default or stays empty; an empty value is never a repeat.
    if (!column) continue;
    // An empty value leaves a field with a default to that default.
    if (f.required && !f.default_value) held->required.push_back({*column, &f});
    // A unique field is a group of one. The position in `groups` is the `g` written to all three
    // scratch tables, single fields first and joint groups after, so the order must not change
    // later.
    if (f.unique) held->groups.push_back({{*column}, {&f}, {f.display_name}});
  }
  for (const auto& together : table.unique_together) {
    Held::Group group;
    for (const core::Identifier& member : together) {
      const core::FieldDef* f = table.field(member);
      const auto column = column_of(member);
      // One member the file does not fill drops the whole group: with a and b unique together and
      // only a mapped, nothing is checked. The cleared `columns` is the sign for that below.
      if (f == nullptr || !column) {
        group.columns.clear();
        break;
      }
      group.columns.push_back(*column);
      group.fields.push_back(f);
      group.names.push_back(f->display_name);
    }
    if (!group.columns.empty()) held->groups.push_back(std::move(group));
  }
  // With no rules there is no scratch either; `add` returns on the same test and `stops` on its
  // zero count.
  if (held->required.empty() && held->groups.empty()) return AddingRules(std::move(held));

  auto scratch = Scratch::open();
  if (!scratch) return std::unexpected(std::move(scratch.error()));
  held->scratch.emplace(std::move(*scratch));
  const Scratch& db = *held->scratch;
  if (auto made = db.execute(scratch_tables); !made)
    return std::unexpected(std::move(made.error()));
  // Required fields need the scratch for their breaches but nothing from the table's records.
  if (held->groups.empty()) return AddingRules(std::move(held));

  core::Answer found = handler.execute(
      caller, core::Command(core::command::FoundIds{table.ident, std::nullopt, {}}));
  if (!found) return std::unexpected(import_error::Command{std::move(found.error())});
  const auto* ids = found->get_if<core::response::Ids>();
  if (ids == nullptr) return std::unexpected(import_error::Message{"unexpected response"});
  auto insert = db.statement("INSERT INTO held(g, k, id) VALUES (?1, ?2, ?3)");
  if (!insert) return std::unexpected(std::move(insert.error()));
  // Records are fetched a chunk of ids at a time, so they are never all in memory together, and a
  // halt is noticed between chunks. Were the chunk 1,000, then 2,500 ids would take passes of
  // 1,000, 1,000 and 500.
  for (std::size_t at = 0; at < ids->data.size();) {
    if (progress.stopped()) return std::unexpected(words::refusal(words::halted()));
    const std::size_t n = std::min(update::read_chunk, ids->data.size() - at);
    core::Answer read = handler.execute(
        caller, core::Command(core::command::ReadRecords{
                    table.ident, std::vector<std::int64_t>(ids->data.begin() + at,
                                                           ids->data.begin() + at + n)}));
    at += n;
    if (!read) return std::unexpected(import_error::Command{std::move(read.error())});
    const auto* records = read->get_if<core::response::Records>();
    if (records == nullptr) return std::unexpected(import_error::Message{"unexpected response"});
    // The groups laid onto the answer's columns, as a row of the file lays them.
    std::vector<Held::Group> laid = held->groups;
    for (Held::Group& group : laid)
      for (std::size_t m = 0; m < group.fields.size(); ++m) {
        auto p = std::ranges::find_if(records->columns, [&](const core::Identifier& c) {
          return c.text() == group.fields[m]->ident.text();
        });
        // One past the last column marks a field the answer lacks; `key_of` then finds no key.
        group.columns[m] = p == records->columns.end()
                               ? records->columns.size()
                               : static_cast<std::size_t>(p - records->columns.begin());
      }
    for (const core::Row& row : records->rows)
      for (std::size_t g = 0; g < laid.size(); ++g) {
        auto key = held->key_of(laid[g], row.values);
        if (!key) continue;
        insert->bind(1, static_cast<std::int64_t>(g)).bind_blob(2, key->data(), key->size());
        insert->bind(3, row.id);
        if (!insert->run()) return std::unexpected(db.failed());
        insert->reset();
        held->table_holds_keys = true;
      }
  }
  // Built once the keys are in: one sort instead of an insert per record.
  if (held->table_holds_keys)
    if (auto indexed = db.execute("CREATE INDEX held_k ON held(g, k)"); !indexed)
      return std::unexpected(std::move(indexed.error()));
  return AddingRules(std::move(held));
}

// Checks one batch, first for empty required fields and then for keys. Batches must come in file
// order, because `seen` keeps the number of whichever row brings a key first, and the sentences
// name that row as the first.
std::expected<void, ImportError> AddingRules::add(const Batch& batch) {
  Held& h = *held_;
  if (h.required.empty() && h.groups.empty()) return {};
  const Scratch& db = *h.scratch;
  // This cursor only moves forward, so the spots must be in row order. At each row it skips the
  // spots of earlier rows and rests on the first one of this row, if there is one.
  auto spot = batch.spots.begin();
  for (std::size_t r = 0; r < batch.rows.size(); ++r) {
    const std::span<const Value> row = batch.rows[r];
    // Uses the line the batch gives for the row, or else counts from one: with `first` 100, row 0
    // of the batch is number 101.
    const std::uint64_t number = r < batch.lines.size() ? batch.lines[r] : batch.first + r + 1;
    while (spot != batch.spots.end() && spot->row < batch.first + r) ++spot;
    for (const Held::Required& req : h.required) {
      if (req.column < row.size() && !row[req.column].is_null()) continue;
      // A spot on this very cell tells a value that was emptied from one that was empty. The loop
      // walks a copy, so `spot` still stands at the row's first spot for the next required field.
      bool emptied = false;
      for (auto s = spot; s != batch.spots.end() && s->row == batch.first + r; ++s)
        emptied = emptied || s->column == req.column;
      // The distance from the start of the vector is the field's index, which `stops` uses to look
      // the name up again.
      const std::int64_t field = req.field - h.mapping.table.fields.data();
      if (auto kept = h.stop(number, emptied ? Kind::required_emptied : Kind::required_empty, 0,
                             nullptr, std::nullopt, field, nullptr);
          !kept)
        return kept;
    }
    for (std::size_t g = 0; g < h.groups.size(); ++g) {
      const Held::Group& group = h.groups[g];
      auto key = h.key_of(group, row);
      if (!key) continue;
      // The words are made for every row with a key, since only the insert below shows whether the
      // row is the first and its words are kept.
      std::vector<std::pair<std::string, std::string>> pairs;
      for (std::size_t m = 0; m < group.columns.size(); ++m)
        pairs.emplace_back(group.names[m], row[group.columns[m]].render());
      const std::string words = packed(pairs);
      // The first row with a key inserts it with n = 1; later ones only raise n, leaving the first
      // number and words. For rows 3, 7 and 9 with one key the answers are 1, 2 and 3, and `seen`
      // ends with number 3 and n = 3.
      auto first = db.kept(0,
                           "INSERT INTO seen(g, k, number, n, words) VALUES (?1, ?2, ?3, 1, ?4) "
                           "ON CONFLICT(g, k) DO UPDATE SET n = n + 1 RETURNING n");
      if (!first) return std::unexpected(std::move(first.error()));
      core::Statement& st = **first;
      st.bind(1, static_cast<std::int64_t>(g)).bind_blob(2, key->data(), key->size());
      st.bind(3, static_cast<std::int64_t>(number)).bind_blob(4, words.data(), words.size());
      if (!st.row()) return std::unexpected(db.failed());
      const std::int64_t sharing = sqlite3_column_int64(st.raw(), 0);
      // The count is read before the reset, which ends the row it comes from.
      st.reset();
      // Only the second and later rows are stored as repeats. They skip the lookup in `held`, so a
      // key the table already has is reported against its first row alone.
      if (sharing > 1) {
        if (auto kept = h.stop(number, Kind::repeat, static_cast<std::int64_t>(g), &*key,
                               std::nullopt, -1, nullptr);
            !kept)
          return kept;
        continue;
      }
      if (!h.table_holds_keys) continue;
      // `held` may have the same key more than once; the lowest id is the one named.
      auto record = db.kept(2, "SELECT id FROM held WHERE g = ?1 AND k = ?2 ORDER BY id LIMIT 1");
      if (!record) return std::unexpected(std::move(record.error()));
      core::Statement& find = **record;
      find.bind(1, static_cast<std::int64_t>(g)).bind_blob(2, key->data(), key->size());
      auto step = find.step();
      if (!step) return std::unexpected(db.failed());
      const std::optional<std::int64_t> id =
          *step ? std::optional(sqlite3_column_int64(find.raw(), 0)) : std::nullopt;
      find.reset();
      if (id)
        if (auto kept =
                h.stop(number, Kind::held, static_cast<std::int64_t>(g), nullptr, id, -1, &words);
            !kept)
          return kept;
    }
  }
  return {};
}

// Puts the row sentences after the `general` ones, reading from the scratch no more rows than
// there is room for. The scratch's breaches stay as they are, so it can be called again.
std::expected<std::vector<words::Sentence>, ImportError> AddingRules::stops(
    std::vector<words::Sentence> general) const {
  const Held& h = *held_;
  if (h.stops == 0) return general;
  const Scratch& db = *h.scratch;
  const std::string& table = h.mapping.table.display_name;
  const int repeat = static_cast<int>(Kind::repeat);
  // A key the file repeats is one stop, told at its first row; every other stop is a row.
  auto total = db.statement(fmt::format(
      "SELECT (SELECT count(*) FROM stops WHERE kind != {0}) + (SELECT count(*) FROM seen WHERE "
      "n > 1)",
      repeat));
  if (!total) return std::unexpected(std::move(total.error()));
  if (!total->row()) return std::unexpected(db.failed());
  // If rows 3, 7 and 9 share a key and row 5 lacks a required value, this is 2, one for the key
  // and one for row 5, though `h.stops` is 3.
  const auto all = static_cast<std::uint64_t>(sqlite3_column_int64(total->raw(), 0));
  total->reset();
  // The test keeps the unsigned subtraction from wrapping when `general` is already over the
  // limit.
  const std::size_t room =
      general.size() >= words::max_stops ? 0 : words::max_stops - general.size();
  if (room == 0) return general;
  // Serves the query for each repeated key below. That query writes the kind as a literal, because
  // SQLite takes a partial index only when the query's own terms imply its condition. IF NOT
  // EXISTS allows for a second call.
  if (auto indexed = db.execute(fmt::format(
          "CREATE INDEX IF NOT EXISTS stops_repeat ON stops(g, k, number) WHERE kind = {}",
          repeat));
      !indexed)
    return std::unexpected(std::move(indexed.error()));
  // The second half gives one line per repeated key, taken from `seen` and laid out like a line of
  // `stops`. The order is by row number, then by kind, so a row's missing values come before its
  // keys.
  auto listed = db.statement(
      fmt::format("SELECT number, kind, g, k, id, field, words FROM stops WHERE kind != {0} "
                  "UNION ALL SELECT number, {0}, g, k, NULL, -1, words FROM seen WHERE n > 1 "
                  "ORDER BY 1, 2 LIMIT ?1",
                  repeat));
  if (!listed) return std::unexpected(std::move(listed.error()));
  listed->bind(1, static_cast<std::int64_t>(room));
  std::vector<words::RowSentence> rows;
  for (;;) {
    auto step = listed->step();
    if (!step) return std::unexpected(db.failed());
    if (!*step) break;
    sqlite3_stmt* st = listed->raw();
    const auto number = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
    const auto kind = static_cast<Kind>(sqlite3_column_int(st, 1));
    const auto g = static_cast<std::size_t>(sqlite3_column_int64(st, 2));
    // The words are null for the two required kinds, which take their field's name from the
    // mapping instead.
    auto words_blob = listed->is_null(6) ? std::vector<std::uint8_t>{} : *listed->blob(6);
    if (kind == Kind::required_empty || kind == Kind::required_emptied) {
      const auto field = static_cast<std::size_t>(sqlite3_column_int64(st, 5));
      const std::string& name = h.mapping.table.fields.at(field).display_name;
      rows.push_back(
          {number, words::required_unfilled(number, name, table, kind == Kind::required_emptied)});
    } else if (kind == Kind::held) {
      rows.push_back({number, words::already_held(table, number, sqlite3_column_int64(st, 4),
                                                  h.groups.at(g).names, unpacked(words_blob))});
    } else {
      auto key = listed->blob(3);
      if (!key) return std::unexpected(db.failed());
      // Starts with the first row, which only `seen` knows; the query adds the later ones, giving
      // 3, 7, 9 in the case above.
      std::vector<std::uint64_t> numbers{number};
      auto more = db.statement(fmt::format(
          "SELECT number FROM stops WHERE kind = {} AND g = ?1 AND k = ?2 ORDER BY number",
          repeat));
      if (!more) return std::unexpected(std::move(more.error()));
      more->bind(1, static_cast<std::int64_t>(g)).bind_blob(2, key->data(), key->size());
      for (;;) {
        auto next = more->step();
        if (!next) return std::unexpected(db.failed());
        if (!*next) break;
        numbers.push_back(static_cast<std::uint64_t>(sqlite3_column_int64(more->raw(), 0)));
      }
      rows.push_back({number, words::same_in_file(table, numbers, h.groups.at(g).names,
                                                  unpacked(words_blob))});
    }
  }
  // Counted before `rows` is moved away. With 120 breaches in `all` and room for 50, `more_stops`
  // is given 70.
  const std::size_t told = rows.size();
  words::Stops capped = words::capped_stops(std::move(general), std::move(rows));
  std::vector<words::Sentence> out = std::move(capped.stops);
  if (all > told) out.push_back(words::more_stops(all - told));
  return out;
}

}  // namespace orvan::import
