// Whether a query can be run or saved over its table, and which refusal comes first.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "find_fixture.hpp"
#include "orvan/core/finds/query.hpp"
#include "orvan/core/json/codec.hpp"

namespace orvan::core {
namespace {

// Reads a case's JSON into a Query. Text that does not parse fails the expectation and names
// itself, then an empty Query is handed back, so the test goes on to its own assertions. The
// streamed error() is evaluated just on failure, so a good read does not touch it.
Query query(const std::string& json_text) {
  auto q = json::from_text<Query>(json_text);
  EXPECT_TRUE(q.has_value()) << json_text << ": " << q.error().message;
  return q ? *q : Query{};
}

// Kept in one place because two cases compare against the whole wording: a query with neither
// groups nor totals is told this even when it carries a find or a sort.
const std::string nothing_to_show =
    "a summary needs something to show — group by a field, or total one. For the records themselves, "
    "Browse already has them.";

// The order of the refusals is part of the contract. Several cases carry two faults at once, and
// the expected text shows which of them must be told.
TEST(QueryCheck, RefusalsComeInTheirOrderWithTheirMessages) {
  // A refusal is compared twice: text is the finished English sentence, said is the message key
  // with its named arguments.
  struct Case {
    std::string query;
    std::string text;
    Said said;
  };
  // The queries say "people" while the refusal says "People": the message takes the table's
  // display name, but an unknown field is repeated just as the query wrote it.
  const Said no_nope("schema.noSuchField", {{"field", "nope"}, {"table", "People"}});
  // The query names the field "name" and the refusal answers with its label "Name". The label does
  // not work the other way round: grouping by "Name" is refused below as an unknown field.
  const Said cannot_name("design.cannotTotal", {{"field", "Name"}});
  const Said cannot_notes("design.cannotTotal", {{"field", "Notes"}});
  const Case cases[] = {
      {R"({"table":"people"})", nothing_to_show, Said("design.queryShowsNothing")},
      {R"({"table":"people","find":{"requests":[{}]},"sort":[{"field":"age"}]})", nothing_to_show,
       Said("design.queryShowsNothing")},
      // An unknown group field comes before everything else, a missing display included.
      {R"({"table":"people","group_by":["nope"],"summaries":[{"field":"notes","summary":"sum"}]})",
       "there is no field 'nope' in 'People'", no_nope},
      {R"({"table":"people","group_by":["city","nope"]})", "there is no field 'nope' in 'People'", no_nope},
      {R"({"table":"people","group_by":["Name"]})", "there is no field 'Name' in 'People'",
       Said("schema.noSuchField", {{"field", "Name"}, {"table", "People"}})},
      {R"({"table":"people","group_by":["_id"]})", "there is no field '_id' in 'People'",
       Said("schema.noSuchField", {{"field", "_id"}, {"table", "People"}})},
      {R"({"table":"people","summaries":[{"field":"_id","summary":"count"}]})",
       "there is no field '_id' in 'People'",
       Said("schema.noSuchField", {{"field", "_id"}, {"table", "People"}})},
      // Totals in list order: the first that fails is told.
      {R"({"table":"people","summaries":[{"field":"age","summary":"sum"},{"field":"name","summary":"average"},{"field":"nope","summary":"count"}]})",
       "'Name' cannot be totalled that way", cannot_name},
      {R"({"table":"people","summaries":[{"field":"nope","summary":"count"},{"field":"name","summary":"average"}]})",
       "there is no field 'nope' in 'People'", no_nope},
      {R"({"table":"people","summaries":[{"field":"name","summary":"sum"}]})",
       "'Name' cannot be totalled that way", cannot_name},
      {R"({"table":"people","summaries":[{"field":"notes","summary":"least"}]})",
       "'Notes' cannot be totalled that way", cannot_notes},
      {R"({"table":"people","summaries":[{"field":"notes","summary":"greatest"}]})",
       "'Notes' cannot be totalled that way", cannot_notes},
      // The find last.
      {R"({"table":"people","group_by":["city"],"find":{"requests":[{"criteria":[{"field":"nope","test":"empty"}]}]}})",
       "there is no field 'nope' in 'People'", no_nope},
  };
  const TableDef people = testing::people_table();
  for (const auto& c : cases) {
    auto checked = query(c.query).check(people);
    ASSERT_FALSE(checked.has_value()) << c.query;
    EXPECT_EQ(checked.error().text(), c.text) << c.query;
    // message() gives a pointer that the next line dereferences, so a null one has to end the test
    // here.
    ASSERT_NE(checked.error().message(), nullptr) << c.query;
    EXPECT_EQ(*checked.error().message(), c.said) << c.query;
  }
  // The group by city is valid, so checking gets as far as the find, where a text value is held
  // against the age field. This refusal is compared by its key alone.
  auto wrong_value =
      query(
          R"({"table":"people","group_by":["city"],"find":{"requests":[{"criteria":[{"field":"age","test":"is","value":{"type":"text","value":"x"}}]}]}})")
          .check(people);
  ASSERT_FALSE(wrong_value.has_value());
  EXPECT_EQ(wrong_value.error().message()->key, "value.wrongType");
}

// Count passes even for notes, which refuses least. Sum and average pass for the number fields
// tried here and fail for name and born, while least also takes member, a field that sum refuses.
TEST(QueryCheck, TotalsSuitTheirFields) {
  struct Case {
    std::string field;
    std::string summary;
    bool passes;
  };
  const Case cases[] = {
      {"notes", "count", true},   {"member", "count", true},  {"age", "sum", true},
      {"price", "sum", true},     {"score", "average", true}, {"price", "average", true},
      {"name", "sum", false},     {"born", "sum", false},     {"member", "sum", false},
      {"name", "average", false}, {"born", "average", false}, {"member", "least", true},
      {"born", "least", true},    {"name", "greatest", true}, {"age", "greatest", true},
      {"notes", "least", false},
  };
  const TableDef people = testing::people_table();
  for (const auto& c : cases) {
    // One total and no group, so the query has something to show and the total is the single thing
    // that can be refused.
    Query q = query(R"({"table":"people","summaries":[{"field":")" + c.field + R"(","summary":")" +
                    c.summary + R"("}]})");
    auto checked = q.check(people);
    EXPECT_EQ(checked.has_value(), c.passes) << c.summary << " of " << c.field;
    // The second condition matters when a case that should fail has passed: the expectation above
    // has already reported it, and there is no error() to read.
    if (!c.passes && !checked) {
      EXPECT_EQ(checked.error().message()->key, "design.cannotTotal");
    }
  }
}

