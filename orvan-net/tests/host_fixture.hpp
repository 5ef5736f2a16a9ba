#pragma once

// A sharing host over a real database file: a real engine behind one mutex, a real server
// on 127.0.0.1 with the host's own connection handler, and a desk side that dials it over
// real TLS, pinned to the host's certificate, and speaks frames.

#include <arpa/inet.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvan/net/connection.hpp"
#include "orvan/core/engine/engine.hpp"
#include "loopback.hpp"
#include "orvan/net/messages.hpp"
#include "orvan/net/pairing.hpp"
#include "orvan/net/server.hpp"
#include "orvan/core/storage/statement.hpp"
#include "test_clock.hpp"
#include "test_files.hpp"
#include "orvan/net/tls.hpp"
#include "orvan/core/users/accounts.hpp"
#include "orvan/core/users/devices.hpp"

namespace orvan::net::testing {

using namespace std::chrono_literals;

// The open database of a host: one engine over one file, behind one mutex.
class DatabaseHost final : public HostEngine {
 public:
  explicit DatabaseHost(const std::filesystem::path& file, std::string_view name = "Club") {
    auto db = core::Database::create(file, name);
    if (!db) {
      ADD_FAILURE() << db.error().text();
      db = core::Database::create(file.string() + "-again", name);
    }
    engine_ = std::make_unique<core::Engine>(std::move(*db));
  }

  std::optional<std::string> display_name() override {
    std::lock_guard lock(mutex_);
    auto name = engine_->database().meta("display_name");
    return name ? *name : std::nullopt;
  }
  void release_leases_of(std::int64_t user_id) override {
    std::lock_guard lock(mutex_);
    engine_->release_leases_of(user_id);
  }
  void with_engine(const std::function<void(core::Engine&)>& work) override {
    std::lock_guard lock(mutex_);
    if (auto pause = std::exchange(pause_, nullptr)) pause(*engine_);
    if (pause_each_) pause_each_(*engine_);
    work(*engine_);
  }

  // The next holding of the engine first runs `pause` on it, as a slow command would, or
  // the host's window between two requests.
  void pause_next(std::function<void(core::Engine&)> pause) {
    std::lock_guard lock(mutex_);
    pause_ = std::move(pause);
  }
  // Every holding of the engine first runs `pause`, until it is set again.
  void pause_each(std::function<void(core::Engine&)> pause) {
    std::lock_guard lock(mutex_);
    pause_each_ = std::move(pause);
  }

  // ---- the host's own work, as its window would do it ----
  std::int64_t account(const std::string& login, const std::string& password, const std::string& person,
                       const std::string& role = "User") {
    std::lock_guard lock(mutex_);
    auto id = core::create_user(engine_->database(), login, person, password, role);
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or(0);
  }
  // A paired device's token.
  std::string pair(const std::string& device) {
    std::lock_guard lock(mutex_);
    auto token = core::enrol_device(engine_->database(), device);
    EXPECT_TRUE(token) << token.error().text();
    return token.value_or("");
  }
  void sql(const std::string& text) {
    std::lock_guard lock(mutex_);
    auto r = engine_->database().execute(text);
    EXPECT_TRUE(r) << text << ": " << r.error().text();
  }
  // The first column of the rows of `query`, as text.
  std::vector<std::string> texts(const std::string& query) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    auto st = engine_->database().statement(query);
    EXPECT_TRUE(st) << query;
    if (!st) return out;
    while (true) {
      auto more = st->step();
      if (!more || !*more) break;
      auto t = st->optional_text(0);
      out.push_back(t && *t ? **t : "NULL");
    }
    return out;
  }
  // The integer in the first column of the first row of `query`; -1 when none.
  std::int64_t count(const std::string& query) {
    std::lock_guard lock(mutex_);
    auto st = engine_->database().statement(query);
    EXPECT_TRUE(st) << query;
    if (!st) return -1;
    auto more = st->step();
    if (!more || !*more) return -1;
    return st->integer(0).value_or(-1);
  }
  core::Answer run(const core::Caller& caller, std::string_view command) {
    auto c = json::from_text<core::Command>(command);
    EXPECT_TRUE(c) << command;
    if (!c) return std::unexpected(core::CommandError::internal("unreadable"));
    std::lock_guard lock(mutex_);
    return engine_->execute(caller, std::move(*c));
  }
  std::shared_ptr<std::atomic<std::uint64_t>> news() { return engine_->shared_seq(); }

 private:
  std::mutex mutex_;
  std::unique_ptr<core::Engine> engine_;
  std::function<void(core::Engine&)> pause_;
  std::function<void(core::Engine&)> pause_each_;
};

inline core::Caller at_host() { return core::Caller{"Host", 0, true, true}; }

// A desk's connection: the Hello it was greeted with and the frames after it.
struct Desk {
  std::unique_ptr<TlsStream> stream;
  Hello hello;

