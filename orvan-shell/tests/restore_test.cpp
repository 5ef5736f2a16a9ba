/*
 * Takes a database through the restore commands: a snapshot is listed as a point, examined, staged
 * as a pending restore and cancelled again, with refusals compared by key, parameters and
 * sentence. The fixture runs the real snapshot thread, so the helper waits for that thread's first
 * copy before it writes its own with a known stamp. Progress arrives through the host's page
 * calls, and a stop can be asked for while an examination runs. The last tests check the
 * per-window bookkeeping of such work by itself, and showing a file in the file manager.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "shell_fixture.hpp"
#include "orvan/app/startup.hpp"
#include "orvan/core/storage/backup.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::shell {
namespace {

using nlohmann::json;

class RestoreCommands : public ShellFixture {
 protected:
  // Passing start_snapshots makes the shell take snapshots as it does in use; without it the wait
  // in books_with_snapshot would find none.
  RestoreCommands() : ShellFixture(app::start_snapshots) {}

  // A database "Books" with a snapshot of it stamped `stamp`, as the snapshot thread names one.
  void books_with_snapshot(const std::string& stamp) {
    // ASSERT macros return without a value, so a helper that uses them has to be void.
    ASSERT_TRUE(call("create_database", {{"path", file("Books.crv").string()}, {"displayName", "Books"}}));
    const auto folder = app::default_backup_directory(file("Books.crv"));
    // The window's own snapshot thread clears unfinished copies when it starts: let it
    // make its first copy before this one is written beside it.
    for (int i = 0; i < 300; ++i) {
      // Waits at most 300 × 50 ms = 15 s and then goes on either way. The status need not be an
      // object, so that is checked before "snapshots" is read.
      auto status = call("backup_status");
      ASSERT_TRUE(status) << status.error();
      if (status->is_object() && (*status)["snapshots"].get<int>() > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto db = core::Database::open(file("Books.crv"));
    ASSERT_TRUE(db);
    auto copy = db->backup_to(folder / ("Books-" + stamp + ".crv"));
    ASSERT_TRUE(copy) << copy.error().text();
  }
  // The result points into the list, so the list must outlive it; null means that no point has the
  // stamp.
  static const json* point(const json& list, const std::string& stamp) {
    for (const json& p : list["points"])
      if (p["stamp"] == stamp) return &p;
    return nullptr;
  }
};

// The refusal's key, its parameters and its English sentence, as the page receives them.
json said_of(const json& refusal) {
  return {refusal["data"]["said"]["key"], refusal["data"]["said"]["params"], refusal["data"]["message"]};
}

TEST_F(RestoreCommands, AnEmptyWindowIsToldNothingIsOpen) {
  const json nothing = {"file.nothingOpen", json::object(), "no database is open"};
  for (const char* name : {"restore_points", "cancel_restore"}) EXPECT_EQ(said_of(call(name).error()), nothing) << name;
  // The stamp is given although nothing is open, because a call without it is refused for its
  // arguments instead.
  EXPECT_EQ(said_of(call("stage_restore", {{"stamp", "20200101-090000"}}).error()), nothing);
}

TEST_F(RestoreCommands, APointIsListedExaminedStagedAndCancelled) {
  books_with_snapshot("20200101-090000");
  auto list = call("restore_points");
  ASSERT_TRUE(list) << list.error();
  const json* p = point(*list, "20200101-090000");
  ASSERT_TRUE(p) << *list;
  EXPECT_EQ((*p)["at"], json({{"year", 2020}, {"month", 1}, {"day", 1}, {"hour", 9}, {"minute", 0}, {"second", 0}}));
  // A lower bound, because the exact number grows with the day the test is run.
  EXPECT_GT((*p)["days_ago"].get<std::int64_t>(), 300);
  EXPECT_EQ((*p)["off_machine"], nullptr);
  EXPECT_EQ((*list)["off_machine"], nullptr);
  EXPECT_EQ((*list)["off_machine_error"], nullptr);
  EXPECT_EQ((*list)["pending"], nullptr);

  auto choice = call("examine_restore_point", {{"stamp", "20200101-090000"}});
  ASSERT_TRUE(choice) << choice.error();
  EXPECT_EQ((*choice)["can_restore"], true);
  EXPECT_EQ((*choice)["report"]["database_name"], "Books");
  EXPECT_EQ((*choice)["file"], (*p)["on_this_computer"]);

  auto staged = call("stage_restore", {{"stamp", "20200101-090000"}});
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ((*staged)["source"], (*p)["on_this_computer"]);
  EXPECT_EQ((*staged)["pending"], file("Books.crv.restore-pending").string());
  // Counts the members, so a field added to the staged answer has to be accounted for here.
  EXPECT_EQ(staged->size(), 4u);
  // The list must repeat the staged answer exactly, so the page sees the same pending restore
  // whichever command it asked.
  EXPECT_EQ(call("restore_points").value()["pending"], *staged);

  EXPECT_EQ(call("cancel_restore").value(), nullptr);
  EXPECT_EQ(call("restore_points").value()["pending"], nullptr);
}

TEST_F(RestoreCommands, ARefusalIsASentenceWithItsKey) {
  books_with_snapshot("20200101-090000");
  EXPECT_EQ(said_of(call("examine_restore_point", {{"stamp", "20990101-000000"}}).error()),
            json({"backup.noSuchPoint", {{"stamp", "20990101-000000"}},
                  "there is no backup stamped 20990101-000000 to restore from"}));
  // A missing argument is reported as a plain string, without the key and parameters that said_of
  // reads.
  EXPECT_EQ(call("stage_restore").error(),
            "invalid args `stamp` for command `stage_restore`: command stage_restore missing required key stamp");
}

TEST_F(RestoreCommands, AnExaminationReportsItsBytesToThePageAndStopsWhenThePageAsks) {
  books_with_snapshot("20200101-090000");
  const auto snapshot = app::default_backup_directory(file("Books.crv")) / "Books-20200101-090000.crv";
  // stop_restore answers whether there was work to stop, so false is an ordinary result and no
  // error.
  EXPECT_EQ(call("stop_restore").value(), false) << "nothing runs";
  std::mutex mutex;
  std::vector<PageCall> seen;
  // The handler locks because reports may come from another thread, and it keeps only the progress
  // sent to the main window.
  host_.on_page_call([&](const std::string& to, const PageCall& page_call) {
    std::lock_guard lock(mutex);
    if (to == "main" && page_call.global == PageCall::Global::restore_progress) seen.push_back(page_call);
  });
  ASSERT_TRUE(call("examine_restore_point", {{"stamp", "20200101-090000"}}));
  // The handler holds references to seen and mutex, so it is taken off before seen is read without
  // the lock.
  host_.on_page_call({});
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().total, std::filesystem::file_size(snapshot));
  EXPECT_EQ(seen.back().argument, seen.back().total) << "the last report is the whole";

  // The page's Stop, pressed at the first report, ends the examination with the sentence of a stop.
  std::atomic<bool> pressed{false};
  host_.on_page_call([&](const std::string&, const PageCall& page_call) {
    // exchange lets only the first report press Stop. The command is called from inside the
    // report, while the examination is still running, so it must not wait for that work to end.
    if (page_call.global == PageCall::Global::restore_progress && !pressed.exchange(true)) {
      EXPECT_EQ(call("stop_restore").value(), true);
    }
  });
  auto stopped = call("examine_restore_point", {{"stamp", "20200101-090000"}});
  host_.on_page_call({});
  ASSERT_TRUE(pressed.load());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(said_of(stopped.error()),
            json({"backup.stopped", json::object(), "that was stopped before it was done. Nothing has been changed"}));
  EXPECT_EQ(call("stop_restore").value(), false) << "the stopped work has let its place go";
  EXPECT_TRUE(call("examine_restore_point", {{"stamp", "20200101-090000"}})) << "the next one runs to its end";
}

TEST(RestoreWork, TheNewestOfAWindowTakesOverAndTheEarlierIsAskedToStop) {
  // Each handle holds its window's place until it is reset, and its stop flag is what the work has
  // to watch. Taking over sets the earlier flag but doesn't end the earlier handle.
  Imports restores;
  auto first = restores.take_over("main");
  auto other = restores.take_over("other");
  auto second = restores.take_over("main");
  EXPECT_TRUE(first->stop()->load()) << "the earlier work of the window is asked to stop";
  EXPECT_FALSE(other->stop()->load()) << "another window's work goes on";
  // The earlier work ending does not take the newer one's place with it.
  first.reset();
  // True because the second handle still holds the place: resetting the first must release it only
  // if it is still the holder.
  EXPECT_TRUE(restores.stop("main"));
  EXPECT_TRUE(second->stop()->load());
  second.reset();
  EXPECT_FALSE(restores.stop("main"));
  EXPECT_TRUE(restores.stop("other"));
}

TEST_F(RestoreCommands, AFileIsShownInTheFileManagerAndAMissingOneOrARefusalIsToldWithItsKey) {
  ASSERT_TRUE(call("create_database", {{"path", file("Books.crv").string()}, {"displayName", "Books"}}));
  EXPECT_EQ(call("show_in_file_manager", {{"path", file("Books.crv").string()}}).value(), nullptr);
  EXPECT_EQ(opener_.opened(), std::vector<std::string>{"show " + file("Books.crv").string()});

  const std::string gone = file("Gone.crv").string();
  EXPECT_EQ(said_of(call("show_in_file_manager", {{"path", gone}}).error()),
            json({"file.noDatabaseAt", {{"path", gone}}, "There is no database at " + gone + "."}));
  EXPECT_EQ(said_of(call("show_in_file_manager", {{"path", file("").string()}}).error())[0], "file.noDatabaseAt");
  opener_.fail_with("no file manager");
  EXPECT_EQ(said_of(call("show_in_file_manager", {{"path", file("Books.crv").string()}}).error())[0], "file.cannotShow");
  // One success and one failure: the opener notes a request even when it fails, while the paths
  // without a database never reached it.
  EXPECT_EQ(opener_.opened().size(), 2u);
}

}  // namespace
}  // namespace orvan::shell
