// Finds translated into SQL: the exact text and parameters, and what the text selects
// when it runs over real rows.

#include "orvan/core/finds/find_sql.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "find_fixture.hpp"
#include "orvan/core/finds/find.hpp"
#include "orvan/core/formula/formula.hpp"
#include "orvan/core/json/codec.hpp"

namespace orvan::core {
namespace {

using testing::one;
using testing::PeopleDb;

// Turns finds written as JSON into SQL for the people table and checks the result in two ways. The
// plain tests compare the clause and its numbered parameters exactly; those on PeopleDb add rows,
// run the clause and compare the ids found, which come back in id order. Later tests join a record
// filter to a finished clause and check the terms used for sorting. This helper serves the exact
// comparisons: it records a failure and gives back an empty Where, so the remaining rows of a
// table still run.
Where translated(const std::string& find_json) {
  auto find = json::from_text<Find>(find_json);
  EXPECT_TRUE(find.has_value()) << find_json << ": " << find.error().message;
  // EXPECT_TRUE only records a failure and goes on, and ASSERT_TRUE cannot be used in a function
  // that returns a value, so the early return keeps the missing find from being read.
  if (!find) return {};
  auto where = find->to_sql(testing::people_table());
  EXPECT_TRUE(where.has_value()) << find_json << ": " << where.error().text();
  return where ? *where : Where{};
}

// The text is pasted in without escaping, so pass none that holds quotes or backslashes.
std::string text(const std::string& s) { return R"({"type":"text","value":")" + s + "\"}"; }
std::string integer(std::int64_t n) {
  return R"({"type":"integer","value":)" + std::to_string(n) + "}";
}

// The clauses are compared to the last bracket and space, so a harmless change of layout in the
// translation fails here too.
TEST(FindSql, ThePartsExamplesTranslateByteForByte) {
  struct Case {
    std::string find;
    std::optional<std::string> clause;
    std::vector<SqlValue> params;
  };
  const std::string name_is_ann = R"({"field":"name","test":"is","value":)" + text("Ann") + "}";
  // A request without criteria finds everything: alone it leaves no clause, beside another
  // ordinary request it becomes the 1 in (1 OR ...), and as an omit it is dropped. For tags, a
  // listed value such as "Red " is trimmed, folded and wrapped in line breaks to match a whole
  // line, while "re" is not listed and stays a plain part of the text.
  const Case cases[] = {
      {R"({})", std::nullopt, {}},
      {R"({"requests":[{}]})", std::nullopt, {}},
      {R"({"requests":[{"criteria":[],"omit":true}]})", std::nullopt, {}},
      {R"({"requests":[{"criteria":[)" + name_is_ann +
           R"(,{"field":"age","test":"more_than","value":)" + integer(30) + "}]}]}",
       R"((orvan_same("name", ?1) AND "age" > ?2))",
       {std::string("Ann"), std::int64_t{30}}},
      {R"({"requests":[{"criteria":[{"field":"city","test":"is","value":)" + text("Oslo") +
           R"(}]},{"criteria":[{"field":"city","test":"is","value":)" + text("Bergen") + "}]}]}",
       R"((orvan_same("city", ?1) OR orvan_same("city", ?2)))",
       {std::string("Oslo"), std::string("Bergen")}},
      {R"({"requests":[{"criteria":[{"field":"age","test":"at_least","value":)" + integer(18) +
           R"(}]},{"criteria":[{"field":"name","test":"starts_with","value":"X"}],"omit":true}]})",
       R"("age" >= ?1 AND NOT coalesce((orvan_like(?2, "name")), 0))",
       {std::int64_t{18}, std::string("x%")}},
      {R"({"requests":[{"criteria":[)" + name_is_ann + R"(],"omit":true},{}]})",
       R"(NOT coalesce((orvan_same("name", ?1)), 0))",
       {std::string("Ann")}},
      {R"({"requests":[{},{"criteria":[)" + name_is_ann + "]}]}",
       R"((1 OR orvan_same("name", ?1)))",
       {std::string("Ann")}},
      {one(R"({"field":"_id","test":"between","value":{"from":)" + integer(10) + R"(,"to":)" +
           integer(20) + "}}"),
       R"("_id" BETWEEN ?1 AND ?2)",
       {std::int64_t{10}, std::int64_t{20}}},
      {one(R"({"field":"name","test":"less_than","value":{"type":"null"}})"),
       R"("name" COLLATE orvan_text < ?1)",
       {SqlNull{}}},
      {one(R"({"field":"name","test":"matches","value":"a*b?"})"),
       R"(orvan_like(?1, "name"))",
       {std::string("a%b_")}},
      {one(R"({"field":"name","test":"matches","value":"50%"})"),
       R"(orvan_like(?1, "name"))",
       {std::string("50\\%")}},
      {one(R"({"field":"name","test":"contains","value":"a_B"})"),
       R"(orvan_like(?1, "name"))",
       {std::string("%a\\_b%")}},
      {one(R"({"field":"tags","test":"contains","value":"Red "})"),
       R"(orvan_like(?1, (char(10) || "tags" || char(10))))",
       {std::string("%\nred\n%")}},
      {one(R"({"field":"tags","test":"contains","value":"re"})"),
       R"(orvan_like(?1, "tags"))",
       {std::string("%re%")}},
      {one(R"({"field":"age","test":"contains","value":"4"})"),
       R"("age" LIKE ?1 ESCAPE '\')",
       {std::string("%4%")}},
      {one(R"({"field":"name","test":"contains","value":""})"),
       R"(orvan_like(?1, "name"))",
       {std::string("%%")}},
  };
  for (const auto& c : cases) {
    Where w = translated(c.find);
    // A find that selects everything has no clause at all, which is not the same as an empty
    // string; the fixture adds WHERE only when there is one.
    EXPECT_EQ(w.clause, c.clause) << c.find;
    EXPECT_EQ(w.params, c.params) << c.find;
  }
}

// Text counts blank as empty, so its null tests also look at trim; other types ask only for NULL.
// A null operand for `is` or `is_not` becomes such a test and uses no parameter.
TEST(FindSql, EachTestHasItsFormOnTextAndOnOtherFields) {
  struct Case {
    std::string criterion;
    std::string clause;
  };
  // The `is_not` rows add IS NULL because in SQL NULL <> 3 is NULL, not true, and records without
  // a value would otherwise be missed. Order tests on text name the collation, which the date and
  // integer rows do without.
  const Case cases[] = {
      {R"({"field":"name","test":"is","value":{"type":"null"}})",
       R"(("name" IS NULL OR trim("name") = ''))"},
      {R"({"field":"age","test":"is","value":{"type":"null"}})", R"("age" IS NULL)"},
      {R"({"field":"age","test":"is","value":{"type":"integer","value":3}})", R"("age" = ?1)"},
      {R"({"field":"name","test":"is_not","value":{"type":"null"}})",
       R"(("name" IS NOT NULL AND trim("name") <> ''))"},
      {R"({"field":"age","test":"is_not","value":{"type":"null"}})", R"("age" IS NOT NULL)"},
      {R"({"field":"name","test":"is_not","value":{"type":"text","value":"a"}})",
       R"(("name" IS NULL OR NOT orvan_same("name", ?1)))"},
      {R"({"field":"age","test":"is_not","value":{"type":"integer","value":3}})",
       R"(("age" IS NULL OR "age" <> ?1))"},
      {R"({"field":"notes","test":"at_most","value":{"type":"text","value":"a"}})",
       R"("notes" COLLATE orvan_text <= ?1)"},
      {R"({"field":"age","test":"at_most","value":{"type":"integer","value":3}})",
       R"("age" <= ?1)"},
      {R"({"field":"city","test":"more_than","value":{"type":"text","value":"a"}})",
       R"("city" COLLATE orvan_text > ?1)"},
      {R"({"field":"city","test":"at_least","value":{"type":"text","value":"a"}})",
       R"("city" COLLATE orvan_text >= ?1)"},
      {R"({"field":"born","test":"less_than","value":{"type":"date","value":"2000-01-01"}})",
       R"("born" < ?1)"},
      {R"({"field":"city","test":"between","value":{"from":{"type":"text","value":"a"},"to":{"type":"text","value":"m"}}})",
       R"("city" COLLATE orvan_text BETWEEN ?1 AND ?2)"},
      {R"({"field":"name","test":"ends_with","value":"x"})",
       R"(orvan_like(?1, "name"))"},
      {R"({"field":"notes","test":"empty"})", R"(("notes" IS NULL OR trim("notes") = ''))"},
      {R"({"field":"age","test":"empty"})", R"("age" IS NULL)"},
      {R"({"field":"notes","test":"not_empty"})",
       R"(("notes" IS NOT NULL AND trim("notes") <> ''))"},
      {R"({"field":"born","test":"not_empty"})", R"("born" IS NOT NULL)"},
  };
  for (const auto& c : cases) {
    Where w = translated(one(c.criterion));
    EXPECT_EQ(w.clause, c.clause) << c.criterion;
  }
}

TEST(FindSql, ParametersAreNumberedInRequestOrderWhereverTheTextPutsThem) {
  // The omit request comes first and takes ?1, though its text is moved to the end, behind ?2 to
  // ?4. Explicit numbers make this work: the parameter list stays in request order and is bound by
  // position, so 1 still reaches the omit.
  Where w = translated(
      R"({"requests":[{"criteria":[{"field":"age","test":"is","value":{"type":"integer","value":1}}],"omit":true},)"
      R"({"criteria":[{"field":"age","test":"between","value":{"from":{"type":"integer","value":2},"to":{"type":"integer","value":3}}}]},)"
      R"({"criteria":[{"field":"name","test":"matches","value":"Q*"}]}]})");
  EXPECT_EQ(
      w.clause,
      R"(("age" BETWEEN ?2 AND ?3 OR orvan_like(?4, "name")) AND NOT coalesce(("age" = ?1), 0))");
  EXPECT_EQ(w.params, (std::vector<SqlValue>{std::int64_t{1}, std::int64_t{2}, std::int64_t{3},
                                             std::string("q%")}));
}

TEST(FindSql, OperandsTakeTheFieldsStoredForm) {
  // All five criteria go into a single request, joined by commas in the string given to `one`.
  Where w = translated(
      one(R"({"field":"price","test":"at_least","value":{"type":"decimal","value":"1.5"}},)"
          R"({"field":"price","test":"less_than","value":{"type":"integer","value":3}},)"
          R"({"field":"member","test":"is","value":{"type":"boolean","value":true}},)"
          R"({"field":"score","test":"more_than","value":{"type":"integer","value":2}},)"
          R"({"field":"born","test":"is","value":{"type":"date","value":"2001-02-03"}})"));
  // Price has two places and is stored in minor units, so 1.5 becomes 150 and the integer 3
  // becomes 300. True becomes 1, the integer 2 becomes 2.0 for the number field, and a date stays
  // as its text.
  EXPECT_EQ(w.params, (std::vector<SqlValue>{std::int64_t{150}, std::int64_t{300}, std::int64_t{1},
                                             2.0, std::string("2001-02-03")}));
}

// The keys identify the refusal whatever its wording; the full text and its parameters are
// compared only in rows that give a text.
TEST(FindSql, RefusalsCarryTheirMessages) {
  struct Case {
    std::string criterion;
    std::string text;
    std::string key;
    Said::Params params;
  };
  // An empty `text` means that the key alone is checked. The price row is refused because 1.234
  // has three places and the field two, so the operand is not rounded.
  const Case cases[] = {
      {R"({"field":"colour","test":"empty"})",
       "there is no field 'colour' in 'People'",
       "schema.noSuchField",
       {{"field", "colour"}, {"table", "People"}}},
      // Identifiers match exactly: letter case counts.
      {R"({"field":"Name","test":"empty"})",
       "there is no field 'Name' in 'People'",
       "schema.noSuchField",
       {{"field", "Name"}, {"table", "People"}}},
      {R"({"field":"_id","test":"is","value":{"type":"text","value":"7"}})",
       "",
       "value.wrongType",
       {}},
      {R"({"field":"age","test":"at_least","value":{"type":"text","value":"x"}})",
       "",
       "value.wrongType",
       {}},
      {R"({"field":"price","test":"is","value":{"type":"decimal","value":"1.234"}})",
       "",
       "value.tooPrecise",
       {}},
  };
  for (const auto& c : cases) {
    auto find = json::from_text<Find>(one(c.criterion));
    ASSERT_TRUE(find.has_value()) << c.criterion;
    auto where = find->to_sql(testing::people_table());
    ASSERT_FALSE(where.has_value()) << c.criterion;
    const Said* said = where.error().message();
    // The message is reached through a pointer that may be null, so it is checked before use.
    ASSERT_NE(said, nullptr) << c.criterion;
    EXPECT_EQ(said->key, c.key) << c.criterion;
    if (!c.text.empty()) {
      EXPECT_EQ(where.error().text(), c.text);
      EXPECT_EQ(*said, Said(c.key, c.params));
    }
  }
  // The record number is named as users know it.
  auto find = json::from_text<Find>(
      one(R"({"field":"_id","test":"is","value":{"type":"text","value":"7"}})"));
  // `_id` is not among the table's own fields, so the name shown for it must come from the
  // translation rather than from the table's description.
  auto refused = find->to_sql(testing::people_table());
  EXPECT_NE(refused.error().text().find("Record number"), std::string::npos)
      << refused.error().text();
}

TEST(FindSql, TheFirstRefusedCriterionEndsTheTranslation) {
  // The second request is faulty as well, with text for an integer field. Getting the key of the
  // unknown field shows that the first fault in request order is the one returned.
  auto find = json::from_text<Find>(
      R"({"requests":[{"criteria":[{"field":"nope","test":"empty"}]},{"criteria":[{"field":"age","test":"is","value":{"type":"text","value":"x"}}]}]})");
  auto where = find->to_sql(testing::people_table());
  ASSERT_FALSE(where.has_value());
  EXPECT_EQ(where.error().message()->key, "schema.noSuchField");
}

// Both functions put a backslash before %, _ and the backslash itself, so these stand for
// themselves. Only wildcards_to_like goes on to turn * into % and ? into _. For *%?_ the first
// gives *\%?\_ and the second %\%_\_.
TEST(FindSql, LikePatternsEscapeTheirOwnWildcards) {
  struct Case {
    std::string text;
    std::string escaped;
    std::string wildcards;
  };
  const Case cases[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"100%", "100\\%", "100\\%"},
      {"a_b", "a\\_b", "a\\_b"},
      {"c:\\x", "c:\\\\x", "c:\\\\x"},
      {"a*b?", "a*b?", "a%b_"},
      {"*%?_", "*\\%?\\_", "%\\%_\\_"},
      {"ÆØÅ*", "ÆØÅ*", "ÆØÅ%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_like(c.text), c.escaped) << c.text;
    EXPECT_EQ(wildcards_to_like(c.text), c.wildcards) << c.text;
  }
  // One parameter is already there, so the next placeholder must be ?2: `like` appends the pattern
  // and numbers it by its place in the list.
  std::vector<SqlValue> params{std::int64_t{7}};
  // With true the pattern is folded to small letters and given to orvan_like; with false it is
  // kept as written and goes to SQLite's own LIKE, which needs the ESCAPE clause for the
  // backslashes to count.
  EXPECT_EQ(like("\"name\"", true, params, "ÆB%"), "orvan_like(?2, \"name\")");
  EXPECT_EQ(like("\"born\"", false, params, "AB%"), "\"born\" LIKE ?3 ESCAPE '\\'");
  EXPECT_EQ(params, (std::vector<SqlValue>{std::int64_t{7}, std::string("æb%"), std::string("AB%")}));
}

// ---- run over real rows ----

TEST_F(PeopleDb, MatchesTakesStarAndQuestionMarkOnlyAndMatchesTheWholeValue) {
  auto ab = add("name", "'AB'");
  auto axxb = add("name", "'axxb'");
  auto plain = add("name", "'ab'");
  add("name", "'abc'");
  add("name", "NULL");
  // The star also stands for nothing, so ab and AB match, while abc fails because the pattern must
  // cover the whole value.
  EXPECT_EQ(found(one(R"({"field":"name","test":"matches","value":"a*b"})")),
            (std::vector<std::int64_t>{ab, axxb, plain}));

  auto hundred = add("name", "'100%'");
  add("name", "'1000'");
  add("name", "'100x'");
  // Were the percent sign left unescaped, 1000 and 100x would match too.
  EXPECT_EQ(found(one(R"({"field":"name","test":"matches","value":"100%"})")),
            (std::vector<std::int64_t>{hundred}));
  // A question mark takes exactly one character: ab has none between its letters and axxb has two.
  EXPECT_EQ(found(one(R"({"field":"name","test":"matches","value":"a?b"})")),
            (std::vector<std::int64_t>{}));
  EXPECT_EQ(found(one(R"({"field":"name","test":"matches","value":"?B"})")),
            (std::vector<std::int64_t>{ab, plain}));
}

TEST_F(PeopleDb, TextTestsIgnoreLetterCaseAndTakeTheirTextLiterally) {
  auto ann = add("name", "'Ann'");
  auto upper = add("name", "'ANN'");
  auto greek = add("name", "'ΟΔΟΣ'");
  auto under = add("name", "'a_b'");
  auto axb = add("name", "'axb'");
  // SQL strings have no backslash escapes, so the stored value is c:\dir with a single backslash.
  // In the search below, the doubled backslash is JSON's escape for one.
  auto slash = add("name", "'c:\\dir'");
  EXPECT_EQ(found(one(R"({"field":"name","test":"is","value":{"type":"text","value":"ann"}})")),
            (std::vector<std::int64_t>{ann, upper}));
  // A final sigma folds as a plain one.
  EXPECT_EQ(found(one(R"({"field":"name","test":"is","value":{"type":"text","value":"οδος"}})")),
            (std::vector<std::int64_t>{greek}));
  // As a wildcard the underscore would match any name with at least one character; taken literally
  // it finds a_b alone.
  EXPECT_EQ(found(one(R"({"field":"name","test":"contains","value":"_"})")),
            (std::vector<std::int64_t>{under}));
  EXPECT_EQ(found(one(R"({"field":"name","test":"starts_with","value":"A"})")),
            (std::vector<std::int64_t>{ann, upper, under, axb}));
  EXPECT_EQ(found(one(R"({"field":"name","test":"ends_with","value":"\\dir"})")),
            (std::vector<std::int64_t>{slash}));
  // Letter case is ignored here too, so both Ann and ANN are left out.
  EXPECT_EQ(found(one(R"({"field":"name","test":"is_not","value":{"type":"text","value":"ANN"}})")),
            (std::vector<std::int64_t>{greek, under, axb, slash}));
}

// The two expected lists together cover all five rows with none in both, which is what makes the
// tests opposites.
TEST_F(PeopleDb, EmptyOnTextCoversNullAndBlankAndNotEmptyIsItsOpposite) {
  auto none = add("name", "NULL");
  auto blank = add("name", "'   '");
  auto nothing = add("name", "''");
  auto some = add("name", "'a'");
  auto spaced = add("name", "' a '");
  // SQLite's trim takes off spaces, so three spaces count as empty, while ' a ' still has a letter
  // left and counts as filled.
  const std::vector<std::int64_t> empty{none, blank, nothing};
  const std::vector<std::int64_t> filled{some, spaced};
  EXPECT_EQ(found(one(R"({"field":"name","test":"empty"})")), empty);
  EXPECT_EQ(found(one(R"({"field":"name","test":"is","value":{"type":"null"}})")), empty);
  EXPECT_EQ(found(one(R"({"field":"name","test":"not_empty"})")), filled);
  EXPECT_EQ(found(one(R"({"field":"name","test":"is_not","value":{"type":"null"}})")), filled);
  // An empty contains needs a value to be there.
  EXPECT_EQ(found(one(R"({"field":"name","test":"contains","value":""})")),
            (std::vector<std::int64_t>{blank, nothing, some, spaced}));
  // No record without a value meets an order test, and a null operand meets none.
  EXPECT_EQ(found(one(R"({"field":"name","test":"less_than","value":{"type":"null"}})")),
            (std::vector<std::int64_t>{}));
}

TEST_F(PeopleDb, AnOmitRequestThatCannotBeDecidedKeepsTheRecord) {
  auto ten = add("age", "10");
  auto twenty = add("age", "20");
  auto unknown = add("age", "NULL");
  // For age 20 the comparison is 1, so NOT gives 0 and the record goes. For a NULL age it is NULL,
  // and NOT NULL would drop the record as well; coalesce turns it into 0 first, so NOT gives 1 and
  // the record stays.
  const std::string omit_older =
      R"({"requests":[{"criteria":[{"field":"age","test":"more_than","value":{"type":"integer","value":15}}],"omit":true}]})";
  EXPECT_EQ(found(omit_older), (std::vector<std::int64_t>{ten, unknown}));
  // Beside an ordinary request, too; an omit of several criteria is undecidable when one is.
  const std::string both =
      R"({"requests":[{"criteria":[{"field":"_id","test":"at_least","value":{"type":"integer","value":1}}]},)"
      R"({"criteria":[{"field":"age","test":"less_than","value":{"type":"integer","value":100}},)"
      R"({"field":"age","test":"more_than","value":{"type":"integer","value":15}}],"omit":true}]})";
  // Ten meets the first omit criterion but not the second, so 1 AND 0 is 0 and it is kept. Twenty
  // meets both and goes. For the NULL age both are NULL, and so is their AND, which coalesce again
  // turns into 0.
  EXPECT_EQ(found(both), (std::vector<std::int64_t>{ten, unknown}));
  (void)twenty;
}

TEST_F(PeopleDb, RequestsAreAlternativesAndCriteriaMustAllHold) {
  // The table is new for each test, so these four rows get the ids 1 to 4, which the expectations
  // below use directly.
  exec(
      "INSERT INTO people (name, city, age) VALUES ('Ann','Oslo',30),('Bob','Bergen',40),"
      "('Cy','Oslo',50),('Di','Bergen',20)");
  const std::string find =
      R"({"requests":[{"criteria":[{"field":"city","test":"is","value":{"type":"text","value":"oslo"}},)"
      R"({"field":"age","test":"at_least","value":{"type":"integer","value":40}}]},)"
      R"({"criteria":[{"field":"name","test":"is","value":{"type":"text","value":"di"}}]},)"
      R"({"criteria":[{"field":"city","test":"is","value":{"type":"text","value":"bergen"}}],"omit":true}]})";
  // Cy meets the first request (Oslo, 50), while Ann at 30 is too young. Di meets the second by
  // name, but the omit takes away everyone in Bergen, and an omit wins over any request that found
  // the record.
  EXPECT_EQ(found(find), (std::vector<std::int64_t>{3}));
  // Bounds given the wrong way round, from 3 to 2, are not swapped and find nothing.
  EXPECT_EQ(found(R"({"requests":[{"criteria":[{"field":"_id","test":"between","value":{"from":)"
                  R"({"type":"integer","value":3},"to":{"type":"integer","value":2}}}]}]})"),
            (std::vector<std::int64_t>{}));
  // An omit without criteria omits nothing rather than everything.
  EXPECT_EQ(found(R"({"requests":[{"criteria":[],"omit":true}]})"),
            (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST_F(PeopleDb, SeveralValuesContainsMatchesWholeLinesOnly) {
  auto red = add("tags", "'red'");
  // Several values are stored in one text, one to a line. Searching with a line break on both
  // sides, in a text that is given the same at its ends, lets red match a first, last or sole line
  // but not the start of reddish.
  auto reddish = add("tags", "'green' || char(10) || 'reddish'");
  auto only_reddish = add("tags", "'reddish'");
  auto blue_red = add("tags", "'blue' || char(10) || 'red'");
  add("tags", "NULL");
  EXPECT_EQ(found(one(R"({"field":"tags","test":"contains","value":"red"})")),
            (std::vector<std::int64_t>{red, blue_red}));
  // The operand is trimmed and its case ignored before it is looked up among the listed values, so
  // " Red " is still taken as red.
  EXPECT_EQ(found(one(R"({"field":"tags","test":"contains","value":" Red "})")),
            (std::vector<std::int64_t>{red, blue_red}));
  // Not a listed value: a plain part of the text.
  EXPECT_EQ(found(one(R"({"field":"tags","test":"contains","value":"dd"})")),
            (std::vector<std::int64_t>{reddish, only_reddish}));
  // Not a listed value, so it is sought anywhere in the text, which also reaches into green and
  // reddish.
  EXPECT_EQ(found(one(R"({"field":"tags","test":"contains","value":"re"})")),
            (std::vector<std::int64_t>{red, reddish, only_reddish, blue_red}));
}

TEST_F(PeopleDb, PatternTestsOnAmountsMatchTheirWrittenForm) {
  // Stored in minor units: 1.50, 10.50, -0.05, 0.15 and the smallest amount there is.
  auto one_fifty = add("price", "150");
  auto ten_fifty = add("price", "1050");
  auto minus = add("price", "-5");
  auto fifteen = add("price", "15");
  // Gives the smallest 64-bit integer, whose positive counterpart does not fit in 64 bits. A
  // written form made by simply dropping the sign would overflow here.
  auto least = add("price", "-9223372036854775807 - 1");
  add("price", "NULL");
  // The stored 150 holds no point, so a match on the raw number would find nothing. 10.50 is not
  // found, as it contains 0.5 but not 1.5.
  EXPECT_EQ(found(one(R"({"field":"price","test":"contains","value":"1.5"})")),
            (std::vector<std::int64_t>{one_fifty}));
  EXPECT_EQ(found(one(R"({"field":"price","test":"matches","value":"*.50"})")),
            (std::vector<std::int64_t>{one_fifty, ten_fifty}));
  // The sign and the padding zeros must be there in the written form: -5 with two places is -0.05.
  EXPECT_EQ(found(one(R"({"field":"price","test":"starts_with","value":"-0.0"})")),
            (std::vector<std::int64_t>{minus}));
  // An equality test compares stored numbers instead: 0.15 is turned into 15 and needs no written
  // form.
  EXPECT_EQ(
      found(one(R"({"field":"price","test":"is","value":{"type":"decimal","value":"0.15"}})")),
      (std::vector<std::int64_t>{fifteen}));
  EXPECT_EQ(found(one(R"({"field":"price","test":"matches","value":"-92233720368547758.08"})")),
            (std::vector<std::int64_t>{least}));
  // The written form is the one values are shown in.
  EXPECT_EQ(found(one(R"({"field":"price","test":"matches","value":")" + scaled_to_decimal(-5, 2) +
                      "\"}")),
            (std::vector<std::int64_t>{minus}));
}

// The SQL that writes an amount and scaled_to_decimal must agree digit for digit. Each amount is
// written by the function and then sought with `matches`, so any difference leaves the row
// unfound.
TEST_F(PeopleDb, TheWrittenFormOfAmountsHoldsAtEveryScaleAndMagnitude) {
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  constexpr auto least = std::numeric_limits<std::int64_t>::min();
  // Covers zero, amounts shorter than the scale, both signs, and the ends of the 64-bit range with
  // the neighbour of the lowest.
  const std::int64_t amounts[] = {0, 5, -5, 150, -150, 1000000007, most, least, least + 1};
  exec("CREATE TABLE amounts (_id INTEGER PRIMARY KEY, amount INTEGER) STRICT");
  for (auto a : amounts) {
    // The lowest amount is spelled as a subtraction, as in the price test; the others are plain
    // literals.
    exec("INSERT INTO amounts (amount) VALUES (" + (a == least ? "-9223372036854775807 - 1" : std::to_string(a)) +
         ")");
  }
  // The largest amount has 19 digits: at scale 18 one digit stays before the point, at 19 none
  // does, and 25 needs extra zeros after it. Ten to the 18th still fits in 64 bits and ten to the
  // 19th does not, so dividing by a power of ten would fail beyond 18.
  for (std::uint8_t scale : {1, 2, 5, 18, 19, 25}) {
    TableDef t;
    // A description is built anew for each scale over the same table, as the scale lives in the
    // field's type and not in the stored integers.
    t.ident = Identifier("amounts");
    t.display_name = "Amounts";
    t.fields.push_back(testing::field("amount", "Amount", field_type::Decimal{scale}));
    for (std::size_t i = 0; i < std::size(amounts); ++i) {
      const std::string written = scaled_to_decimal(amounts[i], scale);
      // Built directly instead of from JSON. The written amounts hold only digits, a sign and a
      // point, so nothing in them acts as a wildcard.
      Find find{{Request{{Criterion{Identifier("amount"), test::Matches{written}}}, false}}};
      auto where = find.to_sql(t);
      ASSERT_TRUE(where.has_value()) << where.error().text();
      auto hits = select_ids("SELECT \"_id\" FROM \"amounts\" WHERE " + *where->clause, where->params);
      // Rows were added in array order to a new table, so the amount at index i has id i + 1.
      // Comparing the whole list also shows that no other amount is written the same way.
      EXPECT_EQ(hits, (std::vector<std::int64_t>{static_cast<std::int64_t>(i + 1)}))
          << "scale " << int(scale) << ", " << written;
    }
  }
}

TEST_F(PeopleDb, PatternTestsOnOtherFieldsMatchTheStoredText) {
  auto forty = add("age", "42");
  add("age", "17");
  auto yes = add("member", "1");
  auto born = add("born", "'1999-12-31'");
  // The number is matched as its digits, so 42 is found and 17 is not; the rows added for other
  // fields have a NULL age and never match.
  EXPECT_EQ(found(one(R"({"field":"age","test":"contains","value":"4"})")),
            (std::vector<std::int64_t>{forty}));
  // A boolean is matched as its stored 1 or 0, not as a word, so this row must stay out of the
  // result.
  add("member", "0");
  EXPECT_EQ(found(one(R"({"field":"member","test":"contains","value":"1"})")),
            (std::vector<std::int64_t>{yes}));
  EXPECT_EQ(found(one(R"({"field":"born","test":"starts_with","value":"1999-"})")),
            (std::vector<std::int64_t>{born}));
}

// ---- narrowing by a record filter ----

TEST(FindSql, NarrowingJoinsTheExtraConditionWithoutTouchingParameters) {
  // Without a clause of its own the find yields the extra condition alone, still in brackets.
  Where none;
  EXPECT_EQ(none.narrowed(std::string(R"("owner" = 'ann')")).clause, R"(("owner" = 'ann'))");
  Where some{{std::int64_t{1}}, R"("age" > ?1)"};
  Where narrowed = some.narrowed(std::string(R"("owner" = 'ann')"));
  // Both sides get brackets, because AND binds more tightly than OR: a find made of alternatives,
  // or a filter with an OR in it, would otherwise change its meaning when joined.
  EXPECT_EQ(narrowed.clause, R"(("age" > ?1) AND ("owner" = 'ann'))");
  // The filter carries its values inside its own text, so the parameters and their numbers stay as
  // they were.
  EXPECT_EQ(narrowed.params, some.params);
  EXPECT_EQ(some.narrowed(std::nullopt), some);
}

TEST_F(PeopleDb, ARecordFilterWithQuotesParenthesesAndCommentsKeepsTheStatementsShape) {
  // Holds a quote, a bracket, an OR and a comment mark, each of which would alter the statement if
  // it were read as SQL instead of as part of a value.
  const std::string tricky = "x') OR 1=1 --";
  auto ann = add("name", "'Ann'");
  // Stored through sql_literal, which has to quote the same text correctly for the row to hold it
  // unchanged.
  auto odd = add("name", sql_literal(tricky));
  formula::Around around{table_, {}, false};
  // The same value in both kinds of quotes the formula language takes: within single quotes the
  // inner one is doubled, within double quotes it stands as it is.
  for (std::string filter : {"Name = \"x') OR 1=1 --\"", "Name = 'x'') OR 1=1 --'"}) {
    auto compiled = formula::compile(filter, around);
    ASSERT_TRUE(compiled.has_value()) << filter << ": " << compiled.error().message;
    // A find with a parameter of its own, which both records meet.
    Where w = translated(
        one(R"({"field":"name","test":"is_not","value":{"type":"text","value":"zzz"}})"));
    // Both records are found before narrowing, so what drops out below is the filter's doing.
    EXPECT_EQ(ids(w), (std::vector<std::int64_t>{ann, odd}));
    // If the quote ended the value early, OR 1=1 would let Ann in and the comment mark would
    // swallow the rest of the statement, its ORDER BY included.
    EXPECT_EQ(ids(w.narrowed(compiled->sql)), (std::vector<std::int64_t>{odd})) << compiled->sql;
    // The same filter on a find without a clause, where it has to stand as the whole condition.
    Where all = Where{}.narrowed(compiled->sql);
    EXPECT_EQ(ids(all), (std::vector<std::int64_t>{odd})) << compiled->sql;
  }
}

// ---- sorting ----

TEST(FindSql, OrderTermsFollowTheFieldAndTheRowsNeeded) {
  // Text sorts by collation up to 2000 rows and by orvan_key from 2001 on. These two checks sit on
  // either side of that limit, so moving it means changing both.
  EXPECT_EQ(order_term("\"name\"", field_type::Text{}, false, false, 2000),
            R"("name" COLLATE orvan_text ASC)");
  EXPECT_EQ(order_term("\"name\"", field_type::Text{}, false, false, 2001),
            R"(orvan_key("name") ASC)");
  // The fourth argument makes text use the key even for 10 rows, far below the limit.
  EXPECT_EQ(order_term("\"name\"", field_type::Text{}, false, true, 10),
            R"(orvan_key("name") ASC)");
  EXPECT_EQ(order_term("\"notes\"", field_type::Memo{}, true, false, 0),
            R"("notes" COLLATE orvan_text DESC)");
  EXPECT_EQ(order_term("\"age\"", field_type::Integer{}, true, false, 10), R"("age" DESC)");
  // Neither the flag nor the row count matters for an integer, which sorts by the bare column.
  EXPECT_EQ(order_term("\"age\"", field_type::Integer{}, false, true, 5000), R"("age" ASC)");
}

// Which of the two sorts runs depends on the number of rows, so a difference between them would
// make the order jump as a table grows past the limit.
TEST_F(PeopleDb, CollatedAndKeyedTextSortsGiveTheSameOrderTiesIncluded) {
  // The list aims at ties and near ties: repeated names, names differing only in case, é as one
  // character and as e with a combining accent, two NULLs and an empty text.
  for (const char* name :
       {"'b'", "'B'", "'a'", "'Item 10'", "'Item 9'", "'é'", "'e' || char(769)", "NULL", "'a'",
        "'A'", "''", "'ä'", "'b'", "NULL", "'Zebra'", "'zebra'"}) {
    add("name", name);
  }
  for (bool descending : {false, true}) {
    // Names that compare equal have no order of their own in SQL, so the id settles it. It stays
    // ascending in both directions, and the two lists can then be compared exactly.
    const std::string tie = ", \"_id\" ASC";
    auto collated =
        ids(Where{}, order_term("\"name\"", field_type::Text{}, descending, false, 50) + tie);
    // The counts 50 and 5000 only choose the form of the term, as they lie below and above the
    // limit; the rows sorted are the same 16.
    auto keyed =
        ids(Where{}, order_term("\"name\"", field_type::Text{}, descending, false, 5000) + tie);
    // All 16 names must come back, the NULL ones included, so that two equally short lists cannot
    // pass as equal.
    ASSERT_EQ(collated.size(), 16u);
    EXPECT_EQ(collated, keyed) << (descending ? "descending" : "ascending");
  }
  // Numbers inside texts sort by value.
  auto order =
      ids(Where{}, order_term("\"name\"", field_type::Text{}, false, true, 0) + ", \"_id\"");
  // Gives the place of an id in the sorted list.
  auto pos = [&](std::int64_t id) {
    return std::find(order.begin(), order.end(), id) - order.begin();
  };
  // Item 10 was added fourth and Item 9 fifth, hence the ids 4 and 5. Compared character by
  // character, Item 10 would come first, since 1 is before 9.
  EXPECT_LT(pos(5), pos(4)) << "Item 9 before Item 10";
}

}  // namespace
}  // namespace orvan::core
