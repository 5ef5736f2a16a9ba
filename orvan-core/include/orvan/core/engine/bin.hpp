#pragma once

// The undelete bin: records deleted through the engine, as they were stored, kept in
// memory for less than 900 seconds and at most 500 of them, oldest first. Stale entries
// are dropped only when the bin is looked at.

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "orvan/core/engine/clock.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/records/edits.hpp"

namespace orvan::core {

inline constexpr std::size_t bin_size = 500;
inline constexpr std::chrono::seconds bin_keeps{900};

struct Binned {
  Identifier table;
  Kept kept;
  EngineClock::Instant binned_at;
};

class Bin {
 public:
  // Appends the rows with one time, drops the stale and then the oldest past 500.
  void add(const Identifier& table, std::vector<Kept> rows, EngineClock::Instant now);
  // Drops every entry 900 seconds old or older, wherever it stands.
  void drop_stale(EngineClock::Instant now);
  // The newest entry of the table and record id, if any.
  const Kept* find(const Identifier& table, std::int64_t id) const;
  // Removes every entry of the table whose record id is among `ids`.
  void remove(const Identifier& table, const std::vector<std::int64_t>& ids);

  std::size_t size() const { return entries_.size(); }

 private:
  std::deque<Binned> entries_;
};

}  // namespace orvan::core
