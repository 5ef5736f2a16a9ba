/*
 * Checks the recorder that logs changes to records in _sys_history, and the JSON form of its
 * entries. Recorder::begin ties a recorder to a table and a person, write and whole gather rows,
 * and finish writes what is left. Rows go to the database a hundred at a time, so a change is not
 * fully logged until finish has succeeded. The recorder uses the connection's current transaction,
 * which lets a record change and its history be undone together.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/transaction.hpp"
#include "storage_fixture.hpp"
#include "orvan/core/users/history.hpp"

namespace orvan::core {
namespace {

class HistoryWriting : public testing::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    db_.emplace(made("history.orvanta"));
    ASSERT_TRUE(db().execute("CREATE TABLE things (_id INTEGER PRIMARY KEY, name TEXT)"));
  }
  Database& db() { return *db_; }
  std::int64_t count(const std::string& sql) {
    auto st = db().statement(sql);
    EXPECT_TRUE(st && st->row());
    return st->integer(0).value_or(-1);
  }
  // Starts a recorder on things under the name Ann; passing nullopt leaves the rows without a user
  // id.
  Recorder begin(std::optional<std::int64_t> user = 7) {
    auto r = Recorder::begin(db(), Identifier("things"), user, "Ann");
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return std::move(*r);
  }
  std::optional<Database> db_;
};

Value text(std::string s) { return Value(Value::Text{std::move(s)}); }

TEST_F(HistoryWriting, RowsAreWrittenAHundredAtATimeAndTheRestAtFinish) {
  auto rec = begin();
  for (int i = 1; i <= 250; ++i) {
    ASSERT_TRUE(rec.write(i, "name", text("was"), text(std::to_string(i)), HistoryKind::changed));
    std::int64_t written = count("SELECT count(*) FROM _sys_history");
    // Integer division gives the full chunks written so far: 0 after write 99, 100 after write
    // 100, and 200 after write 250.
    EXPECT_EQ(written, i / 100 * 100) << "after write " << i;
  }
  // Writes the remaining 50 rows. It is called on a moved recorder, so rec is not used again.
  ASSERT_TRUE(std::move(rec).finish());
  EXPECT_EQ(count("SELECT count(*) FROM _sys_history"), 250);
  // Rows from different chunks share one time, so everything logged by one recorder carries the
  // same moment.
  EXPECT_EQ(count("SELECT count(DISTINCT at) FROM _sys_history"), 1);
  // ids follow the order of the writes
  EXPECT_EQ(count("SELECT count(*) FROM _sys_history a JOIN _sys_history b "
                  "ON b.id > a.id AND b.row_id < a.row_id"),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_history WHERE by = 'Ann' AND by_user_id = 7 "
                  "AND table_ident = 'things' AND old = '{\"type\":\"text\",\"value\":\"was\"}'"),
            250);
  // each row keeps its own field, value and kind, in a chunk and after one
  EXPECT_EQ(count("SELECT count(*) FROM _sys_history WHERE field_ident = 'name' AND kind = "
                  "'changed' AND new = '{\"type\":\"text\",\"value\":\"' || row_id || '\"}'"),
            250);
}

TEST_F(HistoryWriting, AFinishRightAfterAFullChunkWritesNothingMore) {
  auto rec = begin(std::nullopt);
  // Exactly one full chunk: the hundredth write empties the buffer, and finish must then succeed
  // with nothing to write.
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(rec.write(i, "name", std::nullopt, text("x"), HistoryKind::added));
  ASSERT_TRUE(std::move(rec).finish());
  EXPECT_EQ(count("SELECT count(*) FROM _sys_history"), 100);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_history WHERE by_user_id IS NULL AND old IS NULL"),
            100);
}

TEST_F(HistoryWriting, WholeRecordsPutValuesOnTheSideOfTheirKind) {
  auto rec = begin();
  // One of the three values is null. A whole record skips null values, so the counts below expect
  // two rows for each of records 1 and 2.
  std::vector<std::pair<Identifier, Value>> fields{{Identifier("name"), text("lamp")},
                                                   {Identifier("note"), Value()},
                                                   {Identifier("size"), Value(Value::Integer{3})}};
  ASSERT_TRUE(rec.whole(1, fields, HistoryKind::deleted));
  ASSERT_TRUE(rec.whole(2, fields, HistoryKind::restored));
  // Records 3 and 4 have no value to log, one holding just a null and the other no fields. Each
  // still leaves a single row without a field, so that the event itself is not lost.
  ASSERT_TRUE(rec.whole(3, {{Identifier("note"), Value()}}, HistoryKind::added));
  ASSERT_TRUE(rec.whole(4, {}, HistoryKind::added));
  // A direct write is kept even when both sides are null, unlike a null field inside a whole
  // record.
  ASSERT_TRUE(rec.write(5, "note", Value(), Value(), HistoryKind::changed));
  ASSERT_TRUE(std::move(rec).finish());
  EXPECT_EQ(count("SELECT count(*) FROM _sys_history WHERE row_id = 1 AND kind = 'deleted' "
                  "AND old IS NOT NULL AND new IS NULL"),
            2);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_history WHERE row_id = 2 AND kind = 'restored' "
                  "AND old IS NULL AND new IS NOT NULL"),
            2);
  for (int row : {3, 4})
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM _sys_history WHERE row_id = {} AND "
                                "field_ident IS NULL AND old IS NULL AND new IS NULL",
                                row)),
              1);
  // the null value is stored as NULL, never as its JSON
  EXPECT_EQ(count("SELECT count(*) FROM _sys_history WHERE row_id = 5 AND old IS NULL AND "
                  "new IS NULL AND field_ident = 'note'"),
            1);
}

TEST_F(HistoryWriting, ARecordChangeAndItsHistoryRollBackTogether) {
  ASSERT_TRUE(db().execute("INSERT INTO things (_id, name) VALUES (1, 'lamp')"));
  // Makes each insert into the history fail, to stand for a log that cannot be written.
  ASSERT_TRUE(db().execute("CREATE TRIGGER no_history BEFORE INSERT ON _sys_history "
                           "BEGIN SELECT RAISE(ABORT, 'history refused'); END"));
  {
    // The inner block matters: leaving it destroys tx uncommitted, which rolls the update back
    // before the name is read again.
    auto tx = Transaction::begin(db().handle());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(*carries_history(db()));
    ASSERT_TRUE(db().execute("UPDATE things SET name = 'desk' WHERE _id = 1"));
    auto rec = begin();
    // This succeeds although the trigger is in place, because one row is merely buffered. The
    // refusal appears at finish, so its result must be checked before committing.
    ASSERT_TRUE(rec.write(1, "name", text("lamp"), text("desk"), HistoryKind::changed));
    auto done = std::move(rec).finish();
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().text().find("history refused"), std::string::npos);
    // dropped without commit
  }
  auto st = db().statement("SELECT name FROM things WHERE _id = 1");
  ASSERT_TRUE(st && st->row());
  EXPECT_EQ(*st->text(0), "lamp");
  EXPECT_EQ(count("SELECT count(*) FROM _sys_history"), 0);
}

TEST_F(HistoryWriting, AFileWithoutTheTableCarriesNoHistory) {
  ASSERT_TRUE(*carries_history(db()));
  ASSERT_TRUE(db().execute("DROP TABLE _sys_history"));
  // A missing table is an answer, false, and not an error. A newly made database has the table, as
  // the first line of this test shows.
  auto r = carries_history(db());
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST(HistoryEntryJson, WritesEveryMemberAndReadsBack) {
  // The two kinds of nothing differ in JSON: an absent optional is written as null, a null Value
  // as an object of type null.
  HistoryEntry whole{Identifier("things"), 4, std::nullopt, std::nullopt, "2026-01-02 03:04:05",
                     "Ann", std::nullopt, Value(), Value(), HistoryKind::added};
  const std::string text =
      R"({"table":"things","row_id":4,"field":null,"field_name":null,"at":"2026-01-02 03:04:05",)"
      R"("by":"Ann","by_user_id":null,"old":{"type":"null"},"new":{"type":"null"},"kind":"added"})";
  EXPECT_EQ(json::to_text(whole), text);
  auto back = json::from_text<HistoryEntry>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, whole);

  // The optional members field, field_name and by_user_id may be left out, and an unknown member
  // is ignored.
  auto sparse = json::from_text<HistoryEntry>(
      R"({"kind":"changed","new":{"type":"null"},"old":{"type":"null"},"by":"B","at":"x",)"
      R"("row_id":1,"table":"t","extra":5})");
  ASSERT_TRUE(sparse) << sparse.error().message;
  EXPECT_EQ(sparse->by_user_id, std::nullopt);
  EXPECT_EQ(sparse->kind, HistoryKind::changed);

  // Here old is missing. It is required even when its value would be null.
  EXPECT_FALSE(json::from_text<HistoryEntry>(
      R"({"table":"t","row_id":1,"at":"x","by":"B","new":{"type":"null"},"kind":"added"})"));
  EXPECT_FALSE(json::from_text<HistoryKind>(R"("Added")"));
  EXPECT_TRUE(json::from_text<HistoryKind>(R"("restored")"));
}

}  // namespace
}  // namespace orvan::core