  NetResult<void> send(const Greeting& g) { return write_frame(*stream, g); }
  NetResult<Welcome> welcome() { return read_frame<Welcome>(*stream); }
  // Sends the command's JSON text with `id`.
  NetResult<void> ask(std::uint64_t id, std::string_view command) {
    return write_body(*stream, fmt::format(R"({{"id":{},"command":{}}})", id, command));
  }
  NetResult<Reply> reply() { return read_frame<Reply>(*stream); }
  // Whether the host ended the connection: the next read finds the end, not a byte, and
  // not its own deadline passing.
  bool ended() {
    char c;
    auto got = stream->read({&c, 1});
    if (!got) return !got.error().timed_out();
    return *got == 0;
  }
};

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    auto id = HostIdentity::load_or_create(tmp.path() / "Club.crv");
    ASSERT_TRUE(id.has_value()) << id.error().text();
    identity = *id;
    auto tls = server_config(identity);
    ASSERT_TRUE(tls.has_value());
    tls_config = *tls;
    database = std::make_shared<DatabaseHost>(tmp.path() / "Club.crv");
    shared = fresh_shared();
  }

  std::shared_ptr<Shared> fresh_shared() {
    return std::make_shared<Shared>(identity.fingerprint, "Front desk", (tmp.path() / "Club.crv").string(), database,
                                    tls_config, database->news(), clock);
  }

  void TearDown() override { handle.reset(); }

  // Starts the server with the host's own handler; its error lines go to `reported`.
  // A server that has stopped cannot start again: a stopped one is followed by a new one.
  void start(HostSettings settings = {}) {
    if (shared->stopping.load()) shared = fresh_shared();
    settings.report = [this](const std::string& line) {
      std::lock_guard lock(reported_mutex);
      reported.push_back(line);
    };
    auto bound = TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(bound.has_value()) << bound.error().text();
    port = *(*bound)->port();
    handle = net::Server::spawn(std::make_unique<net::Server>(shared, std::move(*bound),
                                                    std::make_shared<HostHandler>(std::move(settings)), nullptr,
                                                    std::make_shared<SleepingWaiter>(), server_limits));
  }

  // A TCP connection from `from` that never says a word; -1 when it cannot be made.
  int silent_from(const std::string& from) { return connect_from(from, port); }

  // A desk dialled in from `from` (any of 127.0.0.0/8; the system's choice when empty),
  // to the host or to the port `to` when it is set, its ClientHello carrying the place
  // ticket `place` (its text) when given, its Hello read; a failed test when it cannot be.
  Desk dial(const std::string& from = "", std::uint16_t to = 0,
            const std::optional<std::string>& place = {}) {
    Desk d;
    int s = connect_from(from, to != 0 ? to : port, desk_receive_buffer);
    if (s < 0) {
      ADD_FAILURE() << "cannot connect";
      return d;
    }
    auto client =
        client_config(identity.fingerprint, place ? place_ticket_bytes(*place) : std::nullopt);
    auto stream = TlsStream::connect(client->first, core::UniqueFd(s));
    if (!stream) {
      ADD_FAILURE() << stream.error().text();
      return d;
    }
    d.stream = std::move(*stream);
    (void)d.stream->set_read_deadline(10s);
    auto hello = read_frame<Hello>(*d.stream);
    if (!hello) ADD_FAILURE() << "no Hello: " << hello.error().text();
    else d.hello = *hello;
    return d;
  }

  // Pairs a desk by `code` with a fresh nonce: the Welcome it got.
  NetResult<Welcome> pair(std::string_view code, std::string device = "Laptop",
                          std::optional<std::string> replaces = std::nullopt, const std::string& from = "") {
    Desk d = dial(from);
    greeting::Pair p;
    p.device_name = std::move(device);
    p.nonce = nonce();
    p.proof = client_proof(code, identity.fingerprint, p.nonce);
    if (replaces) p.replaces = core::Secret(*replaces);
    if (auto s = d.send(p); !s) return std::unexpected(s.error());
    return d.welcome();
  }

  // A desk that sent an authenticate greeting: its connection and the Welcome.
  std::pair<Desk, NetResult<Welcome>> sign_in(const std::string& token, const std::string& login,
                                              const std::string& password,
                                              const std::string& from = "", std::uint16_t to = 0,
                                              const std::optional<std::string>& place = {}) {
    Desk d = dial(from, to, place);
    greeting::Authenticate a{core::Secret(token), login, core::Secret(password)};
    if (auto s = d.send(a); !s) return {std::move(d), std::unexpected(s.error())};
    auto w = d.welcome();
    return {std::move(d), std::move(w)};
  }

  // A signed-in desk, or a failed test.
  Desk signed_in(const std::string& token, const std::string& login, const std::string& password) {
    auto [d, w] = sign_in(token, login, password);
    EXPECT_TRUE(w && std::holds_alternative<welcome::Authenticated>(*w))
        << (w ? json::to_text(*w) : w.error().text());
    return std::move(d);
  }

  std::vector<std::string> reports() {
    std::lock_guard lock(reported_mutex);
    return reported;
  }

  TempDir tmp;
  TestClock clock;
  HostIdentity identity;
  std::shared_ptr<TlsConfig> tls_config;
  std::shared_ptr<DatabaseHost> database;
  std::shared_ptr<Shared> shared;
  std::uint16_t port = 0;
  // The strangers' bounds of the next `start`.
  ServerLimits server_limits;
  // The receive buffer of the desks dialled from now on; the system's when 0.
  int desk_receive_buffer = 0;
  std::unique_ptr<ServerHandle> handle;
  std::mutex reported_mutex;
  std::vector<std::string> reported;
};

// Waits up to five seconds for `ready`.
inline bool in_time(const std::function<bool()>& ready) {
  for (int i = 0; i < 500; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ready();
}

}  // namespace orvan::net::testing
