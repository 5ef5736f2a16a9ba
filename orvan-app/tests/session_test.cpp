/*
 * Drives one AppState through opening, creating, renaming, connecting, disconnecting and closing,
 * and checks what it reports after each step. A local database is a real file in a temporary
 * folder, and the remote side is a FakeClient handed over inside a RemoteSession. Many checks read
 * the last line of the process-wide journal, so the step under test has to be the latest thing
 * that wrote to it. Whether a database is really open or closed is asked from outside, by trying
 * its lock file with the flock program.
 */
#include "orvan/app/session.hpp"
#include "orvan/app/backup/restore_points.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app_fixture.hpp"
#include "orvan/app/base/file_paths.hpp"
#include "orvan/app/journal.hpp"
#include "session_fakes.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using namespace core;
using testing_support::EnvVar;
using testing_support::FakeClient;
using testing_support::run_status;
using testing_support::TempFolder;
using testing_support::without_snapshots;
using namespace std::chrono_literals;

// The journal belongs to the whole process and other tests write to it too, so a caller compares
// two readings instead of expecting a fixed number.
std::size_t journal_size() { return Journal::global().lines().size(); }
std::string last_journal_text() {
  const auto lines = Journal::global().lines();
  // The first 21 characters of a line stand before the message and are cut off. A line shorter
  // than that would make substr throw, while an empty journal gives an empty string.
  return lines.empty() ? std::string() : lines.back().substr(21);
}

// Builds a connected session around a FakeClient. The session owns the client; client_out only
// borrows it, so it may be used no longer than the window keeps that session.
std::unique_ptr<RemoteSession> remote_session(FakeClient*& client_out,
                                              std::shared_ptr<std::atomic<std::uint64_t>> news,
                                              bool pump_alive = true) {
  auto client = std::make_unique<FakeClient>();
  // Taken before the client is moved into the session, after which the unique_ptr here is empty.
  client_out = client.get();
  // A QuietSource keeps the pump running until it is stopped, while an EndedSource answers Ended
  // at its first wait.
  std::unique_ptr<NewsSource> source;
  if (pump_alive)
    source = std::make_unique<testing_support::QuietSource>();
  else
    source = std::make_unique<testing_support::EndedSource>();
  auto pump = NewsPump::start(std::move(source), [](std::uint64_t) {});
  // The pump ends on its own thread, so this waits until it really has. Otherwise a test could ask
  // for the connection while the pump still counted as running.
  if (!pump_alive) {
    while (pump->running()) std::this_thread::yield();
  }
  // The 64 letters f are the host's fingerprint, which host_fingerprint() gives back later.
  return std::make_unique<RemoteSession>(
      std::move(client), std::move(news), std::move(pump),
      RemoteOpen{"Stock", "hostbox", "Ann", "192.168.1.4:5000", "ab12"}, std::string(64, 'f'));
}

// With no session there is nothing to ask, so execute refuses by itself. That refusal is kept out
// of the journal, unlike one that a database gives, and news_high is empty and not 0.
TEST(Execute, AWindowWithoutADatabaseSaysSoWithoutAJournalLine) {
  AppState window(without_snapshots());
  const std::size_t before = journal_size();
  auto answer = window.execute(Command(command::Ping{"x"}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), CommandError::invalid("no database is open"));
  EXPECT_EQ(journal_size(), before);
  EXPECT_EQ(window.news_high(), std::nullopt);
}

