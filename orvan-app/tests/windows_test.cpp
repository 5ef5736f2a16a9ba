/*
 * Exercises the registry that maps window labels to their sessions, with plain strings for labels
 * and no real windows. Opening goes through the registry, which compares the file with what other
 * windows hold or are still opening, and a refusal names the holder. Links, files and new
 * databases are routed to a window and wait there as arrivals until they are taken, which empties
 * them. The registry also keeps a news pump for a window, and a pump runs on its own thread. The
 * tests that involve threads therefore order their steps with promises or hand-driven sleeps.
 */
#include "orvan/app/windows.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app_fixture.hpp"
#include "orvan/app/journal.hpp"
#include "session_fakes.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

// The services reach the registry inside an AppState, which is how a test's own make_engine comes
// to serve the windows it adds. By default no snapshots are made.
struct Registry {
  explicit Registry(Services services = testing_support::without_snapshots())
      : windows(std::make_shared<AppState>(std::move(services))) {}
  Windows windows;
};

// The created database is a temporary that closes at the end of the statement, so the file is free
// when a window opens it.
void make_database(const fs::path& path, const std::string& name) {
  ASSERT_TRUE(core::Database::create(path, name));
}

TEST(Windows, RefusesAFileAnotherWindowHoldsHoweverItIsWritten) {
  TempFolder tmp;
  make_database(tmp / "shop.crv", "Shop");
  fs::create_symlink(tmp / "shop.crv", tmp / "alias.crv");
  Registry r;
  r.windows.add("main");
  r.windows.add("window-2");
  ASSERT_TRUE(r.windows.open("main", OpenOptions::at(tmp / "shop.crv")));
  // One file is spelled four ways: plainly, through a symbolic link, with a doubled slash and with
  // a dot component. Comparing the path text would catch just the first.
  for (const fs::path& other :
       {tmp / "shop.crv", tmp / "alias.crv", fs::path(tmp.path().string() + "//shop.crv"),
        tmp / "." / "shop.crv"}) {
    auto refused = r.windows.open("window-2", OpenOptions::at(other));
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error().holder, "main") << other;
    EXPECT_EQ(refused.error().error.text(), "that database is open in another window");
  }
  // The window that holds it may open it again.
  EXPECT_TRUE(r.windows.open("main", OpenOptions::at(tmp / "alias.crv")));
  // An unregistered label is refused before the file matters: the answer is that no database is
  // open, with no holder, although x.crv does not exist either.
  auto unknown = r.windows.open("nobody", OpenOptions::at(tmp / "x.crv"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().error.text(), "no database is open");
  EXPECT_FALSE(unknown.error().holder);
}

TEST(Windows, AFileBeingOpenedIsReservedAgainstEveryOtherWindow) {
  TempFolder tmp;
  std::promise<void> entered, release;
  auto release_future = release.get_future().share();
  std::atomic<bool> block{true};
  Services services;
  services.make_engine = [&](core::Database db) -> std::unique_ptr<SessionEngine> {
    // The exchange returns true once, so the first engine to be made stops here and later ones
    // pass straight through.
    if (block.exchange(false)) {
      entered.set_value();
      release_future.wait();
    }
    return engine_session(std::move(db));
  };
  Registry r(services);
  r.windows.add("main");
  r.windows.add("window-2");
  auto first = std::async(std::launch::async,
                          [&] { return r.windows.create("main", tmp / "new.crv", "New"); });
  // From here the first window is known to be inside its engine factory, with its path reserved
  // and its creation unfinished. Without this wait the second request could get there first.
  entered.get_future().wait();
  // While the first is still creating it, the same (not yet existing) path is refused.
  auto second = r.windows.create("window-2", tmp / "new.crv", "New");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().holder, "main");
  // The reservation holds against open_new as well as create, and names the window that is still
  // working.
  auto third = r.windows.open_new("window-2", OpenOptions::at(tmp / "new.crv"));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().holder, "main");
  // The first thread waits for this in the factory, so first.get() would not return without it.
  release.set_value();
  ASSERT_TRUE(first.get());
  // Once creation has finished, the reservation has become an ordinary hold by the same window.
  EXPECT_EQ(r.windows.holding_file(tmp / "new.crv", std::nullopt), "main");
}

