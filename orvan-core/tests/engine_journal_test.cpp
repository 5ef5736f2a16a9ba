/*
 * Tests what the engine remembers beside the tables: numbered notices that callers catch up on,
 * the bin that deleted records are restored from, and the write-ahead log that must keep answered
 * changes through a kill. Commands go in through the fixture and raise notices; the tests then
 * compare sequence numbers, bin size, refusal keys and rows in the file. Time moves by hand, so
 * expiry is exact. The kill test works in a child process, and the parent reopens the file before
 * querying it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include "engine_fixture.hpp"
#include "orvan/core/storage/integrity.hpp"

namespace orvan::core::testing {
namespace {

using namespace std::chrono_literals;

class Journaling : public EngineFile {};

TEST_F(Journaling, CatchUpOnANewEngineAndAfterMoreNoticesThanItKeeps) {
  const Caller h = host();
  // With nothing raised yet, a caller at 0 is up to date. One at 5 is ahead of the engine, as
  // after a restart, and has to start over.
  EXPECT_EQ(engine().catch_up(h, 0), (News{0, false, {}}));
  EXPECT_EQ(engine().catch_up(h, 5), (News{0, true, {}}));
  // The notices are numbered 1 to 1001 and 1000 are kept, so number 1 is gone. A caller at 0 would
  // miss it and must start over; a caller at 1 needs 2 to 1001, which are all still there.
  for (int i = 0; i < 1001; ++i) engine().note(notice::DatabaseRenamed{std::to_string(i + 1)});
  EXPECT_EQ(engine().shared_seq()->load(), 1001u);
  const News from_zero = engine().catch_up(h, 0);
  EXPECT_EQ(from_zero, (News{1001, true, {}}));
  const News from_one = engine().catch_up(h, 1);
  EXPECT_FALSE(from_one.start_over);
  ASSERT_EQ(from_one.notices.size(), 1000u);
  EXPECT_EQ(from_one.notices.front(), Notice(notice::DatabaseRenamed{"2"}));
  EXPECT_EQ(from_one.notices.back(), Notice(notice::DatabaseRenamed{"1001"}));
  EXPECT_EQ(engine().catch_up(h, 1001), (News{1001, false, {}}));
  EXPECT_EQ(engine().catch_up(h, 1002), (News{1001, true, {}}));
}

TEST_F(Journaling, DeskWithoutTheReadRightHearsOnlyGeneralNotices) {
  items();
  ok(host(),
     R"({"command":"create_table","args":{"display_name":"Secret","fields":[{"display_name":"A","field_type":{"kind":"integer"}}]}})");
  add_items(1);
  ok(host(),
     R"({"command":"commit_edit","args":{"table":"secret","edits":[{"edit":"insert","values":{}}]}})");
  ok(host(), R"({"command":"lock_record","args":{"table":"secret","id":1}})");
  const auto user = user_with("ann", "items", true, false, false, false);
  // The two new tables, two inserted records, one lock and this command make six notices. The
  // account is written straight to the database and adds none.
  ok(host(), R"({"command":"enter_maintenance","args":{"force":false}})");
  const News all = engine().catch_up(host(), 0);
  const News ann = engine().catch_up(desk("Ann", user), 0);
  // The high number is the same for both callers even though some notices were withheld, so a
  // desk's position doesn't reveal a gap or fall behind.
  EXPECT_EQ(ann.high, all.high);
  EXPECT_EQ(all.notices.size(), 6u);
  EXPECT_EQ(ann.notices, (std::vector<Notice>{notice::SchemaChanged{}, notice::SchemaChanged{},
                                              notice::RowChanged{Identifier("items"), 1},
                                              notice::MaintenanceOn{"Host"}}));
}

TEST_F(Journaling, TablesAreLabelledByDisplayNameElseByIdentifier) {
  items();
  EXPECT_EQ(engine().label(Identifier("items")), "Items");
  EXPECT_EQ(engine().label(Identifier("dropped_long_ago")), "dropped_long_ago");
}

TEST_F(Journaling, RenameRaisesTheTrimmedNameAndRefusesABlankOne) {
  ok(host(), R"({"command":"rename_database","args":{"display_name":"  Stock  "}})");
  EXPECT_EQ(since(0), (std::vector<Notice>{notice::DatabaseRenamed{"Stock"}}));
  Response info = ok(host(), R"({"command":"describe_database"})");
  EXPECT_EQ(info.get_if<response::Database>()->data.display_name, "Stock");
  EXPECT_EQ(key_of(run(host(), R"({"command":"rename_database","args":{"display_name":"  "}})")),
            "schema.databaseNeedsName");
  // Still 1 after the refused rename: a command that fails raises no notice.
  EXPECT_EQ(engine().seq(), 1u);
}

// Eight threads through one mutex, each command raising one notice: the numbers the
// threads see rise by exactly one every time.
TEST_F(Journaling, ManyThreadsThroughOneMutexGetGapFreeNumbers) {
  items();
  const auto ids = add_items(8);
  std::mutex engine_mutex;
  std::uint64_t last = engine().seq();
  const std::uint64_t first = last;
  int gaps = 0;
  constexpr int per_thread = 10'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own name, user number and record, so no lock request meets a lock held
      // by another thread.
      const Caller me{"T" + std::to_string(t), 100 + t, false, true};
      const std::string id = std::to_string(ids[t]);
      for (int i = 0; i < per_thread; ++i) {
        // lock raises record_busy, unlock raises record_freed.
        Command c = i % 2 == 0 ? Command(command::LockRecord{Identifier("items"), ids[t]})
                               : Command(command::UnlockRecord{Identifier("items"), ids[t]});
        // The lock spans the command and both reads of the number, because another thread's
        // command in between would look like a gap. It also guards `last` and `gaps`, which are
        // plain integers.
        std::lock_guard hold(engine_mutex);
        if (!engine().execute(me, std::move(c))) ++gaps;
        if (engine().seq() != last + 1) ++gaps;
        last = engine().seq();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(gaps, 0);
  // Eight threads of 10,000 commands add 80,000. An even count per thread ends on an unlock, so no
  // record stays locked.
  EXPECT_EQ(engine().seq(), first + 8u * per_thread);
  EXPECT_EQ(engine().shared_seq()->load(), engine().seq());
}

class Binning : public EngineFile {
 protected:
  void SetUp() override {
    EngineFile::SetUp();
    items();
  }
  // Deletes all the records in one commit. A delete names the version it expects, which is read
  // from the table just before, so the records must still exist.
  void remove(const std::vector<std::int64_t>& ids) {
    std::string edits;
    for (auto id : ids)
      edits += (edits.empty() ? "" : ",") + std::string(R"({"edit":"delete","id":)") +
               std::to_string(id) + R"(,"version":)" + std::to_string(version(id)) + "}";
    ok(host(), R"({"command":"commit_edit","args":{"table":"items","edits":[)" + edits + "]}}");
  }
  // Hands back the answer unjudged, since many callers want the refusal.
  Answer restore(const Caller& who, const std::vector<std::int64_t>& ids) {
    std::string list;
    for (auto id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
    return run(who,
               R"({"command":"restore_deleted","args":{"table":"items","ids":[)" + list + "]}}");
  }
};

TEST_F(Binning, DeletedRecordsComeBackOnceWithTheirIds) {
  const auto ids = add_items(3);
  remove(ids);
  const auto before = engine().seq();
  Answer back = restore(host(), ids);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->get_if<response::Committed>()->data.inserted, ids);
  EXPECT_EQ(since(before).size(), 3u);
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM items"), "3");
  // The first restore used up the bin's entries, so asking again is refused, and the message names
  // the first id of the list.
  Answer twice = restore(host(), ids);
  EXPECT_EQ(key_of(twice), "undelete.gone");
  EXPECT_EQ(twice.error().text(),
            "invalid request: record " + std::to_string(ids[0]) +
                " in 'Items' can no longer be put back — it was deleted too long ago, or the "
                "database has been reopened since");
}

TEST_F(Binning, EntriesKeepForLessThanNineHundredSeconds) {
  const auto ids = add_items(2);
  // Two separate deletes, a second apart, give the entries different ages, one on each side of the
  // limit when the restores run.
  remove({ids[0]});
  clock_.advance(1s);
  remove({ids[1]});
  clock_.advance(899s);  // 899 s after the second, 900 s after the first
  EXPECT_EQ(key_of(restore(host(), {ids[0]})), "undelete.gone");
  EXPECT_TRUE(restore(host(), {ids[1]}));
}

TEST_F(Binning, AMissingIdPutsNothingBackAndNamesThatId) {
  const auto ids = add_items(2);
  remove({ids[0]});
  // The first id is in the bin and the second was never deleted. The refusal must leave both the
  // table and the bin as they were, so the first can still be restored later.
  Answer a = restore(host(), {ids[0], ids[1]});
  EXPECT_EQ(key_of(a), "undelete.gone");
  EXPECT_EQ(a.error().said()->params.at("id"), std::to_string(ids[1]));
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM items"), "1");
  EXPECT_EQ(engine().bin().size(), 1u);
}

TEST_F(Binning, HoldsTheNewestFiveHundred) {
  const auto ids = add_items(501);
  // One commit per record gives the deletions a definite order, so it is certain which entry the
  // 501st pushes out.
  for (auto id : ids) remove({id});
  EXPECT_EQ(engine().bin().size(), 500u);
  EXPECT_EQ(key_of(restore(host(), {ids[0]})), "undelete.gone");
  EXPECT_TRUE(restore(host(), {ids[1], ids[500]}));
}

TEST_F(Binning, RestoringNeedsTheCreateRight) {
  const auto ids = add_items(1);
  remove(ids);
  // Every right but create is granted, so the refusal can come only from that one. The entry stays
  // in the bin for someone who may restore it.
  const auto user = user_with("ud", "items", true, false, true, true);
  EXPECT_EQ(key_of(restore(desk("Ud", user), ids)), "denied.addRecords");
  EXPECT_EQ(engine().bin().size(), 1u);
}

TEST_F(Binning, TheWriteAheadLogStaysShortAcrossManyChanges) {
  const std::string big(4000, 'x');
  for (int i = 0; i < 3000; ++i)
    ok(host(),
       R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"insert","values":{"name":{"type":"text","value":")" +
           big + R"("}}}]}})");
  const auto wal = std::filesystem::path(at("e.crv").string() + "-wal");
  // Checked while the engine is still open, because SQLite normally removes the log when the last
  // connection closes.
  ASSERT_TRUE(std::filesystem::exists(wal));
  // 24 MB went through the log; at SQLite's own 1000-page mark it would reach 4 MB.
  EXPECT_LT(std::filesystem::file_size(wal), 1'000'000u);
  // The sqlite3 command-line tool reads every record through the log the engine left.
  const std::string cmd = "sqlite3 '" + at("e.crv").string() + "' 'SELECT count(*) FROM items'";
  // Needs the sqlite3 tool on the path. It reads as a second process while the engine still holds
  // the file open.
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[64] = {};
  ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
  pclose(p);
  EXPECT_EQ(std::string(buf), "3000\n");
}

// Killed without closing, between checkpoints: every change that was answered is in the
// file when it is opened again, and the log the process left is still short.
TEST_F(Binning, AKilledProcessLosesNoAnsweredChange) {
  const std::string big(4000, 'y');
  constexpr int changes = 700;
  // The work runs in a forked child, where a gtest failure would not reach the parent. It
  // therefore prints to stderr and returns 4 or 5; the child then exits instead of dying by the
  // signal, and that fails the test here.
  killed_after([&] {
    for (int i = 0; i < changes; ++i) {
      auto command = json::from_text<Command>(
          R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"insert","values":{"name":{"type":"text","value":")" +
          big + std::to_string(i) + R"("},"qty":{"type":"integer","value":)" + std::to_string(i) +
          "}}}]}}");
      if (!command) {
        std::fprintf(stderr, "%s\n", command.error().message.c_str());
        return 4;
      }
      if (auto a = run(host(), std::move(*command)); !a) {
        std::fprintf(stderr, "%s\n", a.error().text().c_str());
        return 5;
      }
    }
    return 0;
  });
  // Looked at before reopening, since a new connection may recover and shorten the log the killed
  // process left.
  const auto wal = std::filesystem::path(at("e.crv").string() + "-wal");
  ASSERT_TRUE(std::filesystem::exists(wal));
  EXPECT_LT(std::filesystem::file_size(wal), 1'000'000u);

  // The parent has had no engine since before the fork, so db() can't be used until this call.
  reopen();
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM items"), std::to_string(changes));
  // Each name ends in its own number, so the filter keeps just the records whose name and qty
  // belong together. For 700 changes the sum is 700 * 699 / 2 = 244650.
  EXPECT_EQ(first_text(db(), "SELECT sum(qty) FROM items WHERE name = '" + big + "' || qty"),
            std::to_string(changes * (changes - 1) / 2));
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_history WHERE table_ident = 'items'"),
            std::to_string(2 * changes));
  auto problems = db().check_integrity();
  ASSERT_TRUE(problems) << problems.error().text();
  EXPECT_TRUE(problems->empty());
}

}  // namespace
}  // namespace orvan::core::testing
