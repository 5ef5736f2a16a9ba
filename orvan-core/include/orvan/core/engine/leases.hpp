#pragma once

// Record leases: who is editing which record, in memory only. A lease lapses
// `lease_for` (60 s) after it was last taken; a lapsed lease stays in the map until a
// sweep removes it, and every test of whether a record is taken treats it as absent.
// The map decides nothing about notices: the engine notes them for what changed here.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvan/core/engine/clock.hpp"
#include "orvan/core/identifier.hpp"

namespace orvan::core {

struct Caller;

struct Lease {
  std::string holder;  // the name of whoever took or last renewed it
  EngineClock::Instant expiry;
  bool at_host = false;
  std::int64_t user_id = 0;

  bool live_at(EngineClock::Instant now) const { return now < expiry; }
  bool held_by(const Caller& caller) const;
};

struct LeaseKey {
  Identifier table;
  std::int64_t id = 0;
  bool operator==(const LeaseKey&) const = default;
};

struct LeaseKeyHash {
  std::size_t operator()(const LeaseKey& k) const {
    return std::hash<std::string>()(k.table.text()) * 31 + std::hash<std::int64_t>()(k.id);
  }
};

class Leases {
 public:
  using Map = std::unordered_map<LeaseKey, Lease, LeaseKeyHash>;

  explicit Leases(std::chrono::steady_clock::duration lease_for = std::chrono::seconds(60))
      : lease_for_(lease_for) {}

  // Removes the key's lease when it has expired at `now`.
  void sweep(const LeaseKey& key, EngineClock::Instant now);
  // Removes every expired lease.
  void sweep_all(EngineClock::Instant now);
  const Lease* find(const LeaseKey& key) const;

  // The caller's lease on the key, new or renewed; true when the key had none before.
  // The caller must have checked that no other person's lease stands there.
  bool take(const LeaseKey& key, const Caller& caller, EngineClock::Instant now);
  // Removes the lease of `key`.
  void remove(const LeaseKey& key) { map_.erase(key); }
  // Removes every lease `which` picks (live or lapsed) and gives their keys, in the
  // map's order.
  std::vector<LeaseKey> remove_if(const std::function<bool(const LeaseKey&, const Lease&)>& which);

  const Map& all() const { return map_; }

 private:
  std::chrono::steady_clock::duration lease_for_;
  Map map_;
};

}  // namespace orvan::core
