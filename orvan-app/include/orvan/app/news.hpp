#pragma once

// A page learns of changes by being nudged: each window's news pump, a plain thread, reads
// the latest notice number of what the window works in every 250 ms and calls back with
// the new number when it differs from the reading before. The first reading (also the
// first after a spell without a database) only sets the mark. A connected window has a
// second pump over its own connection that raises the window's counter to what the host
// pushes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

namespace orvan::app {

inline constexpr std::chrono::milliseconds news_period{250};

namespace news {
struct NothingNew {
  bool operator==(const NothingNew&) const = default;
};
struct High {
  std::uint64_t number = 0;
  bool operator==(const High&) const = default;
};
struct Ended {
  bool operator==(const Ended&) const = default;
};
}  // namespace news
using NewsWait = std::variant<news::NothingNew, news::High, news::Ended>;

// Anything a pump can wait on. `wait` returns early once `stop` is requested.
class NewsSource {
 public:
  virtual ~NewsSource() = default;
  virtual NewsWait wait(std::chrono::milliseconds limit, std::stop_token stop) = 0;
};

// Waits `limit`, or less when stopped. The real one sleeps; tests step it.
using NewsSleep = std::function<void(std::chrono::milliseconds, std::stop_token)>;
void sleep_unless_stopped(std::chrono::milliseconds limit, std::stop_token stop);

// The source of a window's own pump: after each sleep it reads the window's number (none
// while no database is open) and reports a change from the previous reading.
class EngineNews : public NewsSource {
 public:
  using Read = std::function<std::optional<std::uint64_t>()>;
  explicit EngineNews(Read read, NewsSleep sleep = sleep_unless_stopped);
  NewsWait wait(std::chrono::milliseconds limit, std::stop_token stop) override;

 private:
  Read read_;
  NewsSleep sleep_;
  std::optional<std::uint64_t> last_;
};

class NewsPump {
 public:
  using Changed = std::function<void(std::uint64_t)>;

  // Starts the thread; the source and the callback are used from it alone.
  static std::unique_ptr<NewsPump> start(std::unique_ptr<NewsSource> source, Changed changed);

  // Stops the thread and waits for it: a wait in progress ends at once, a callback in
  // progress is finished.
  ~NewsPump();
  NewsPump(const NewsPump&) = delete;
  NewsPump& operator=(const NewsPump&) = delete;

  // False once the thread has ended (its source ended, or it was stopped).
  bool running() const { return running_->load(); }

 private:
  NewsPump() = default;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  std::jthread thread_;
};

// Raises `counter` to `number` unless it already holds more.
void raise_to(std::atomic<std::uint64_t>& counter, std::uint64_t number);

// "window.__orvanNews && window.__orvanNews(N)".
std::string news_script(std::uint64_t number);

}  // namespace orvan::app