TEST(Windows, LabelsReuseFreedNumbers) {
  TempFolder tmp;
  Registry r;
  r.windows.add("main");
  for (const char* name : {"a", "b", "c"}) make_database(tmp / (std::string(name) + ".crv"), name);
  auto two = r.windows.open_new("main", OpenOptions::at(tmp / "a.crv"));
  // Two things are checked: that the call succeeded, and that it produced a window. An empty
  // success means there was nothing to open.
  ASSERT_TRUE(two && *two);
  EXPECT_EQ((*two)->first, "window-2");
  auto three = r.windows.open_new("main", OpenOptions::at(tmp / "b.crv"));
  ASSERT_TRUE(three && *three);
  EXPECT_EQ((*three)->first, "window-3");
  ASSERT_TRUE(r.windows.remove("window-3"));
  auto again = r.windows.open_new("main", OpenOptions::at(tmp / "c.crv"));
  ASSERT_TRUE(again && *again);
  // Number 3 was freed by the removal, so it is given out again in place of a window-4.
  EXPECT_EQ((*again)->first, "window-3");
  ASSERT_TRUE(r.windows.remove("main"));
  ASSERT_TRUE(r.windows.remove("window-3"));  // frees c.crv
  auto main_again = r.windows.open_new("window-2", OpenOptions::at(tmp / "c.crv"));
  ASSERT_TRUE(main_again && *main_again);
  // With main gone its label is the first free one, so the next new window is called main and not
  // window-3, which is free as well.
  EXPECT_EQ((*main_again)->first, "main");
  // The first window is the one registered longest: window-2 was there before main was added
  // again.
  EXPECT_EQ(r.windows.first(), "window-2");
}

TEST(Windows, OpenInANewWindowOfTheFileTheWindowHoldsDoesNothing) {
  TempFolder tmp;
  make_database(tmp / "a.crv", "A");
  Registry r;
  r.windows.add("main");
  ASSERT_TRUE(r.windows.open("main", OpenOptions::at(tmp / "a.crv")));
  auto nothing = r.windows.open_new("main", OpenOptions::at(tmp / "a.crv"));
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  auto failed = r.windows.open_new("main", OpenOptions::at(tmp / "missing.crv"));
  ASSERT_FALSE(failed);
  // The failed opening must give its label back, or a window with no database would stay
  // registered.
  EXPECT_EQ(r.windows.state("window-2"), nullptr);  // nothing was registered
}