// A rename that succeeds has to reach three places: the database, the window's report and the
// recent list. One that is refused must change none of them and leave a journal line.
TEST(Execute, ARenameFollowsIntoTheReportAndARefusalIsJournalled) {
  TempFolder tmp;
  AppState window(without_snapshots());
  window.remember_recent_in(tmp / "data");
  ASSERT_TRUE(window.create(tmp / "Shop.crv", "  Shop  "));
  // The blanks around the name given to create are already gone here.
  EXPECT_EQ(window.report()->display_name, "Shop");

  // Blanks and the tab at the ends are trimmed, so "  Corner Shop \t" is kept as "Corner Shop".
  auto renamed = window.execute(Command(command::RenameDatabase{"  Corner Shop \t"}));
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(window.report()->display_name, "Corner Shop");
  EXPECT_EQ(window.recent_databases().at(0).display_name, "Corner Shop");
  EXPECT_EQ(window.news_high(), 1u);  // the rename's notice

  // Trimming leaves nothing of this name, which makes it a refusal and not a rename to an empty
  // name.
  auto refused = window.execute(Command(command::RenameDatabase{"   "}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(window.report()->display_name, "Corner Shop");
  EXPECT_EQ(last_journal_text(), "refused: invalid request: a database needs a name");
}

// The window learns a remote database's name from the answers passing through execute, here from
// two kinds of answer. Both the report and the connection must follow.
TEST(Execute, NewsAndDatabaseAnswersCarryTheNameAlong) {
  AppState window(without_snapshots());
  FakeClient* client = nullptr;
  window.adopt_remote(remote_session(client, std::make_shared<std::atomic<std::uint64_t>>(0)));
  ASSERT_TRUE(window.execute(Command(command::CatchUp{0})));
  // The fake answers CatchUp with two renames, "First" and then "Second". They are applied in
  // order, so the last one stands.
  EXPECT_EQ(window.report()->display_name, "Second");
  EXPECT_EQ(window.connection()->database, "Second");
  ASSERT_TRUE(window.execute(Command(command::DescribeDatabase{})));
  EXPECT_EQ(window.report()->display_name, "From describe");
  EXPECT_EQ(window.connection()->database, "From describe");
}

// The recent list is newest first and holds ten. After "Db 1" to "Db 11" the front is "Db 11", and
// "Db 1" has dropped off the end.
TEST(Open, ElevenOpensLeaveTheTenLatestInTheRecentList) {
  TempFolder tmp;
  AppState window(without_snapshots());
  window.remember_recent_in(tmp / "data");
  for (int i = 1; i <= 11; ++i) {
    ASSERT_TRUE(
        window.create(tmp / ("db" + std::to_string(i) + ".crv"), "Db " + std::to_string(i)));
  }
  const auto list = window.recent_databases();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().display_name, "Db 11");
  EXPECT_EQ(list.back().display_name, "Db 2");
  EXPECT_TRUE(list.front().database_id);
}

// The recent file serves as a probe for writing: it is deleted first, so finding it again proves
// that the call saved the list.
TEST(Renamed, TheSameNameChangesNothing) {
  TempFolder tmp;
  AppState window(without_snapshots());
  window.remember_recent_in(tmp.path());
  ASSERT_TRUE(window.create(tmp / "a.crv", "A"));
  fs::remove(tmp / "recent.json");
  window.renamed("A");
  EXPECT_FALSE(fs::exists(tmp / "recent.json"));
  window.renamed("B");
  EXPECT_TRUE(fs::exists(tmp / "recent.json"));
}

// A deleted file is still usable through the handle the window has open. Opening its path again
// must fail without first giving up that working session.
TEST(Open, TheFileTheWindowHasButThatWasDeletedIsRefusedAndStaysOpen) {
  TempFolder tmp;
  AppState window(without_snapshots());
  ASSERT_TRUE(window.create(tmp / "a.crv", "A"));
  fs::remove(tmp / "a.crv");
  // The extra "." spells the same file differently, and the error repeats the path as it was
  // given.
  auto again = window.open(OpenOptions::at(tmp / "." / "a.crv"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "there is no database at " + (tmp / "." / "a.crv").string());
  EXPECT_TRUE(window.execute(Command(command::Ping{"still"})));
  // With -n, flock exits with 1 when another holder has the lock, so the failed open did not let
  // go of the database.
  EXPECT_EQ(run_status({"flock", "-n", (tmp / "a.crv.lock").string(), "true"}), 1);
}

// The new file has to open before the old session is dropped; releasing the old one first would
// leave the window with nothing after a failure.
TEST(Open, ASecondFileThatFailsLeavesTheFirstOpen) {
  TempFolder tmp;
  AppState window(without_snapshots());
  ASSERT_TRUE(window.create(tmp / "a.crv", "A"));
  auto failed = window.open(OpenOptions::at(tmp / "missing.crv"));
  ASSERT_FALSE(failed);
  // The journal names the path once as what was attempted and once more inside the error's own
  // text.
  EXPECT_EQ(last_journal_text(), "could not open " + (tmp / "missing.crv").string() +
                                     ": there is no database at " + (tmp / "missing.crv").string());
  EXPECT_TRUE(window.holds_file(tmp / "a.crv"));
  EXPECT_EQ(window.report()->display_name, "A");
}

// Making a file and opening one end in the same journal line, except that a new file adds "made
// now".
TEST(Open, JournalsWhatItOpened) {
  TempFolder tmp;
  AppState window(without_snapshots());
  ASSERT_TRUE(window.create(tmp / "a.crv", "Alpha"));
  EXPECT_EQ(last_journal_text(),
            "opened " + (tmp / "a.crv").string() + " (Alpha, format 20), made now");
  // This is the file the window already holds under its own lock, so opening it again must not be
  // refused as in use.
  ASSERT_TRUE(window.open(OpenOptions::at(tmp / "a.crv")));
  EXPECT_EQ(last_journal_text(), "opened " + (tmp / "a.crv").string() + " (Alpha, format 20)");
}

// The first call breaks both rules, a taken path and a blank name, and the answer shows that the
// path is looked at first.
TEST(Create, RefusesAnExistingPathBeforeABlankName) {
  TempFolder tmp;
  testing_support::write_file(tmp / "taken.crv", "x");
  AppState window(without_snapshots());
  auto taken = window.create(tmp / "taken.crv", "  ");
  ASSERT_FALSE(taken);
  const auto* r = std::get_if<app_error::Refusal>(&taken.error());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->said, Said("file.exists", {{"path", (tmp / "taken.crv").string()}}));
  EXPECT_EQ(r->message, "there is already a file at " + (tmp / "taken.crv").string() +
                            " — open it instead, or choose another name");
  auto blank = window.create(tmp / "new.crv", " \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(std::get<app_error::Refusal>(blank.error()).said, Said("schema.databaseNeedsName"));
  // The name is checked before anything is written, so the refusal leaves no empty database
  // behind.
  EXPECT_FALSE(fs::exists(tmp / "new.crv"));
}

// Follows one window from its own file to a host and back. The local database is closed while
// connected, but its path is remembered as the way back.
TEST(Remote, OpeningALocalFileEndsTheConnectionOnlyWhenItSucceeds) {
  TempFolder tmp;
  AppState window(without_snapshots());
  ASSERT_TRUE(window.create(tmp / "mine.crv", "Mine"));
  auto news = std::make_shared<std::atomic<std::uint64_t>>(12);
  FakeClient* client = nullptr;
  window.adopt_remote(remote_session(client, news));

  // A remote database has no local path, so the report carries the words "on hostbox" in that
  // place.
  EXPECT_EQ(window.report()->database, fs::path("on hostbox"));
  EXPECT_EQ(window.report()->display_name, "Stock");
  EXPECT_FALSE(window.holds_file(tmp / "mine.crv"));
  EXPECT_EQ(window.way_back(), tmp / "mine.crv");
  // While connected the news number is read from the shared counter, set to 12 above, and not from
  // a local engine.
  EXPECT_EQ(window.news_high(), 12u);
  EXPECT_EQ(window.host_fingerprint(), std::string(64, 'f'));
  EXPECT_EQ(window.connection()->server, "hostbox");
  // An exit status of 0 means flock could take the lock, so nothing holds the local file now.
  EXPECT_EQ(run_status({"flock", "-n", (tmp / "mine.crv.lock").string(), "true"}),
            0);  // closed while connected

  // Commands go to the host as the identity it gave.
  ASSERT_TRUE(window.execute(Command(command::Ping{"x"})));
  auto denied = window.execute(Command(command::RenameDatabase{"No"}));
  ASSERT_FALSE(denied);
  // Both commands arrived under the name from the client's actor(). The rename is in the list as
  // well: it was the host that refused it, not the window.
  EXPECT_EQ(*client->seen,
            (std::vector<std::string>{"Ann at the host ping", "Ann at the host rename_database"}));
  EXPECT_EQ(last_journal_text(), "refused: not permitted: change the tables and fields of this database");

  // As with two local files, a failed open must leave the present session alone, here the
  // connection.
  auto failed = window.open(OpenOptions::at(tmp / "missing.crv"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(window.connection()->database, "Stock");

  // Reopens the path in way_back. Once that has worked, both the way back and the connection are
  // empty.
  auto back = window.disconnect();
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(window.way_back(), std::nullopt);
  EXPECT_EQ(window.connection(), std::nullopt);
  EXPECT_EQ(window.news_high(), 0u);  // the local engine's
  EXPECT_TRUE(window.holds_file(tmp / "mine.crv"));
}

// A connection needs both halves: a client that is not lost and a pump that still runs. Either
// failing alone makes connection() empty.
TEST(Remote, ABrokenLinkOrAnEndedPumpCountsAsNoConnection) {
  AppState window(without_snapshots());
  FakeClient* client = nullptr;
  window.adopt_remote(remote_session(client, std::make_shared<std::atomic<std::uint64_t>>(0)));
  ASSERT_TRUE(window.connection());
  *client->broken = true;
  EXPECT_EQ(window.connection(), std::nullopt);

  AppState other(without_snapshots());
  // The helper now points client at the second window's fake; the first window goes on owning its
  // own.
  other.adopt_remote(
      remote_session(client, std::make_shared<std::atomic<std::uint64_t>>(0), false));
  EXPECT_EQ(other.connection(), std::nullopt);
  // Two layers are checked. The outer result holds a value, so this is not an error, and the inner
  // optional is empty because there is no backup status to show.
  auto status = other.backup_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, std::nullopt);
}

// A client whose commands wait until the window stops the wait, as on a host that stopped
// answering; each wait holds the client's lock, as a real one does.
class HeldClient final : public FakeClient {
 public:
  // Fulfilled when a command has entered the client, so the test can wait for that moment. A
  // promise can be set once, so one client serves one command.
  std::shared_ptr<std::promise<void>> entered = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::promise<void>> stopped = std::make_shared<std::promise<void>>();
  // Marks the link as broken before it returns, so that a later stop_waiting finds nothing left to
  // stop.
  core::Answer execute(const Caller&, core::Command) override {
    entered->set_value();
    stopped->get_future().wait();
    *broken = true;
    return std::unexpected(CommandError::invalid("lost"));
  }
  bool stop_waiting() override {
    // The order covers both cases: a broken link has no wait to end, and exchange lets only the
    // first caller through. Setting the promise a second time would throw.
    if (*broken || done_.exchange(true)) return false;
    stopped->set_value();
    return true;
  }

 private:
  std::atomic<bool> done_{false};
};

// One thread sits inside a command that the host does not answer while a second uses the rest of
// the window. If execute held a lock which those calls need, the second thread would not finish in
// time.
TEST(Remote, ACommandWaitingOnTheHostHoldsNoneOfTheWindowsOtherWork) {
  struct Case {
    const char* name;
    // How the wait ends: the window stops it, or turns to a database of its own.
    bool by_opening;
  };
  for (const Case c : {Case{"stopped", false}, Case{"a local database opened", true}}) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    AppState window(without_snapshots());
    ASSERT_TRUE(window.create(tmp / "Own.crv", "Own"));
    auto client = std::make_unique<HeldClient>();
    // Taken before the client is moved away, and get_future may be called once for a promise.
    auto entered = client->entered->get_future();
    auto pump = NewsPump::start(std::make_unique<testing_support::QuietSource>(), [](std::uint64_t) {});
    window.adopt_remote(std::make_unique<RemoteSession>(std::move(client), std::make_shared<std::atomic<std::uint64_t>>(0),
                                                        std::move(pump), RemoteOpen{"Stock", "hostbox", "Ann", "10.0.0.4:5000", "ab12"},
                                                        std::string(64, 'f')));
    // Runs on its own thread, because this call does not return until something stops the wait.
    auto waiting = std::async(std::launch::async, [&] { return window.execute(Command(command::ListTables{})); });
    // Without this the other calls could run before the command reached the client, and the test
    // would prove nothing.
    entered.wait();
    // Everything else of the window answers meanwhile; a guard stands against a hang.
    auto others = std::async(std::launch::async, [&] {
      EXPECT_TRUE(window.works_remotely());
      EXPECT_EQ(window.connection().value().server, "hostbox");
      EXPECT_EQ(window.news_high(), 0u);
      EXPECT_NE(window.diagnostics_with_clock("v", "p", std::nullopt).find("on hostbox"), std::string::npos);
      // Asking for restore points is refused by the window itself, so it does not have to wait for
      // the busy client.
      EXPECT_TRUE(window.restore_points().has_value() == false);
      if (c.by_opening) {
        // Opening a local database has to end the wait too: the client's stop_waiting is the one
        // place that lets the command return.
        EXPECT_TRUE(window.open(OpenOptions::at(tmp / "Own.crv")).has_value());
      } else {
        EXPECT_TRUE(window.stop_waiting());
      }
    });
    ASSERT_EQ(others.wait_for(10s), std::future_status::ready) << "the window waited on the host";
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get().error(), CommandError::invalid("lost"));
    // Stopping the wait leaves the window in its remote session, although the link is broken.
    // Opening a local file replaces that session.
    EXPECT_EQ(window.works_remotely(), !c.by_opening);
    EXPECT_FALSE(window.stop_waiting()) << "nothing waits any more";
  }
}

// This window never had a local file, so there is no path to reopen, and the refusal carries a key
// besides its text.
TEST(Disconnect, NeedsALocalDatabaseToGoBackTo) {
  AppState window(without_snapshots());
  auto none = window.disconnect();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), AppError(app_error::Refusal{
                              "this window has no database of its own to go back to. Open one",
                              core::Said("desk.nothingToGoBackTo")}));
}

