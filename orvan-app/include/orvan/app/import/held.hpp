#pragma once

// The rows of an import file the service has already read, kept in memory so that a check
// after a change of plan answers at once instead of reading the whole file again. Rows are
// held per file as it is now (its path, size and modification time), the reading options
// and the types they were converted to; a file that changes is read afresh. What is held
// stays within a byte budget: rows that do not fit are read from the file every time, as
// before, so memory stays bounded whatever the file's size.
//
// A file whose whole read does not fit is remembered with the number of rows that read
// counted, so that later checks of it as it is now may look at a sample of its first rows
// (`sample_rows`) instead of every row.
//
// Only checks use it: a run always reads the file itself, and a window's run lets go of
// what its checks held for the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "orvan/app/import/source.hpp"
#include "orvan/import/lib/feed.hpp"
#include "orvan/import/plan.hpp"

namespace orvan::app::import {

class HeldRows {
 public:
  static constexpr std::size_t default_budget = std::size_t{96} << 20;
  static constexpr std::size_t default_entries = 6;
  static constexpr std::size_t default_sample_rows = 50'000;

  explicit HeldRows(std::size_t budget = default_budget, std::size_t entries = default_entries,
                    std::size_t sample_rows = default_sample_rows);

  // The one the window's checks share.
  static HeldRows& shared();

  // A feed of `source`'s rows (read with `options`): replayed from memory when rows of this
  // file as it is now, read the same way and converted to the same types, are held;
  // otherwise read from the file and held when the whole read fits the budget. A read that
  // fails or is stopped holds nothing. Valid while `source` lives.
  lib::RowFeed feed(const Source& source, const ReadOptions& options);

  // The rows of `source`, as it is now and read with `options`, when a whole read of it
  // did not fit the budget; none otherwise.
  std::optional<std::uint64_t> counted(const Source& source, const ReadOptions& options) const;
  // How many first rows a check of such a file looks at.
  std::size_t sample_rows() const { return sample_rows_; }
  // A feed of the first `sample_rows` rows of `source`, read from the file, with the tally
  // of those rows alone; once a read ends, `seen` tells how many it gave of the `of` rows
  // the file holds. Valid while `source` and `seen` live.
  lib::RowFeed first_rows(const Source& source, std::uint64_t of,
                          std::optional<lib::CheckSample>& seen);

  // Lets go of every row held for the file at `path`, however it was read: a run reads the
  // file itself, so what a check held for it would only sit beside the run's own memory.
  void let_go(const std::filesystem::path& path);

  // How many times a feed read the file (not the memory) since this was made.
  std::uint64_t file_reads() const;
  // The bytes held now, as estimated.
  std::size_t held_bytes() const;

  struct Key;    // the file as it is now, how it is read, the types
  struct Entry;  // the rows of one key

 private:
  std::shared_ptr<const Entry> find(const Key& key);
  void keep(std::shared_ptr<const Entry> entry);
  void count(const Key& key, std::uint64_t rows);

  const std::size_t budget_;
  const std::size_t entries_;
  const std::size_t sample_rows_;
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<const Entry>> held_;  // most recently used first
  std::list<std::pair<std::shared_ptr<const Key>, std::uint64_t>> counted_;  // newest first
  std::size_t bytes_ = 0;
  std::uint64_t reads_ = 0;
};

}  // namespace orvan::app::import
