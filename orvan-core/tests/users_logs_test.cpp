/*
 * Checks how the change history and the sign-in log are read in pages, narrowed, pruned and turned
 * into JSON. The fixture makes an `items` table with two records, and the tests write log rows by
 * plain SQL, so that times, order and even damage are known exactly. The calls under test then
 * read the rows back from the same database, with a `Sight` narrowing what comes out. The settings
 * `history_keep_days` and `history_since` have to be stored before the call that depends on them.
 */
#include <gtest/gtest.h>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/users/logs.hpp"
#include "users_fixture.hpp"

namespace orvan::core::testing {
namespace {

class Logs : public PeopleDb {
 protected:
  void SetUp() override {
    PeopleDb::SetUp();
    make_table("items", "Items", {field("price", field_type::Integer{}, "Price"),
                                  field("cost", field_type::Integer{}, "Cost"),
                                  field("name", field_type::Text{}, "Name")});
    // The prices lie on either side of 10, so the row filter `"price" < 10` used below lets record
    // 1 through and shuts out record 2.
    sql("INSERT INTO items (_id, price, cost, name) VALUES (1, 5, 2, 'a'), (2, 50, 20, 'b')");
  }
  // `n` history rows of one record, one a second apart from `start`.
  void rows(std::int64_t record, int n, const std::string& field = "price",
            const std::string& start = "2026-01-01 00:00:00") {
    // The recursive query counts i from 1 to `n`; row i gets the time `start` plus i seconds and
    // the new value i, so the highest value is also the newest row. The counter's first row comes
    // before the test on `n`, so an `n` of 0 still writes one row.
    sql("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
        std::to_string(n) +
        ") INSERT INTO _sys_history (table_ident, row_id, field_ident, at, by, by_user_id, old, "
        "new, kind) SELECT 'items', " +
        std::to_string(record) + ", " + sql_literal(field) + ", datetime(" + sql_literal(start) +
        ", '+' || i || ' seconds'), 'Ann', 3, NULL, '{\"type\":\"integer\",\"value\":' || i || "
        "'}', 'changed' FROM k");
  }
  DbResult<History> of_record(std::int64_t id, const Sight& sight = {}) {
    return record_history(db(), Identifier("items"), id, sight);
  }
  DbResult<History> of_table(std::optional<std::string> since, std::uint32_t page,
                             const Sight& sight = {}) {
    return table_history(db(), Identifier("items"), since, page, sight);
  }
};

TEST_F(Logs, PagesOfFiveHundredNewestFirst) {
  rows(1, 501);
  auto h = of_record(1);
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(h->entries.size(), 500u);
  EXPECT_TRUE(h->more);
  EXPECT_EQ(h->entries.front().new_, Value(Value::Integer{501}));
  // Removes the oldest row by its exact stored text, which must match what `rows` writes. That
  // leaves 500, a page that is full and yet the last, so `more` cannot be told from a full page
  // alone.
  sql("DELETE FROM _sys_history WHERE new = '{\"type\":\"integer\",\"value\":1}'");
  h = of_record(1);
  EXPECT_EQ(h->entries.size(), 500u);
  EXPECT_FALSE(h->more);

  // The table now has 500 rows for record 1 and 250 for record 2, 750 in all: page 0 takes 500,
  // page 1 the other 250, and page 2 is empty without being an error.
  rows(2, 250, "cost");
  struct Case {
    std::uint32_t page;
    std::size_t entries;
    bool more;
  };
  // The last case is the largest page number the type holds. It would start at row 500 *
  // 4294967295, far beyond 32 bits, and must still give a plain empty page.
  for (auto c : std::vector<Case>{{0, 500, true}, {1, 250, false}, {2, 0, false},
                                  {4294967295u, 0, false}}) {
    auto t = of_table(std::nullopt, c.page);
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->entries.size(), c.entries) << "page " << c.page;
    EXPECT_EQ(t->more, c.more) << "page " << c.page;
  }
}

TEST_F(Logs, RowsOfOneMomentComeInReverseOfWriting) {
  rows(1, 2, "price", "2025-01-01 00:00:00");
  // All three rows share one time, so time cannot order them; `name`, written last, has to come
  // out first, ahead of the two older rows.
  sql("INSERT INTO _sys_history (table_ident, row_id, field_ident, at, by, old, new, kind) VALUES "
      "('items', 1, 'price', '2026-05-05 05:05:05', 'Bo', NULL, NULL, 'changed'),"
      "('items', 1, 'cost', '2026-05-05 05:05:05', 'Bo', NULL, NULL, 'changed'),"
      "('items', 1, 'name', '2026-05-05 05:05:05', 'Bo', NULL, NULL, 'changed')");
  auto h = of_record(1);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->entries.size(), 5u);
  EXPECT_EQ(h->entries[0].field, Identifier("name"));
  EXPECT_EQ(h->entries[1].field, Identifier("cost"));
  EXPECT_EQ(h->entries[2].field, Identifier("price"));
  EXPECT_EQ(h->entries[0].field_name, "Name");
  EXPECT_EQ(h->entries[3].at, "2025-01-01 00:00:02");
}

