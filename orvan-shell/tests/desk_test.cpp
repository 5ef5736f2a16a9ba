/*
 * Sends pairing, connecting and waiting commands through dispatch, as a window's page would, and
 * checks the JSON that comes back. A promise carries the answer to the test's thread, since a
 * command may answer from a worker. The first fixture puts a fake link under the shell, so
 * refusals and the stored text can be checked without a network. The second connects to a host
 * that goes quiet after sign-in, and shows that a wait on it leaves the window free and ends by a
 * command or by closing the window.
 */
#include <future>

#include "desk_fakes.hpp"
#include "orvan/app/host_link.hpp"
#include "lifecycle.hpp"
#include "shell_fixture.hpp"
#include "silent_host.hpp"
#include "test_files.hpp"

namespace orvan::shell {
namespace {

using app::testing_support::fingerprint_of;
using app::testing_support::paired_host;
using nlohmann::json;
using namespace std::chrono_literals;

// A shell whose windows pair and connect through a host link and a secret store of the
// test's own.
class DeskCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shell is already built when this text is set, so the pairings have to read the item when
    // a command asks, not when they are made. Host 'a' is the one pairing every test starts with.
    item_->text = app::credentials::text_of({paired_host('a', "hostbox", "tok-a")});
    shell_.windows.add("main");
  }

  // Blocks until the command has answered, so it suits commands that run on a worker as well as
  // those that answer at once. Error text is parsed as JSON too: a refusal has to be valid JSON,
  // be it a plain string or an object with "error" and "data".
  std::expected<json, json> call(std::string name, json args, std::string label = "main") {
    std::promise<Answer> answered;
    auto future = answered.get_future();
    // The callback holds the promise by reference, which works because this function does not
    // return before the answer is in.
    EXPECT_TRUE(dispatch(shell_, Call{std::move(name), std::move(label), std::move(args)},
                         [&answered](Answer a) { answered.set_value(std::move(a)); }));
    const Answer answer = future.get();
    if (!answer) return std::unexpected(json::parse(answer.error().text));
    return json::parse(answer->text);
  }

  // Hosts made here differ in their fingerprint alone. host('a') and host('e') share address and
  // names, yet one counts as paired and the other does not, so the pairing is looked up by
  // fingerprint.
  static json host(char digit) {
    return {{"instance", "hostbox"},
            {"database", "Stock"},
            {"server", "hostbox"},
            {"address", "10.0.0.2:7"},
            {"fingerprint", fingerprint_of(digit)},
            {"protocol", 1}};
  }