TEST(Windows, DisconnectIsRefusedWhenAnotherWindowHasTheWayBack) {
  TempFolder tmp;
  make_database(tmp / "mine.crv", "Mine");
  Registry r;
  auto main = r.windows.add("main");
  r.windows.add("window-2");
  ASSERT_TRUE(r.windows.open("main", OpenOptions::at(tmp / "mine.crv")));
  auto client = std::make_unique<testing_support::FakeClient>();
  auto pump =
      NewsPump::start(std::make_unique<testing_support::QuietSource>(), [](std::uint64_t) {});
  // Main leaves its own file for the remote session, which frees mine.crv for window-2 below. The
  // text of 64 letters is the value that holding_host looks it up by.
  main->adopt_remote(std::make_unique<RemoteSession>(
      std::move(client), std::make_shared<std::atomic<std::uint64_t>>(0), std::move(pump),
      RemoteOpen{"S", "host", "Ann", "", {}}, std::string(64, 'a')));
  EXPECT_EQ(r.windows.holding_host(std::string(64, 'a'), std::nullopt), "main");
  // The second argument names a window to leave out, so main does not count as a rival to itself.
  EXPECT_EQ(r.windows.holding_host(std::string(64, 'a'), "main"), std::nullopt);
  ASSERT_TRUE(r.windows.open("window-2", OpenOptions::at(tmp / "mine.crv")));
  // Disconnecting would take main back to mine.crv, which window-2 now holds. The refusal comes
  // before the connection is dropped, so main is not left with neither.
  auto refused = r.windows.disconnect("main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().holder, "window-2");
  EXPECT_TRUE(main->connection());  // still connected
  ASSERT_TRUE(r.windows.remove("window-2"));
  EXPECT_TRUE(r.windows.disconnect("main"));
  EXPECT_TRUE(main->holds_file(tmp / "mine.crv"));
}

// value() throws when the file gives no id, so a test stops there and does not build a link around
// nothing.
std::string id_of(const fs::path& db) { return core::peek_database_id(db).value(); }

TEST(Windows, LinksGoToTheWindowOfTheirDatabaseElseTheFirst) {
  TempFolder tmp;
  make_database(tmp / "a.crv", "A");
  make_database(tmp / "b.crv", "B");
  Registry r;
  // With no window registered there is nobody to receive the link, so no label comes back.
  EXPECT_EQ(r.windows.deliver_link("orvan://table/" + id_of(tmp / "a.crv") + "/t"), std::nullopt);
  r.windows.add("main");
  r.windows.add("window-2");
  ASSERT_TRUE(r.windows.open("main", OpenOptions::at(tmp / "a.crv")));
  ASSERT_TRUE(r.windows.open("window-2", OpenOptions::at(tmp / "b.crv")));
  const std::string to_b = "orvan://table/" + id_of(tmp / "b.crv") + "/t";
  const std::string nowhere = "orvan://table/00000000000000000000000000000000/t";
  // The journal is shared by the whole process, so the test compares with the count before and not
  // with a fixed number.
  const auto before = Journal::global().lines().size();
  EXPECT_EQ(r.windows.deliver_link(to_b), "window-2");
  // The first 21 characters stand before the message and are skipped. The rest must be exactly
  // these words, so the link itself is not written there.
  EXPECT_EQ(Journal::global().lines().back().substr(21), "a link arrived");
  EXPECT_EQ(r.windows.deliver_link(to_b),
            "window-2");  // already waiting: not added, not journalled
  EXPECT_EQ(Journal::global().lines().size(), before + 1);
  EXPECT_EQ(r.windows.deliver_link(nowhere), "main");
  EXPECT_EQ(r.windows.take_arrivals("window-2").links, std::vector<std::string>{to_b});
  // Taking the arrivals emptied them, so a second take finds nothing.
  EXPECT_EQ(r.windows.take_arrivals("window-2"), Arrivals{});
  EXPECT_EQ(r.windows.take_arrivals("nobody"), Arrivals{});

  // Handing over never picks the asking window itself.
  EXPECT_EQ(r.windows.hand_over("window-2", to_b), std::nullopt);
  EXPECT_EQ(r.windows.hand_over("main", to_b), "window-2");
  EXPECT_EQ(r.windows.take_arrivals("window-2").links, std::vector<std::string>{to_b});
}

TEST(Windows, DeliverAllListsEachWindowOnce) {
  TempFolder tmp;
  make_database(tmp / "a.crv", "A");
  make_database(tmp / "b.crv", "B");
  Registry r;
  r.windows.add("main");
  r.windows.add("window-2");
  ASSERT_TRUE(r.windows.open("window-2", OpenOptions::at(tmp / "b.crv")));
  Arrivals arrivals;
  arrivals.links = {"orvan://table/" + id_of(tmp / "a.crv") +
                    "/t"};  // no window has a.crv: the first
  arrivals.files = {(tmp / "a.crv").string(), (tmp / "b.crv").string()};
  arrivals.new_databases = {{(tmp / "n.crv").string(), "My Database"}};
  // The link, a.crv and the new database go to main, since no window has a.crv open, while b.crv
  // goes to window-2. Main receives three items and is listed once.
  EXPECT_EQ(r.windows.deliver_all(arrivals), (std::vector<std::string>{"main", "window-2"}));
  const Arrivals at_main = r.windows.take_arrivals("main");
  EXPECT_EQ(at_main.links, arrivals.links);
  EXPECT_EQ(at_main.files, std::vector<std::string>{(tmp / "a.crv").string()});
  EXPECT_EQ(at_main.new_databases, arrivals.new_databases);
  EXPECT_EQ(r.windows.take_arrivals("window-2"), Arrivals{});  // its own file: brought forward only
}

TEST(Windows, KeepPumpStopsTheOldOneAndOneForAnUnknownLabel) {
  Registry r;
  r.windows.add("main");
  auto first =
      NewsPump::start(std::make_unique<testing_support::QuietSource>(), [](std::uint64_t) {});
  r.windows.keep_pump("main", std::move(first));
  // Two pumps are stopped in the measured span: the one replaced under main and the one offered
  // for a label that does not exist.
  const auto started = std::chrono::steady_clock::now();
  r.windows.keep_pump("main", NewsPump::start(std::make_unique<testing_support::QuietSource>(),
                                              [](std::uint64_t) {}));
  r.windows.keep_pump("nobody", NewsPump::start(std::make_unique<testing_support::QuietSource>(),
                                                [](std::uint64_t) {}));
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            3 * news_period);  // no pump waits out its period
  EXPECT_TRUE(r.windows.remove("main"));
  EXPECT_EQ(r.windows.first(), std::nullopt);
  EXPECT_EQ(r.windows.remove("main"), nullptr);
}

TEST(Windows, AWindowsPumpNudgesItsPageAfterAChange) {
  TempFolder tmp;
  Registry r;
  auto state = r.windows.add("main");
  ASSERT_TRUE(state->create(tmp / "a.crv", "A"));
  testing_support::Steps steps;
  std::mutex m;
  std::vector<std::string> scripts;
  std::weak_ptr<AppState> weak = state;
  r.windows.keep_pump(
      "main", NewsPump::start(std::make_unique<EngineNews>([state] { return state->news_high(); },
                                                           steps.sleep()),
                              [&](std::uint64_t n) {
                                // The callback runs on the pump's thread while the test reads the
                                // list on its own, so both take the lock.
                                std::lock_guard lock(m);
                                scripts.push_back(news_script(n));
                              }));
  // This reading sets the mark that later ones are compared with, so it must come before the
  // rename. One change after it gives one script.
  steps.step();  // the first reading
  ASSERT_TRUE(state->execute(core::Command(core::command::RenameDatabase{"B"})));
  steps.step();
  {
    std::lock_guard lock(m);
    EXPECT_EQ(scripts, std::vector<std::string>{"window.__orvanNews && window.__orvanNews(1)"});
  }
  // The registry is declared before the steps, the mutex and the list, so it would outlive them.
  // The window is removed here while everything its pump's callback refers to still exists.
  r.windows.remove("main");
}

}  // namespace
}  // namespace orvan::app