// Tells three states apart: nothing open is an error, a database without a runner is an empty
// value, and with a runner the status is what that runner says.
TEST(BackupStatus, ComesFromTheRunnerOfALocalDatabase) {
  TempFolder tmp;
  AppState empty;
  EXPECT_EQ(empty.backup_status().error(), AppError(app_error::NothingOpen{}));
  Services quiet;
  quiet.start_backups = nullptr;
  AppState plain(quiet);
  ASSERT_TRUE(plain.create(tmp / "a.crv", "A"));
  EXPECT_EQ(plain.backup_status().value(), std::nullopt);
  Services services;
  // Ignores the path and the policy it is given and returns a runner with a fixed status, so no
  // snapshot is made.
  services.start_backups = [](const fs::path&,
                              const BackupPolicy&) -> std::unique_ptr<BackupRunner> {
    BackupStatus kept;
    kept.snapshots = 3;
    kept.latest = "snap-3";
    return std::make_unique<testing_support::FixedRunner>(kept);
  };
  AppState backed(services);
  ASSERT_TRUE(backed.create(tmp / "b.crv", "B"));
  EXPECT_EQ(backed.backup_status().value()->snapshots, 3u);
}

// All four backup calls share one refusal, given before anything is sent. The key carries the
// host's name as a parameter, so the sentence can be worded elsewhere.
TEST(RestorePoints, AConnectedWindowIsRefusedNamingTheHostAndNothingReachesIt) {
  AppState window(without_snapshots());
  FakeClient* client = nullptr;
  window.adopt_remote(remote_session(client, std::make_shared<std::atomic<std::uint64_t>>(0)));
  const AppError refusal = app_error::Refusal{
      "the database is on hostbox: its backups are made and restored on the host",
      core::Said("backup.atHost", {{"host", "hostbox"}})};
  EXPECT_EQ(window.restore_points().error(), refusal);
  EXPECT_EQ(window.examine_restore_point("20261201-090000").error(), refusal);
  EXPECT_EQ(window.stage_restore("20261201-090000").error(), refusal);
  EXPECT_EQ(window.cancel_restore().error(), refusal);
  // The fake notes every command it is handed, so an empty list proves that none was sent.
  EXPECT_TRUE(client->seen->empty());
}

