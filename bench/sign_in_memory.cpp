// The sharing host's resident memory before and after many sign-ins and many strangers,
// on loopback in this one process: 72 sign-ins of one desk at once, a burst of 1,725 and
// 20,000 strangers that finish their TLS handshake and leave without a word. Each figure
// is taken once every connection has ended. Run by hand, never by ctest.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.hpp"
#include "loopback.hpp"
#include "orvan/net/connection.hpp"
#include "orvan/net/identity.hpp"
#include "resident_memory.hpp"

namespace {

using namespace orvan;
using namespace orvan::net;
using namespace std::chrono_literals;

double resident_mib() { return double(orvan::testing::resident_bytes()) / (1 << 20); }

struct Hosting {
  net::testing::TempDir folder;
  HostIdentity identity;
  std::shared_ptr<net::testing::DatabaseHost> database;
  std::shared_ptr<TlsConfig> client;
  std::unique_ptr<ServerHandle> handle;
  std::uint16_t port = 0;
  std::string token;

  Hosting() {
    const auto file = folder.path() / "Club.crv";
    identity = *HostIdentity::load_or_create(file);
    database = std::make_shared<net::testing::DatabaseHost>(file);
    database->account("clerk", "a-long-password", "Clerk", "Administrator");
    token = database->pair("Laptop");
    client = client_config(identity.fingerprint)->first;
    auto shared = std::make_shared<Shared>(identity.fingerprint, "Front desk", file.string(), database,
                                           *server_config(identity), database->news(), core::system_clock());
    auto bound = TcpListener::bind("127.0.0.1", 0);
    port = *(*bound)->port();
    handle = Server::spawn(std::make_unique<Server>(shared, std::move(*bound), std::make_shared<HostHandler>(), nullptr));
  }

  // A connection that finishes its handshake and reads the Hello; signed in when `sign_in`.
  bool visit(bool sign_in) {
    int s = net::testing::connect_from("", port);
    if (s < 0) return false;
    auto stream = TlsStream::connect(client, core::UniqueFd(s));
    if (!stream) return false;
    (void)(*stream)->set_read_deadline(30s);
    if (!read_frame<Hello>(**stream)) return false;
    if (!sign_in) return true;
    greeting::Authenticate a{core::Secret(token), "clerk", core::Secret("a-long-password")};
    if (!write_frame(**stream, Greeting(a))) return false;
    return read_frame<Welcome>(**stream).has_value();
  }

  // `count` visits over `threads` threads at once.
  void visits(int count, int threads, bool sign_in) {
    std::atomic<int> next{0};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
      running.emplace_back([&] {
        while (next++ < count) (void)visit(sign_in);
      });
    for (auto& t : running) t.join();
  }

  // Until every connection has ended at the host.
  void settle() {
    while (handle->status().strangers != 0 || !handle->connected().empty()) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(500ms);
  }
};

}  // namespace

int main() {
  Hosting host;
  host.visits(1, 1, true);
  host.settle();
  const double start = resident_mib();
  std::printf("resident at start: %.0f MiB\n", start);
  host.visits(72, 72, true);
  host.settle();
  std::printf("after 72 sign-ins at once: %.0f MiB (+%.0f)\n", resident_mib(), resident_mib() - start);
  host.visits(1725, 24, true);
  host.settle();
  std::printf("after a burst of 1,725 sign-ins: %.0f MiB (+%.0f)\n", resident_mib(), resident_mib() - start);
  host.visits(20000, 16, false);
  host.settle();
  std::printf("after 20,000 strangers: %.0f MiB (+%.0f)\n", resident_mib(), resident_mib() - start);
}
