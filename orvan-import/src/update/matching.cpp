#include "orvan/import/update/matching.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "orvan/core/json/codec.hpp"
#include "orvan/import/lib/adding.hpp"
#include "orvan/import/update/matched.hpp"

namespace orvan::import::update {

using core::Command;
using core::Identifier;
using core::Value;

namespace {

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

std::optional<std::size_t> position_in(const std::vector<Identifier>& columns,
                                       const Identifier& field) {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].text() == field.text()) return i;
  return std::nullopt;
}

std::string display_of(const core::TableDef& table, const Identifier& field) {
  const core::FieldDef* def = table.field(field);
  return def ? def->display_name : field.text();
}

}  // namespace

Choice choice_of(const Updating& updating) {
  return Choice{updating.match_on, updating.add_rest, updating.empty_clears};
}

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
    for (std::size_t c = 0; c < mapping.targets.size() && !column; ++c)
      if (mapping.targets[c] && mapping.targets[c]->text() == field.text()) column = c;
    if (!column)
      return std::unexpected(words::refusal(words::match_unaimed(display_of(table, field))));
    columns.push_back(*column);
  }
  return columns;
}

// ---- keys ----

std::string_view KeyTable::key(std::uint32_t n) const {
  const std::uint64_t end = n + 1 < starts_.size() ? starts_[n + 1] : arena_.size();
  return std::string_view(arena_).substr(starts_[n], end - starts_[n]);
}

std::size_t KeyTable::slot_of(std::string_view k) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = std::hash<std::string_view>{}(k)&mask;
  while (slots_[s] != 0 && key(slots_[s] - 1) != k) s = (s + 1) & mask;
  return s;
}

void KeyTable::grow() {
  std::vector<std::uint32_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
  for (std::uint32_t n = 0; n < starts_.size(); ++n) slots_[slot_of(key(n))] = n + 1;
}

std::uint32_t KeyTable::intern(std::string_view k, bool& fresh) {
  if ((starts_.size() + 1) * 2 > slots_.size()) grow();
  const std::size_t s = slot_of(k);
  fresh = slots_[s] == 0;
  if (!fresh) return slots_[s] - 1;
  starts_.push_back(arena_.size());
  arena_ += k;
  slots_[s] = static_cast<std::uint32_t>(starts_.size());
  return slots_[s] - 1;
}

std::uint32_t KeyTable::find(std::string_view k) const {
  if (slots_.empty()) return none;
  const std::size_t s = slot_of(k);
  return slots_[s] == 0 ? none : slots_[s] - 1;
}

// ---- the held records ----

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
  auto found = answer_of<core::response::Ids>(
      handler.execute(caller, Command(core::command::FoundIds{table.ident, std::nullopt, {}})));
  if (!found) return std::unexpected(std::move(found.error()));
  const std::vector<std::int64_t>& all = found->data;

  HeldIndex index;
  // Sized once: growing by doubling would hold the old and the new copy at once.
  index.ids_.reserve(all.size());
  index.versions_.reserve(all.size());
  index.next_.reserve(all.size());
  std::vector<std::uint32_t> last_of_key;
  std::string key;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(read_chunk, all.size() - at);
    auto chunk = read_records(handler, caller, table.ident,
                              std::vector<std::int64_t>(all.begin() + at, all.begin() + at + n));
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    at += n;
    index.columns_ = std::move(chunk->columns);
    std::vector<std::size_t> positions;
    for (const core::FieldDef* f : fields) {
      auto p = position_in(index.columns_, f->ident);
      if (!p) return std::unexpected(words::refusal(words::match_unaimed(f->display_name)));
      positions.push_back(*p);
    }
    for (const core::Row& row : chunk->rows) {
      const auto place = static_cast<std::uint32_t>(index.ids_.size());
      index.ids_.push_back(row.id);
      index.versions_.push_back(row.version);
      index.next_.push_back(KeyTable::none);
      key.clear();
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
      if (!keyed) continue;
      bool fresh = false;
      const std::uint32_t k = index.keys_.intern(key, fresh);
      if (fresh) {
        index.first_of_key_.push_back(place);
        last_of_key.push_back(place);
      } else {
        index.next_[last_of_key[k]] = place;
        last_of_key[k] = place;
      }
    }
  } while (at < all.size());
  return index;
}

std::uint32_t HeldIndex::first(std::string_view key, bool& several) const {
  const std::uint32_t k = keys_.find(key);
  several = false;
  if (k == KeyTable::none) return KeyTable::none;
  const std::uint32_t place = first_of_key_[k];
  several = next_[place] != KeyTable::none;
  return place;
}

std::vector<std::uint32_t> HeldIndex::places(std::string_view key) const {
  bool several = false;
  std::vector<std::uint32_t> out;
  for (std::uint32_t p = first(key, several); p != KeyTable::none; p = next_[p]) out.push_back(p);
  return out;
}

