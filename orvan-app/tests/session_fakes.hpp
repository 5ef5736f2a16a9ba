#pragma once

// Stand-ins for what a window's session reaches: an engine whose answers a test scripts,
// a backup runner with a fixed status, a LAN client, and a news sleep the test steps.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "orvan/app/news.hpp"
#include "orvan/app/session.hpp"

namespace orvan::app::testing_support {

// Answers from `script` when it has an answer for the command, else from the command
// engine over the same database. `seq` is what the news pump reads.
class ScriptedEngine : public SessionEngine {
 public:
  using Script = std::function<std::optional<core::Answer>(const core::Command&)>;
  ScriptedEngine(core::Database db, Script script, std::shared_ptr<std::atomic<std::uint64_t>> seq)
      : inner_(engine_session(std::move(db))), script_(std::move(script)), seq_(std::move(seq)) {}
  core::Database& database() override { return inner_->database(); }
  std::uint64_t latest_notice() const override {
    return seq_ ? seq_->load() : inner_->latest_notice();
  }
  core::Answer execute(const Caller& caller, core::Command command) override {
    last_caller = caller;
    if (script_) {
      if (auto answer = script_(command)) return std::move(*answer);
    }
    return inner_->execute(caller, std::move(command));
  }
  Caller last_caller;

 private:
  std::unique_ptr<SessionEngine> inner_;
  Script script_;
  std::shared_ptr<std::atomic<std::uint64_t>> seq_;
};

// What a window is built with in the tests that do not look at its backups: no snapshot
// thread, which copies and checks the file at every opening (slow under the sanitizers).
inline Services without_snapshots() {
  Services s;
  s.start_backups = nullptr;
  return s;
}

inline Services scripted(ScriptedEngine::Script script,
                         std::shared_ptr<std::atomic<std::uint64_t>> seq = nullptr) {
  Services s = without_snapshots();
  s.make_engine = [script, seq](core::Database db) -> std::unique_ptr<SessionEngine> {
    return std::make_unique<ScriptedEngine>(std::move(db), script, seq);
  };
  return s;
}

class FixedRunner : public BackupRunner {
 public:
  explicit FixedRunner(BackupStatus status,
                       std::shared_ptr<std::vector<std::string>> events = nullptr)
      : status_(std::move(status)), events_(std::move(events)) {}
  ~FixedRunner() override {
    if (events_) events_->push_back("runner stopped");
  }
  BackupStatus status() const override { return status_; }

 private:
  BackupStatus status_;
  std::shared_ptr<std::vector<std::string>> events_;
};

class FakeClient : public RemoteClient {
 public:
  Caller who{"Ann at the host", 7, false, false};
  std::shared_ptr<std::atomic<bool>> broken = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
  Caller actor() const override { return who; }
  bool lost() const override { return *broken; }
  core::Answer execute(const Caller& caller, core::Command command) override {
    seen->push_back(caller.name + " " + std::string(command.word()));
    if (command.is<core::command::Ping>()) return core::Response(core::response::Pong{"from host"});
    if (command.is<core::command::CatchUp>()) {
      return core::Response(core::response::News{core::News{
          2,
          false,
          {core::notice::DatabaseRenamed{"First"}, core::notice::DatabaseRenamed{"Second"}}}});
    }
    if (command.is<core::command::DescribeDatabase>()) {
      return core::Response(
          core::response::Database{core::DatabaseInfo{"From describe", 19, 0, {}, {}}});
    }
    return std::unexpected(core::CommandError::denied("change the tables and fields of this database"));
  }
  std::optional<std::uint64_t> batch_limit() const override { return 62'914'560; }
};

// A source that never has news and never ends until stopped.
class QuietSource : public NewsSource {
 public:
  NewsWait wait(std::chrono::milliseconds limit, std::stop_token stop) override {
    sleep_unless_stopped(limit, stop);
    return news::NothingNew{};
  }
};

// A source that ends at once, as a connection that has failed.
class EndedSource : public NewsSource {
 public:
  NewsWait wait(std::chrono::milliseconds, std::stop_token) override { return news::Ended{}; }
};

// A sleep that returns only when the test lets one period pass (or the pump stops).
class Steps {
 public:
  NewsSleep sleep() {
    return [this](std::chrono::milliseconds, std::stop_token stop) {
      std::unique_lock lock(m_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, stop, [&] { return granted_ > 0; });
      if (granted_ > 0) --granted_;
      --waiting_;
      ++passed_;
      changed_.notify_all();
    };
  }
  // Lets one period pass and waits until the pump has used it and is waiting again.
  void step() {
    std::unique_lock lock(m_);
    changed_.wait(lock, [&] { return waiting_ > 0; });
    const int target = passed_ + 1;
    ++granted_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return passed_ >= target && waiting_ > 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable_any changed_;
  int waiting_ = 0;
  int granted_ = 0;
  int passed_ = 0;
};

}  // namespace orvan::app::testing_support