TEST_F(Logs, HiddenFieldsAndRecordsOutsideTheTestAreLeftOut) {
  sql("INSERT INTO _sys_history (table_ident, row_id, field_ident, at, by, old, new, kind) VALUES "
      "('items', 1, 'price', '2026-01-01 00:00:01', 'Bo', NULL, NULL, 'changed'),"
      "('items', 1, 'cost', '2026-01-01 00:00:02', 'Bo', NULL, NULL, 'changed'),"
      "('items', 1, NULL, '2026-01-01 00:00:03', 'Bo', NULL, NULL, 'added'),"
      "('items', 1, 'name', '2026-01-01 00:00:04', 'Bo', NULL, NULL, 'changed'),"
      "('items', 2, 'name', '2026-01-01 00:00:05', 'Bo', NULL, NULL, 'changed'),"
      "('items', 9, 'name', '2026-01-01 00:00:06', 'Bo', NULL, NULL, 'deleted')");
  Sight hiding;
  // Of record 1's four rows, price and cost fall away; the `name` row at second 4 and the row with
  // no field at second 3 remain, newest first.
  hiding.hidden = {Identifier("price"), Identifier("cost")};
  auto h = of_record(1, hiding);
  ASSERT_TRUE(h) << h.error().text();
  ASSERT_EQ(h->entries.size(), 2u);
  EXPECT_EQ(h->entries[0].field, Identifier("name"));
  EXPECT_FALSE(h->entries[1].field) << "whole-record rows always stay";
  EXPECT_EQ(h->entries[1].kind, HistoryKind::added);

  Sight narrow;
  // The filter is tested against the record as it stands in `items` now: record 2 has price 50 and
  // fails, and record 9 has no row there that could pass.
  narrow.row_filter = "\"price\" < 10";
  auto outside = of_record(2, narrow);
  ASSERT_TRUE(outside);
  EXPECT_TRUE(outside->entries.empty());
  EXPECT_FALSE(outside->more);
  auto deleted = of_record(9, narrow);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->entries.empty());
  auto deleted_open = of_record(9);
  ASSERT_TRUE(deleted_open);
  EXPECT_EQ(deleted_open->entries.size(), 1u) << "without a test a deleted record's history shows";

  auto table = of_table(std::nullopt, 0, narrow);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->entries.size(), 4u) << "records 2 and 9 are left out";
  auto whole = of_table(std::nullopt, 0);
  EXPECT_EQ(whole->entries.size(), 6u);
  // `since` includes its own moment, so seconds 4, 5 and 6 count.
  auto since = of_table("2026-01-01 00:00:04", 0);
  EXPECT_EQ(since->entries.size(), 3u);
  auto by_date = of_table("2026-01-01", 0);
  EXPECT_EQ(by_date->entries.size(), 6u) << "a date alone sorts before its times";
}

