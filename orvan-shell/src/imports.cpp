/*
 * Tracks running work by label under one mutex, with a stop flag shared between the map and the
 * Held given to the worker. begin refuses a label in use, while take_over raises the older flag
 * and puts a new one in its place.
 */
#include "orvan/shell/imports.hpp"

namespace orvan::shell {

Imports::Held::~Held() {
  std::lock_guard lock(imports_->mutex_);
  // Work taken over has left its place to the newer one already.
  if (auto it = imports_->running_.find(label_); it != imports_->running_.end() && it->second == stop_)
    imports_->running_.erase(it);
}

std::unique_ptr<Imports::Held> Imports::begin(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (running_.contains(label)) return nullptr;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  running_.emplace(std::string(label), stop);
  return std::make_unique<Held>(*this, std::string(label), std::move(stop));
}

std::unique_ptr<Imports::Held> Imports::take_over(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  if (auto it = running_.find(label); it != running_.end()) {
    it->second->store(true, std::memory_order_relaxed);
    it->second = stop;
  } else {
    running_.emplace(std::string(label), stop);
  }
  return std::make_unique<Held>(*this, std::string(label), std::move(stop));
}

bool Imports::stop(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto it = running_.find(label);
  if (it == running_.end()) return false;
  // True means the flag was raised, not that the work has ended. The label stays taken until its
  // Held is destroyed, so begin can still return null right after.
  it->second->store(true, std::memory_order_relaxed);
  return true;
}

}  // namespace orvan::shell
