/*
 * Checks the JSON form of the import's messages in both directions. Plans are read from text and
 * from an already parsed tree, with the defaults, the skipped members and the wording of refusals
 * pinned down. Checks and outcomes are written and compared with whole strings, so the order of
 * members, the escapes and the nulls are part of what is fixed. A member renamed, added or moved
 * in those structs shows up here as a changed string.
 */
#include "orvan/import/plan.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvan/core/json/codec.hpp"

namespace orvan::import {
namespace {

namespace ft = core::field_type;

TEST(PlanReading, DefaultsAndNullsWhereAllowed) {
  // Leaving out into and update means the same as giving them as null, a missing widen means
  // false, and an unknown member such as extra is skipped whatever it holds.
  const std::string_view texts[] = {
      R"({"table_name":"T","fields":[]})",
      R"({"table_name":"T","fields":[],"into":null,"update":null,"extra":{"x":[1]}})",
  };
  for (auto text : texts) {
    SCOPED_TRACE(text);
    auto plan = json::from_text<ImportPlan>(text);
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(*plan, (ImportPlan{"T", {}, std::nullopt, false, std::nullopt}));
  }
  // Members come in another order than in the struct, and unknown ones (x, y) sit inside nested
  // objects, so the reader must go by name at each level. The plan gives both into and table_name,
  // since table_name is required even here.
  auto full = json::from_text<ImportPlan>(
      R"({"update":{"match_on":["code"],"read":{"file":"d","token":"t1","records":[[1,-2,3]],)"
      R"("choice":{"match_on":["code"],"add_rest":true,"empty_clears":false,"x":0}},"y":1},)"
      R"("fields":[{"display_name":"Code","field_type":{"kind":"text","max_len":8},)"
      R"("target":null},{"display_name":"Qty","field_type":{"kind":"integer"},"target":"qty"}],)"
      R"("widen":true,"into":"items","table_name":"unused"})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->into, core::Identifier("items"));
  EXPECT_TRUE(full->widen);
  ASSERT_EQ(full->fields.size(), 2u);
  EXPECT_EQ(full->fields[0].target, std::nullopt);
  EXPECT_EQ(full->fields[1].target, core::Identifier("qty"));
  ASSERT_TRUE(full->update);
  // The update itself states neither flag, so both fall back to false. The add_rest of true
  // further in belongs to the choice kept with the reading and must not leak out to this level.
  EXPECT_FALSE(full->update->add_rest);
  EXPECT_FALSE(full->update->empty_clears);
  ASSERT_TRUE(full->update->read);
  EXPECT_EQ(full->update->read->token, "t1");
  EXPECT_FALSE(full->update->read->records) << "matched records never come from a plan";
  // The stored choice keeps its own three values, independent of the update around it: add_rest is
  // true here and false there.
  EXPECT_EQ(full->update->read->choice, (update::Choice{{core::Identifier("code")}, true, false}));
}

TEST(PlanReading, RefusalsNameTheFault) {
  // The cases mark where leaving out and null differ: widen, add_rest and empty_clears may be
  // missing from a plan or its update, but null is refused for them. A choice is stricter than an
  // update, as its add_rest must be present. A member given twice is refused too, rather than the
  // last one winning.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("plan")", "expected struct ImportPlan"},
      {R"({"fields":[]})", "missing field `table_name`"},
      {R"({"table_name":"T"})", "missing field `fields`"},
      {R"({"table_name":"T","fields":[{}]})", "missing field `display_name`"},
      {R"({"table_name":"T","fields":[{"display_name":"A"}]})", "missing field `field_type`"},
      {R"({"table_name":"T","fields":{}})", "expected a sequence"},
      {R"({"table_name":7,"fields":[]})", "expected a string"},
      {R"({"table_name":"T","fields":[],"widen":null})", "expected a boolean"},
      {R"({"table_name":"T","fields":[],"widen":"yes"})", "expected a boolean"},
      {R"({"table_name":"T","fields":["A"]})", "expected struct PlannedField"},
      {R"({"table_name":"T","fields":[],"update":{}})", "missing field `match_on`"},
      {R"({"table_name":"T","fields":[],"update":[]})", "expected struct Updating"},
      {R"({"table_name":"T","fields":[],"update":{"match_on":[],"add_rest":null}})",
       "expected a boolean"},
      {R"({"table_name":"T","fields":[],"update":{"match_on":[],"empty_clears":null}})",
       "expected a boolean"},
      {R"({"table_name":"T","fields":[],"update":{"match_on":[],"read":{"records":[]}}})",
       "missing field `file`"},
      {R"({"table_name":"T","fields":[],"update":{"match_on":[],"read":"r"}})",
       "expected struct Reading"},
      {R"({"table_name":"T","fields":[],"update":{"match_on":[],"read":{"file":"d",)"
       R"("records":[],"choice":{"match_on":[],"empty_clears":true}}}})",
       "missing field `add_rest`"},
      {R"({"table_name":"T","fields":[],"update":{"match_on":[],"read":{"file":"d",)"
       R"("records":[],"choice":7}}})",
       "expected struct Choice"},
      {R"({"table_name":"T","table_name":"U","fields":[]})", "duplicate field `table_name`"},
  };
  for (const auto& [text, fault] : cases) {
    SCOPED_TRACE(text);
    auto plan = json::from_text<ImportPlan>(text);
    ASSERT_FALSE(plan);
    // The message has to contain the fault but may say more around it, so it is searched and not
    // compared whole.
    EXPECT_NE(plan.error().message.find(fault), std::string::npos) << plan.error().message;
  }
}

// The IPC hands the reader a parsed tree: members come in name order, the first fault wins.
TEST(PlanReading, FromTheParsedArguments) {
  // The text puts widen first, and its null is a fault as well. Parsing into a tree sorts the
  // members by name, so the reader meets fields before widen.
  auto tree = nlohmann::json::parse(
      R"({"widen":null,"fields":[{"field_type":{"kind":"memo"}}],"table_name":"T"})");
  auto plan = json::from_tree<ImportPlan>(tree);
  ASSERT_FALSE(plan);
  // "fields" comes before "widen" by name, so its fault is the one reported
  EXPECT_NE(plan.error().message.find("missing field `display_name`"), std::string::npos)
      << plan.error().message;
  auto good = json::from_tree<ImportPlan>(
      nlohmann::json::parse(R"({"fields":[],"table_name":"T","into":"orders"})"));
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->into, core::Identifier("orders"));
}

TEST(ReplyWriting, EveryMemberInOrder) {
  // Default values show the full shape: empty lists are written as [], an absent update or sample
  // as null and counts as 0. Nothing is dropped for being empty.
  EXPECT_EQ(json::to_text(ImportCheck{}),
            R"({"emptied":[],"widenings":[],"remarks":[],"update":null,"stops":[],"sample":null,)"
            R"("misread":[],"reshaped":[]})");
  EXPECT_EQ(json::to_text(ImportOutcome{}),
            R"({"table":"","rows_imported":0,"skipped_deleted":0,"emptied":[],"warnings":[],)"
            R"("updated":0,"unchanged":0,"left_out":0,"misread":[],"reshaped":[]})");

  ImportCheck check;
  check.emptied = {0, 2};
  check.widenings.push_back({core::Identifier("name"), "Näme", ft::Text{10}, ft::Text{32}, 2,
                             words::widen("Näme", ft::Text{32}, 2)});
  check.remarks.push_back(words::doubles("Items", 3));
  // The numbers 1 to 7 all differ, so two counts written under each other's names would show. The
  // quotes in the file and the token must come out escaped, and the reading is written without its
  // records.
  update::UpdateCheck u{1, 2, 3,
                        4, 5, {words::match_none("Items")},
                        6, 7, update::Reading{"dig\"est", "t\"ok", std::nullopt, nullptr}};
  check.update = u;
  // A sentence is written twice over: as finished text in message, and under said as the key with
  // its parameters, where counts are strings.
  EXPECT_EQ(
      json::to_text(check),
      R"({"emptied":[0,2],"widenings":[{"field":"name","display_name":"Näme",)"
      R"("from":{"kind":"text","max_len":10},"to":{"kind":"text","max_len":32},"saves":2,)"
      R"("message":"'Näme' will be widened to hold text of up to 32 characters, so that 2 )"
      R"(values fit.","said":{"key":"import.widen","params":{"count":"2","field":"Näme",)"
      R"("holds":"text of up to 32 characters","holds.count":"32","holds.n":"32",)"
      R"("holdsKey":"holds.textUpTo"}}}],"remarks":[{"message":"'Items' already holds 3 )"
      R"(records; nothing in it stops the same record from being imported twice.","said":{"key":)"
      R"("import.doubles","params":{"count":"3","table":"Items"}}}],"update":{"updated":1,)"
      R"("unchanged":2,"added":3,"unmatched":4,"blank":5,"stops":[{"message":"Choose a field )"
      R"(of 'Items' to match the rows of the file to its records.","said":{"key":)"
      R"("import.update.matchNone","params":{"table":"Items"}}}],"stops_more":6,)"
      R"("stopping_rows":7,"reading":{"file":"dig\"est","token":"t\"ok","choice":null}},)"
      R"("stops":[],"sample":null,"misread":[],"reshaped":[]})");
  // The update, widenings and remarks are cleared while emptied keeps its 0 and 2 from above,
  // which is why these still stand in the next expected string.
  check.update.reset();
  check.widenings.clear();
  check.remarks.clear();
  // The first number is written as rows and the second as of: 50000 rows out of 1000000.
  check.sample = CheckSample{50000, 1000000};
  check.misread = {1, 0};
  check.reshaped = {0, 3};
  EXPECT_EQ(json::to_text(check),
            R"({"emptied":[0,2],"widenings":[],"remarks":[],"update":null,"stops":[],)"
            R"("sample":{"rows":50000,"of":1000000},"misread":[1,0],"reshaped":[0,3]})");

  // The message holds a real line feed, while the raw string below expects a backslash and an n,
  // so this also checks that control characters are escaped. A sentence without parameters still
  // writes an empty params object.
  ImportOutcome outcome{
      "Items", 3, 1, {0, 1}, {{"a\nwarning", core::Said("import.numberedColumns")}},
      0,       0, 0, {2, 0}, {0, 4}};
  EXPECT_EQ(
      json::to_text(outcome),
      R"({"table":"Items","rows_imported":3,"skipped_deleted":1,"emptied":[0,1],)"
      R"("warnings":[{"message":"a\nwarning","said":{"key":"import.numberedColumns","params":{}}}],"updated":0,"unchanged":0,"left_out":0,)"
      R"("misread":[2,0],"reshaped":[0,4]})");
}

}  // namespace
}  // namespace orvan::import
