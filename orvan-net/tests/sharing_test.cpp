// Sharing between two processes on loopback: a host of its own (host_driver) and this
// process as the desk, with relays of the tests' own between them where a test needs the
// link to fail or someone to sit in the middle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "helper_process.hpp"
#include "orvan/net/client.hpp"
#include "orvan/core/json/codec.hpp"
#include "test_files.hpp"

namespace orvan::net {
namespace {

using namespace std::chrono_literals;
using orvan::testing::Child;
using testing::TempDir;

const std::string driver = ORVAN_NET_HOST_DRIVER;
const std::string peers = ORVAN_NET_PEERS;

// One line: the driver reads a command per line.
constexpr std::string_view MAKE_TABLE =
    R"({"command":"create_table","args":{"display_name":"Members","fields":[)"
    R"({"display_name":"Name","field_type":{"kind":"text","max_len":null}}]}})";

std::string insert(const std::string& name) {
  return R"({"command":"commit_edit","args":{"table":"members","edits":[{"edit":"insert","values":{"name":{"type":"text","value":")" +
         name + R"("}}}]}})";
}

core::Command parsed_command(std::string_view text) {
  auto c = json::from_text<core::Command>(text);
  EXPECT_TRUE(c) << text;
  return c ? std::move(*c) : core::Command();
}

// The said key of a refusal, or "ok".
std::string outcome(const core::Answer& a) {
  if (a) return "ok";
  const core::Said* said = a.error().said();
  return said ? said->key : a.error().text();
}

struct Hosting {
  TempDir folder;
  Child host;
  std::string port;
  std::string fingerprint;
  std::string address;

  explicit Hosting(std::optional<rlim_t> files = std::nullopt)
      : host(std::vector<std::string>{driver, folder.path().string()}, files),
        port(Child::member(host.first(), "port")),
        fingerprint(Child::member(host.first(), "fingerprint")),
        address("127.0.0.1:" + port) {}

  std::int64_t count(const std::string& sql) { return std::stoll(Child::member(host.ask("count " + sql), "count")); }

  // A desk paired by a fresh code, dialling `address`, with an account of its own.
  PairedHost paired() {
    EXPECT_NE(Child::member(host.ask("account clerk a-long-password"), "user_id"), "0");
    const std::string code = Child::member(host.ask("pair"), "code");
    auto p = Client::pair_with({address}, fingerprint, code, "Laptop", std::nullopt);
    EXPECT_TRUE(p) << (p ? "" : p.error().text());
    return p.value_or(PairedHost{});
  }
};

std::unique_ptr<Client> connect(const std::string& address, const PairedHost& paired) {
  auto c = Client::connect({address}, paired, "clerk", "a-long-password");
  EXPECT_TRUE(c) << (c ? "" : c.error().text());
  return c ? std::move(*c) : nullptr;
}

TEST(Sharing, TheHostAndADeskWorkInOneDatabaseAndALostReplyIsNotAppliedTwice) {
  Hosting hosting;
  ASSERT_FALSE(hosting.port.empty()) << hosting.host.first();
  const PairedHost paired = hosting.paired();
  Child relay(std::vector<std::string>{"python3", peers + "/fault_relay.py", hosting.port});
  const std::string through = "127.0.0.1:" + Child::member(relay.first(), "port");
  auto desk = connect(through, paired);
  auto news = connect(hosting.address, paired);
  ASSERT_TRUE(desk && news);

  // The host makes a table; the desk's news connection hears of it and the desk sees it.
  ASSERT_NE(hosting.host.ask(std::string("exec ") + std::string(MAKE_TABLE)).find(R"("Ok")"), std::string::npos);
  std::optional<std::uint64_t> heard;
  for (int i = 0; i < 40 && !heard; ++i) {
    auto got = news->await_news(250ms);
    ASSERT_TRUE(got) << got.error().text();
    heard = *got;
  }
  ASSERT_TRUE(heard) << "no news of the new table";
  EXPECT_EQ(outcome(desk->execute(core::Caller{}, parsed_command(R"({"command":"describe_table","args":{"table":"members"}})"))), "ok");

  // Both edit; each sees the other's record.
  EXPECT_EQ(outcome(desk->execute(core::Caller{}, parsed_command(insert("Ann")))), "ok");
  ASSERT_NE(hosting.host.ask("exec " + insert("Bo")).find(R"("Ok")"), std::string::npos);
  EXPECT_EQ(hosting.count("SELECT count(*) FROM members"), 2);
  const auto before = *heard;
  std::optional<std::uint64_t> later;
  for (int i = 0; i < 40 && !(later && *later > before); ++i) later = news->await_news(250ms).value_or(std::nullopt);
  EXPECT_TRUE(later && *later > before) << "no news of the host's record";

  // The relay passes the next request on and loses its reply: the desk sends it again
  // under its key on a new connection, and the host answers without applying it twice.
  ASSERT_EQ(relay.ask("arm"), "armed");
  EXPECT_EQ(outcome(desk->execute(core::Caller{}, parsed_command(insert("Cy")))), "ok");
  EXPECT_FALSE(desk->lost());
  EXPECT_EQ(hosting.count("SELECT count(*) FROM members WHERE name = 'Cy'"), 1);
  const std::string counted = relay.ask("count");
  EXPECT_EQ(Child::member(counted, "cuts"), "1") << counted;
  EXPECT_EQ(Child::member(counted, "connections"), "2") << counted;

  // The host stops sharing: the desk is told the connection is lost, the news wait ends.
  ASSERT_EQ(hosting.host.ask("stop"), R"({"stopped":true})");
  EXPECT_EQ(outcome(desk->execute(core::Caller{}, parsed_command(insert("Di")))), "net.connectionLost");
  EXPECT_TRUE(desk->lost());
  bool gone = false;
  for (int i = 0; i < 40 && !gone; ++i) gone = !news->await_news(250ms).has_value();
  EXPECT_TRUE(gone);
  EXPECT_EQ(hosting.count("SELECT count(*) FROM members WHERE name = 'Di'"), 0);
}

