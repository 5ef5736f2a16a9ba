/*
 * Shares out a limited number of bytes among people, with one bound for the whole and one for each
 * person. Room keeps the totals under one mutex and lets take() wait until others give back; Share
 * remembers what one holder has taken, so that it never returns more than that.
 */
#include "orvan/net/room.hpp"

#include <algorithm>
#include <utility>

namespace orvan::net {

bool Room::fits(std::int64_t person, std::size_t bytes) const {
  // Compares by subtraction, since a sum could overflow. count() can push the totals past their
  // limits, so that is tested first. With 100 bytes and 70 held, 30 fit and 31 do not.
  auto it = by_person_.find(person);
  const std::size_t of_person = it == by_person_.end() ? 0 : it->second;
  return held_ <= capacity_ && capacity_ - held_ >= bytes && of_person <= per_person_ &&
         per_person_ - of_person >= bytes;
}

bool Room::take(std::int64_t person, std::size_t bytes, std::chrono::milliseconds within) {
  std::unique_lock lock(mutex_);
  // No waiting could make such a request fit.
  if (bytes > capacity_ || bytes > per_person_) return false;
  ++waiting_;
  bool got = freed_.wait_for(lock, within, [&] { return fits(person, bytes); });
  --waiting_;
  if (got) {
    held_ += bytes;
    by_person_[person] += bytes;
  }
  return got;
}

// Takes the bytes without asking or waiting, even beyond the limits; later take() calls then wait
// until enough has come back.
void Room::count(std::int64_t person, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  held_ += bytes;
  by_person_[person] += bytes;
}

void Room::give_back(std::int64_t person, std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    auto it = by_person_.find(person);
    if (it == by_person_.end()) return;
    bytes = std::min(bytes, it->second);
    held_ -= std::min(bytes, held_);
    if ((it->second -= bytes) == 0) by_person_.erase(it);
  }
  // Wakes everyone, because the waiters differ in person and size and the first one might still
  // not fit.
  freed_.notify_all();
}

void Room::resize(std::size_t bytes, std::size_t per_person) {
  std::lock_guard lock(mutex_);
  capacity_ = bytes;
  per_person_ = per_person;
}

std::size_t Room::capacity() const {
  std::lock_guard lock(mutex_);
  return capacity_;
}

std::size_t Room::per_person() const {
  std::lock_guard lock(mutex_);
  return per_person_;
}

std::size_t Room::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t Room::held_by(std::int64_t person) const {
  std::lock_guard lock(mutex_);
  auto it = by_person_.find(person);
  return it == by_person_.end() ? 0 : it->second;
}

std::size_t Room::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool Share::take(std::size_t bytes, std::chrono::milliseconds within) {
  if (!room_.take(person_, bytes, within)) return false;
  bytes_ += bytes;
  return true;
}

void Share::count(std::size_t bytes) {
  room_.count(person_, bytes);
  bytes_ += bytes;
}

void Share::give_back(std::size_t bytes) {
  bytes = std::min(bytes, bytes_);
  if (bytes == 0) return;
  room_.give_back(person_, bytes);
  bytes_ -= bytes;
}

void Share::keep(std::size_t bytes) {
  if (bytes_ > bytes) give_back(bytes_ - bytes);
}

// The room's totals stay as they are, so both shares must belong to the same room and person.
void Share::pass_to(Share& other) { other.bytes_ += std::exchange(bytes_, 0); }

}  // namespace orvan::net
