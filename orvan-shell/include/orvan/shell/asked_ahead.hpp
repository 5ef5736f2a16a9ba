#pragma once

// A question asked once, ahead of time, on a worker: the first caller takes its answer
// (waiting for it if it is still being asked), and every later caller asks afresh. The
// desktop's text scale is asked so as the program starts, so the first window's page has
// it at once instead of waiting for a child process.

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "orvan/shell/tasks.hpp"

namespace orvan::shell {

template <class T>
class AskedAhead {
 public:
  // Asks `ask` on `pool` now; a question already asked ahead and not taken is replaced.
  void start(Tasks& pool, std::function<T()> ask) {
    auto promise = std::make_shared<std::promise<T>>();
    {
      std::lock_guard lock(mutex_);
      future_ = promise->get_future();
    }
    pool.post([promise, ask = std::move(ask)] { promise->set_value(ask()); });
  }

  // The answer asked ahead, once; none when nothing was asked ahead or it was taken.
  std::optional<T> take() {
    std::future<T> future;
    {
      std::lock_guard lock(mutex_);
      if (!future_.valid()) return std::nullopt;
      future = std::move(future_);
    }
    return future.get();
  }

 private:
  std::mutex mutex_;
  std::future<T> future_;
};

}  // namespace orvan::shell