// An engine that notes, when it closes, whether the database's lock is still held.
class WatchedEngine : public SessionEngine {
 public:
  // Takes the lock's path as well as the database, since the probe in the destructor runs after
  // the database is gone.
  WatchedEngine(core::Database db, fs::path lock, std::shared_ptr<std::vector<std::string>> events)
      : inner_(engine_session(std::move(db))), lock_(std::move(lock)), events_(std::move(events)) {}
  ~WatchedEngine() override {
    // Closes the database first, so the probe that follows sees the lock as it stands after the
    // close. Left to the member's own destruction, the probe would run too early.
    inner_.reset();
    events_->push_back(run_status({"flock", "-n", lock_.string(), "true"}) == 1
                           ? "engine closed, lock held"
                           : "engine closed, lock free");
  }
  core::Database& database() override { return inner_->database(); }
  std::uint64_t latest_notice() const override { return inner_->latest_notice(); }
  Answer execute(const Caller& c, Command command) override {
    return inner_->execute(c, std::move(command));
  }

 private:
  std::unique_ptr<SessionEngine> inner_;
  fs::path lock_;
  std::shared_ptr<std::vector<std::string>> events_;
};

// The order matters because a runner may still be reading the file, and the lock must outlast the
// open database; otherwise another process could open the file while this one was closing it.
TEST(ReleasingASession, StopsTheRunnerThenClosesTheDatabaseThenFreesTheLock) {
  TempFolder tmp;
  auto events = std::make_shared<std::vector<std::string>>();
  const fs::path lock = tmp / "a.crv.lock";
  Services services;
  // These functions refer to locals of the test, which outlive the window in the inner block.
  services.make_engine = [&](core::Database db) -> std::unique_ptr<SessionEngine> {
    return std::make_unique<WatchedEngine>(std::move(db), lock, events);
  };
  services.start_backups = [&](const fs::path&,
                               const BackupPolicy&) -> std::unique_ptr<BackupRunner> {
    return std::make_unique<testing_support::FixedRunner>(BackupStatus{}, events);
  };
  {
    // The block ends the window's life before the events are read.
    AppState window(services);
    ASSERT_TRUE(window.create(tmp / "a.crv", "A"));
  }
  EXPECT_EQ(*events, (std::vector<std::string>{"runner stopped", "engine closed, lock held"}));
  // The engine saw the lock held and it is free now, so it was released between those two points.
  EXPECT_EQ(run_status({"flock", "-n", lock.string(), "true"}), 0);
}