  std::shared_ptr<app::testing_support::StoredItem> item_ =
      std::make_shared<app::testing_support::StoredItem>();
  std::shared_ptr<app::testing_support::FakeLink> link_ =
      std::make_shared<app::testing_support::FakeLink>();
  RecordingHost host_;
  ScriptedDialogs dialogs_;
  RecordingOpener opener_;
  Tasks tasks_{2};
  Tasks blocking_{1};
  // The random name keeps test runs that overlap out of each other's folder. The folder is made
  // here, in the initialiser, so that it exists before shell_ is given its path.
  std::filesystem::path folder_ = [] {
    auto folder = std::filesystem::temp_directory_path() /
                  fmt::format("orvan-desk-{:016x}", std::mt19937_64{std::random_device{}()}());
    std::filesystem::create_directories(folder);
    return folder;
  }();
  // Has to stay the last member: its initialiser uses the ones above, and members are destroyed in
  // reverse order, so the shell goes before the hosts, tasks and link it was given.
  Shell shell_{
      host_,
      dialogs_,
      opener_,
      tasks_,
      blocking_,
      [] { return 1'765'000'000; },
      folder_,
      app::testing_support::desk_services(app::testing_support::pairings_over(item_), link_)};

 public:
  ~DeskCommands() override {
    // With an error code a failed removal is ignored; the throwing overload would end the program
    // from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
};

TEST_F(DeskCommands, RunOffTheWindowsThread) {
  for (std::string_view name :
       {"pair_with_host", "connect_to_host", "known_hosts", "forget_known_host"}) {
    // Reads the command table without running anything. A command marked main would hold its
    // window for as long as the network or the secret store takes.
    const CommandEntry* entry = find_command(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_NE(entry->runs, Runs::main) << name;
  }
}

TEST_F(DeskCommands, PairingWantsTheConfirmedFingerprintAndAnswersThePairing) {
  const std::string b = fingerprint_of('b');
  json unannounced = host('b');
  // With the host's own fingerprint empty, the separate `fingerprint` argument is the one source
  // left for the value the link is told to expect.
  unannounced["fingerprint"] = "";
  EXPECT_EQ(
      call("pair_with_host", {{"host", unannounced}, {"code", "ABCD-EFGH"}}).error(),
      "invalid args `fingerprint` for command `pair_with_host`: command pair_with_host missing "
      "required key fingerprint");
  // The missing argument is refused before the link is asked for anything.
  EXPECT_TRUE(link_->pairings.empty());

  EXPECT_EQ(
      call("pair_with_host", {{"host", unannounced}, {"code", "ABCD-EFGH"}, {"fingerprint", b}})
          .value(),
      json({{"database", "Stock"}, {"server", "hostbox"}, {"fingerprint", b}}));
  EXPECT_EQ(link_->pairings.at(0).expected, b);

  // From here the link refuses. Its text has to reach the page unchanged, under the kind
  // "invalid".
  link_->pair_fails = net::NetError::unkeyed(
      "the computer that answered could not prove it is the one showing the code — do not continue "
      "on this network");
  const auto refused = call(
      "pair_with_host", {{"host", host('a')}, {"code", "x"}, {"fingerprint", fingerprint_of('a')}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()["error"], "invalid");
  EXPECT_EQ(refused.error()["data"]["message"], link_->pair_fails->text());
}

TEST_F(DeskCommands, KnownHostsLeaveTheTokensOutAndForgettingAnswersWhatIsLeft) {
  const auto known = call("known_hosts", json::object()).value();
  ASSERT_EQ(known.size(), 1u);
  // The exact count makes any added member fail here, and the search of the whole dump below finds
  // the token under whatever key it might appear.
  EXPECT_EQ(known[0].size(), 6u);
  EXPECT_EQ(known.dump().find("tok-a"), std::string::npos);
  EXPECT_EQ(known[0]["fingerprint"], fingerprint_of('a'));

  EXPECT_EQ(call("forget_known_host", {{"fingerprint", fingerprint_of('a')}}).value(),
            json::array());
  // Forgetting the last host writes an empty list back to the store, so the change outlives the
  // answer.
  EXPECT_EQ(item_->text, "[]");
}

TEST_F(DeskCommands, ConnectingWhereAnotherWindowWorksBringsThatWindowForward) {
  const auto opened =
      call("connect_to_host", {{"host", host('a')}, {"login", "ann"}, {"password", "pw"}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, json({{"database", "Stock"},
                           {"server", "hostbox"},
                           {"signed_in_as", "Ann at the host"},
                           {"address", "192.168.1.20:50123"},
                           {"database_id", "db-42"}}));
  EXPECT_EQ(call("connection_status", json::object()).value(), *opened);

  host_.make_window("window-2", "Orvanta");
  shell_.windows.add("window-2");
  // The login differs from the first window's, yet the connection is refused: what counts is that
  // "main" already works in that host's database.
  const auto refused = call(
      "connect_to_host", {{"host", host('a')}, {"login", "bob"}, {"password", "pw"}}, "window-2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()["data"]["said"]["key"], "file.openInAnotherWindow");
  EXPECT_EQ(host_.window("main")->brought_forward, 1);

  const auto not_paired = call(
      "connect_to_host", {{"host", host('e')}, {"login", "bob"}, {"password", "pw"}}, "window-2");
  ASSERT_FALSE(not_paired);
  EXPECT_EQ(
      not_paired.error()["data"]["message"],
      "this computer has not paired with that one — pair it first, with the code its screen shows");
}


// A window connected over real TLS to a host that signed it in and then stopped answering.
class SilentHostWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = net::HostIdentity::load_or_create(folder_.path() / "Stock.crv");
    ASSERT_TRUE(made) << made.error().text();
    host_ = std::make_unique<net::testing::SilentHost>(*made);
    // The store gets the fingerprint of the identity just made, so the connect below finds a
    // pairing and needs no code. The host has to be running first, as its address goes into the
    // entry.
    item_->text = app::credentials::text_of(
        {net::PairedHost{made->fingerprint, "tok-7", "Stock", "Back office", host_->address(), "db-7", std::nullopt}});
    shell_.windows.add("main");
    const json host = {{"instance", "Back office"}, {"database", "Stock"},         {"server", "Back office"},
                       {"address", host_->address()}, {"addresses", json::array()}, {"fingerprint", made->fingerprint},
                       {"protocol", 1}};
    std::promise<Answer> connected;
    dispatch(shell_, Call{"connect_to_host", "main", {{"host", host}, {"login", "dee"}, {"password", "pw"}}},
             [&](Answer a) { connected.set_value(std::move(a)); });
    const Answer answer = connected.get_future().get();
    ASSERT_TRUE(answer) << answer.error().text;
  }

  // Dispatches from a thread of its own: a call that would hold the calling thread shows as
  // a dispatch that has not returned.
  std::future<void> dispatched(std::string name, json args, std::promise<Answer>& answered) {
    // The future of std::async joins its thread when destroyed. Callers therefore declare the
    // promise before this future, so that the thread has ended before the promise goes.
    return std::async(std::launch::async, [this, name = std::move(name), args = std::move(args), &answered] {
      dispatch(shell_, Call{name, "main", args}, [&answered](Answer a) { answered.set_value(std::move(a)); });
    });
  }

  // The answer of a command of the window's thread, once it has returned.
  Answer now(std::string name) {
    std::promise<Answer> answered;
    auto returned = dispatched(std::move(name), json::object(), answered);
    EXPECT_EQ(returned.wait_for(10s), std::future_status::ready) << "the window's thread was held";
    auto answer = answered.get_future();
    // Waiting zero seconds only looks: an answer that came later, from a worker, would fail here.
    EXPECT_EQ(answer.wait_for(0s), std::future_status::ready) << "a main command answers before it returns";
    return answer.get();
  }

  net::testing::TempDir folder_;
  std::unique_ptr<net::testing::SilentHost> host_;
  std::shared_ptr<app::testing_support::StoredItem> item_ = std::make_shared<app::testing_support::StoredItem>();
  RecordingHost recording_;
  ScriptedDialogs dialogs_;
  RecordingOpener opener_;
  Tasks tasks_{2};
  Tasks blocking_{1};
  Shell shell_{recording_, dialogs_, opener_, tasks_, blocking_, [] { return 1'765'000'000; }, folder_.path(),
               [this] {
                 app::Services s = app::testing_support::without_snapshots();
                 s.pairings = app::testing_support::pairings_over(item_);
                 s.host_link = app::network_link();
                 return s;
               }()};
};

TEST_F(SilentHostWindow, ItsCommandsWaitOffTheWindowsThreadAndTheWaitCanBeStopped) {
  const json list = {{"command", {{"command", "list_tables"}}}};
  std::promise<Answer> first, second;
  auto returned = dispatched("execute", list, first);
  ASSERT_EQ(returned.wait_for(10s), std::future_status::ready) << "the command held the window's thread";
  auto queued = dispatched("execute", list, second);
  ASSERT_EQ(queued.wait_for(10s), std::future_status::ready);
  // Polls for up to 5 seconds (500 times 10 ms) until the first command has reached the host;
  // before that there is no wait to stop.
  for (int i = 0; i < 500 && host_->requests() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(host_->requests(), 1) << "the second command waits its turn behind the first";

  // The window goes on answering while its command waits on the host.
  const Answer status = now("connection_status");
  ASSERT_TRUE(status);
  EXPECT_EQ(json::parse(status->text)["server"], "Back office");
  EXPECT_TRUE(now("app_version"));
  auto answer = first.get_future();
  EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "the host never answered";

  // True says that a wait was ended. That one call settles both commands, the one on the wire and
  // the one queued behind it.
  EXPECT_EQ(now("stop_waiting"), Answer(json_bool(true)));
  // Guards against a hang, far below the two minutes of the read limit.
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  auto next = second.get_future();
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  for (auto* got : {&answer, &next}) {
    const Answer a = got->get();
    ASSERT_FALSE(a);
    EXPECT_EQ(json::parse(a.error().text)["data"]["said"]["key"], "net.connectionLost");
  }
  EXPECT_EQ(host_->requests(), 1) << "the command behind is answered without the network";
  EXPECT_EQ(now("stop_waiting"), Answer(json_bool(false))) << "nothing waits any more";
}


TEST_F(SilentHostWindow, ClosingTheWindowEndsItsWaitOnTheHost) {
  std::promise<Answer> answered;
  auto returned = dispatched("execute", {{"command", {{"command", "list_tables"}}}}, answered);
  ASSERT_EQ(returned.wait_for(10s), std::future_status::ready);
  // The request has to be at the host before the window is released, or the test would not cover a
  // wait under way.
  for (int i = 0; i < 500 && host_->requests() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(host_->requests(), 1);
  release_window(shell_, "main");
  // A guard against a hang, far below the two minutes of the read limit.
  auto answer = answered.get_future();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "a worker waits on for a window that has gone";
  // The command still gets its answer after its window has gone, with the same error that
  // stop_waiting gives.
  const Answer a = answer.get();
  ASSERT_FALSE(a);
  EXPECT_EQ(json::parse(a.error().text)["data"]["said"]["key"], "net.connectionLost");
}

}  // namespace
}  // namespace orvan::shell
