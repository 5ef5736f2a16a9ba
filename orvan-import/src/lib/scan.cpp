/*
 * Runs one whole read of a feed, passing every converted batch to a callback and asking about a
 * stop before each one.
 */
#include "lib/scan.hpp"

#include "orvan/import/words.hpp"

namespace orvan::import {

std::expected<Tally, ImportError> scan(
    const RowFeed& feed, std::span<const core::FieldType> types, const Progress& progress,
    const std::function<void(std::span<const std::vector<core::Value>>)>& look) {
  std::uint64_t done = 0;
  return feed(
      types,
      [&](Batch& batch) -> std::expected<void, ImportError> {
        if (progress.stopped()) return std::unexpected(words::refusal(words::halted()));
        look(batch.rows);
        // Counted after `look` returns, so progress tells rows already looked at.
        done += batch.rows.size();
        progress.tell(done, std::nullopt);
        return {};
      },
      scan_batch_rows);
}

}  // namespace orvan::import
