/*
 * Checks how record ids are drawn from a table's stored mark, and how clock texts become minutes
 * and offsets. A well is opened for a table, gives or notes ids, and writes the mark back when it
 * is closed. The tests then read `last_id` through SQL, so they see what was stored and not what
 * the well holds in memory. The clock tests use no fixture and compare against fixed texts.
 */
#include "orvan/core/storage/clock.hpp"
#include "orvan/core/storage/ids.hpp"
#include "orvan/core/storage/transaction.hpp"
#include "storage_fixture.hpp"

namespace orvan::core {
namespace {

using testing::run;
using testing::texts;

class Ids : public testing::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    db_.emplace(made("i.crv"));
    run(*db_,
        "CREATE TABLE t (_id INTEGER PRIMARY KEY, x TEXT);"
        "INSERT INTO _sys_table_meta (table_ident, display_name) VALUES ('t', 'T');");
  }
  void TearDown() override {
    // Closed first, because the base class then deletes the folder the file lies in.
    db_.reset();
    TempDir::TearDown();
  }
  // Needs the catalog row for 't' that SetUp inserts, as front() on an empty result is undefined.
  std::string mark() {
    return texts(*db_, "SELECT last_id FROM _sys_table_meta WHERE table_ident = 't'").front();
  }

  // One writing operation: inserts `n` records through a well, committed or not.
  void insert(int n, bool commit = true) {
    // Begun before the well reads the mark, so that the inserts and the new mark stand or fall
    // together. Without a commit, `tx` ends with the function and both are undone.
    auto tx = Transaction::begin(db_->handle());
    ASSERT_TRUE(tx.has_value());
    auto well = IdWell::open(*db_, Identifier("t"));
    ASSERT_TRUE(well.has_value()) << well.error().text();
    for (int i = 0; i < n; ++i)
      run(*db_, "INSERT INTO t (_id) VALUES (" + std::to_string(well->take()) + ")");
    ASSERT_TRUE(std::move(*well).close(*db_).has_value());
    if (commit) {
      ASSERT_TRUE(tx->commit().has_value());
    }
  }

  std::optional<Database> db_;
};

TEST_F(Ids, AnIdIsNeverHandedOutTwice) {
  insert(5);
  EXPECT_EQ(mark(), "5");
  run(*db_, "DELETE FROM t WHERE _id = 5");
  // The highest record is now 4, so counting from the records alone would give 5 again; the stored
  // mark 5 makes it 6.
  insert(1);
  EXPECT_EQ(texts(*db_, "SELECT max(_id) FROM t"), std::vector<std::string>{"6"});
  EXPECT_EQ(mark(), "6");
}

TEST_F(Ids, RecordsFromBeforeTheMarkCount) {
  run(*db_, "INSERT INTO t (_id) VALUES (12)");
  auto well = IdWell::open(*db_, Identifier("t")).value();
  EXPECT_EQ(well.take(), 13);
}

TEST_F(Ids, AnOperationWithoutInsertsWritesNothing) {
  run(*db_, "UPDATE _sys_table_meta SET last_id = 7, updated_at = 'x'");
  auto well = IdWell::open(*db_, Identifier("t")).value();
  EXPECT_FALSE(well.moved());
  // SQLite counts a row as changed even when an update stores the value it had, so an equal total
  // means close wrote nothing at all.
  auto before = sqlite3_total_changes64(db_->handle());
  ASSERT_TRUE(std::move(well).close(*db_).has_value());
  EXPECT_EQ(sqlite3_total_changes64(db_->handle()), before);
  EXPECT_EQ(mark(), "7");
}

TEST_F(Ids, PuttingBackRaisesOnlyAboveTheMark) {
  run(*db_, "UPDATE _sys_table_meta SET last_id = 10");
  auto well = IdWell::open(*db_, Identifier("t")).value();
  well.note(3);
  EXPECT_FALSE(well.moved());
  EXPECT_EQ(well.high_mark(), 10);
  well.note(14);
  EXPECT_TRUE(well.moved());
  ASSERT_TRUE(std::move(well).close(*db_).has_value());
  EXPECT_EQ(mark(), "14");
  // A stored higher mark is never lowered.
  run(*db_, "UPDATE _sys_table_meta SET last_id = 50");
  auto late = IdWell::open(*db_, Identifier("t")).value();
  late.note(20);
  ASSERT_TRUE(std::move(late).close(*db_).has_value());
  EXPECT_EQ(mark(), "50");
}

