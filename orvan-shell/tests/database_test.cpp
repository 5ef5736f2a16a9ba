/*
 * Runs the database commands through the shell with real database files in the fixture's folder.
 * Tests usually create a database in the window "main" and then check the answers, the journal,
 * the window registry and the lock files. A window counts for these commands only while it is
 * registered in shell_.windows, and a database file is held by one window at a time. The last
 * suite adds the snapshot starter that the others leave out.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "orvan/app/journal.hpp"
#include "orvan/app/startup.hpp"
#include "lifecycle.hpp"
#include "shell_fixture.hpp"

namespace orvan::shell {
namespace {

using nlohmann::json;

// Passes no snapshot starter by default, so the tests of this class do not have backups running
// beside them.
class DatabaseCommands : public ShellFixture {
 protected:
  explicit DatabaseCommands(app::BackupStarter snapshots = nullptr) : ShellFixture(std::move(snapshots)) {}
  // The journal is shared by the whole process and keeps lines from earlier tests, so tests note
  // its size first and look only at what was added.
  std::size_t journal_size() const { return app::Journal::global().lines().size(); }
  std::vector<std::string> journal_since(std::size_t from) const {
    auto lines = app::Journal::global().lines();
    // The start is capped at the current length, so a position past the end gives an empty list
    // instead of an invalid range.
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
  }
  json created(const std::string& name) {
    auto report = call("create_database", {{"path", file(name + ".crv").string()}, {"displayName", name}});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method must
    // return one. On failure the caller gets a null report and the test goes on to fail.
    EXPECT_TRUE(report.has_value()) << report.error();
    return report.value_or(json());
  }
};

TEST_F(DatabaseCommands, ExecuteAnswersTheResponseOfListTables) {
  const json report = created("Books");
  EXPECT_EQ(report["display_name"], "Books");
  EXPECT_EQ(report["created"], true);
  const auto answer = call("execute", {{"command", {{"command", "list_tables"}}}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["response"], "tables");
  EXPECT_EQ((*answer)["data"], json::array());
  EXPECT_EQ(call("open_report").value()["display_name"], "Books");
}

TEST_F(DatabaseCommands, ExecuteRefusesBeforeRunningAnything) {
  // The three refusals come from different checks: a missing argument, a command name matched by
  // case, and a window that is not registered. They are answered as plain text, while errors from
  // running a database command are objects with `error` and `data`.
  EXPECT_EQ(call("execute", json::object()).error(),
            "invalid args `command` for command `execute`: command execute missing required key command");
  EXPECT_EQ(call("Execute", {{"command", {{"command", "list_tables"}}}}).error(), "not a command");
  EXPECT_EQ(call("execute", {{"command", {{"command", "list_tables"}}}}, "window-7").error(),
            "this window has closed");
}

TEST_F(DatabaseCommands, NoDatabaseOpenIsInvalidAndNotJournaled) {
  const std::size_t before = journal_size();
  const auto answer = call("execute", {{"command", {{"command", "list_tables"}}}});
  EXPECT_EQ(answer.error(), (json{{"error", "invalid"}, {"data", {{"message", "no database is open"}, {"said", nullptr}}}}));
  // A command sent with no database open adds no line, unlike the refusal of an open database in
  // the next test.
  EXPECT_EQ(journal_size(), before);
}

TEST_F(DatabaseCommands, ARefusedCommandIsJournaledOnce) {
  created("Shop");
  const std::size_t before = journal_size();
  // The name is blanks only, so nothing is left after trimming and the rename is refused as
  // nameless.
  const auto answer = call("execute", {{"command", {{"command", "rename_database"}, {"args", {{"display_name", "  "}}}}}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error()["error"], "invalid");
  const auto lines = journal_since(before);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("  refused: invalid request: a database needs a name")) << lines[0];
}

TEST_F(DatabaseCommands, ARenameWithBlanksIsTakenTrimmed) {
  created("Shop");
  ASSERT_TRUE(call("execute", {{"command", {{"command", "rename_database"}, {"args", {{"display_name", "  Corner Shop "}}}}}})
                  .has_value());
  EXPECT_EQ(call("open_report").value()["display_name"], "Corner Shop");
}

TEST_F(DatabaseCommands, ExportGrantsAreOneShotAndMatchedExactly) {
  // Nothing is opened in this test on purpose: a grant that is accepted then shows as "no database
  // is open", and one that is not as "denied". The grant is checked before the database, so it is
  // spent even though the export fails.
  const std::string chosen = file("out.csv").string();
  shell_.grants.allow_write(chosen);
  auto export_to = [&](const std::string& path) {
    return call("execute", {{"command", {{"command", "export_csv"}, {"args", {{"table", "books"}, {"sort", json::array()}, {"path", path}}}}}});
  };
  const json denied_other = export_to(folder_.string() + "//out.csv").error();
  EXPECT_EQ(denied_other, (json{{"error", "denied"},
                                {"data", {{"action", folder_.string() + "//out.csv was not chosen in a file dialog, so it is not written or read"},
                                          {"said", nullptr}}}}));
  // The grant survives a denial of another path; used once, in a window with nothing open.
  EXPECT_EQ(export_to(chosen).error()["data"]["message"], "no database is open");
  EXPECT_EQ(export_to(chosen).error()["error"], "denied");
}

TEST_F(DatabaseCommands, OpeningAFileAnotherWindowHoldsBringsItForward) {
  const std::string path = file("Books.crv").string();
  created("Books");
  // A second window has to exist in both places: the host, which can show it, and the shell's
  // registry, without which the command would answer that the window has closed.
  host_.make_window("window-2", "Orvanta");
  shell_.windows.add("window-2");
  const auto refused = call("open_database", {{"path", path}, {"createAs", nullptr}}, "window-2");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error()["error"], "invalid");
  EXPECT_EQ(refused.error()["data"]["said"]["key"], "file.openInAnotherWindow");
  // The refusal goes to window-2, but the window that already holds the file is the one raised,
  // and just once.
  EXPECT_EQ(host_.window("main")->brought_forward, 1);
}

TEST_F(DatabaseCommands, AStartDatabaseThatDoesNotOpenIsAnsweredToThePageWithItsReason) {
  EXPECT_EQ(call("start_refusal").value(), nullptr);
  const std::string missing = file("Books.crv").string();
  // The file does not exist, so the start fails, keeps its reason for the page to fetch, and
  // leaves the window without a database.
  EXPECT_FALSE(open_at_start(shell_, app::OpenOptions::at(missing)));
  const auto refused = call("start_refusal");
  ASSERT_TRUE(refused.has_value()) << refused.error();
  EXPECT_EQ(refused.value()["error"], "invalid");
  EXPECT_EQ(refused.value()["data"]["said"]["key"], "file.noDatabaseAt");
  EXPECT_EQ(refused.value()["data"]["said"]["params"]["path"], missing);
  EXPECT_EQ(call("open_report").value(), nullptr);
  // Only the window the start opened in is told.
  host_.make_window("window-2", "Orvanta");
  shell_.windows.add("window-2");
  EXPECT_EQ(call("start_refusal", json::object(), "window-2").value(), nullptr);
  // The next start database that opens takes the reason away.
  created("Books");
  // `missing` now names the file that created("Books") just made, so the same path opens this time
  // and the kept reason is cleared.
  EXPECT_TRUE(open_at_start(shell_, app::OpenOptions::at(missing)));
  EXPECT_EQ(call("start_refusal").value(), nullptr);
}

TEST_F(DatabaseCommands, OpenReportAndRecentListBeforeAnythingIsOpened) {
  EXPECT_EQ(call("open_report").value(), nullptr);
  EXPECT_EQ(call("recent_databases").value(), json::array());
  // Forgetting a path that is not on the list succeeds, so the page need not check first.
  EXPECT_EQ(call("forget_recent_database", {{"path", "/nowhere.crv"}}).value(), nullptr);
  created("Books");
  const json recent = call("recent_databases").value();
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0]["display_name"], "Books");
}

TEST_F(DatabaseCommands, ANewWindowOpensTheFileOrAnswersNullForItsOwn) {
  created("Books");
  const std::string other = file("Other.crv").string();
  ASSERT_TRUE(call("create_database", {{"path", other}, {"displayName", "Other"}}, "main").has_value());
  // main now holds Other; Books is free again.
  EXPECT_EQ(call("open_in_new_window", {{"path", other}}).value(), nullptr);
  const auto report = call("open_in_new_window", {{"path", file("Books.crv").string()}});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ((*report)["display_name"], "Books");
  auto window = host_.window("window-2");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->title, "Orvanta | Books");
}

TEST_F(DatabaseCommands, AWindowThatCannotBeMadeLeavesNothingBehind) {
  const std::string path = file("Books.crv").string();
  created("Books");
  // Creating Other in main releases Books. Without this step the request would concern the
  // window's own file and never reach the making of a window.
  ASSERT_TRUE(call("create_database", {{"path", file("Other.crv").string()}, {"displayName", "Other"}}).has_value());
  host_.fail_next_window("no display");
  const auto failed = call("open_in_new_window", {{"path", path}});
  EXPECT_EQ(failed.error(), (json{{"error", "internal"}, {"data", {{"message", "a new window could not be opened: no display"}}}}));
  // The window's entry must be gone as well; a leftover would stay registered with no window
  // behind it.
  EXPECT_EQ(shell_.windows.state("window-2"), nullptr);
}

TEST_F(DatabaseCommands, AClosedWindowsCommandsFail) {
  created("Books");
  release_window(shell_, "main");
  EXPECT_EQ(call("open_report").error(), "this window has closed");
  EXPECT_EQ(call("recent_databases").error(), "this window has closed");
}

// A free lock file: nobody holds the database open.
bool lock_free(const std::filesystem::path& lock) {
  // flock belongs to the open file description, so this fresh open conflicts with a lock held
  // elsewhere in the same process too. LOCK_NB answers at once instead of waiting, closing the
  // descriptor gives up a lock just taken, and a lock file that does not exist counts as free.
  const int fd = ::open(lock.c_str(), O_RDONLY);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST_F(DatabaseCommands, AShellEndsOnlyOnceItsClosedWindowsDatabasesAreClosed) {
  for (const char* name : {"One", "Two", "Three"}) {
    SCOPED_TRACE(name);
    const auto path = file(std::string(name) + ".crv");
    // A shell separate from shell_, so that the test decides when it is destroyed. It borrows the
    // fixture's host, dialogs and task runners.
    auto shell = std::unique_ptr<Shell>(
        new Shell{host_, dialogs_, opener_, tasks_, blocking_, [this] { return now_; }, folder_});
    ASSERT_TRUE(shell->windows.add("main")->create(path, name));
    // Proves that the lock is really held while the database is open; otherwise the check after
    // the reset would pass without meaning anything.
    ASSERT_FALSE(lock_free(path.string() + ".lock"));
    release_window(*shell, "main");
    shell.reset();
    // Closed, not still closing: the lock is free and the last connection took its log.
    EXPECT_TRUE(lock_free(path.string() + ".lock"));
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
  }
}

TEST_F(DatabaseCommands, TheDiagnosticsReportSaysWhatTheWindowSees) {
  const auto none = call("diagnostics_report", {{"clock", nullptr}});
  ASSERT_TRUE(none.has_value());
  const std::string text = none->get<std::string>();
  EXPECT_NE(text.find("Database: none open\n"), std::string::npos);
  EXPECT_NE(text.find("Time zone, as the window sees it: not said\n"), std::string::npos);
  EXPECT_NE(text.find("Version: 1.6.0\n"), std::string::npos);
  // 345 minutes are 5 * 60 + 45, hence UTC+05:45. An empty zone name is reported as "(no name)",
  // which differs from a null clock, reported as "not said". A clock that is sent must be
  // complete, so one without its offset is refused.
  const auto clocked = call("diagnostics_report", {{"clock", {{"zone", ""}, {"offset_minutes", 345}}}});
  EXPECT_NE(clocked->get<std::string>().find("Time zone, as the window sees it: (no name), UTC+05:45\n"), std::string::npos);
  EXPECT_EQ(call("diagnostics_report", {{"clock", {{"zone", "Asia/Kathmandu"}}}}).error(),
            "invalid args `clock` for command `diagnostics_report`: missing field `offset_minutes`");
}

class SnapshotCommands : public DatabaseCommands {
 protected:
  SnapshotCommands() : DatabaseCommands(app::start_snapshots) {}
};

TEST_F(SnapshotCommands, BackupStatusTellsHowTheSnapshotsOfTheOpenDatabaseStand) {
  EXPECT_EQ(call("backup_status").error(), "no database is open");
  EXPECT_EQ(call("backup_status", json::object(), "window-9").error(), "this window has closed");
  created("Books");
  // The first snapshot is taken as soon as the database is open.
  json status = json::object();
  // Snapshots are taken in the background, so the status is polled every 10 ms for up to 6000
  // rounds, about a minute. The default of 0 covers the first round, when `status` is still empty;
  // if time runs out, the check of the count below fails.
  for (int i = 0; i < 6000 && status.value("snapshots", 0) == 0; ++i) {
    auto answer = call("backup_status");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    status = *answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status["snapshots"], 1);
  EXPECT_TRUE(status["latest"].is_string());
  EXPECT_EQ(status["failures"], 0);
  EXPECT_TRUE(status["last_error"].is_null());
  // Compares the complete set of member names, so adding, dropping or renaming one fails here.
  // Both lists are sorted, which leaves the order of members free.
  std::vector<std::string> members;
  for (const auto& [name, value] : status.items()) members.push_back(name);
  std::sort(members.begin(), members.end());
  std::vector<std::string> expected{"failures",         "last_error",      "last_error_said", "latest",
                                    "oldest_replaced",  "remote",          "remote_error",
                                    "remote_in_clear",  "remote_error_said",
                                    "remote_snapshots", "replaced_bytes",  "replaced_copies",
                                    "same_disk_as_database", "snapshots", "total_bytes"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(members, expected);
}

}  // namespace
}  // namespace orvan::shell