TEST_F(Logs, DamagedCellsReadAsNullAndChanged) {
  // `not json` does not parse at all, while `[1,2]` parses but is not a value with a type; both
  // must read as the null value without failing the page.
  sql("INSERT INTO _sys_history (table_ident, row_id, field_ident, at, by, old, new, kind) VALUES "
      "('items', 1, 'gone', '2026-01-01 00:00:01', 'Bo', 'not json', '[1,2]', 'changed')");
  sql("UPDATE _sys_history SET kind = 'changed'");
  auto h = of_record(1);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->entries.size(), 1u);
  EXPECT_EQ(h->entries[0].old, Value());
  EXPECT_EQ(h->entries[0].new_, Value());
  EXPECT_EQ(h->entries[0].field, Identifier("gone"));
  EXPECT_FALSE(h->entries[0].field_name) << "a dropped field has no name";
  EXPECT_EQ(json::to_text(*h).substr(0, 12), R"({"entries":[)");
  auto missing = record_history(db(), Identifier("nowhere"), 1, {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<db_error::NoSuchTable>());
}

TEST_F(Logs, KeepingPeriodReading) {
  struct Case {
    std::optional<std::string> setting;
    std::uint32_t days;
  };
  // Outer blanks and a plus sign are accepted; a trailing letter, a minus sign or a lone plus give
  // 0, the same as an absent setting. 4294967295 is the largest number the 32-bit result holds,
  // and one more also reads as 0.
  for (const auto& c : std::vector<Case>{{std::nullopt, 0}, {"30", 30}, {"  30 ", 30}, {"+30", 30},
                                         {"30d", 0}, {"-30", 0}, {"", 0}, {"4294967295", 4294967295u},
                                         {"4294967296", 0}, {"+", 0}}) {
    // Clears what the case before stored, so a case without a setting finds no key at all.
    sql("DELETE FROM _sys_meta WHERE key = 'history_keep_days'");
    if (c.setting) {
      ASSERT_TRUE(db().set_meta("history_keep_days", *c.setting));
    }
    auto d = history_keep_days(db());
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, c.days) << c.setting.value_or("(absent)");
  }
}

TEST_F(Logs, NothingBeforeIsTheLaterOfTheStartAndTheCutoff) {
  auto h = of_record(1);
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->recorded_since) << "a new file has no history_since";
  EXPECT_FALSE(h->nothing_before);

  std::string recent = *one("SELECT datetime('now', '-2 days')");
  std::string cutoff_30 = *one("SELECT datetime('now', '-30 days')");
  ASSERT_TRUE(db().set_meta("history_since", recent));
  h = of_record(1);
  EXPECT_EQ(h->recorded_since, recent);
  EXPECT_EQ(h->nothing_before, recent);
  // Thirty days back is earlier than the start two days ago, so the start still decides. Once the
  // start moves to the year 2000, the cutoff is the later one and takes over.
  ASSERT_TRUE(db().set_meta("history_keep_days", "30"));
  EXPECT_EQ(*history_nothing_before(db()), recent);
  ASSERT_TRUE(db().set_meta("history_since", "2000-01-01 00:00:00"));
  // The answer is an optional inside a result: the outer test covers a failed read, the inner one
  // a history with no limit.
  auto before = history_nothing_before(db());
  ASSERT_TRUE(before && *before);
  EXPECT_GE(**before, cutoff_30);  // the clock may tick between the two readings
  EXPECT_LT(**before, recent);
}