TEST_F(Ids, AFailedBatchLeavesTheMark) {
  insert(2);
  insert(3, /*commit=*/false);
  EXPECT_EQ(mark(), "2");
  EXPECT_EQ(texts(*db_, "SELECT count(*) FROM t"), std::vector<std::string>{"2"});
}

TEST_F(Ids, ATableWithoutCatalogRowStartsFromItsRecords) {
  run(*db_,
      "CREATE TABLE \"odd \"\"name\" (_id INTEGER PRIMARY KEY); INSERT INTO \"odd \"\"name\" "
      "VALUES (4)");
  // The identifier is given unescaped, as odd "name; the doubled quotes above are SQL spelling.
  // With no catalog row to hold a mark, closing must still succeed.
  auto well = IdWell::open(*db_, Identifier("odd \"name")).value();
  EXPECT_EQ(well.take(), 5);
  EXPECT_TRUE(std::move(well).close(*db_).has_value());
  auto missing = IdWell::open(*db_, Identifier("ghost"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<db_error::Sqlite>());
}

TEST(EngineClock, MinutesSinceTheEpoch) {
  // Minutes may be negative. In the last case the signs are read as part of the numbers: hour -1
  // and minute 30 make -30, half an hour before the midnight at 28402560.
  struct Case {
    const char* text;
    std::optional<std::int64_t> minutes;
  } cases[] = {
      {"1970-01-01 00:00:00", 0},
      {"1970-01-02 00:00:00", 1440},
      {"2000-03-01 00:00:00", 15864480},
      {"1969-12-31 23:59:00", -1},
      {"2024-01-02 10:30", 28403190},
      {"2024-01-02T10:30:00", std::nullopt},
      {"2024/01/02 10:30:00", std::nullopt},
      {"2024-01-02 1030", std::nullopt},
      {"2024-01-x 10:30", std::nullopt},
      {"+2024-01-02 -1:30", 28402530},
  };
  for (const auto& c : cases) EXPECT_EQ(minutes_since_epoch(c.text), c.minutes) << c.text;
}

TEST(EngineClock, OffsetsRoundToQuarterHours) {
  EXPECT_EQ((SqliteNow{"2024-06-01 14:45:00", "2024-06-01 09:00:00"}.offset_minutes()), 345);
  // Seven minutes are nearer to 0 and eight nearer to 15, on the negative side too.
  EXPECT_EQ((SqliteNow{"2024-06-01 09:07:00", "2024-06-01 09:00:00"}.offset_minutes()), 0);
  EXPECT_EQ((SqliteNow{"2024-06-01 09:08:00", "2024-06-01 09:00:00"}.offset_minutes()), 15);
  EXPECT_EQ((SqliteNow{"2024-06-01 08:52:00", "2024-06-01 09:00:00"}.offset_minutes()), -15);
  EXPECT_EQ((SqliteNow{"garbage", "2024-06-01 09:00:00"}.offset_minutes()), std::nullopt);
  struct Case {
    std::int64_t minutes;
    const char* text;
  } texts[] = {{0, "UTC+00:00"},    {330, "UTC+05:30"}, {-300, "UTC-05:00"},
               {-570, "UTC-09:30"}, {65, "UTC+01:05"},  {6000, "UTC+100:00"}};
  // The text is not rounded: 65 stays 01:05, and 6000 minutes widen the hours to three digits.
  for (const auto& c : texts) EXPECT_EQ(offset_text(c.minutes), c.text);
}

TEST(EngineClock, ReadsTheEnginesOwnTimeZone) {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  auto now = SqliteNow::read();
  // Put back before the first assertion, since a failing ASSERT returns at once and would leave
  // the zone set for later tests in the process.
  unsetenv("TZ");
  tzset();
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->local.size(), 19u);
  EXPECT_EQ(now->offset_minutes(), 330);
}

}  // namespace
}  // namespace orvan::core
