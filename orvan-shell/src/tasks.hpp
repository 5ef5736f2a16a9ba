#pragma once

// The task runtime of the asynchronous IPC commands: a fixed set of worker threads taking
// jobs in order. Dialog commands block their worker while the dialog is open, so there are
// enough workers for several at once. Jobs run guarded: a fault is journaled and the job
// ends. Stopping finishes the jobs already queued and joins the workers.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvan::shell {

class Tasks {
 public:
  explicit Tasks(std::size_t workers);
  ~Tasks();
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  void post(std::function<void()> job);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace orvan::shell
