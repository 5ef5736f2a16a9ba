/*
 * Holds rows read from import files in memory, so that the same file with the same options and
 * types need not be read again. feed() makes a key of the file's present state, looks for it with
 * find(), and either replays the held rows or reads the file and hands them to keep(). Rows over
 * the budget are not held; only their number is noted, for counted(). first_rows() is a path of
 * its own: it stops after a sample and holds nothing. mutex_ guards the lists and counters, and is
 * not held while a file is read or rows are replayed.
 */
#include "orvan/app/import/held.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "orvan/core/storage/paths.hpp"

namespace orvan::app::import {

namespace fs = std::filesystem;

struct HeldRows::Key {
  std::string path;
  std::uintmax_t size = 0;
  fs::file_time_type time;
  ReadOptions options;
  std::vector<core::FieldType> types;
  bool operator==(const Key&) const = default;
};

// Shared as const once kept, so a replay can go on with an entry that has meanwhile been dropped
// from the list. `lines` must have an element for each row, since replay_held cuts both at the
// same positions.
struct HeldRows::Entry {
  Key key;
  std::vector<std::vector<core::Value>> rows;
  std::vector<std::uint64_t> lines;
  std::vector<lib::Spot> spots;  // in row order, as the batches gave them
  lib::Tally tally;
  std::size_t bytes = 0;
};

namespace {

// The file as it is now; none when it cannot be asked, and then nothing is held for it.
std::optional<HeldRows::Key> held_key_now(const fs::path& path, const ReadOptions& options,
                                     std::span<const core::FieldType> types) {
  std::error_code failed;
  const auto size = fs::file_size(path, failed);
  if (failed) return std::nullopt;
  const auto time = fs::last_write_time(path, failed);
  if (failed) return std::nullopt;
  return HeldRows::Key{core::path_text(path), size, time, options, {types.begin(), types.end()}};
}

std::size_t held_row_bytes(const std::vector<core::Value>& row) {
  std::size_t bytes = sizeof(row) + row.capacity() * sizeof(core::Value);
  for (const core::Value& v : row)
    std::visit(
        [&bytes](const auto& payload) {
          if constexpr (requires { payload.text; }) bytes += payload.text.capacity();
        },
        v.variant());
  return bytes;
}

// Hands the held rows to `sink` in batches of `batch_rows`, as a read of the file would.
std::expected<lib::Tally, lib::ImportError> replay_held(const HeldRows::Entry& entry,
                                                   const lib::BatchSink& sink,
                                                   std::size_t batch_rows) {
  // A step of 0 would never get past the first row. With 5 rows and a step of 2 the batches are
  // rows 0-1, 2-3 and 4, and a spot in row 3 goes with the second; `spot` only moves forward, so
  // spots must be in row order.
  const std::size_t step = std::max<std::size_t>(batch_rows, 1);
  auto spot = entry.spots.begin();
  for (std::size_t first = 0; first < entry.rows.size(); first += step) {
    const std::size_t end = std::min(entry.rows.size(), first + step);
    lib::Batch batch;
    batch.first = first;
    batch.rows.assign(entry.rows.begin() + static_cast<std::ptrdiff_t>(first),
                      entry.rows.begin() + static_cast<std::ptrdiff_t>(end));
    batch.lines.assign(entry.lines.begin() + static_cast<std::ptrdiff_t>(first),
                       entry.lines.begin() + static_cast<std::ptrdiff_t>(end));
    while (spot != entry.spots.end() && spot->row < end) batch.spots.push_back(*spot++);
    if (auto taken = sink(batch); !taken) return std::unexpected(std::move(taken.error()));
  }
  return entry.tally;
}

}  // namespace


HeldRows::HeldRows(std::size_t budget, std::size_t entries, std::size_t sample_rows)
    : budget_(budget), entries_(entries), sample_rows_(std::max<std::size_t>(sample_rows, 1)) {}

HeldRows& HeldRows::shared() {
  static HeldRows held;
  return held;
}

// Counts misses in find() and runs of first_rows(). A read in feed() for which no key could be
// made is not counted.
std::uint64_t HeldRows::file_reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::size_t HeldRows::held_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::optional<std::uint64_t> HeldRows::counted(const Source& source,
                                               const ReadOptions& options) const {
  // No types, to match count(), which clears them: the number of rows is looked up whatever types
  // they were read as.
  auto key = held_key_now(source.path(), options, {});
  if (!key) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const auto& [k, rows] : counted_)
    if (*k == *key) return rows;
  return std::nullopt;
}

void HeldRows::count(const Key& key, std::uint64_t rows) {
  Key file = key;
  file.types.clear();
  std::lock_guard lock(mutex_);
  std::erase_if(counted_, [&](const auto& c) { return c.first->path == file.path; });
  counted_.emplace_front(std::make_shared<const Key>(std::move(file)), rows);
  if (counted_.size() > entries_) counted_.pop_back();
}

std::shared_ptr<const HeldRows::Entry> HeldRows::find(const Key& key) {
  std::lock_guard lock(mutex_);
  for (auto at = held_.begin(); at != held_.end(); ++at) {
    if ((*at)->key == key) {
      // A hit moves to the front, so the back is the entry longest unused, the one keep() drops
      // first.
      held_.splice(held_.begin(), held_, at);
      return held_.front();
    }
  }
  ++reads_;
  return nullptr;
}

