/*
 * Checks locate_record, which tells where a record stands in a sorted found set, and
 * record_in_sight. A place counts from 0 and is left empty when the record is visible but not in
 * the find; other answers say that the record is gone, out of sight or not the one meant. The
 * questions are settled in order: whether the record exists, whether the row filter lets it
 * through, and only then the find and the sort. One test compares the places with those SQL's
 * row_number gives.
 */
#include <gtest/gtest.h>

#include <map>

#include "orvan/core/records/locate.hpp"
#include "orvan/core/records/reading.hpp"
#include "records_fixture.hpp"
#include "orvan/core/schema/table_def.hpp"

namespace orvan::core {
namespace {

using testing::field;
using testing::run;
namespace ft = field_type;

class Locating : public testing::RecordsFile {
 protected:
  void SetUp() override {
    RecordsFile::SetUp();
    table("things", "Things",
          {{field("name", "Name", ft::Text{})}, {field("hush", "Hush", ft::Text{})}});
    // ids 3, 7, 9, 12 (12 deleted below), names so that 7 sorts third
    run(db(),
        "INSERT INTO things (_id, name, _created_at) VALUES (3, 'b', '2024-01-01 10:00:00'), "
        "(7, 'c', '2024-02-02 11:00:00'), (9, 'a', NULL), (10, 'B', NULL), (12, 'x', NULL)");
    run(db(), "DELETE FROM things WHERE _id = 12");
    // last_id marks how far ids have been given out. A missing id up to 20, such as 12, counts as
    // deleted; 25 was never there.
    run(db(), "UPDATE _sys_table_meta SET last_id = 20 WHERE table_ident = 'things'");
  }
  // Locates a record in things, by name ascending unless told otherwise. made is the creation
  // stamp the record has to carry. This name hides the at() that RecordsFile::file calls with a
  // file name.
  LocateOutcome at(std::int64_t id, const records::Sight& sight = {}, const Find& find = {},
                   std::optional<std::string> made = std::nullopt,
                   std::vector<SortKey> sort = {{Identifier("name"), false}}) {
    auto r = locate_record(db(), Identifier("things"), id, find, sort, sight, made);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r.value_or(locate::OutOfSight{});
  }
};

TEST_F(Locating, GivesThePlaceInTheOrderWithTiesById) {
  // a(9), b(3), B(10), c(7): the collation puts b before B, ties fall to the id
  EXPECT_EQ(at(7), LocateOutcome(locate::At{3}));
  EXPECT_EQ(at(3), LocateOutcome(locate::At{1}));
  EXPECT_EQ(at(10), LocateOutcome(locate::At{2}));
  EXPECT_EQ(at(7, {}, {}, std::nullopt, {{Identifier("name"), true}}),
            LocateOutcome(locate::At{0}));
}

TEST_F(Locating, RecordOutsideTheFindHasNoPosition) {
  Find only_a{{Request{{Criterion{Identifier("name"), test::Is{Value::text("a")}}}, false}}};
  EXPECT_EQ(at(9, {}, only_a), LocateOutcome(locate::At{0}));
  // Record 7 is visible but not found, so the answer is At without a place, not OutOfSight.
  EXPECT_EQ(at(7, {}, only_a), LocateOutcome(locate::At{}));
}

TEST_F(Locating, MissingRecordsAreToldDeletedOrNeverThere) {
  records::Sight filtered;
  // Record 12 would fail this filter too, yet the answer must stay Gone, since existence is
  // settled first.
  filtered.row_filter = "\"_id\" < 5";
  for (const records::Sight& sight : {records::Sight{}, filtered}) {
    EXPECT_EQ(at(12, sight), LocateOutcome(locate::Gone{true}));
    EXPECT_EQ(at(25, sight), LocateOutcome(locate::Gone{false}));
    // 0 and -4 are below last_id but were never valid ids, so they must not count as deleted.
    EXPECT_EQ(at(0, sight), LocateOutcome(locate::Gone{false}));
    EXPECT_EQ(at(-4, sight), LocateOutcome(locate::Gone{false}));
  }
  // Without the catalog row there is no last_id to compare with, so even 12 can no longer be
  // called deleted.
  run(db(), "DELETE FROM _sys_table_meta WHERE table_ident = 'things'");
  EXPECT_EQ(at(12), LocateOutcome(locate::Gone{false}));
}

TEST_F(Locating, OutsideTheRowFilterComesBeforeTheFindAndTheOrder) {
  records::Sight sight;
  sight.row_filter = "\"_id\" < 5";
  Find only_a{{Request{{Criterion{Identifier("name"), test::Is{Value::text("a")}}}, false}}};
  // Record 7 fails both the filter and the find; the filter has to win, or the answer would be At
  // without a place.
  EXPECT_EQ(at(7, sight, only_a), LocateOutcome(locate::OutOfSight{}));
  // Only records in sight are counted: 9 sorts before 3 but is filtered out, so 3 moves from place
  // 1 to 0.
  EXPECT_EQ(at(3, sight), LocateOutcome(locate::At{0}));
}

TEST_F(Locating, TheStampMustMatchExactly) {
  EXPECT_EQ(at(3, {}, {}, "2024-01-01 10:00:00"), LocateOutcome(locate::At{1}));
  EXPECT_EQ(at(3, {}, {}, "2024-01-01 10:00:00 "), LocateOutcome(locate::NotTheOne{}));
  EXPECT_EQ(at(9, {}, {}, ""), LocateOutcome(locate::NotTheOne{}));  // no stamp at all
  // A deleted record is reported as gone before any stamp is compared.
  EXPECT_EQ(at(12, {}, {}, "anything"), LocateOutcome(locate::Gone{true}));

  // Passing false leaves out the audit columns, so there is no _created_at to read. A stamp can
  // then never match, and that must be an answer and not an SQL error.
  table("bare", "Bare", {{field("n", "N", ft::Integer{})}}, false);
  run(db(), "INSERT INTO bare (_id, n) VALUES (1, 1)");
  auto r = locate_record(db(), Identifier("bare"), 1, {}, {}, {}, std::string("x"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, LocateOutcome(locate::NotTheOne{}));
}

TEST_F(Locating, HiddenSortFieldIsRefusedOnlyForAVisibleRecord) {
  records::Sight sight;
  sight.hidden = {Identifier("hush")};
  std::vector<SortKey> sort{{Identifier("hush"), false}};
  // The sort is not looked at for a deleted record, so the hidden field in it does no harm.
  auto gone = locate_record(db(), Identifier("things"), 12, {}, sort, sight, std::nullopt);
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(*gone, LocateOutcome(locate::Gone{true}));
  auto refused = locate_record(db(), Identifier("things"), 7, {}, sort, sight, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(refused.error().message(), nullptr);
  // A hidden field is refused with the same key as one that does not exist.
  EXPECT_EQ(refused.error().message()->key, "schema.noSuchField");
}

// The place counted from the record's own keys is the one numbering the whole sorted found
// set gives, for every record, on ties, blanks, case, accents and decomposed letters.
TEST_F(Locating, CountingGivesThePlaceNumberingGave) {
  table("mixed", "Mixed",
        {{field("t", "T", ft::Text{})},
         {field("n", "N", ft::Number{})},
         {field("d", "D", ft::Date{})}});
  // Records 1 and 10 hold the same three values, so only the id can order them. The é of record 6
  // is a single character, while record 7 spells it as e plus a combining accent.
  run(db(),
      "INSERT INTO mixed (_id, t, n, d) VALUES (1, 'b', 2, '2024-01-01'), (2, NULL, 2, NULL), "
      "(3, '', NULL, '2023-05-05'), (4, 'B', 1.5, '2024-01-01'), (5, 'b', NULL, NULL), "
      "(6, 'é', 2, '2020-02-02'), (7, 'e' || char(769), 1.5, '2024-01-01'), (8, 'e', -3, NULL), "
      "(9, NULL, NULL, '2023-05-05'), (10, 'b', 2, '2024-01-01'), (11, 'Zürich', 0, NULL), "
      "(12, 'zurich', 0, '2020-02-02'), (13, '', 2, NULL), (14, 'b ', 1.5, '2024-01-01')");
  const auto key = [](const char* f, bool down = false) { return SortKey{Identifier(f), down}; };
  // Record 8, with n at -3 and t at 'e', meets neither request, so this find also covers records
  // that have no place.
  Find some{{Request{{Criterion{Identifier("n"), test::MoreThan{Value::number(0)}}}, false},
             Request{{Criterion{Identifier("t"), test::Is{Value::text("b")}}}, false}}};
  const std::vector<std::vector<SortKey>> sorts{{key("t")},
                                                {key("t", true)},
                                                {key("n")},
                                                {key("n", true)},
                                                {key("t"), key("n")},
                                                {key("n", true), key("t")},
                                                {key("d"), key("t", true)},
                                                {key("d", true), key("n"), key("t")}};
  for (const Find& find : {Find{}, some}) {
    for (const auto& sort : sorts) {
      auto order = order_by(db().describe_table(Identifier("mixed")).value(), Identifier("mixed"),
                            sort, true, 0, false);
      ASSERT_TRUE(order);
      auto where = find.to_sql(db().describe_table(Identifier("mixed")).value());
      ASSERT_TRUE(where);
      // row_number starts at 1, hence the - 1. It numbers the rows that WHERE leaves, so the
      // places count found records only.
      std::string numbered = "SELECT _id, row_number() OVER (ORDER BY " + *order +
                             ") - 1 FROM mixed" +
                             (where->clause ? " WHERE " + *where->clause : std::string());
      auto st = prepared(db(), numbered, where->params);
      ASSERT_TRUE(st);
      std::map<std::int64_t, std::uint64_t> places;
      while (st->step().value_or(false)) places[*st->integer(0)] = std::uint64_t(*st->integer(1));
      st->reset();
      // The ids run from 1 to 14 as inserted above; a row added there needs a higher limit here to
      // be checked.
      for (std::int64_t id = 1; id <= 14; ++id) {
        auto r = locate_record(db(), Identifier("mixed"), id, find, sort, {}, std::nullopt);
        ASSERT_TRUE(r) << r.error().text();
        // An id that the numbered query did not return is outside the find, and the expected
        // answer is then At without a place.
        const auto it = places.find(id);
        EXPECT_EQ(
            *r, LocateOutcome(locate::At{
                    it == places.end() ? std::nullopt : std::optional<std::uint64_t>(it->second)}))
            << "id " << id << " by " << *order << (where->clause ? " in the find" : "");
      }
    }
  }
}

TEST_F(Locating, RecordInSightHonoursTheFilter) {
  EXPECT_TRUE(*record_in_sight(db(), Identifier("things"), 7, std::nullopt));
  EXPECT_FALSE(*record_in_sight(db(), Identifier("things"), 7, std::string("\"_id\" < 5")));
  // The deleted record gives false just like a filtered one; this call does not tell the two
  // apart.
  EXPECT_FALSE(*record_in_sight(db(), Identifier("things"), 12, std::nullopt));
}

}  // namespace
}  // namespace orvan::core
