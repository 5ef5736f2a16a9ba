#pragma once

// One read of a whole file through a feed for a check that only looks at the rows: a
// batch at a time, with progress, stopping between batches when asked.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "orvan/import/lib/feed.hpp"

namespace orvan::import {

inline constexpr std::size_t scan_batch_rows = 5000;

// Hands every batch of rows converted to `types` to `look`, tells the rows read so far,
// and stops with the `halted` refusal when asked; gives the tally of the read.
std::expected<Tally, ImportError> scan(
    const RowFeed& feed, std::span<const core::FieldType> types, const Progress& progress,
    const std::function<void(std::span<const std::vector<core::Value>>)>& look);

}  // namespace orvan::import