std::uint32_t HeldIndex::place_of(std::int64_t id) const {
  if (by_id_.size() != ids_.size()) {
    by_id_.resize(ids_.size());
    for (std::uint32_t p = 0; p < by_id_.size(); ++p) by_id_[p] = p;
    std::sort(by_id_.begin(), by_id_.end(), [&](auto a, auto b) { return ids_[a] < ids_[b]; });
  }
  auto at = std::lower_bound(by_id_.begin(), by_id_.end(), id,
                             [&](std::uint32_t p, std::int64_t v) { return ids_[p] < v; });
  return at != by_id_.end() && ids_[*at] == id ? *at : KeyTable::none;
}

// ---- what a row writes ----

std::vector<Written> written_columns(const Mapping& mapping, std::span<const std::size_t> keys,
                                     const std::vector<Identifier>& read_columns) {
  std::vector<Written> out;
  for (std::size_t c = 0; c < mapping.targets.size(); ++c) {
    if (!mapping.targets[c] || std::find(keys.begin(), keys.end(), c) != keys.end()) continue;
    const core::FieldDef* field = mapping.table.field(*mapping.targets[c]);
    if (!field) continue;
    out.push_back({c, *field, position_in(read_columns, field->ident)});
  }
  return out;
}

bool differs(const Value& value, bool emptied, const Value* held, const core::FieldDef& field,
             bool empty_clears) {
  // A value the file held but the conversion could not read never clears a field.
  if (value.is_null() && (!empty_clears || emptied)) return false;
  const std::optional<Stored> now = held ? stored(*held, field) : std::nullopt;
  const std::optional<Stored> then = stored(value, field);
  if (!now && !then) return false;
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
  for (const Identifier& ident : updating_.match_on)
    key_fields_.push_back(mapping_.table.field(ident));
  written_ = written_columns(mapping_, keys_, index_.columns());
  words_per_row_ = (written_.size() + 63) / 64;
  hits_.assign(index_.size(), 0);
  // A file mostly holds about one row per record: room for that many marks from the start.
  marks_.reserve(index_.size());
  differ_.reserve(index_.size() * words_per_row_);
}

std::string Matcher::key_of(std::span<const Value> values) const {
  std::string key;
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    auto part = key_part(values[keys_[k]], *key_fields_[k]);
    if (!part) return {};
    append_part(key, *part);
  }
  return key;
}

std::expected<void, ImportError> Matcher::take(const Batch& batch) {
  const std::size_t columns = mapping_.targets.size();
  const std::uint64_t base = marks_.size();
  std::vector<std::uint64_t> updated;
  std::vector<std::uint32_t> emptied;
  auto spot = batch.spots.begin();
  for (std::size_t r = 0; r < batch.rows.size(); ++r) {
    const std::vector<Value>& values = batch.rows[r];
    const std::uint64_t i = marks_.size();
    if (values.size() != columns)
      return std::unexpected(ImportError(import_error::Message{
          fmt::format("a row holds {} values for {} columns", values.size(), columns)}));
    emptied.clear();
    while (spot != batch.spots.end() && spot->row < batch.first + r) ++spot;
    for (; spot != batch.spots.end() && spot->row == batch.first + r; ++spot)
      emptied.push_back(spot->column);
    RowMark mark;
    mark.number = r < batch.lines.size() ? batch.lines[r] : i + 1;
    digest_.row(mark.number, values, emptied);
    differ_.resize(differ_.size() + words_per_row_, 0);

    const std::string key = key_of(values);
    if (key.empty()) {
      mark.fate = Fate::Blank;
    } else {
      bool several = false;
      const std::uint32_t place = index_.first(key, several);
      if (place == KeyTable::none) {
        mark.fate = updating_.add_rest ? Fate::Added : Fate::Unmatched;
        if (updating_.add_rest) {
          bool fresh = false;
          mark.ref = new_keys_.intern(key, fresh);
          if (fresh) new_hits_.push_back(0);
          ++new_hits_[mark.ref];
        }
      } else if (several) {
        mark.fate = Fate::Stopping;
        mark.stop = RowMark::Stop::several;
        mark.ref = place;
      } else {
        mark.fate = Fate::Updated;
        mark.ref = place;
        if (hits_[place] < 2) ++hits_[place];
        updated.push_back(i);
      }
    }
    marks_.push_back(mark);
    if (mark.fate == Fate::Added && limit_) {
      largest_edit_ = std::max<std::uint64_t>(largest_edit_, json::text_size(*edit(i, values)));
    }
  }
  return settle_updated(batch, base, updated);
}

