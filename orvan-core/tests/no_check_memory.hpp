#pragma once

// While one lives, a password's check or hash finds no working memory, as on a host whose
// memory has run out, without running the machine out of it.

#include <cstddef>

#include "orvan/core/users/secrets.hpp"

namespace orvan::testing {

class NoCheckMemory {
 public:
  NoCheckMemory() : kept_(core::check_memory_calls()) {
    core::check_memory_calls().map = [](std::size_t) -> void* { return nullptr; };
  }
  ~NoCheckMemory() { core::check_memory_calls() = kept_; }
  NoCheckMemory(const NoCheckMemory&) = delete;
  NoCheckMemory& operator=(const NoCheckMemory&) = delete;

 private:
  core::CheckMemoryCalls kept_;
};

}  // namespace orvan::testing
