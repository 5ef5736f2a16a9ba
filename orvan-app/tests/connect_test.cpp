/*
 * Signs a window in to a database on another computer, with a fake link in place of the network.
 * connect_to_host needs a usable address and a stored pairing for the host's fingerprint, then
 * dials twice, for commands and for news. When both succeed the window lets go of its own database
 * and the pairing entry is updated; disconnect opens that database again. The tests share the link
 * and the stored item with the window, setting answers and reading effects there. Windows refuses
 * a host that another window holds or is still dialling.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app_fixture.hpp"
#include "desk_fakes.hpp"
#include "orvan/app/journal.hpp"
#include "orvan/app/session.hpp"
#include "orvan/app/windows.hpp"

namespace orvan::app {
namespace {

using testing_support::desk_services;
using testing_support::FakeLink;
using testing_support::fingerprint_of;
using testing_support::paired_host;
using testing_support::pairings_over;
using testing_support::StoredItem;
using testing_support::TempFolder;

// The journal is shared by the whole process, so a test notes the number of lines before it acts
// and reads from there. The first 21 characters of a line are cut off; substr throws
// std::out_of_range on a shorter line.
std::vector<std::string> journal_since(std::size_t from) {
  auto lines = Journal::global().lines();
  std::vector<std::string> texts;
  for (std::size_t i = from; i < lines.size(); ++i) texts.push_back(lines[i].substr(21));
  return texts;
}

// The digit chooses the fingerprint, and a host counts as paired when that matches a stored entry:
// 'a' does in this fixture, 'e' does not.
NearbyHost announced(char digit, std::vector<std::string> addresses = {"10.0.0.2:7"}) {
  return NearbyHost{
      "hostbox", "Stock", "hostbox", std::nullopt, std::move(addresses), fingerprint_of(digit), 1};
}

// A window with its own database open, the host 'a' paired.
class Connecting : public ::testing::Test {
 protected:
  void SetUp() override {
    item->text = credentials::text_of({paired_host('a', "hostbox", "tok-a")});
    ASSERT_TRUE(window.create(tmp / "Shop.crv", "Shop"));
  }
  // A missing text and one that cannot be read both give an empty list, so a lost entry shows as a
  // mismatch in the comparison.
  std::vector<net::PairedHost> stored() const {
    return credentials::list_of(item->text.value_or("")).value_or(std::vector<net::PairedHost>{});
  }
  // The window still works in its own database.
  void expect_local() {
    EXPECT_TRUE(window.holds_file(tmp / "Shop.crv"));
    EXPECT_EQ(window.report()->display_name, "Shop");
    EXPECT_EQ(window.connection(), std::nullopt);
    EXPECT_TRUE(window.execute(core::Command(core::command::Ping{"still here"})));
  }

  // The order matters: window is built from pairings and link, and pairings from item, so they
  // come first. Destruction runs backwards, so the window is gone before the folder that holds its
  // database.
  TempFolder tmp;
  std::shared_ptr<StoredItem> item = std::make_shared<StoredItem>();
  std::shared_ptr<Pairings> pairings = pairings_over(item);
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  AppState window{desk_services(pairings, link)};
};

TEST_F(Connecting, SignsInTwiceAndTurnsTheWindowIntoADesk) {
  link->pushed = 7;
  link->place = std::string(64, 'd');
  const std::size_t from = Journal::global().lines().size();
  auto opened =
      window.connect_to_host(announced('a', {"nonsense", "10.0.0.2:7"}), " ann ", " pa ss ");
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened,
            (RemoteOpen{"Stock", "hostbox", "Ann at the host", "192.168.1.20:50123", "db-42"}));

  // Both connections with the same targets, entry, and the login and password as given.
  ASSERT_EQ(link->dials.size(), 2u);
  for (const auto& dial : link->dials) {
    EXPECT_EQ(dial.addresses, std::vector<std::string>{"10.0.0.2:7"});
    EXPECT_EQ(dial.paired, paired_host('a', "hostbox", "tok-a"));
    EXPECT_EQ(dial.login, " ann ");
    EXPECT_EQ(dial.password, " pa ss ");
  }
  EXPECT_FALSE(link->dials[0].news);
  EXPECT_TRUE(link->dials[1].news);

  EXPECT_FALSE(window.holds_file(tmp / "Shop.crv"));
  EXPECT_EQ(window.connection(), *opened);
  EXPECT_EQ(window.host_fingerprint(), fingerprint_of('a'));
  const auto report = window.report();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->database, "on hostbox");
  EXPECT_EQ(report->display_name, "Stock");
  EXPECT_EQ(report->database_id, "db-42");
  EXPECT_EQ(window.way_back(), tmp / "Shop.crv");
  // Commands go to the host as the person it signed in.
  EXPECT_TRUE(window.execute(core::Command(core::command::Ping{"x"})));

  // The entry follows: where the host answered, its database id, when, and the place ticket
  // of the latest sign-in, for the desk's next start.
  EXPECT_EQ(stored(), (std::vector{net::PairedHost{fingerprint_of('a'), "tok-a", "Stock", "hostbox",
                                                   "192.168.1.20:50123", "db-42",
                                                   "2026-12-18 09:30:00", std::string(64, 'd')}}));
  const auto lines = journal_since(from);
  EXPECT_NE(
      std::find(
          lines.begin(), lines.end(),
          "connected to hostbox at 192.168.1.20:50123: 'Stock', signed in as Ann at the host"),
      lines.end());
  for (const std::string& line : lines) EXPECT_EQ(line.find("pa ss"), std::string::npos) << line;

  // The news connection's pushes raise the window's news number.
  for (int i = 0; i < 2000 && window.news_high() != 7u; ++i)
    std::this_thread::yield(), ::usleep(1000);
  // The number arrives some time after the connection is made. The loop above waits up to about
  // two seconds and also ends when time runs out, so the value is checked again here.
  EXPECT_EQ(window.news_high(), 7u);

  // Back to the database of its own.
  ASSERT_TRUE(window.disconnect());
  EXPECT_TRUE(window.holds_file(tmp / "Shop.crv"));
  EXPECT_EQ(*link->open_clients, 0);
}

TEST_F(Connecting, AFailureLeavesTheWindowAsItWasAndIsJournalled) {
  // dials tells how far the attempt got: 0 when it is refused before dialling, 1 when the sign-in
  // fails and 2 when the news connection does.
  struct Row {
    std::string what;
    NearbyHost host;
    std::function<void(FakeLink&)> arrange;
    std::string text;
    std::size_t dials;
  };
  // The rows share one link and run in this order: the last one has to clear the sign-in failure
  // that the row before it set.
  const std::vector<Row> rows = {
      {"not paired", announced('e'), [](FakeLink&) {},
       "this computer has not paired with that one — pair it first, with the code its screen shows",
       0},
      {"no address", announced('a', {"hostbox.local:7"}), [](FakeLink&) {},
       "that computer advertised no address this one can reach — check that both computers are on "
       "the same network",
       0},
      {"wrong password", announced('a'),
       [](FakeLink& l) {
         l.connect_fails =
             net::NetError(net::net_error::Refused{"wrong login or password", std::nullopt});
       },
       "wrong login or password", 1},
      {"news connection", announced('a'),
       [](FakeLink& l) {
         l.connect_fails.reset();
         l.news_fails = net::NetError(net::net_error::Io{"connection reset by peer"});
       },
       "io: connection reset by peer", 2},
  };
  const std::string before = *item->text;
  for (const Row& row : rows) {
    link->dials.clear();
    row.arrange(*link);
    const std::size_t from = Journal::global().lines().size();
    auto refused = window.connect_to_host(row.host, "ann", "secret-password");
    ASSERT_FALSE(refused) << row.what;
    EXPECT_EQ(refused.error().text(), row.text) << row.what;
    EXPECT_EQ(link->dials.size(), row.dials) << row.what;
    // Exactly one line is expected, and since it is compared whole, the password cannot be in it.
    EXPECT_EQ(journal_since(from),
              std::vector<std::string>{"could not connect to hostbox as 'ann': " + row.text})
        << row.what;
    EXPECT_EQ(*link->open_clients, 0) << row.what;  // a command connection made is closed again
    expect_local();
  }
  EXPECT_EQ(item->writes, 0);
  EXPECT_EQ(*item->text, before);
}

TEST_F(Connecting, WithoutThePeersAddressTheEntryKeepsItsOwn) {
  item->text =
      credentials::text_of({net::PairedHost{fingerprint_of('a'), "tok-a", "Old name", "hostbox",
                                            "10.0.0.9:7", std::nullopt, std::nullopt}});
  link->peer.reset();
  link->hello.database_id.reset();
  auto opened = window.connect_to_host(announced('a'), "ann", "pw");
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->address, "");
  EXPECT_EQ(opened->database_id, std::nullopt);
  EXPECT_EQ(stored(),
            (std::vector{net::PairedHost{fingerprint_of('a'), "tok-a", "Stock", "hostbox",
                                         "10.0.0.9:7", std::nullopt, "2026-12-18 09:30:00"}}));
}

TEST_F(Connecting, ASecondWindowIsRefusedAHostTheFirstWorksWith) {
  Windows windows(std::make_shared<AppState>(desk_services(pairings, link)));
  auto first = windows.add("main");
  auto second = windows.add("window-2");
  ASSERT_TRUE(second->create(tmp / "Other.crv", "Other"));
  ASSERT_TRUE(windows.connect("main", announced('a'), "ann", "pw"));

  auto refused = windows.connect("window-2", announced('a'), "bob", "pw");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error, SharingError(sharing_error::OpenElsewhere{}));
  EXPECT_EQ(refused.error().holder, "main");
  EXPECT_TRUE(second->holds_file(tmp / "Other.crv"));
  // Both dials are those of the first window: the second was refused before it dialled.
  EXPECT_EQ(link->dials.size(), 2u);

  // The window itself may connect again; the earlier connection goes.
  ASSERT_TRUE(windows.connect("main", announced('a'), "ann", "pw"));
  EXPECT_EQ(*link->open_clients, 1);
  auto unknown = windows.connect("window-9", announced('a'), "ann", "pw");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().error, SharingError(sharing_error::NothingOpen{}));
}

TEST_F(Connecting, WhileOneWindowConnectsAnotherIsRefusedThatHost) {
  Windows windows(std::make_shared<AppState>(desk_services(pairings, link)));
  windows.add("main");
  windows.add("window-2");
  std::promise<void> dialled;
  std::promise<void> go_on;
  // The hook below holds its own copy of the future, which a shared_future allows and a plain
  // future does not.
  auto release = go_on.get_future().share();
  // Only the first window gets as far as dialling.
  link->dialling = [&, release] {
    // A promise takes one value, so a second run of this hook would throw std::future_error.
    dialled.set_value();
    release.wait();
  };
  std::thread first([&] { EXPECT_TRUE(windows.connect("main", announced('a'), "ann", "pw")); });
  dialled.get_future().wait();
  // The first window is still held inside its dial and has no connection yet, so the host must
  // count as taken from before the dialling.
  auto refused = windows.connect("window-2", announced('a'), "bob", "pw");
  go_on.set_value();
  // The join comes before the checks: a failing ASSERT would return, and destroying a thread that
  // has not been joined ends the program.
  first.join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().holder, "main");
  EXPECT_EQ(windows.state("window-2")->connection(), std::nullopt);
  EXPECT_EQ(windows.state("main")->host_fingerprint(), fingerprint_of('a'));
}

}  // namespace
}  // namespace orvan::app
