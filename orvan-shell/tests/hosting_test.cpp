/*
 * Runs the commands that share a window's database with other computers and checks the status they
 * answer. Each fixture hands the shell other host services: a handler that hangs up at once,
 * shares announced as files in a folder, or a loopback listener with the real desk connections. A
 * share needs an open database, and a pairing code needs a running share, so the tests create,
 * start and pair in that order. The last test adds a desk with its own state and follows its
 * change back to the host window's page.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "orvan/core/json/codec.hpp"
#include "lifecycle.hpp"
#include "nearby_folder.hpp"
#include "session_fakes.hpp"
#include "orvan/net/server.hpp"
#include "shell_fixture.hpp"

namespace orvan::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Ends every connection as soon as its TLS handshake is done.
class Hangup final : public net::ConnectionHandler {
 public:
  void serve(net::Connection&) override {}
};

// The fixed address makes the host part of the answer predictable on any machine; the port still
// comes from the listener. Nothing is set here to announce or browse, so "announced" stays false
// and no nearby host is found.
app::HostServices hosting() {
  app::HostServices s;
  s.handlers = [](const std::shared_ptr<net::Shared>&) { return std::make_shared<Hangup>(); };
  s.own_address = [] { return std::optional<std::string>("192.0.2.7"); };
  return s;
}

class HostingCommands : public ShellFixture {
 protected:
  HostingCommands() : ShellFixture(nullptr, hosting()) {}
};

// The whole status of a window that shares nothing. It is compared as a whole, so an added or
// missing member fails the tests that use it.
const json off = {{"on", false},
                  {"address", nullptr},
                  {"fingerprint", nullptr},
                  {"pairing", nullptr},
                  {"announced", false},
                  {"wrong_codes", 0}};

TEST_F(HostingCommands, AWindowWithoutADatabaseIsToldWhyAndNeverShares) {
  // The members in their order, as the page's reader and the status' description agree.
  std::promise<Answer> answered;
  // Dispatched by hand to get at the raw text: nlohmann's json sorts its keys, so the order of the
  // members is lost once the answer is parsed.
  ASSERT_TRUE(dispatch(shell_, Call{"sharing_status", "main"},
                       [&](Answer a) { answered.set_value(std::move(a)); }));
  EXPECT_EQ(answered.get_future().get().value().text,
            R"({"on":false,"address":null,"fingerprint":null,"pairing":null,"announced":false,"wrong_codes":0})");
  EXPECT_EQ(call("sharing_status").value(), off);
  // Stopping what was never started succeeds and answers the same status, so a page may ask for it
  // at any time. Starting and pairing do fail without a database.
  EXPECT_EQ(call("stop_sharing").value(), off);
  EXPECT_EQ(call("connected_desks").value(), json::array());
  EXPECT_EQ(call("nearby_hosts").value(), json::array()) << "nothing browses: none is found";
  EXPECT_EQ(call("start_sharing").error(), "no database is open");
  for (const char* name : {"begin_pairing", "cancel_pairing"})
    EXPECT_EQ(call(name).error(), "this database is not being shared, so no computer can pair with it. Start sharing it first") << name;
  // "window-9" was never added to the shell. All seven commands refuse it, even those that succeed
  // for a window without a database.
  for (const char* name : {"sharing_status", "start_sharing", "stop_sharing", "begin_pairing",
                           "cancel_pairing", "connected_desks", "nearby_hosts"})
    EXPECT_EQ(call(name, json::object(), "window-9").error(), "this window has closed") << name;
}

TEST_F(HostingCommands, AShareRunsOffTheWindowsThreadAndCarriesItsPairingCode) {
  // Starting binds, loads the identity and stops by joining threads: never on the main thread.
  for (const char* name : {"sharing_status", "start_sharing", "stop_sharing", "begin_pairing",
                           "cancel_pairing", "nearby_hosts"})
    EXPECT_NE(find_command(name)->runs, Runs::main) << name;

  ASSERT_TRUE(
      call("create_database", {{"path", file("Books.crv").string()}, {"displayName", "Books"}}));
  auto on = call("start_sharing");
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ((*on)["on"], true);
  // The port is picked when the share starts, so the pattern fixes the address and leaves the port
  // open.
  EXPECT_TRUE(
      std::regex_match((*on)["address"].get<std::string>(), std::regex(R"(192\.0\.2\.7:[0-9]+)")));
  EXPECT_TRUE(
      std::regex_match((*on)["fingerprint"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  EXPECT_EQ((*on)["pairing"], nullptr);
  EXPECT_EQ((*on)["announced"], false) << "nothing announces here";
  EXPECT_EQ(call("sharing_status").value(), *on);

  auto pairing = call("begin_pairing");
  ASSERT_TRUE(pairing) << pairing.error();
  // A reference into `pairing`, which therefore has to stay alive and unchanged while `code` is
  // used.
  const json& code = (*pairing)["pairing"];
  EXPECT_TRUE(
      std::regex_match(code["code"].get<std::string>(), std::regex("[2-9A-Z]{4}-[2-9A-Z]{4}")));
  EXPECT_LE(code["seconds_left"].get<int>(), 900);
  // The code starts with 900 seconds and counts down; the ten seconds of room are for a slow
  // machine.
  EXPECT_GE(code["seconds_left"].get<int>(), 890);
  // Asking for the status shows the code already given out and does not make a new one.
  EXPECT_EQ(call("sharing_status").value()["pairing"]["code"], code["code"]);
  // Cancelling drops the code but leaves the share running, which is why stop_sharing still
  // follows.
  EXPECT_EQ(call("cancel_pairing").value()["pairing"], nullptr);
  EXPECT_EQ(call("connected_desks").value(), json::array());

  EXPECT_EQ(call("stop_sharing").value(), off);
  EXPECT_EQ(call("sharing_status").value(), off);
}

// Whether a TCP connection to `ip`:`port` is taken.
bool accepts(const char* ip, int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, ip, &to.sin_addr);
  // Any failure reads as not taken. The connection is closed again right away, before any TLS
  // handshake.
  const bool taken = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  ::close(s);
  return taken;
}

// A base class of its own so that the path exists before ShellFixture is constructed, as a member
// of NearbyCommands would not. The random part sits in the parent folder.
struct NearbyFolder {
  // Made by the announcer when it first writes.
  std::filesystem::path nearby = std::filesystem::temp_directory_path() /
                                 fmt::format("orvan-nearby-{:016x}", std::random_device{}()) /
                                 "nearby";
};

// The bridge's shares: on loopback, announced and found as files of one folder.
class NearbyCommands : public NearbyFolder, public ShellFixture {
 protected:
  // Bases are built in the order they are listed, so NearbyFolder has to stay ahead of
  // ShellFixture: `nearby` is read here to build the services.
  NearbyCommands() : ShellFixture(nullptr, bridge::bridge_hosting(nearby)) {}
  ~NearbyCommands() override {
    std::error_code ec;
    // Removes the parent, which carries the random name; removing `nearby` alone would leave an
    // empty folder behind after each test.
    std::filesystem::remove_all(nearby.parent_path(), ec);
  }

  std::vector<std::filesystem::path> files() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    // With the error code a folder that does not exist yet gives an empty list instead of an
    // exception. The entries come in no fixed order.
    for (const auto& entry : std::filesystem::directory_iterator(nearby, ec))
      out.push_back(entry.path());
    return out;
  }
};

TEST_F(NearbyCommands, AShareIsFoundByTheOtherWindowsButNotItsOwnUntilItStops) {
  shell_.windows.add("window-2");
  ASSERT_TRUE(
      call("create_database", {{"path", file("Books.crv").string()}, {"displayName", "Books"}}));
  auto on = call("start_sharing");
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ((*on)["announced"], true);
  const std::string address = (*on)["address"].get<std::string>();
  ASSERT_TRUE(std::regex_match(address, std::regex(R"(127\.0\.0\.1:[0-9]+)"))) << address;
  const int port = std::stoi(address.substr(10));
  EXPECT_TRUE(accepts("127.0.0.1", port));
  EXPECT_FALSE(accepts("127.0.0.2", port)) << "it listens on 127.0.0.1 alone";

  const json shown = {{"instance", app::computer_name()},
                      {"database", "Books"},
                      {"server", app::computer_name()},
                      {"address", address},
                      {"addresses", {address}},
                      {"fingerprint", (*on)["fingerprint"]},
                      {"protocol", 1}};
  EXPECT_EQ(call("nearby_hosts", json::object(), "window-2").value(), json::array({shown}));
  EXPECT_EQ(call("nearby_hosts").value(), json::array()) << "its own share is left out";

  // One file, whole: no side file stays behind.
  ASSERT_EQ(files().size(), 1u);
  EXPECT_EQ(files()[0].extension(), ".json");

  ASSERT_TRUE(call("execute", {{"command",
                                {{"command", "rename_database"},
                                 {"args", {{"display_name", "Ledger"}}}}}}));
  // The rename happens while the share runs. The other window has to see the new name with the
  // address and fingerprint unchanged, and still in a single file: the announcement is replaced,
  // not added to.
  json renamed = shown;
  renamed["database"] = "Ledger";
  EXPECT_EQ(call("nearby_hosts", json::object(), "window-2").value(), json::array({renamed}));
  EXPECT_EQ(files().size(), 1u);

  EXPECT_EQ(call("stop_sharing").value(), off);
  EXPECT_TRUE(files().empty()) << "a stopped share is withdrawn";
  EXPECT_EQ(call("nearby_hosts", json::object(), "window-2").value(), json::array());
}

TEST_F(NearbyCommands, FilesThatHoldNoShareAreSkipped) {
  // No share has run in this test, so the announcer has not made the folder.
  std::filesystem::create_directories(nearby);
  const json share = {{"instance", "Attic"},       {"addresses", {"127.0.0.1"}},
                      {"port", 5000},              {"database", "Stock"},
                      {"server", "attic"},         {"fingerprint", std::string(64, 'a')},
                      {"protocol", 1}};
  json no_port = share;
  no_port.erase("port");
  json named_later = share;
  named_later["instance"] = "Zed";
  // Two of these are shares to be found. The others fail in one way each: cut off after 30
  // characters, without a port, a list where an object is due, and a whole share under a name that
  // does not end in .json.
  const std::vector<std::pair<std::string, std::string>> written = {
      {"zed.json", named_later.dump()},
      {"attic.json", share.dump()},
      {"torn.json", share.dump().substr(0, 30)},
      {"no-port.json", no_port.dump()},
      {"list.json", "[1,2]"},
      {".attic.tmp", share.dump()},
  };
  // The stream is a temporary, closed at the end of each round, so the text is on disk before the
  // command reads the folder.
  for (const auto& [name, text] : written) std::ofstream(nearby / name) << text;
  // A folder whose name fits the pattern has to be skipped too, without failing the whole search.
  std::filesystem::create_directories(nearby / "folder.json");

  auto found = call("nearby_hosts");
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 2u) << found->dump();
  EXPECT_EQ((*found)[0]["instance"], "Attic") << "sorted by instance";
  EXPECT_EQ((*found)[0]["address"], "127.0.0.1:5000");
  EXPECT_EQ((*found)[1]["instance"], "Zed");
}


// A share on loopback with the real desk connections, in a shell whose window "desk" works
// in it over the real client.
app::HostServices loopback_share() {
  app::HostServices s;
  s.own_address = [] { return std::optional<std::string>("127.0.0.1"); };
  s.listen = []() -> std::expected<std::unique_ptr<net::Listener>, net::NetError> {
    // Port 0 lets the system choose a free one, so tests running side by side do not collide. The
    // bound address has to match own_address above, since that is the one the desk is told to
    // connect to.
    auto bound = net::TcpListener::bind("127.0.0.1", 0);
    if (!bound) return std::unexpected(bound.error());
    return std::unique_ptr<net::Listener>(std::move(*bound));
  };
  return s;
}

class SharedWithADesk : public ShellFixture {
 protected:
  SharedWithADesk() : ShellFixture(nullptr, loopback_share()) {}

  // The news numbers the shell has handed window `label`'s page, in order.
  std::vector<std::uint64_t> news_for(std::string_view label) const {
    std::vector<std::uint64_t> out;
    // Keeps the calls to this window that carry news; a call without a number counts as 0.
    for (const auto& [to, page_call] : host_.page_calls())
      if (to == label && page_call.global == PageCall::Global::news) out.push_back(page_call.argument.value_or(0));
    return out;
  }
  // Waits up to `limit` for `ready`.
  static bool soon(const std::function<bool()>& ready, std::chrono::milliseconds limit = 5s) {
    // Counts the sleeps, not the clock: 5 seconds are 500 rounds of 10 ms. `ready` is asked once
    // more at the end, so it has to bear being called again after it was true.
    for (auto waited = 0ms; waited < limit && !ready(); waited += 10ms) std::this_thread::sleep_for(10ms);
    return ready();
  }
};

TEST_F(SharedWithADesk, TheHostsWindowIsToldOfADesksChangeWithoutBeingAsked) {
  ASSERT_TRUE(call("create_database", {{"path", file("Club.crv").string()}, {"displayName", "Club"}}));
  const auto run = [&](std::string_view command, std::string label = "main") {
    return call("execute", {{"command", json::parse(command)}}, std::move(label));
  };
  ASSERT_TRUE(run(R"({"command":"create_table","args":{"display_name":"Members","fields":[
                     {"display_name":"Name","field_type":{"kind":"text","max_len":null}}]}})"));
  ASSERT_TRUE(run(R"({"command":"create_user","args":{"login":"ann","display_name":"Ann",
                     "password":"a long password","role":"Administrator"}})"));
  // The window's own pump, as the real window has it: its first reading only sets the mark,
  // so the host's own changes go on until one has been told.
  start_news(shell_, "main");
  for (int i = 0; i < 20 && news_for("main").empty(); ++i) {
    // The number makes each name new ("Club 0", "Club 1"), so every round is a real change.
    // Doubled braces are fmt's way to print one brace.
    ASSERT_TRUE(run(fmt::format(R"({{"command":"rename_database","args":{{"display_name":"Club {}"}}}})", i)));
    // Two periods give the pump time for a reading after each rename. The result is not needed, as
    // the loop's condition asks the same question.
    soon([&] { return !news_for("main").empty(); }, 2 * app::news_period);
  }
  ASSERT_FALSE(news_for("main").empty()) << "the window's pump told nothing";

  auto shared = call("start_sharing");
  ASSERT_TRUE(shared) << shared.error();
  auto pairing = call("begin_pairing");
  ASSERT_TRUE(pairing) << pairing.error();
  // The desk: another computer's window, over the real client and TLS.
  const std::string address = (*shared)["address"];
  const std::string fingerprint = (*shared)["fingerprint"];
  const app::NearbyHost nearby{"Front desk", "Club", "Front desk", address, {address}, fingerprint, 1};
  app::Services desk_services = app::testing_support::without_snapshots();
  // The desk keeps its pairings in a memory store of its own, so it shares no secrets with the
  // host's shell although both run in one process.
  desk_services.pairings = std::make_shared<app::Pairings>(app::memory_secret_store());
  app::AppState desk(desk_services);
  auto own = desk.create(file("Own.crv"), "Own");
  ASSERT_TRUE(own) << own.error().text();
  // Pairing has to come before connecting, which refuses a host it has no pairing for. The login
  // "ann" is the user created on the host above.
  auto paired = desk.pair_with_host(nearby, (*pairing)["pairing"]["code"].get<std::string>(), fingerprint);
  ASSERT_TRUE(paired) << paired.error().text();
  auto connected = desk.connect_to_host(nearby, "ann", "a long password");
  ASSERT_TRUE(connected) << connected.error().text();

  // Taken before the insert: read afterwards, it might already include the news being waited for.
  // The list is not empty, as asserted above.
  const std::uint64_t told = news_for("main").back();
  auto insert = orvan::json::from_text<core::Command>(R"({"command":"commit_edit","args":{"table":"members","edits":[
      {"edit":"insert","values":{"name":{"type":"text","value":"Bo"}}}]}})");
  ASSERT_TRUE(insert);
  const auto inserted = desk.execute(std::move(*insert));
  ASSERT_TRUE(inserted) << inserted.error().text();
  // No command runs in the host's window between the insert and this wait, so the page is told
  // without having asked.
  EXPECT_TRUE(soon([&] { return news_for("main").back() > told; }))
      << "the host's window heard nothing of the desk's record";
  // What the page then asks for holds the desk's record.
  auto news = run(fmt::format(R"({{"command":"catch_up","args":{{"seen":{}}}}})", told));
  ASSERT_TRUE(news) << news.error();
  EXPECT_NE(news->dump().find("members"), std::string::npos) << news->dump();
}

}  // namespace
}  // namespace orvan::shell
