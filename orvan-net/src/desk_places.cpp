/*
 * Keeps, for each person and each device, a short list of the latest addresses given for it,
 * oldest first. Both kinds of list share held_, which counts how many lists hold an address, so
 * every change to a list must change the counts too.
 */
#include "orvan/net/desk_places.hpp"

#include <algorithm>

namespace orvan::net {

void DeskPlaces::signed_in(std::int64_t user, std::int64_t device, const std::string& address) {
  of_person(user, address);
  of_device(device, address);
}

void DeskPlaces::of_person(std::int64_t user, const std::string& address) {
  remember(people_, per_person_, user, address);
}

void DeskPlaces::of_device(std::int64_t device, const std::string& address) {
  remember(devices_, per_device_, device, address);
}

void DeskPlaces::remember(std::map<std::int64_t, List>& lists, std::size_t most, std::int64_t id,
                          const std::string& address) {
  if (address.empty() || most == 0) return;
  auto it = lists.find(id);
  if (it == lists.end()) {
    if (lists.size() >= MOST_LISTS) {
      auto oldest = std::ranges::min_element(
          lists, [](const auto& a, const auto& b) { return a.second.touched < b.second.touched; });
      // Erasing the list alone would leave its addresses counted for good.
      for (const auto& gone : oldest->second.latest) drop(gone);
      lists.erase(oldest);
    }
    it = lists.emplace(id, List{}).first;
  }
  List& list = it->second;
  // The counter only rises, so the smallest `touched` marks the list longest unused.
  list.touched = ++touches_;
  if (auto was = std::ranges::find(list.latest, address); was != list.latest.end()) {
    // Already held by this list: it only becomes the latest.
    std::rotate(was, was + 1, list.latest.end());
    return;
  }
  list.latest.push_back(address);
  ++held_[address];
  if (list.latest.size() <= most) return;
  // With `most` 2, a third address pushes out the first. It is dropped before the erase because
  // `drop` reads it by reference.
  drop(list.latest.front());
  list.latest.erase(list.latest.begin());
}

void DeskPlaces::drop(const std::string& address) {
  auto it = held_.find(address);
  if (it != held_.end() && --it->second == 0) held_.erase(it);
}

}  // namespace orvan::net
