#pragma once

// Stand-ins for what the desk's side reaches: a secret store in memory whose failures a
// test switches on, and a host link that answers as a test tells it and notes every call.

#include <atomic>
#include <memory>
#include <mutex>

#include "orvan/app/host_link.hpp"
#include "orvan/app/pairings.hpp"
#include "session_fakes.hpp"

namespace orvan::app::testing_support {

// The item of a store in memory, shared between the store and the test.
struct StoredItem {
  std::mutex mutex;
  std::optional<std::string> text;     // none: no item
  std::optional<std::string> failure;  // set: the store cannot be reached
  int reads = 0;
  int writes = 0;
};

class MemorySecretStore : public SecretStore {
 public:
  explicit MemorySecretStore(std::shared_ptr<StoredItem> item) : item_(std::move(item)) {}
  std::expected<std::optional<std::string>, std::string> read() override {
    std::lock_guard lock(item_->mutex);
    ++item_->reads;
    if (item_->failure) return std::unexpected(*item_->failure);
    return item_->text;
  }
  std::expected<void, std::string> write(std::string_view secret) override {
    std::lock_guard lock(item_->mutex);
    if (item_->failure) return std::unexpected(*item_->failure);
    ++item_->writes;
    item_->text = std::string(secret);
    return {};
  }

 private:
  std::shared_ptr<StoredItem> item_;
};

inline std::string fingerprint_of(char digit) { return std::string(64, digit); }

inline net::PairedHost paired_host(char digit, std::string server, std::string token) {
  return net::PairedHost{fingerprint_of(digit), std::move(token), "Stock",     std::move(server),
                         std::nullopt,          std::nullopt,     std::nullopt};
}

// The list over `item`, stamping "2026-12-18 09:30:00" (then :01, :02, …).
inline std::shared_ptr<Pairings> pairings_over(std::shared_ptr<StoredItem> item) {
  auto count = std::make_shared<int>(0);
  return std::make_shared<Pairings>(std::make_unique<MemorySecretStore>(std::move(item)), [count] {
    return fmt::format("2026-12-18 09:30:{:02}", (*count)++);
  });
}

// A command client that counts how many of its kind are open.
class CountedClient : public FakeClient {
 public:
  explicit CountedClient(std::shared_ptr<std::atomic<int>> open) : open_(std::move(open)) {
    ++*open_;
  }
  ~CountedClient() override { --*open_; }

 private:
  std::shared_ptr<std::atomic<int>> open_;
};

// A source that pushes `high` once, then has nothing new until stopped.
class OnceSource : public NewsSource {
 public:
  explicit OnceSource(std::uint64_t high) : high_(high) {}
  NewsWait wait(std::chrono::milliseconds limit, std::stop_token stop) override {
    if (high_) return news::High{std::exchange(high_, 0)};
    sleep_unless_stopped(limit, stop);
    return news::NothingNew{};
  }

 private:
  std::uint64_t high_;
};

class FakeLink : public HostLink {
 public:
  struct Dial {
    std::vector<std::string> addresses;
    net::PairedHost paired;
    std::string login;
    std::string password;
    bool news = false;
  };
  struct Pairing {
    std::vector<std::string> addresses;
    std::string expected;
    std::string code;
    std::string device_name;
    std::optional<net::PairedHost> earlier;
  };

  // What pairing answers: by default the host of the expected fingerprint, token "token-2".
  std::optional<net::NetError> pair_fails;
  std::string paired_fingerprint;  // empty: the expected one
  // What connecting answers.
  std::optional<net::NetError> connect_fails;
  std::optional<net::NetError> news_fails;
  net::Hello hello{1, "hostbox", "Stock", false, "db-42"};
  std::optional<std::string> peer = "192.168.1.20:50123";
  std::uint64_t pushed = 0;  // the news connection pushes this high once (0: nothing)
  // The place ticket the host gave at the latest sign-in.
  std::optional<std::string> place;
  // Called as a command connection is dialled, before anything is noted (for a test that
  // holds a connection half made).
  std::function<void()> dialling;

  std::vector<Pairing> pairings;
  std::vector<Dial> dials;
  std::shared_ptr<std::atomic<int>> open_clients = std::make_shared<std::atomic<int>>(0);

  net::NetResult<net::PairedHost> pair(const std::vector<std::string>& addresses,
                                       std::string_view expected, std::string_view code,
                                       std::string_view device_name,
                                       const std::optional<net::PairedHost>& earlier) override {
    pairings.push_back(Pairing{addresses, std::string(expected), std::string(code),
                               std::string(device_name), earlier});
    if (pair_fails) return std::unexpected(*pair_fails);
    const std::string fingerprint =
        paired_fingerprint.empty() ? std::string(expected) : paired_fingerprint;
    return net::PairedHost{fingerprint,       "token-2",         hello.database, hello.server,
                           addresses.front(), hello.database_id, std::nullopt};
  }

  net::NetResult<HostConnection> connect(const std::vector<std::string>& addresses,
                                         const net::PairedHost& paired, std::string_view login,
                                         std::string_view password) override {
    if (dialling) dialling();
    dials.push_back(Dial{addresses, paired, std::string(login), std::string(password), false});
    if (connect_fails) return std::unexpected(*connect_fails);
    return HostConnection{std::make_unique<CountedClient>(open_clients), hello, peer};
  }

  net::NetResult<std::unique_ptr<NewsSource>> connect_news(
      const std::vector<std::string>& addresses, const net::PairedHost& paired,
      std::string_view login, std::string_view password) override {
    dials.push_back(Dial{addresses, paired, std::string(login), std::string(password), true});
    if (news_fails) return std::unexpected(*news_fails);
    return std::unique_ptr<NewsSource>(std::make_unique<OnceSource>(pushed));
  }

  std::optional<std::string> latest_place(std::string_view) override { return place; }
};

// A window's services with the list over `item` and `link`, without snapshots.
inline Services desk_services(std::shared_ptr<Pairings> pairings, std::shared_ptr<FakeLink> link) {
  Services s = without_snapshots();
  s.pairings = std::move(pairings);
  s.host_link = std::move(link);
  return s;
}

}  // namespace orvan::app::testing_support