// A formula the host refuses reaches the desk by its key and what it names, so the desk
// words it in its own language.
TEST(Sharing, AFormulaRefusedAtTheHostReachesTheDeskWithItsKey) {
  Hosting hosting;
  ASSERT_FALSE(hosting.port.empty()) << hosting.host.first();
  ASSERT_NE(hosting.host.ask(std::string("exec ") + std::string(MAKE_TABLE)).find(R"("Ok")"),
            std::string::npos);
  auto desk = connect(hosting.address, hosting.paired());
  ASSERT_TRUE(desk);
  auto check = [&](const std::string& formula) {
    return desk->execute(
        core::Caller{},
        parsed_command(R"({"command":"check_formula","args":{"table":"members","formula":")" +
                       formula + R"("}})"));
  };
  core::Answer unknown = check("Nope & Name");
  ASSERT_FALSE(unknown);
  ASSERT_NE(unknown.error().said(), nullptr) << unknown.error().text();
  EXPECT_EQ(*unknown.error().said(),
            core::Said("formula.noSuchField", {{"field", "Nope"}, {"table", "Members"}}));
  core::Answer kind = check("not Name");
  ASSERT_FALSE(kind);
  ASSERT_NE(kind.error().said(), nullptr) << kind.error().text();
  EXPECT_EQ(*kind.error().said(), core::Said("formula.notNeedsTest",
                                             {{"kind", "text"}, {"kindKey", "formula.kind.text"}}));
  EXPECT_EQ(outcome(check("Name & '!'")), "ok");
}

TEST(Sharing, HostileDesksLeaveTheHostsMemoryBoundedAndAFreshDeskStillGetsIn) {
  // The host may open no more than 256 files.
  Hosting hosting(256);
  ASSERT_FALSE(hosting.port.empty()) << hosting.host.first();
  const PairedHost paired = hosting.paired();
  auto desk = connect(hosting.address, paired);
  ASSERT_TRUE(desk);
  const long before = std::stol(Child::member(hosting.host.ask("memory"), "rss_kb"));

  // 300 desks from two other addresses at once, each announcing 64 MiB and trickling bytes.
  Child hostile(std::vector<std::string>{"python3", peers + "/hostile_peers.py", hosting.port, "300", "127.0.0.2,127.0.0.3"});
  ASSERT_FALSE(hostile.first().empty());
  // Meanwhile a fresh desk pairs and signs in, and the first goes on working.
  const std::string code = Child::member(hosting.host.ask("pair"), "code");
  auto second = Client::pair_with({hosting.address}, hosting.fingerprint, code, "Tablet", std::nullopt);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_TRUE(connect(hosting.address, *second));
  EXPECT_EQ(outcome(desk->execute(core::Caller{}, parsed_command(R"({"command":"list_tables"})"))), "ok");

  std::string state;
  for (int i = 0; i < 100; ++i) {
    state = hostile.ask("count");
    if (Child::member(state, "open") == "0") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(Child::member(state, "open"), "0") << "every hostile desk is ended by the host: " << state;
  const long after = std::stol(Child::member(hosting.host.ask("memory"), "rss_kb"));
  // Far less than one announced frame: nothing is held for a length a stranger names.
  EXPECT_LT(after - before, 32 * 1024) << "resident memory grew from " << before << " to " << after << " KiB";
}

TEST(Sharing, ARelayWithItsOwnCertificateCannotPairOrLearnTheCode) {
  Hosting hosting;
  ASSERT_FALSE(hosting.port.empty()) << hosting.host.first();
  TempDir keys;
  const std::string cert = (keys.path() / "cert.pem").string(), key = (keys.path() / "key.pem").string();
  const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=orvan-host -days 1"
                           " -keyout " + key + " -out " + cert + " 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  Child relay(std::vector<std::string>{"python3", peers + "/mitm_relay.py", hosting.port, cert, key});
  const std::string through = "127.0.0.1:" + Child::member(relay.first(), "port");
  const std::string code = Child::member(hosting.host.ask("pair"), "code");

  auto refused = Client::pair_with({through}, hosting.fingerprint, code, "Laptop", std::nullopt);
  ASSERT_FALSE(refused);
  // The relay saw the host's Hello and nothing from the desk: no proof to search the code with.
  const std::string seen = relay.ask("log");
  EXPECT_NE(seen.find(R"("from_host": [{)"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"("from_desk": [])"), std::string::npos) << seen;
  // The code is untouched: the desk pairs with the real host at once.
  auto p = Client::pair_with({hosting.address}, hosting.fingerprint, code, "Laptop", std::nullopt);
  EXPECT_TRUE(p) << (p ? "" : p.error().text());
}

}  // namespace
}  // namespace orvan::net