// The names are tried in the order USER, USERNAME, LOGNAME. A blank one is passed over, and the
// one chosen is trimmed.
TEST(LocalPersonName, TakesTheFirstNameThatIsNotBlank) {
  EnvVar user("USER", "   ");
  EnvVar username("USERNAME", "  Ann Smith ");
  EnvVar logname("LOGNAME", "ann");
  EXPECT_EQ(local_person_name(), "Ann Smith");
  // With USERNAME unset and USER still blank, the search goes on to LOGNAME.
  EnvVar no_username("USERNAME", std::nullopt);
  EXPECT_EQ(local_person_name(), "ann");
  Caller window = AppState().caller();
  EXPECT_NE(window.road, 0u);
  // The road is a number of the window's own, so it is only required not to be 0 and is then
  // cleared to compare the rest.
  window.road = 0;
  EXPECT_EQ(window, (Caller{"ann", 1, true, true}));
}

// Paths that do not exist cannot be resolved through the file system, so they are compared by
// their spelling once it is tidied.
TEST(SameFile, ComparesCanonicalFormsOrThePathsAsGiven) {
  TempFolder tmp;
  EXPECT_TRUE(same_file(tmp / "sub" / "." / "x.crv", tmp / "sub" / "x.crv"));  // neither exists
  // A plain path comparison would call these different, because the trailing slash adds an empty
  // last element.
  EXPECT_TRUE(same_file("a//b/", "a/b"));
  // The folder "sub" does not exist, so ".." is not worked out and the two stay different.
  EXPECT_FALSE(same_file(tmp / "sub" / ".." / "x.crv", tmp / "x.crv"));
  testing_support::write_file(tmp / "x.crv", "x");
  fs::create_symlink(tmp / "x.crv", tmp / "link.crv");
  // Now that the file exists, the link resolves to it and the two names count as one file.
  EXPECT_TRUE(same_file(tmp / "link.crv", tmp / "x.crv"));
}

// The second window shares the person and the recent list but not the session: what it opens is
// not held by the first.
TEST(AnotherWindow, IsTheSamePersonOnARoadOfItsOwnAndSharesTheRecentList) {
  TempFolder tmp;
  AppState model(without_snapshots());
  model.remember_recent_in(tmp.path());
  auto second = model.another_window();
  Caller first = model.caller(), other = second->caller();
  EXPECT_NE(other.road, first.road) << "a set of changes one window begins is not the other's";
  // Made equal so that the comparison covers everything else in the caller.
  other.road = first.road;
  EXPECT_EQ(other, first);
  ASSERT_TRUE(second->create(tmp / "b.crv", "B"));
  EXPECT_EQ(model.recent_databases().at(0).display_name, "B");
  EXPECT_FALSE(model.holds_file(tmp / "b.crv"));
}

}  // namespace
}  // namespace orvan::app