std::expected<void, ImportError> Matcher::settle_updated(const Batch& batch, std::uint64_t base,
                                                         std::span<const std::uint64_t> rows) {
  if (rows.empty() || written_.empty()) return {};
  std::vector<std::int64_t> ids;
  for (std::uint64_t i : rows) ids.push_back(index_.id(marks_[i].ref));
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
    const RowMark& mark = marks_[i];
    const std::vector<Value>& values = batch.rows[i - base];
    auto found = records.find(index_.id(mark.ref));
    const core::Row* record = found == records.end() ? nullptr : &found->second;
    // Read again one command at a time, the record may have moved on since it was
    // indexed: the values compared are those of the version kept.
    if (record) index_.versions_[mark.ref] = record->version;
    std::uint64_t* bits = differ_.data() + i * words_per_row_;
    bool any = false;
    for (std::size_t w = 0; w < written_.size(); ++w) {
      const std::size_t column = written_[w].column;
      const bool emptied =
          std::binary_search(batch.spots.begin(), batch.spots.end(),
                             Spot{batch.first + (i - base), static_cast<std::uint32_t>(column)});
      const Value* held = record && positions[w] && *positions[w] < record->values.size()
                              ? &record->values[*positions[w]]
                              : nullptr;
      if (differs(values[column], emptied, held, written_[w].field, updating_.empty_clears)) {
        bits[w / 64] |= std::uint64_t{1} << (w % 64);
        any = true;
      }
    }
    if (any && limit_)
      largest_edit_ = std::max<std::uint64_t>(largest_edit_, json::text_size(*edit(i, values)));
  }
  return {};
}

bool Matcher::differs_at(std::uint64_t row, std::size_t w) const {
  return (differ_[row * words_per_row_ + w / 64] >> (w % 64)) & 1;
}

void Matcher::finish() {
  if (finished_) return;
  finished_ = true;
  digest_.finish();
  for (std::uint64_t i = 0; i < marks_.size(); ++i) {
    RowMark& m = marks_[i];
    if (m.fate == Fate::Updated && hits_[m.ref] >= 2) {
      m.fate = Fate::Stopping;
      m.stop = RowMark::Stop::same_record;
    } else if (m.fate == Fate::Added && updating_.add_rest && new_hits_[m.ref] >= 2) {
      m.fate = Fate::Stopping;
      m.stop = RowMark::Stop::same_new;
    } else if (m.fate == Fate::Updated) {
      bool any = false;
      for (std::size_t w = 0; w < written_.size() && !any; ++w) any = differs_at(i, w);
      if (!any) m.fate = Fate::Unchanged;
    }
  }
}

std::optional<core::RowEdit> Matcher::edit(std::uint64_t row, std::span<const Value> values) const {
  const RowMark& m = marks_[row];
  if (m.fate == Fate::Updated) {
    core::row_edit::Update u{index_.id(m.ref), index_.version(m.ref), {}};
    for (std::size_t w = 0; w < written_.size(); ++w)
      if (differs_at(row, w)) u.values.emplace(written_[w].field.ident, values[written_[w].column]);
    return core::RowEdit(std::move(u));
  }
  if (m.fate == Fate::Added) {
    core::row_edit::Insert ins;
    for (std::size_t c = 0; c < mapping_.targets.size(); ++c)
      if (mapping_.targets[c] && !values[c].is_null())
        ins.values.emplace(*mapping_.targets[c], values[c]);
    return core::RowEdit(std::move(ins));
  }
  return std::nullopt;
}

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

UpdateCheck Matcher::counts(bool with_records) const {
  UpdateCheck check;
  auto matched = with_records ? std::make_shared<Matched>() : nullptr;
  for (const RowMark& m : marks_) {
    switch (m.fate) {
      case Fate::Updated:
        ++check.updated;
        break;
      case Fate::Unchanged:
        ++check.unchanged;
        break;
      case Fate::Added:
        ++check.added;
        break;
      case Fate::Unmatched:
        ++check.unmatched;
        break;
      case Fate::Blank:
        ++check.blank;
        break;
      case Fate::Stopping:
        ++check.stopping_rows;
        break;
    }
    if (matched && (m.fate == Fate::Updated || m.fate == Fate::Unchanged))
      matched->add({index_.id(m.ref), index_.version(m.ref), m.number});
  }
  if (matched) {
    matched->shrink();
    check.reading.records = std::move(matched);
  }
  check.reading.file = digest_.file();
  check.reading.choice = choice_of(updating_);
  return check;
}

