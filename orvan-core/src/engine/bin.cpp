/*
 * Holds deleted rows for a while, newest at the back, so that the size limit in add drops the
 * oldest first.
 */
#include "orvan/core/engine/bin.hpp"

#include <algorithm>

namespace orvan::core {

void Bin::add(const Identifier& table, std::vector<Kept> rows, EngineClock::Instant now) {
  for (Kept& row : rows) entries_.push_back(Binned{table, std::move(row), now});
  drop_stale(now);
  while (entries_.size() > bin_size) entries_.pop_front();
}

void Bin::drop_stale(EngineClock::Instant now) {
  std::erase_if(entries_, [&](const Binned& b) { return now - b.binned_at >= bin_keeps; });
}

// Searches from the back, so a record binned twice is found as it last was. The pointer is into
// entries_ and dies when its entry goes.
const Kept* Bin::find(const Identifier& table, std::int64_t id) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->table == table && it->kept.id == id) return &it->kept;
  }
  return nullptr;
}

void Bin::remove(const Identifier& table, const std::vector<std::int64_t>& ids) {
  std::erase_if(entries_, [&](const Binned& b) {
    return b.table == table && std::ranges::find(ids, b.kept.id) != ids.end();
  });
}

}  // namespace orvan::core
