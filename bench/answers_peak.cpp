// The sharing host's resident memory while desks leave large answers unread, once they are
// read, and once every connection has closed, on loopback in this one process. Each person
// (of the least role that may read and create records) has 16 connections over two desks,
// and each connection asks once for every record of a table of large ones, then reads
// nothing for a while. Sizes come from the flags, small by default; run the issue's
// figures (--records 50 --record-kib 1024 --people 2) once, on a build without the
// sanitizers. Run by hand, never by ctest.
//
//   orvan_answers_peak [--records N] [--record-kib K] [--people P] [--hold-ms T]
#include <fmt/core.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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
#include "resident_memory.hpp"

namespace {

using namespace orvan;
using namespace orvan::net;
using namespace std::chrono_literals;

// Builds a host with a filled table, signs in every connection and takes a baseline, so the later
// figures show growth over a host that is already serving. main then takes all the connections
// together through asking, holding, reading and closing, measuring memory along the way. Host and
// desks share one process, so the desks' own buffers count too, which is why answers are drained
// in pieces and not kept. A failed command, connection or sign-in ends the run with 1, while a
// failed answer is only counted.
constexpr double MIB = 1 << 20;
constexpr int DESKS_PER_PERSON = 2;

double resident_mib() { return double(orvan::testing::resident_bytes()) / MIB; }

struct Options {
  int records = 50;
  int record_kib = 128;
  int people = 1;
  int hold_ms = 3000;
};

// Arguments are read in pairs, so an unknown flag is skipped with its value and a last flag
// without one is ignored.
Options options(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (flag == "--records")
      o.records = value;
    else if (flag == "--record-kib")
      o.record_kib = value;
    else if (flag == "--people")
      o.people = value;
    else if (flag == "--hold-ms")
      o.hold_ms = value;
  }
  return o;
}