std::vector<words::Sentence> Matcher::general_stops() const {
  std::uint64_t added = 0;
  for (const RowMark& m : marks_) added += m.fate == Fate::Added;
  std::vector<words::Sentence> stops;
  const core::TableDef& table = mapping_.table;
  if (added > 0 && !table.rights.create)
    stops.push_back(words::cannot_add(table.display_name, added));
  if (added > 0) {
    std::vector<std::string> unfilled;
    for (const core::FieldDef& f : table.fields) {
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
    EditBatch one(table.ident);
    one.bytes += largest_edit_;
    one.rows = 1;
    if (auto stop = too_big(*limit_, one, marks_.size())) stops.push_back(std::move(*stop));
  }
  return stops;
}

std::vector<Matcher::RowStop> Matcher::row_stops() const {
  std::vector<RowStop> stops;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> records;  // place, first row
  std::vector<std::pair<std::uint32_t, std::uint64_t>> fresh;    // new key, first row
  std::vector<bool> seen_place(index_.size(), false);
  std::vector<bool> seen_key(new_hits_.size(), false);
  for (std::uint64_t i = 0; i < marks_.size(); ++i) {
    const RowMark& m = marks_[i];
    if (m.stop == RowMark::Stop::several) {
      stops.push_back({m.number, i, m.stop, m.ref});
    } else if (m.stop == RowMark::Stop::same_record && !seen_place[m.ref]) {
      seen_place[m.ref] = true;
      records.emplace_back(m.ref, i);
    } else if (m.stop == RowMark::Stop::same_new && !seen_key[m.ref]) {
      seen_key[m.ref] = true;
      fresh.emplace_back(m.ref, i);
    }
  }
  std::sort(records.begin(), records.end());
  for (auto [place, row] : records)
    stops.push_back({marks_[row].number, row, RowMark::Stop::same_record, place});
  // New keys are numbered in order of their first row, so `fresh` is in order already.
  for (auto [key, row] : fresh)
    stops.push_back({marks_[row].number, row, RowMark::Stop::same_new, key});
  std::stable_sort(stops.begin(), stops.end(),
                   [](const RowStop& a, const RowStop& b) { return a.number < b.number; });
  return stops;
}

std::vector<std::uint64_t> Matcher::quoted_rows() const {
  const std::size_t general = general_stops().size();
  const std::size_t room = general >= words::max_stops ? 0 : words::max_stops - general;
  std::vector<RowStop> stops = row_stops();
  std::vector<std::uint64_t> rows;
  for (std::size_t s = 0; s < stops.size() && s < room; ++s) rows.push_back(stops[s].row);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

UpdateCheck Matcher::update_check(const std::vector<std::vector<Value>>& quoted) const {
  UpdateCheck check = counts();
  std::vector<words::Sentence> general = general_stops();
  const std::size_t room =
      general.size() >= words::max_stops ? 0 : words::max_stops - general.size();
  const std::vector<std::uint64_t> rows = quoted_rows();
  auto values_of = [&](std::uint64_t row) -> std::span<const Value> {
    const auto at = std::lower_bound(rows.begin(), rows.end(), row) - rows.begin();
    return static_cast<std::size_t>(at) < quoted.size() ? std::span<const Value>(quoted[at])
                                                        : std::span<const Value>();
  };
  auto pairs_of = [&](std::uint64_t row) {
    std::span<const Value> values = values_of(row);
    return values.size() == mapping_.targets.size()
               ? held_pairs(mapping_, keys_, values)
               : std::vector<std::pair<std::string, std::string>>{};
  };
  auto numbers_of = [&](RowMark::Stop kind, std::uint32_t ref) {
    std::vector<std::uint64_t> numbers;
    for (const RowMark& m : marks_)
      if (m.stop == kind && m.ref == ref) numbers.push_back(m.number);
    return numbers;
  };
  std::vector<RowStop> stops = row_stops();
  std::vector<words::RowSentence> listed;
  for (std::size_t s = 0; s < stops.size() && s < room; ++s) {
    const RowStop& stop = stops[s];
    words::Sentence sentence;
    if (stop.kind == RowMark::Stop::several) {
      std::vector<std::int64_t> ids;
      for (std::uint32_t p = stop.ref; p != KeyTable::none; p = index_.next_[p])
        ids.push_back(index_.id(p));
      sentence = words::matches_several(stop.number, ids, pairs_of(stop.row));
    } else if (stop.kind == RowMark::Stop::same_record) {
      sentence = words::same_record(numbers_of(stop.kind, stop.ref), index_.id(stop.ref),
                                    pairs_of(stop.row));
    } else {
      sentence = words::same_new(numbers_of(stop.kind, stop.ref), pairs_of(stop.row));
    }
    listed.push_back({stop.number, std::move(sentence)});
  }
  const std::size_t listed_count = listed.size();
  words::Stops capped = words::capped_stops(std::move(general), std::move(listed));
  check.stops = std::move(capped.stops);
  check.stops_more = stops.size() - listed_count;
  return check;
}

}  // namespace orvan::import::update
