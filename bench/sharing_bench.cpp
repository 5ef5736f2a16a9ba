// Commands over TLS on loopback through the sharing host and the desk's client, beside the
// same commands through the engine of a database open on this computer: describing a
// table, a page of 50 records and a commit of 100 new records; one desk, and eight at once.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvan/net/client.hpp"
#include "orvan/net/connection.hpp"
#include "host_fixture.hpp"
#include "orvan/net/identity.hpp"
#include "orvan/core/json/codec.hpp"

namespace {

using namespace orvan;
using namespace orvan::net;

// Doubles as the thread count of the contended runs and the number of clients built in Sharing.
// run_remote indexes desks by thread, so a run with more threads than this would read past the
// vector.
constexpr int DESKS = 8;

// Aborts on text that does not parse, so a mistyped command stops the run rather than being timed.
// run_remote calls it inside its loop, which puts the parsing into the remote figures.
core::Command command(const std::string& text) {
  auto c = json::from_text<core::Command>(text);
  if (!c) std::abort();
  return std::move(*c);
}

const std::string DESCRIBE = R"({"command":"describe_table","args":{"table":"members"}})";
const std::string PAGE = R"({"command":"query_rows","args":{"table":"members","limit":50}})";

// The comma goes before each edit but the first: i = 0 adds none, i = 1 to 99 add one, so the
// array has no trailing comma. The text is the same on each call, with names from Member 0 to
// Member 99.
std::string hundred_new() {
  std::string edits;
  for (int i = 0; i < 100; ++i)
    edits += fmt::format(R"({}{{"edit":"insert","values":{{"name":{{"type":"text","value":"Member {}"}},"town":{{"type":"text","value":"Leeds"}}}}}})",
                         i ? "," : "", i);
  return R"({"command":"commit_edit","args":{"table":"members","edits":[)" + edits + "]}}";
}

// One host over one database with 1,000 members, and a signed-in client for each desk.
struct Sharing {
  // Members are destroyed in reverse order: the clients go first, then the server's handle, then
  // the database, and the folder holding its file last. Keep the folder at the top.
  net::testing::TempDir folder;
  HostIdentity identity;
  std::shared_ptr<net::testing::DatabaseHost> database;
  std::unique_ptr<ServerHandle> handle;
  std::string address;
  std::vector<std::unique_ptr<Client>> desks;

  Sharing() {
    const auto file = folder.path() / "Club.crv";
    identity = *HostIdentity::load_or_create(file);
    database = std::make_shared<net::testing::DatabaseHost>(file);
    const core::Caller host = net::testing::at_host();
    (void)database->run(host, R"({"command":"create_table","args":{"display_name":"Members","fields":[)"
                              R"({"display_name":"Name","field_type":{"kind":"text","max_len":null}},)"
                              R"({"display_name":"Town","field_type":{"kind":"text","max_len":null}}]}})");
    // Ten commits of 100 inserts make the 1,000 members; the table must exist by then.
    for (int i = 0; i < 10; ++i) (void)database->run(host, hundred_new());
    database->account("clerk", "a-long-password", "Clerk", "Administrator");
    auto shared = std::make_shared<Shared>(identity.fingerprint, "Front desk", file.string(), database,
                                           *server_config(identity), database->news(), core::system_clock());
    // Port 0 lets the system pick a free one. The address has to be read here, before the listener
    // is moved into the server.
    auto bound = TcpListener::bind("127.0.0.1", 0);
    address = fmt::format("127.0.0.1:{}", *(*bound)->port());
    handle = Server::spawn(std::make_unique<Server>(shared, std::move(*bound), std::make_shared<HostHandler>(), nullptr));
    for (int i = 0; i < DESKS; ++i) {
      // Each desk pairs with a code of its own, while all of them sign in to the one account made
      // above.
      const std::string code = handle->begin_pairing();
      auto paired = Client::pair_with({address}, identity.fingerprint, code, fmt::format("Desk {}", i), std::nullopt);
      if (!paired) std::abort();
      auto client = Client::connect({address}, *paired, "clerk", "a-long-password");
      if (!client) std::abort();
      desks.push_back(std::move(*client));
    }
  }
};

// Built on first use, inside whichever benchmark comes first; threads arriving together wait for
// it. Later benchmarks reuse it, so rows they commit stay in the table.
Sharing& sharing() {
  static Sharing s;
  return s;
}

void run_local(benchmark::State& state, const std::string& text) {
  Sharing& s = sharing();
  const core::Caller host = net::testing::at_host();
  for (auto _ : state) {
    auto answer = s.database->run(host, text);
    if (!answer) state.SkipWithError(answer.error().text().c_str());
    benchmark::DoNotOptimize(answer);
  }
}

// Each thread takes the client at its own index, so no two share one; a single-threaded run uses
// desk 0.
void run_remote(benchmark::State& state, const std::string& text) {
  Client& desk = *sharing().desks[static_cast<std::size_t>(state.thread_index())];
  for (auto _ : state) {
    auto answer = desk.execute(core::Caller{}, command(text));
    if (!answer) state.SkipWithError(answer.error().text().c_str());
    benchmark::DoNotOptimize(answer);
  }
}

void BM_DescribeTable_Local(benchmark::State& state) { run_local(state, DESCRIBE); }
void BM_DescribeTable_OverTls(benchmark::State& state) { run_remote(state, DESCRIBE); }
void BM_Page50_Local(benchmark::State& state) { run_local(state, PAGE); }
void BM_Page50_OverTls(benchmark::State& state) { run_remote(state, PAGE); }
// The text is built once, before the loop, and each iteration inserts the same 100 members again
// as new records.
void BM_Commit100_Local(benchmark::State& state) { run_local(state, hundred_new()); }
void BM_Commit100_OverTls(benchmark::State& state) { run_remote(state, hundred_new()); }

// Wall time counts the wait for the host's answer, which the calling thread's CPU time would leave
// out.
BENCHMARK(BM_DescribeTable_Local)->UseRealTime();
BENCHMARK(BM_DescribeTable_OverTls)->UseRealTime();
BENCHMARK(BM_DescribeTable_Local)->Threads(DESKS)->UseRealTime();
BENCHMARK(BM_DescribeTable_OverTls)->Threads(DESKS)->UseRealTime();
BENCHMARK(BM_Page50_Local)->UseRealTime();
BENCHMARK(BM_Page50_OverTls)->UseRealTime();
BENCHMARK(BM_Page50_Local)->Threads(DESKS)->UseRealTime();
BENCHMARK(BM_Page50_OverTls)->Threads(DESKS)->UseRealTime();
// In the default registration order the commits run last, so the table still has 1,000 members
// while the reads above are timed.
BENCHMARK(BM_Commit100_Local)->UseRealTime();
BENCHMARK(BM_Commit100_OverTls)->UseRealTime();
BENCHMARK(BM_Commit100_Local)->Threads(DESKS)->UseRealTime();
BENCHMARK(BM_Commit100_OverTls)->Threads(DESKS)->UseRealTime();

}  // namespace