bool ok(const core::Answer& a, std::string_view what) {
  if (!a) std::fprintf(stderr, "%s: %s\n", std::string(what).c_str(), a.error().text().c_str());
  return a.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = options(argc, argv);
  net::testing::TempDir folder;
  const auto file = folder.path() / "Club.crv";
  HostIdentity identity = *HostIdentity::load_or_create(file);
  auto database = std::make_shared<net::testing::DatabaseHost>(file);
  const auto host = net::testing::at_host();
  if (!ok(database->run(
              host, R"({"command":"create_table","args":{"display_name":"Notes","fields":[)"
                    R"({"display_name":"Body","field_type":{"kind":"text","max_len":null}}]}})"),
          "create_table"))
    return 1;
  if (!ok(database->run(host,
                        R"({"command":"grant","args":{"role":"User","table":"notes","permissions":)"
                        R"({"read":true,"create":true,"update":false,"delete":false}}})"),
          "grant"))
    return 1;
  // The cast comes first so that the product is not worked out in int. The letter needs no JSON
  // escape, so 128 KiB stays 131,072 bytes inside the command.
  const std::string body(static_cast<std::size_t>(o.record_kib) * 1024, 'n');
  std::string ids;
  for (int i = 1; i <= o.records; ++i) {
    if (!ok(database->run(
                host,
                R"({"command":"commit_edit","args":{"table":"notes","edits":[{"edit":"insert",)"
                R"("values":{"body":{"type":"text","value":")" +
                    body + R"("}}}]}})"),
            "commit_edit"))
      return 1;
    // Relies on the new table numbering its records from 1 in the order they are inserted; three
    // records give 1,2,3.
    ids += (i > 1 ? "," : "") + std::to_string(i);
  }
  const std::string ask =
      R"({"command":"read_records","args":{"table":"notes","ids":[)" + ids + "]}}";

  struct Desk {
    std::string login;
    std::string token;
  };
  std::vector<Desk> desks;
  for (int p = 0; p < o.people; ++p) {
    const std::string login = fmt::format("person{}", p + 1);
    database->account(login, "a-long-password", login, "User");
    for (int d = 0; d < DESKS_PER_PERSON; ++d)
      desks.push_back({login, database->pair(fmt::format("{}-desk{}", login, d + 1))});
  }
  auto client = client_config(identity.fingerprint)->first;
  auto shared =
      std::make_shared<Shared>(identity.fingerprint, "Front desk", file.string(), database,
                               *server_config(identity), database->news(), core::system_clock());
  auto bound = TcpListener::bind("127.0.0.1", 0);
  // Port 0 lets the system choose a free port, which must be read here, before the listener is
  // moved into the server.
  const std::uint16_t port = *(*bound)->port();
  auto handle = Server::spawn(std::make_unique<Server>(shared, std::move(*bound),
                                                       std::make_shared<HostHandler>(), nullptr));

  std::vector<std::unique_ptr<TlsStream>> connections;
  for (const auto& desk : desks)
    for (std::uint32_t c = 0; c < CONNECTIONS_PER_DESK; ++c) {
      auto stream =
          TlsStream::connect(client, core::UniqueFd(net::testing::connect_from("", port)));
      if (!stream) return std::fprintf(stderr, "cannot connect\n"), 1;
      (void)(*stream)->set_read_deadline(120s);
      greeting::Authenticate a{core::Secret(desk.token), desk.login,
                               core::Secret("a-long-password")};
      // The host speaks first, the desk answers, then the host welcomes it. The last step tests
      // hello again because the empty result put in for sent need not count as a failure.
      auto hello = read_frame<Hello>(**stream);
      auto sent = hello ? write_frame(**stream, Greeting(a)) : NetResult<void>();
      auto welcome = hello && sent ? read_frame<Welcome>(**stream) : NetResult<Welcome>();
      if (!welcome || !std::holds_alternative<welcome::Authenticated>(*welcome))
        return std::fprintf(stderr, "cannot sign in\n"), 1;
      connections.push_back(std::move(*stream));
    }
  std::this_thread::sleep_for(500ms);
  // Taken after sign-in so that the cost of the database and the open connections is left out of
  // the growth.
  const double start = resident_mib();

  // Ids start at 1, and the readers below look for the same i + 1: the third connection asks with
  // id 3.
  for (std::size_t i = 0; i < connections.size(); ++i)
    if (!write_body(*connections[i], fmt::format(R"({{"id":{},"command":{}}})", i + 1, ask)))
      return std::fprintf(stderr, "cannot ask\n"), 1;
  double peak = start;
  // Time is counted in sleeps: 3000 ms gives 60 samples, and a rise that comes and goes between
  // two of them is not seen.
  for (int waited = 0; waited < o.hold_ms; waited += 50) {
    std::this_thread::sleep_for(50ms);
    peak = std::max(peak, resident_mib());
  }
  const double held = resident_mib();

  // Each connection reads its own answer, in pieces, as a desk does once it reads again.
  double peak_reading = 0;
  std::atomic<int> answered{0};
  std::vector<std::thread> readers;
  // One thread per connection, so that all answers are drained at the same time; i is copied
  // because the loop goes on changing it.
  for (std::size_t i = 0; i < connections.size(); ++i)
    readers.emplace_back([&, i] {
      if (orvan::bench::answered(*connections[i], i + 1)) ++answered;
    });
  std::atomic<bool> read{false};
  // Keeps its maximum in a local and stores it once at the end; main reads peak_reading only after
  // the join, so a plain double is enough.
  std::thread sampler([&] {
    double most = 0;
    while (!read.load()) {
      most = std::max(most, resident_mib());
      std::this_thread::sleep_for(20ms);
    }
    peak_reading = most;
  });
  for (auto& r : readers) r.join();
  read = true;
  sampler.join();
  // Counts error replies as well as streams that failed or ended early.
  const int refused = static_cast<int>(connections.size()) - answered;
  std::this_thread::sleep_for(500ms);
  const double sent = resident_mib();
  connections.clear();
  // Waits at most about 10 seconds, 1,000 turns of 10 ms, for the host to drop the closed
  // connections; after that the figure is taken anyway.
  for (int waited = 0; waited < 10'000 && !handle->connected().empty(); waited += 10)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(500ms);
  const double closed = resident_mib();

  // Record text only, without the JSON around it: 50 records of 128 KiB make 6.25 MiB, printed as
  // 6.
  const double answer_mib = double(o.records) * o.record_kib / 1024;
  std::printf("people: %d, connections: %zu, each asking for %d records of %d KiB (%.0f MiB)\n",
              o.people, desks.size() * CONNECTIONS_PER_DESK, o.records, o.record_kib, answer_mib);
  std::printf("answered: %d, refused or lost: %d\n", answered.load(), refused);
  std::printf("resident at the start: %.0f MiB\n", start);
  std::printf("peak while the answers were unread: %.0f MiB (+%.0f), after %d ms: %.0f MiB\n", peak,
              peak - start, o.hold_ms, held);
  std::printf("peak while they were read: %.0f MiB (+%.0f)\n", peak_reading, peak_reading - start);
  std::printf("once every answer was read: %.0f MiB (+%.0f)\n", sent, sent - start);
  std::printf("once every connection closed: %.0f MiB (+%.0f)\n", closed, closed - start);
}
