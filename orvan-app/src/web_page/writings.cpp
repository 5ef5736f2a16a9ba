/*
 * Keeps at most one unfinished writing per owner and lends it out by id, so that the work on it
 * runs without the lock. Taking it leaves its entry in place, and putting it back needs that same
 * entry, still empty.
 */
#include "orvan/app/web_page/writings.hpp"

#include "orvan/app/web_page/save.hpp"

namespace orvan::app::web_page {

Writings::Writings() = default;
Writings::~Writings() = default;

std::uint64_t Writings::start(std::string owner, std::unique_ptr<Writing> writing) {
  std::unique_ptr<Writing> dropped;
  std::uint64_t id = 0;
  {
    const std::lock_guard lock(mutex_);
    id = next_++;
    Held& held = held_[std::move(owner)];
    dropped = std::move(held.writing);
    held = Held{id, std::move(writing)};
  }
  // The side file of the page left unfinished goes outside the lock.
  dropped.reset();
  return id;
}

std::unique_ptr<Writing> Writings::take(std::uint64_t id, std::string_view owner) {
  const std::lock_guard lock(mutex_);
  const auto it = held_.find(owner);
  // A newer start by the same owner makes the older id stale. A second take with the right id also
  // gets null.
  if (it == held_.end() || it->second.id != id) return nullptr;
  return std::move(it->second.writing);
}

void Writings::put_back(std::uint64_t id, std::string_view owner,
                        std::unique_ptr<Writing> writing) {
  {
    const std::lock_guard lock(mutex_);
    const auto it = held_.find(owner);
    if (it != held_.end() && it->second.id == id && !it->second.writing) {
      it->second.writing = std::move(writing);
      return;
    }
  }
  writing.reset();
}

}  // namespace orvan::app::web_page