void HeldRows::keep(std::shared_ptr<const Entry> entry) {
  std::lock_guard lock(mutex_);
  // Rows of the same path read from an older state of the file are of no more use.
  std::erase_if(held_, [&](const std::shared_ptr<const Entry>& e) {
    const bool stale = e->key.path == entry->key.path &&
                       (e->key.size != entry->key.size || e->key.time != entry->key.time);
    // Two threads can both miss and read the same file; the later entry replaces the earlier, so
    // the same rows are not held twice.
    const bool same = e->key == entry->key;
    if (stale || same) bytes_ -= e->bytes;
    return stale || same;
  });
  bytes_ += entry->bytes;
  held_.push_front(std::move(entry));
  // With a budget of 100 and entries of 60 and 30, a new one of 50 makes 140: the 30 at the back
  // goes, then the 60, and 50 stay.
  while (held_.size() > entries_ || bytes_ > budget_) {
    bytes_ -= held_.back()->bytes;
    held_.pop_back();
  }
}

// Drops the rows held for the path under all options and types. Counts in counted_ stay, and a
// replay under way keeps its own hold on the entry.
void HeldRows::let_go(const fs::path& path) {
  const std::string text = core::path_text(path);
  std::lock_guard lock(mutex_);
  std::erase_if(held_, [&](const std::shared_ptr<const Entry>& e) {
    if (e->key.path != text) return false;
    bytes_ -= e->bytes;
    return true;
  });
}

// The feed keeps references to `seen` and to this object, so both must outlive it. `seen` is set
// when the sample is full or the file ends, and left alone on any other failure.
lib::RowFeed HeldRows::first_rows(const Source& source, std::uint64_t of,
                                  std::optional<lib::CheckSample>& seen) {
  return [this, feed = source.feed(), rows = std::uint64_t{sample_rows_}, of, &seen](
             std::span<const core::FieldType> types, const lib::BatchSink& sink,
             std::size_t batch_rows) -> std::expected<lib::Tally, lib::ImportError> {
    {
      std::lock_guard lock(mutex_);
      ++reads_;
    }
    lib::Tally tally(types.size());
    std::uint64_t taken = 0;
    bool enough = false;
    auto read = feed(
        types,
        [&](lib::Batch& batch) -> std::expected<void, lib::ImportError> {
          // With a sample of 100 and batches of 64, the first batch gives 64 rows and the second
          // 36; spots from row 100 on are then dropped.
          const std::uint64_t keep = std::min<std::uint64_t>(batch.rows.size(), rows - taken);
          batch.rows.resize(keep);
          if (batch.lines.size() > keep) batch.lines.resize(keep);
          const auto past = [&](const lib::Spot& s) { return s.row >= batch.first + keep; };
          std::erase_if(batch.spots, past);
          for (const lib::Spot& s : batch.spots) {
            if (s.column < tally.emptied.size()) ++tally.emptied[s.column];
            tally.spots.push_back(s);
          }
          for (auto [spots, counts] : {std::pair{&batch.misread, &tally.misread},
                                       std::pair{&batch.reshaped, &tally.reshaped}}) {
            std::erase_if(*spots, past);
            for (const lib::Spot& s : *spots)
              if (s.column < counts->size()) ++(*counts)[s.column];
          }
          taken += keep;
          if (keep > 0)
            if (auto taken_in = sink(batch); !taken_in) return taken_in;
          if (taken < rows) return {};
          // The read is ended early by returning an error. This flag tells that stop from a real
          // failure, and the error is then swapped for the tally gathered here.
          enough = true;
          return std::unexpected(lib::import_error::Message{"enough rows"});
        },
        batch_rows);
    if (!read && !enough) return read;
    seen = lib::CheckSample{taken, std::max(of, taken)};
    // A read that came to the end of the file gives the tally of every row.
    return read ? read : std::expected<lib::Tally, lib::ImportError>(std::move(tally));
  };
}

// The feed keeps a reference to `source`, which must outlive it, and a copy of the options.
lib::RowFeed HeldRows::feed(const Source& source, const ReadOptions& options) {
  return [this, &source, options](std::span<const core::FieldType> types,
                                  const lib::BatchSink& sink,
                                  std::size_t batch_rows) -> std::expected<lib::Tally, lib::ImportError> {
    const lib::RowFeed from_file = source.feed();
    auto key = held_key_now(source.path(), options, types);
    if (!key) return from_file(types, sink, batch_rows);
    if (auto held = find(*key)) return replay_held(*held, sink, batch_rows);

    auto entry = std::make_shared<Entry>();
    entry->key = *key;
    bool fits = true;
    std::uint64_t rows = 0;
    auto tally = from_file(
        types,
        [&](lib::Batch& batch) -> std::expected<void, lib::ImportError> {
          // Counted even after the rows stop fitting, as count() needs the total.
          rows += batch.rows.size();
          if (fits) {
            for (const auto& row : batch.rows) entry->bytes += held_row_bytes(row);
            entry->bytes += batch.lines.size() * sizeof(std::uint64_t) +
                            batch.spots.size() * sizeof(lib::Spot);
            fits = entry->bytes <= budget_;
            if (fits) {
              entry->rows.insert(entry->rows.end(), batch.rows.begin(), batch.rows.end());
              entry->lines.insert(entry->lines.end(), batch.lines.begin(), batch.lines.end());
              entry->spots.insert(entry->spots.end(), batch.spots.begin(), batch.spots.end());
            } else {
              // Part of a file cannot be replayed as the whole, so what was gathered is dropped;
              // the sink still gets every batch.
              entry->rows = {};
              entry->lines = {};
              entry->spots = {};
            }
          }
          // Comes after the copying, as the sink may change the batch it is given.
          return sink(batch);
        },
        batch_rows);
    if (!tally) return tally;
    // A file written to while it was read is not held as it was.
    if (held_key_now(source.path(), options, types) != key) return tally;
    if (fits) {
      entry->tally = *tally;
      keep(std::move(entry));
    } else {
      count(*key, rows);
    }
    return tally;
  };
}

}  // namespace orvan::app::import
