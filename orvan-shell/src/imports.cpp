#include "orvan/shell/imports.hpp"

namespace orvan::shell {

Imports::Held::~Held() {
  std::lock_guard lock(imports_->mutex_);
  imports_->running_.erase(label_);
}

std::unique_ptr<Imports::Held> Imports::begin(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (running_.contains(label)) return nullptr;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  running_.emplace(std::string(label), stop);
  return std::make_unique<Held>(*this, std::string(label), std::move(stop));
}

bool Imports::stop(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto it = running_.find(label);
  if (it == running_.end()) return false;
  it->second->store(true, std::memory_order_relaxed);
  return true;
}

}  // namespace orvan::shell
