#pragma once

// How a check or a run reaches a file's rows without holding them all: a feed reads the
// file again from the start, converted to the planned types, and hands the rows to a sink
// a batch at a time. Memory stays bounded by one batch on every road.
//
// A long check or run reports rows done through `Progress` and stops between batches when
// asked; what it had sent is then undone by the caller of the feed.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>

#include "orvan/core/field_type.hpp"
#include "orvan/import/typed.hpp"

namespace orvan::import {

// Reads every row of the file converted to `types` (one per column, in file order) into
// `sink`, in batches of at most `batch_rows` rows; gives the tally of the whole read.
using RowFeed = std::function<std::expected<Tally, ImportError>(
    std::span<const core::FieldType> types, const BatchSink& sink, std::size_t batch_rows)>;

struct Progress {
  // Rows done so far, and the rows in all when known. Called on the working thread.
  std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)> report;
  // Set by another thread to stop the work at the next batch; may be null.
  const std::atomic<bool>* stop = nullptr;

  bool stopped() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
  void tell(std::uint64_t done, std::optional<std::uint64_t> total) const {
    if (report) report(done, total);
  }
};

}  // namespace orvan::import
