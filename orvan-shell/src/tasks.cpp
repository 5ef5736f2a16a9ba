/*
 * Worker threads share one queue of jobs under one mutex. A named line adds order on top: its jobs
 * run one after another, because just one `run_line` per line is queued or running at a time.
 */
#include "orvan/shell/tasks.hpp"

#include "orvan/app/base/fault.hpp"

namespace orvan::shell {

Tasks::Tasks(std::size_t workers) {
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

Tasks::~Tasks() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& w : workers_) w.join();
}

void Tasks::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void Tasks::post_in_line(const std::string& line, std::function<void()> job) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    auto& queue = lines_[line];
    first = queue.empty();
    queue.push_back(std::move(job));
  }
  // A queue that was not empty already has its runner, which will reach this job.
  if (first) post([this, line] { run_line(line); });
}

bool Tasks::line_busy(const std::string& line) {
  std::lock_guard lock(mutex_);
  return lines_.contains(line);
}

void Tasks::run_line(const std::string& line) {
  std::function<void()> job;
  {
    std::lock_guard lock(mutex_);
    // The emptied entry stays at the front while the job runs, so the line still counts as busy
    // and no second runner starts.
    job = std::move(lines_.at(line).front());
  }
  app::run_guarded(job);
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    auto it = lines_.find(line);
    it->second.pop_front();
    more = !it->second.empty();
    if (!more) lines_.erase(it);
  }
  // Queued anew for each job, so a long line lets other work in between.
  if (more) post([this, line] { run_line(line); });
}

void Tasks::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Reached with no jobs only when stopping, so queued jobs are finished first.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    app::run_guarded(job);
  }
}

}  // namespace orvan::shell