TEST_F(Logs, PruningDeletesOlderRowsOfBothLogs) {
  // Against 90 days only the first row is too old; the third, one day after the 90-day mark, is 89
  // days old like the second. With the sign-in of 100 days ago that makes the 2 rows pruned.
  sql("INSERT INTO _sys_history (table_ident, row_id, field_ident, at, by, kind) VALUES "
      "('items', 1, 'price', datetime('now', '-91 days'), 'Bo', 'changed'),"
      "('items', 1, 'price', datetime('now', '-89 days'), 'Bo', 'changed'),"
      "('items', 1, 'price', datetime('now', '+1 days', '-90 days'), 'Bo', 'changed')");
  sql("INSERT INTO _sys_signins (at, login, outcome) VALUES "
      "(datetime('now', '-100 days'), 'a', 'ok'), (datetime('now'), 'b', 'ok')");
  auto none = prune_history(db());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u) << "no keeping period: kept for ever";
  ASSERT_TRUE(db().set_meta("history_keep_days", "90"));
  auto pruned = prune_history(db());
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, 2u);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_history"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_signins"), 1);
}

TEST_F(Logs, ForgettingATableTouchesNoSignIns) {
  rows(1, 3);
  sql("INSERT INTO _sys_history (table_ident, row_id, at, by, kind) VALUES ('other', 1, 't', 'Bo', 'added')");
  sql("INSERT INTO _sys_signins (login, outcome) VALUES ('a', 'ok')");
  auto n = forget_history_in(db(), Identifier("items"));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_history"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_signins"), 1);
}

TEST_F(Logs, SignInPagesNameThePersonAsTheyAreNow) {
  auto ann = add_user("ann", {"User"});
  // These 51 sign-ins and the two rows added below make 53: a first page of 50 and a second of 3.
  sql("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 51) "
      "INSERT INTO _sys_signins (at, login, user_id, outcome) "
      "SELECT datetime('2026-01-01 00:00:00', '+' || i || ' seconds'), 'ann', " +
      std::to_string(ann) + ", 'ok' FROM k");
  // A damaged file may hold a word the table's check would refuse today.
  sql("PRAGMA ignore_check_constraints = ON");
  // Both rows share one time later than all of Ann's, so they lead the first page. User 999 does
  // not exist, so that entry keeps its id but names no person.
  sql("INSERT INTO _sys_signins (at, login, user_id, outcome) VALUES "
      "('2026-02-01 00:00:00', 'gone', 999, 'suspended'), ('2026-02-01 00:00:00', 'x', NULL, 'bogus')");
  sql("PRAGMA ignore_check_constraints = OFF");
  // The name changes after the sign-ins were written, so finding `Ann Berg` on the page shows that
  // it is looked up at reading time.
  sql("UPDATE _sys_users SET display_name = 'Ann Berg' WHERE id = " + std::to_string(ann));
  auto first = sign_ins(db(), std::nullopt, 0);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->entries.size(), 50u);
  EXPECT_TRUE(first->more);
  EXPECT_EQ(first->entries[0].login, "x") << "same moment: the later row first";
  EXPECT_EQ(first->entries[0].outcome, SignInOutcome::wrong_password) << "an unknown word";
  EXPECT_EQ(first->entries[1].user_id, 999);
  EXPECT_FALSE(first->entries[1].person);
  EXPECT_EQ(first->entries[2].person, "Ann Berg");
  auto second = sign_ins(db(), "", 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->entries.size(), 3u);
  EXPECT_FALSE(second->more);
  auto recent = sign_ins(db(), "2026-02-01", 0);
  EXPECT_EQ(recent->entries.size(), 2u);
  auto far = sign_ins(db(), std::nullopt, 4294967295u);
  ASSERT_TRUE(far);
  EXPECT_TRUE(far->entries.empty());
  EXPECT_EQ(json::to_text(SignIns{}), R"({"entries":[],"more":false})");
  EXPECT_EQ(json::to_text(History{}),
            R"({"entries":[],"more":false,"recorded_since":null,"nothing_before":null})");
}

}  // namespace
}  // namespace orvan::core::testing
