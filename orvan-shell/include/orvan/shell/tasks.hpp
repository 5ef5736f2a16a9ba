#pragma once

// The task runtime of the asynchronous IPC commands: a fixed set of worker threads taking
// jobs in order. Dialog commands block their worker while the dialog is open, so there are
// enough workers for several at once. Jobs run guarded: a fault is journaled and the job
// ends. Stopping finishes the jobs already queued and joins the workers.
//
// A line is a queue of its own inside the runtime: its jobs run one at a time, in the order
// they were posted, on whichever worker is free, so work that must keep its order (a
// window's commands) need not hold a worker while it waits its turn.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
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
  // Runs `job` after the jobs posted before it to `line`, and never beside one of them.
  void post_in_line(const std::string& line, std::function<void()> job);
  // Whether `line` has a job running or waiting.
  bool line_busy(const std::string& line);

 private:
  void work();
  // Runs the front job of `line`, then hands the line on to its next job, if any.
  void run_line(const std::string& line);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  // The lines with work, each job waiting behind the one at its front, which runs.
  std::map<std::string, std::deque<std::function<void()>>, std::less<>> lines_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace orvan::shell
