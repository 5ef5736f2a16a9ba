/*
 * Turns a polled number into callbacks on a background thread. The pump's thread waits on its
 * source in a loop and hands on the numbers reported as new, until the source ends or a stop is
 * requested. EngineNews is such a source: it sleeps, reads the number and compares it with its
 * previous reading.
 */
#include "orvan/app/news.hpp"

#include <fmt/core.h>

#include "orvan/app/base/fault.hpp"

namespace orvan::app {

void sleep_unless_stopped(std::chrono::milliseconds limit, std::stop_token stop) {
  // The predicate stays false, so a spurious wake does not end the sleep; the limit or the stop
  // does.
  std::mutex m;
  std::condition_variable_any woken;
  std::unique_lock lock(m);
  woken.wait_for(lock, stop, limit, [] { return false; });
}

EngineNews::EngineNews(Read read, NewsSleep sleep)
    : read_(std::move(read)), sleep_(std::move(sleep)) {}

NewsWait EngineNews::wait(std::chrono::milliseconds limit, std::stop_token stop) {
  sleep_(limit, stop);
  if (stop.stop_requested()) return news::NothingNew{};
  const std::optional<std::uint64_t> now = read_();
  const std::optional<std::uint64_t> before = last_;
  last_ = now;
  // The first reading is only a baseline, and so is the one after a failed read: 5, none, 7
  // reports nothing, while 5, 7 reports 7.
  if (before && now && *before != *now) return news::High{*now};
  return news::NothingNew{};
}

std::unique_ptr<NewsPump> NewsPump::start(std::unique_ptr<NewsSource> source, Changed changed) {
  std::unique_ptr<NewsPump> pump(new NewsPump());
  auto running = pump->running_;
  pump->thread_ = std::jthread([source = std::move(source), changed = std::move(changed),
                                running](std::stop_token stop) mutable {
    run_guarded([&] {
      while (!stop.stop_requested()) {
        const NewsWait got = source->wait(news_period, stop);
        if (std::holds_alternative<news::Ended>(got)) break;
        if (const auto* high = std::get_if<news::High>(&got); high && !stop.stop_requested())
          changed(high->number);
      }
    });
    // The source goes with the thread, closing a connection it holds.
    source.reset();
    running->store(false);
  });
  return pump;
}

// The join lets a running callback finish, so none runs after destruction.
NewsPump::~NewsPump() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void raise_to(std::atomic<std::uint64_t>& counter, std::uint64_t number) {
  std::uint64_t seen = counter.load();
  // A failed exchange reloads seen, so the loop ends once another thread has stored an equal or
  // higher number.
  while (seen < number && !counter.compare_exchange_weak(seen, number)) {
  }
}

std::string news_script(std::uint64_t number) {
  return fmt::format("window.__orvanNews && window.__orvanNews({})", number);
}

}  // namespace orvan::app
