/*
 * Checks how pages of records are read from a table: slicing, sorting, finds, row filters, hidden
 * fields and counts. The cases fill a table with SQL, ask for pages, and compare ids and totals
 * with a full read, with separately written SQL or with numbers worked out by hand. Ids stand for
 * whole rows in most comparisons, since they show both which rows came back and in what order. In
 * a page, `total` counts what is left after the row filter and the find, while `table_total`
 * counts what the row filter alone leaves.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>

#include "orvan/core/records/reading.hpp"
#include "records_fixture.hpp"

namespace orvan::core {
namespace {

using testing::field;
using testing::run;
namespace ft = field_type;

// A find holds requests and a request holds criteria, so narrowing to a single value takes one of
// each around the "is" test.
Find find_is(const std::string& f, Value v) {
  return Find{{Request{{Criterion{Identifier(f), test::Is{std::move(v)}}}, false}}};
}

// Keeps the page's row order, so comparing two results checks the sorting as well as the
// membership.
std::vector<std::int64_t> ids_of(const RowPage& page) {
  std::vector<std::int64_t> out;
  for (const Row& r : page.rows) out.push_back(r.id);
  return out;
}

class Reading : public testing::RecordsFile {
 protected:
  // Ten people: ids 1..10, names with ties, a number, a secret.
  void people() {
    table("people", "People",
          {{field("name", "Name", ft::Text{})},
           {field("age", "Age", ft::Integer{})},
           {field("secret", "Secret", ft::Text{})}});
    const char* names[] = {"b", "a", "c", "a", "É", "e", "d", "b", "z", "f"};
    // `(i * 7) % 10` gives ten different ages because 7 and 10 share no factor: ids 1 to 10 get 0,
    // 7, 4, 1, 8, 5, 2, 9, 6, 3. The ties are in the names: "b" on ids 1 and 8, "a" on ids 2 and
    // 4. Totals expected in later cases are worked out from these values, so a change here changes
    // them too.
    for (int i = 0; i < 10; ++i) {
      run(db(), fmt::format("INSERT INTO people (_id, name, age, secret) VALUES ({}, '{}', {}, 's')",
                            i + 1, names[i], (i * 7) % 10));
    }
  }
  RowPage page(const std::vector<SortKey>& sort, std::uint64_t offset, std::uint32_t limit,
               const records::Sight& sight = {}, const Find& find = {}) {
    // A failed read is reported but does not end the test: `value_or` supplies an empty page, so
    // the caller can go on to read its fields without touching an absent value.
    auto p = query_rows_found(db(), Identifier("people"), find, sort, offset, limit, sight);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().text());
    return p.value_or(RowPage{});
  }
};

TEST_F(Reading, AnyOffsetGivesTheSliceOfOneFullRead) {
  people();
  for (const auto& sort : std::vector<std::vector<SortKey>>{
           {}, {{Identifier("name"), false}}, {{Identifier("name"), true}},
           {{Identifier("age"), true}, {Identifier("name"), false}}}) {
    // A limit of 1000 is far above ten rows, so this single page is the whole table in sorted
    // order, and the slices below are cut from it. `found_ids` has to agree with it before the
    // slices are trusted as a reference.
    auto all = ids_of(page(sort, 0, 1000));
    ASSERT_EQ(all.size(), 10u);
    auto found = found_ids(db(), Identifier("people"), Find{}, sort, {});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, all);
    // Offsets 10 and 11 lie at and past the end, where the inner loop adds nothing and an empty
    // page is wanted. Near the end the `min` cuts the slice short: offset 8 with limit 7 wants
    // indexes 8 and 9 only.
    for (std::uint64_t offset = 0; offset <= 11; ++offset) {
      for (std::uint32_t limit : {1u, 3u, 7u}) {
        std::vector<std::int64_t> want;
        for (std::uint64_t i = offset; i < std::min<std::uint64_t>(offset + limit, 10); ++i)
          want.push_back(all[i]);
        auto p = page(sort, offset, limit);
        EXPECT_EQ(ids_of(p), want) << "offset " << offset << " limit " << limit;
        // The offset comes back as asked even past the last row, and the totals do not depend on
        // which slice was read.
        EXPECT_EQ(p.offset, offset);
        EXPECT_EQ(p.total, 10u);
        EXPECT_EQ(p.table_total, 10u);
      }
    }
  }
}

// Paging needs a total order. If equal names had no fixed order among themselves, two reads could
// place them differently, and a row could then turn up on two pages or on none.
TEST_F(Reading, TiesComeInIdOrderEvenDescending) {
  people();
  auto down = ids_of(page({{Identifier("name"), true}}, 0, 100));
  // "a" is held by 2 and 4, "b" by 1 and 8
  auto pos = [&](std::int64_t id) { return std::ranges::find(down, id) - down.begin(); };
  EXPECT_LT(pos(2), pos(4));
  EXPECT_LT(pos(1), pos(8));
}

TEST_F(Reading, LimitsAreClampedToOneAndAThousand) {
  table("many", "Many", {{field("n", "N", ft::Integer{})}});
  // 1,500 rows are more than the upper bound, so a result of 1,000 comes from the clamp and not
  // from the table running out.
  run(db(),
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1500) "
      "INSERT INTO many (_id, n) SELECT i, i FROM c");
  auto q = [&](std::uint32_t limit) {
    return query_rows_found(db(), Identifier("many"), {}, {}, 0, limit, {})->rows.size();
  };
  // A limit of 0 is raised to 1 rather than giving an empty page, and 5000 is lowered to 1000;
  // 1000 itself passes unchanged.
  EXPECT_EQ(q(0), 1u);
  EXPECT_EQ(q(5000), 1000u);
  EXPECT_EQ(q(1000), 1000u);
}

TEST_F(Reading, PagesAcrossTheKeySwitchJoinUpToTheFoundSet) {
  // `i % 97` spreads 2,500 rows over 97 numbers, so about 26 rows share each one. Rows whose `i`
  // divides by 3 hold the text in capitals: i = 3 gives "W003" and i = 100 gives "w003".
  table("words", "Words", {{field("w", "W", ft::Text{})}});
  // 2,500 texts with many ties and mixed case, so collation and key order both matter
  run(db(),
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 2500) "
      "INSERT INTO words (_id, w) SELECT i, CASE i % 3 WHEN 0 THEN upper(printf('w%03d', i % 97)) "
      "ELSE printf('w%03d', i % 97) END FROM c");
  for (bool descending : {false, true}) {
    std::vector<SortKey> sort{{Identifier("w"), descending}};
    // The ids of the whole found set come back in one list, not held to the 1,000 rows of a page,
    // so they can serve as the reference for every page below.
    auto all = found_ids(db(), Identifier("words"), {}, sort, {});
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 2500u);
    std::vector<std::int64_t> joined;
    // Offsets run 0, 300 and so on to 2400, nine pages in all, the last with 100 rows. A row lost
    // or repeated where two pages meet makes `joined` differ from `all`.
    for (std::uint64_t offset = 0; offset < 2500; offset += 300) {
      auto p = query_rows_found(db(), Identifier("words"), {}, sort, offset, 300, {});
      ASSERT_TRUE(p.has_value()) << p.error().text();
      auto ids = ids_of(*p);
      joined.insert(joined.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(joined, *all);
    // one page that straddles row 2000
    auto p = query_rows_found(db(), Identifier("words"), {}, sort, 1950, 100, {});
    // Zero-based rows 1950 to 2049, fifty on either side of row 2000.
    EXPECT_EQ(ids_of(*p), std::vector<std::int64_t>(all->begin() + 1950, all->begin() + 2050));
  }
}

TEST_F(Reading, RowFilterAndFindNarrowTheCounts) {
  people();
  records::Sight sight;
  // The filter is a piece of SQL, with its column name quoted. It leaves ids 1, 2 and 3, named
  // "b", "a" and "c".
  sight.row_filter = "\"_id\" <= 3";
  auto p = page({}, 0, 100, sight);
  EXPECT_EQ(p.table_total, 3u);
  EXPECT_EQ(p.total, 3u);
  // Id 8 is also named "b" but lies outside the filter, so the find gives 1 and not 2. The table
  // total stays at 3 because a find does not narrow it.
  auto found = page({}, 0, 100, sight, find_is("name", Value::text("b")));
  EXPECT_EQ(found.table_total, 3u);
  EXPECT_EQ(found.total, 1u);
  EXPECT_EQ(ids_of(found), std::vector<std::int64_t>{1});
}

// Finds on text, under a row filter and sorted, give the records and counts that the
// conditions written with the folding function give: letter case ignored past ASCII too
// (the Kelvin sign, a dotted capital I, a final sigma), NULLs kept out of "is" and in
// "is not", the row filter still applied.
TEST_F(Reading, TextFindsUnderARowFilterFindWhatTheFoldedConditionsFind) {
  table("people", "People", {{field("name", "Name", ft::Text{})}});
  // The bytes are written as UTF-8 escapes. The Kelvin sign's literal is split before "elvin"
  // because a hex escape takes in every hex digit after it, and "e" is one; joined, the compiler
  // would read it as part of the last byte.
  const char* names[] = {"Lyon",
                         "LYON",
                         "lyon ",
                         "Z\xC3\xBCrich",
                         "Z\xC3\x9CRICH",
                         "\xE2\x84\xAA"
                         "elvin",
                         "kelvin",
                         "\xC4\xB0stanbul",
                         "i\xCC\x87stanbul",
                         "\xC3\x89mile 42",
                         "Emile 42",
                         "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
                         "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
                         "50% off",
                         "a_b",
                         "Person 4242"};
  {
    // The inner block ends the statement's life before any reading starts. Binding the names,
    // instead of pasting them into SQL, keeps the bytes exactly as written.
    auto in = db().statement("INSERT INTO people (name) VALUES (?1)");
    ASSERT_TRUE(in.has_value());
    for (const char* n : names) {
      in->bind(1, std::string(n));
      ASSERT_TRUE(in->run().has_value());
      // SQLite takes new bindings on a statement that has been stepped only after a reset, so the
      // next name needs this.
      in->reset();
    }
  }
  run(db(), "INSERT INTO people (name) VALUES (NULL)");
  records::Sight sight;
  // Hides the second name inserted, "LYON". A find for that text that forgot the filter would
  // bring the row back.
  sight.row_filter = "\"_id\" <> 2";
  auto criterion = [](core::Test t) {
    return Find{{Request{{Criterion{Identifier("name"), std::move(t)}}, false}}};
  };
  // Each case pairs a find with the same condition written by hand in SQL. For the LIKE cases the
  // value is already a folded pattern: a typed "%" becomes "%\%%", so it matches a real percent
  // sign, and "?_?" becomes "_\__", where "?" is any one character and the underscore stands for
  // itself, as in "a_b".
  struct Case {
    Find find;
    std::string condition;  // with ?1 for `value`
    std::string value;
  };
  const Case cases[] = {
      {criterion(test::Is{Value::text("LYON")}), "orvan_fold(name) = orvan_fold(?1)", "LYON"},
      {criterion(test::Is{Value::text("KELVIN")}), "orvan_fold(name) = orvan_fold(?1)", "KELVIN"},
      {criterion(test::Is{Value::text("z\xC3\xBCRICH")}), "orvan_fold(name) = orvan_fold(?1)",
       "z\xC3\xBCRICH"},
      {criterion(test::Is{Value::text("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83")}),
       "orvan_fold(name) = orvan_fold(?1)", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},
      {criterion(test::IsNot{Value::text("lyon")}),
       "(name IS NULL OR orvan_fold(name) <> orvan_fold(?1))", "lyon"},
      {criterion(test::Contains{"MILE"}), "orvan_fold(name) LIKE ?1 ESCAPE '\\'", "%mile%"},
      {criterion(test::Contains{"k"}), "orvan_fold(name) LIKE ?1 ESCAPE '\\'", "%k%"},
      {criterion(test::Contains{"%"}), "orvan_fold(name) LIKE ?1 ESCAPE '\\'", "%\\%%"},
      {criterion(test::StartsWith{"I\xCC\x87"}), "orvan_fold(name) LIKE ?1 ESCAPE '\\'",
       "i\xCC\x87%"},
      {criterion(test::Matches{"?_?"}), "orvan_fold(name) LIKE ?1 ESCAPE '\\'", "_\\__"},
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> want;
    auto st = db().statement("SELECT _id FROM people WHERE (" + c.condition +
                             ") AND (_id <> 2) ORDER BY name COLLATE orvan_text DESC, _id DESC");
    ASSERT_TRUE(st.has_value()) << c.condition;
    st->bind(1, c.value);
    while (st->step().value_or(false)) want.push_back(st->integer(0).value());
    const auto got = page({{Identifier("name"), true}}, 0, 100, sight, c.find);
    // Two empty lists would agree without proving anything, so each case has to find at least one
    // record.
    EXPECT_FALSE(want.empty()) << c.value;
    EXPECT_EQ(ids_of(got), want) << c.value;
    EXPECT_EQ(got.total, want.size()) << c.value;
    // Seventeen records went in, sixteen names and one NULL, and the row filter hides one of them.
    EXPECT_EQ(got.table_total, 16u) << c.value;
  }
}

TEST_F(Reading, HiddenFieldsAreNeitherColumnsNorSortable) {
  people();
  records::Sight sight;
  sight.hidden = {Identifier("secret")};
  auto p = page({}, 0, 2, sight);
  EXPECT_EQ(p.columns, (std::vector<Identifier>{Identifier("name"), Identifier("age")}));
  EXPECT_EQ(p.rows.at(0).values.size(), 2u);
  // Sorting by a hidden field gives the very message that a field that does not exist gives. A
  // different answer would tell the caller that "secret" is there.
  for (const char* f : {"secret", "nothing"}) {
    auto r = query_rows_found(db(), Identifier("people"), {}, {{Identifier(f), false}}, 0, 10,
                              sight);
    ASSERT_FALSE(r.has_value());
    ASSERT_NE(r.error().message(), nullptr);
    EXPECT_EQ(r.error().message()->key, "schema.noSuchField");
    EXPECT_EQ(r.error().text(), fmt::format("there is no field '{}' in 'people'", f));
  }
  EXPECT_FALSE(
      found_ids(db(), Identifier("people"), {}, {{Identifier("secret"), false}}, sight));
}

TEST_F(Reading, ReadRecordsKeepsTheAskedOrderOnceEach) {
  people();
  records::Sight sight;
  sight.row_filter = "\"_id\" <> 9";
  // Id 5 is asked for twice but comes once, at its first place; 9 is hidden by the filter and 44
  // does not exist. Missing ids are left out without an error, leaving 5 and then 3.
  auto r = read_records(db(), Identifier("people"), {5, 3, 5, 9, 44}, sight);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_EQ(r->rows[0].id, 5);
  EXPECT_EQ(r->rows[1].id, 3);
  EXPECT_EQ(r->rows[0].values.at(0), Value::text("É"));

  // With no ids asked for, the columns are still filled in, so a caller can lay out an empty
  // result.
  auto none = read_records(db(), Identifier("people"), {}, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->columns.size(), 3u);
  EXPECT_TRUE(none->rows.empty());

  std::vector<std::int64_t> lots;
  for (std::int64_t i = 1500; i >= 1; --i) lots.push_back(i);  // 1..10 lie past the first 1000
  // The first thousand ids asked for are 1500 down to 501, none of which exist. Ids past that
  // point are not read, so even the ten real records stay out.
  EXPECT_TRUE(read_records(db(), Identifier("people"), lots, {})->rows.empty());
}

TEST_F(Reading, TableWithoutAuditGivesAbsentStamps) {
  table("plain", "Plain", {{field("a", "A", ft::Text{})}}, false);
  run(db(), "INSERT INTO plain (a) VALUES ('x')");
  auto p = query_rows_found(db(), Identifier("plain"), {}, {}, 0, 10, {});
  ASSERT_TRUE(p.has_value()) << p.error().text();
  ASSERT_EQ(p->rows.size(), 1u);
  // Without audit columns the stamps equal a default `Audit`, and the read still succeeds.
  EXPECT_EQ(p->rows[0].audit, Audit{});
}

TEST_F(Reading, MissingTableIsRefused) {
  auto p = query_rows_found(db(), Identifier("nope"), {}, {}, 0, 10, {});
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().text(), "no table named 'nope'");
}

TEST_F(Reading, CountWhereJoinsTheExtraCondition) {
  people();
  // `cond` brings its own WHERE while `extra` is a bare condition, so the function has to supply
  // either the WHERE or the AND. One list of values serves both, with the parameter numbers
  // running on from the first to the second.
  auto c = [&](std::string_view cond, std::string_view extra, std::vector<SqlValue> v) {
    return *count_where(db(), "\"people\"", cond, extra, v);
  };
  EXPECT_EQ(c("", "", {}), 10);
  EXPECT_EQ(c("", "age > ?1", {std::int64_t{4}}), 5);
  // The name "a" is on id 2, aged 7, and id 4, aged 1, so only one passes "age > 4".
  EXPECT_EQ(c(" WHERE name = ?1", "age > ?2", {std::string("a"), std::int64_t{4}}), 1);
}

// Counts of a found set are kept between pages only while nothing has changed the file:
// a change by this connection or by another one between two pages shows in the next.
TEST_F(Reading, TotalsFollowChangesBetweenPages) {
  people();
  // Two requests in one find widen it: a record meeting either is found. At the start that is ids
  // 1, 2, 4 and 8.
  const Find b_or_a{{Request{{Criterion{Identifier("name"), test::Is{Value::text("a")}}}, false},
                     Request{{Criterion{Identifier("name"), test::Is{Value::text("b")}}}, false}}};
  struct Step {
    std::string what;
    std::string sql;  // run on another connection, or on this one when `here`
    bool here;
    std::uint64_t total;
    std::uint64_t table_total;
  };
  // The steps build on one another, so their order matters. After the two deletes, for instance,
  // the found ids are 4, 8, 11 and 12, out of ten records left.
  const std::vector<Step> steps{
      {"nothing changed", "", false, 4, 10},
      {"another connection adds one found",
       "INSERT INTO people (_id, name, age) VALUES (11, 'a', 1)", false, 5, 11},
      {"another connection adds one not found",
       "INSERT INTO people (_id, name, age) VALUES (12, 'q', 1)", false, 5, 12},
      {"another connection changes one into the found set",
       "UPDATE people SET name = 'b' WHERE _id = 12", false, 6, 12},
      {"another connection deletes two", "DELETE FROM people WHERE _id IN (1, 2)", false, 4, 10},
      {"this connection adds one", "INSERT INTO people (_id, name, age) VALUES (13, 'b', 1)", true,
       5, 11},
      {"this connection deletes one found", "DELETE FROM people WHERE _id = 13", true, 4, 10},
      {"another connection empties the table", "DELETE FROM people", false, 0, 0},
  };
  for (const Step& s : steps) {
    if (!s.sql.empty()) {
      if (s.here)
        run(db(), s.sql);
      else
        testing::raw_sql(file(), s.sql);
    }
    // The second offset reads again with nothing changed in between, so a kept count and a fresh
    // one have to agree.
    for (std::uint64_t offset : {0u, 2u}) {
      RowPage p = page({{Identifier("name"), false}}, offset, 2, {}, b_or_a);
      EXPECT_EQ(p.total, s.total) << s.what << ", offset " << offset;
      EXPECT_EQ(p.table_total, s.table_total) << s.what << ", offset " << offset;
      // With no find, both totals count the same records.
      RowPage all = page({}, offset, 2);
      EXPECT_EQ(all.total, s.table_total) << s.what << ", every record, offset " << offset;
    }
  }
}

// A row filter is part of what a count is kept for: two callers reading the same found set
// through different filters each get their own totals.
TEST_F(Reading, TotalsAreKeptApartPerRowFilter) {
  people();
  records::Sight young;
  young.row_filter = "\"age\" < 5";
  records::Sight old;
  old.row_filter = "\"age\" >= 5";
  // The second round repeats the reads once counts for the other filters and finds have been
  // taken. Ages below 5 belong to ids 1, 3, 4, 7 and 10; of the two records named "a", id 4 is in
  // that half and id 2 in the other.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(page({}, 0, 2, young).table_total, 5u) << round;
    EXPECT_EQ(page({}, 0, 2, old).table_total, 5u) << round;
    EXPECT_EQ(page({}, 0, 2, young, find_is("name", Value::text("a"))).total, 1u) << round;
    EXPECT_EQ(page({}, 0, 2, old, find_is("name", Value::text("a"))).total, 1u) << round;
    EXPECT_EQ(page({}, 0, 2, {}, find_is("name", Value::text("b"))).total, 2u) << round;
  }
}

}  // namespace
}  // namespace orvan::core