// These look doubtful but are accepted: a group field given twice, a sort on a field the table
// lacks, and a criterion on _id, although _id is refused as a group field and as a total.
TEST(QueryCheck, WhatPasses) {
  const TableDef people = testing::people_table();
  for (
      const std::string given : {
          R"({"table":"people","group_by":["city"]})",
          R"({"table":"people","group_by":["city","city"]})",
          R"({"table":"people","summaries":[{"field":"age","summary":"count"}]})",
          R"({"table":"people","group_by":["city"],"sort":[{"field":"nope"},{"field":"_id","descending":true}]})",
          R"({"table":"people","group_by":["city"],"find":{"requests":[{"criteria":[{"field":"_id","test":"at_least","value":{"type":"integer","value":2}}]}]}})",
      }) {
    auto checked = query(given).check(people);
    EXPECT_TRUE(checked.has_value()) << given << ": " << checked.error().text();
  }
}

TEST(QueryCheck, AFieldHiddenFromTheCallerIsAsGoodAsMissing) {
  TableDef seen = testing::people_table();
  // The field is removed from a copy of the definition that is then given to check, which is how a
  // caller who may not see it would meet the table.
  std::erase_if(seen.fields, [](const FieldDef& f) { return f.ident == Identifier("age"); });
  for (
      const std::string given : {
          R"({"table":"people","group_by":["age"]})",
          R"({"table":"people","summaries":[{"field":"age","summary":"sum"}]})",
          R"({"table":"people","group_by":["city"],"find":{"requests":[{"criteria":[{"field":"age","test":"empty"}]}]}})",
      }) {
    auto checked = query(given).check(seen);
    ASSERT_FALSE(checked.has_value()) << given;
    // The refusal is the same as for a field that does not exist, so its wording does not tell the
    // caller that a hidden field is there.
    EXPECT_EQ(*checked.error().message(),
              Said("schema.noSuchField", {{"field", "age"}, {"table", "People"}}));
    // The same query passes over the full table, which proves that the refusal above came from the
    // missing field and not from the shape of the query.
    EXPECT_TRUE(query(given).check(testing::people_table()).has_value()) << given;
  }
}

}  // namespace
}  // namespace orvan::core
