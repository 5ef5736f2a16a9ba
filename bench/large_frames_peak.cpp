// The sharing host's peak resident memory while 8 connections of one desk each send one
// 64 MiB frame at once, on loopback in this one process. Each desk streams its frame in
// pieces of 1 MiB and reads its answer in pieces too, so what the process holds beyond the
// start is the host's. With --echo each frame is a ping whose echo is as large as the
// frame; without, a request padded to the frame's size that answers little. Run by hand,
// never by ctest; its figures mean something on a build without the sanitizers.
#include <fmt/core.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "drained_frame.hpp"
#include "host_fixture.hpp"
#include "loopback.hpp"
#include "orvan/net/connection.hpp"
#include "orvan/net/identity.hpp"
#include "peak_memory.hpp"
#include "resident_memory.hpp"

namespace {

using namespace orvan;
using namespace orvan::net;
using namespace std::chrono_literals;

constexpr std::size_t MIB = 1 << 20;
constexpr int DESKS = 8;

double resident_mib() { return double(orvan::testing::resident_bytes()) / MIB; }

}  // namespace

int main(int argc, char** argv) {
  const bool echo = argc > 1 && std::string_view(argv[1]) == "--echo";
  net::testing::TempDir folder;
  const auto file = folder.path() / "Club.crv";
  HostIdentity identity = *HostIdentity::load_or_create(file);
  auto database = std::make_shared<net::testing::DatabaseHost>(file);
  database->account("clerk", "a-long-password", "Clerk", "User");
  const std::string token = database->pair("Laptop");
  auto client = client_config(identity.fingerprint)->first;
  auto shared = std::make_shared<Shared>(identity.fingerprint, "Front desk", file.string(), database,
                                         *server_config(identity), database->news(), core::system_clock());
  auto bound = TcpListener::bind("127.0.0.1", 0);
  const std::uint16_t port = *(*bound)->port();
  auto handle = Server::spawn(std::make_unique<Server>(shared, std::move(*bound), std::make_shared<HostHandler>(), nullptr));

  std::vector<std::unique_ptr<TlsStream>> desks;
  for (int i = 0; i < DESKS; ++i) {
    auto stream = TlsStream::connect(client, core::UniqueFd(net::testing::connect_from("", port)));
    if (!stream) return std::fprintf(stderr, "cannot connect\n"), 1;
    (void)(*stream)->set_read_deadline(120s);
    greeting::Authenticate a{core::Secret(token), "clerk", core::Secret("a-long-password")};
    if (!read_frame<Hello>(**stream) || !write_frame(**stream, Greeting(a)) || !read_frame<Welcome>(**stream))
      return std::fprintf(stderr, "cannot sign in\n"), 1;
    desks.push_back(std::move(*stream));
  }
  std::this_thread::sleep_for(500ms);
  const double start = resident_mib();
  const double peak_before = peak_mib();

  std::atomic<int> served{0};
  std::vector<std::thread> sending;
  for (int i = 0; i < DESKS; ++i)
    sending.emplace_back([&, i] {
      // An echo leaves room for what the answer wraps it in.
      const std::uint32_t length = static_cast<std::uint32_t>(MAX_FRAME_BYTES - (echo ? 256 : 0));
      std::string head{static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                       static_cast<char>(length)};
      const std::string request =
          echo ? fmt::format(R"({{"id":{},"command":{{"command":"ping","args":{{"token":")", i + 1)
               : fmt::format(R"({{"id":{},"command":{{"command":"list_tables"}}}})", i + 1);
      const std::string tail = echo ? R"("}}})" : "";
      head += request;
      std::size_t left = length - request.size() - tail.size();
      if (!desks[i]->write_all(head)) return;
      const std::string filler(MIB, echo ? 'e' : ' ');
      while (left > 0) {
        const std::size_t piece = std::min(left, filler.size());
        if (!desks[i]->write_all(std::string_view(filler).substr(0, piece))) return;
        left -= piece;
      }
      if (!desks[i]->write_all(tail)) return;
      if (orvan::bench::answered(*desks[i], i + 1)) ++served;
    });
  for (auto& t : sending) t.join();
  std::printf("frames: %d of %zu MiB%s; served: %d\n", DESKS, MAX_FRAME_BYTES / MIB,
              echo ? ", each echoed" : "", served.load());
  std::printf("resident before the frames: %.0f MiB (peak until then %.0f MiB)\n", start, peak_before);
  std::printf(
      "peak while they were received: %.0f MiB, +%.0f over the start (the frames together %zu MiB, "
      "the room %zu MiB)\n",
      peak_mib(), peak_mib() - start, DESKS * MAX_FRAME_BYTES / MIB, shared->room.capacity() / MIB);
  std::printf("resident after: %.0f MiB\n", resident_mib());
}
