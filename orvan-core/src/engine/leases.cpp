/*
 * Holds at most one lease per key and lets a lease lapse only when it is swept. Neither `find` nor
 * `take` tests whether a stored lease is still live, so a caller that must not meet an expired one
 * sweeps the key first.
 */
#include "orvan/core/engine/leases.hpp"

#include "orvan/core/engine/caller.hpp"

namespace orvan::core {

bool Lease::held_by(const Caller& caller) const {
  return same_person(at_host, user_id, caller.at_host, caller.user_id);
}

void Leases::sweep(const LeaseKey& key, EngineClock::Instant now) {
  auto it = map_.find(key);
  if (it != map_.end() && !it->second.live_at(now)) map_.erase(it);
}

void Leases::sweep_all(EngineClock::Instant now) {
  std::erase_if(map_, [&](const auto& entry) { return !entry.second.live_at(now); });
}

const Lease* Leases::find(const LeaseKey& key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

// Replaces whatever lease the key had, whoever held it, and counts the term anew from `now`; a
// replaced lease gives false.
bool Leases::take(const LeaseKey& key, const Caller& caller, EngineClock::Instant now) {
  const bool fresh = !map_.contains(key);
  map_.insert_or_assign(key, Lease{caller.name, now + lease_for_, caller.at_host, caller.user_id});
  return fresh;
}

std::vector<LeaseKey> Leases::remove_if(
    const std::function<bool(const LeaseKey&, const Lease&)>& which) {
  // Keys are gathered first because erasing inside the loop would invalidate its iterator.
  std::vector<LeaseKey> gone;
  for (const auto& [key, lease] : map_) {
    if (which(key, lease)) gone.push_back(key);
  }
  for (const LeaseKey& key : gone) map_.erase(key);
  return gone;
}

}  // namespace orvan::core
