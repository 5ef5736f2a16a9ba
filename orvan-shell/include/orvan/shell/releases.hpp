#pragma once

// The threads that let go of closed windows' states. A window goes at once and its
// database is closed on a thread of its own (a checkpoint, stopping backups); the program
// waits for those threads before it ends, since a database still closing while the process
// exits meets the program's statics already destroyed.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace orvan::shell {

class Releases {
 public:
  Releases() = default;
  Releases(const Releases&) = delete;
  Releases& operator=(const Releases&) = delete;
  // Waits for every release started.
  ~Releases();

  // Runs `work` on a thread of its own, guarded as every thread of the program; threads
  // that have finished are joined here.
  void start(std::function<void()> work);
  // Waits until every release started so far has finished.
  void wait();

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Running> running_;
};

}  // namespace orvan::shell
