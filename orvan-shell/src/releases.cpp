/*
 * Runs each piece of work on its own thread and keeps the thread until it is joined. `start` joins
 * those already finished, `wait` and the destructor all the rest.
 */
#include "orvan/shell/releases.hpp"

#include <atomic>

#include "orvan/app/base/fault.hpp"

namespace orvan::shell {

Releases::~Releases() { wait(); }

void Releases::start(std::function<void()> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread = app::spawn([work = std::move(work), done] {
    work();
    done->store(true);
  });
  std::list<Running> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = running_.begin(); it != running_.end();) {
      // Taken before the splice, which carries `it` over into `finished`.
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), running_, it);
      it = next;
    }
    running_.push_back(Running{std::move(thread), std::move(done)});
  }
  // Joined outside the lock, so other callers are not held up.
  for (auto& r : finished) r.thread.join();
}

void Releases::wait() {
  std::list<Running> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(running_);
  }
  for (auto& r : all) r.thread.join();
}

}  // namespace orvan::shell
