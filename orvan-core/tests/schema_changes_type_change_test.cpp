/*
 * Fixes the JSON form of a TypeChange: the order of its members, that reading gives back what was
 * written, and which members may be left out. The tests share plain_retype(), which is the value
 * written in the first, the base for a fuller one in the second and the expected result of reading
 * in the third.
 */
#include <gtest/gtest.h>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/schema_changes/type_change.hpp"
#include "schema_changes_fixture.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_changes;

// Placed unchanged inside the expected output, so its members must stand in the order the writer
// uses, without spaces.
constexpr std::string_view USAGE =
    R"({"relationships":[],"calculations":[],"checks":[],"unique_together":[],"saved_finds":[],)"
    R"("forms":[],"reports":[],"worksheets":[],"highlights":[],"roles":[],"summaries":[],)"
    R"("macros":[],"tests":[]})";

TypeChange plain_retype() {
  TypeChange c;
  c.field = "Qty";
  c.from = field_type::Text{};
  c.to = field_type::Integer{};
  c.records = 3;
  c.kept = 2;
  c.lost = 1;
  c.examples = {"lots"};
  c.usage = json::from_text<schema_ops::FieldUsage>(USAGE).value();
  return c;
}

TEST(TypeChangeJson, APlainRetypeWritesAllFifteenMembersInOrder) {
  EXPECT_EQ(json::to_text(plain_retype()),
            std::string(R"({"field":"Qty","from":{"kind":"text","max_len":null},)"
                        R"("to":{"kind":"integer"},"records":3,"kept":2,"lost":1,)"
                        R"("examples":["lots"],"blocked":null,"blocked_said":null,"usage":)") +
                std::string(USAGE) +
                R"(,"formula":null,"differ":0,"filled":0,"differences":[],"hidden_from":[]})");
}

TEST(TypeChangeJson, AFormulaPreviewRoundTrips) {
  TypeChange c = plain_retype();
  c.formula = "Price * 2";
  c.differ = 7;
  c.filled = 2;
  c.differences = {Difference{4, Value::text("x"), Value::integer(8)},
                   Difference{9, Value::null(), Value::integer(2)}};
  c.hidden_from = {"Clerks"};
  // The change passes through refused() first, so the one written below is the plan's own. A
  // refused plan holds neither a field nor a conversion.
  auto plan = refused(c, TableDef{}, "no", Said("change.readsItself", {{"field", "Qty"}}));
  c = plan.change;
  EXPECT_FALSE(plan.field);
  EXPECT_FALSE(plan.converted);
  std::string text = json::to_text(c);
  auto back = json::from_text<TypeChange>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, c);
  EXPECT_EQ(json::to_text(*back), text);
  // text_size has to agree with the length of the text really written.
  EXPECT_EQ(json::text_size(c), text.size());
}

TEST(TypeChangeJson, MissingMembersReadAsEmptyOrAreRefused) {
  // Leaves out every member that may be absent, `max_len` among them, and adds an unknown one,
  // `other`, which is skipped.
  std::string required_only =
      std::string(R"({"field":"Qty","from":{"kind":"text"},"to":{"kind":"integer"},)"
                  R"("records":3,"kept":2,"lost":1,"examples":["lots"],"other":1,"usage":)") +
      std::string(USAGE) + "}";
  auto read = json::from_text<TypeChange>(required_only);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, plain_retype());

  struct Case {
    std::string text;
    std::string refusal;
  };
  // The second text lacks most members as well, but the repeated one is reported first.
  std::vector<Case> cases{
      {R"({"field":"Qty","from":{"kind":"text"},"to":{"kind":"integer"},"records":3,"kept":2,)"
       R"("lost":1,"examples":[]})",
       "missing field `usage`"},
      {R"({"field":"Qty","field":"Q"})", "duplicate field `field`"},
      {R"({"from":{"kind":"text"}})", "missing field `field`"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<TypeChange>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.refusal), std::string::npos)
        << c.text << " -> " << r.error().message;
  }
}

}  // namespace
}  // namespace orvan::core::testing
