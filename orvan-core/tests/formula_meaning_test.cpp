/*
 * Checks what meaning reports for a formula: the field type that can hold the result, a phrase for
 * it, and the fields it reads. Results are written to JSON, compared as exact text and read back,
 * and refusals are compared with the compiler's. The reader is then tried alone on JSON that the
 * writer would not produce, to fix what it tolerates and what it rejects.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "orvan/core/formula/meaning.hpp"
#include "formula_fixture.hpp"

namespace orvan::core::formula {
namespace {

using namespace testing;

TEST(FormulaMeaningOf, EachKindGivesItsFieldTypeAndPhrase) {
  struct Row {
    std::string formula;
    std::string json;
  };
  // The text is compared whole, so key order and the empty lists are part of what is fixed. An
  // amount times a whole number keeps its scale of 2, text is written with an explicit null
  // max_len, and Name used twice appears once in uses.
  const std::vector<Row> rows = {
      {"Price * Qty",
       R"({"field_type":{"kind":"decimal","scale":2},"describes":"an amount","uses":["price","qty"],"summarises":[]})"},
      {"Name & Qty & Name",
       R"({"field_type":{"kind":"text","max_len":null},"describes":"text","uses":["name","qty"],"summarises":[]})"},
      {"Qty > 1",
       R"({"field_type":{"kind":"boolean"},"describes":"yes or no","uses":["qty"],"summarises":[]})"},
      {"1 + 2",
       R"({"field_type":{"kind":"integer"},"describes":"a whole number","uses":[],"summarises":[]})"},
      {"Rate / 2",
       R"({"field_type":{"kind":"number"},"describes":"a number","uses":["rate"],"summarises":[]})"},
      {"Due + 1",
       R"({"field_type":{"kind":"date"},"describes":"a date","uses":["due"],"summarises":[]})"},
      {"Clock",
       R"({"field_type":{"kind":"time"},"describes":"a time","uses":["clock"],"summarises":[]})"},
      {"MAX(At, At)",
       R"({"field_type":{"kind":"timestamp"},"describes":"a date and time","uses":["at"],"summarises":[]})"},
  };
  for (const auto& row : rows) {
    auto m = meaning(row.formula, around(orders()));
    ASSERT_TRUE(m) << row.formula << ": " << m.error().message;
    EXPECT_EQ(json::to_text(*m), row.json) << row.formula;
    // And it reads back as it was written.
    auto back = json::from_text<FormulaMeaning>(row.json);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, *m) << row.formula;
  }
}

TEST(FormulaMeaningOf, ARefusalIsCompilesOwn) {
  auto m = meaning("Price + 1", around(orders()));
  ASSERT_FALSE(m);
  // The whole error is compared, so meaning must pass on the compiler's refusal unchanged,
  // position and structured form included.
  EXPECT_EQ(m.error(), refusal("Price + 1"));
  auto unknown = meaning("Wdith", around(orders()));
  ASSERT_FALSE(unknown);
  ASSERT_TRUE(unknown.error().said);
  EXPECT_EQ(unknown.error().said->key, "formula.noSuchField");
}

TEST(FormulaMeaningOf, ReadingTakesWhatAPeerSends) {
  // The reader skips an unknown key with whatever is nested in it, takes keys in a different
  // order, and treats a missing max_len as no limit and a missing summarises as an empty list.
  auto lean = json::from_text<FormulaMeaning>(
      R"({"future":[1,{"x":2}],"uses":["a"],"describes":"text","field_type":{"kind":"text"}})");
  ASSERT_TRUE(lean) << lean.error().message;
  EXPECT_EQ(lean->field_type, FieldType(field_type::Text{}));
  EXPECT_EQ(lean->uses, std::vector<Identifier>{Identifier("a")});
  EXPECT_TRUE(lean->summarises.empty());

  struct Row {
    std::string json;
    std::string message;
  };
  // uses and field_type are required, unlike summarises. A repeated key is refused even when both
  // values agree, and even for summarises, which may be left out.
  const std::vector<Row> refused = {
      {R"({"field_type":{"kind":"integer"},"describes":"a whole number","summarises":[]})",
       "missing field `uses`"},
      {R"({"describes":"x","uses":[]})", "missing field `field_type`"},
      {R"({"field_type":{"kind":"integer"},"describes":"a","describes":"b","uses":[]})",
       "duplicate field `describes`"},
      {R"({"field_type":{"kind":"integer"},"describes":"a","uses":[],"summarises":[],"summarises":[]})",
       "duplicate field `summarises`"},
  };
  for (const auto& row : refused) {
    auto r = json::from_text<FormulaMeaning>(row.json);
    ASSERT_FALSE(r) << row.json;
    // Just the start of the message is compared, so the text reader may add details after it. The
    // tree reader's message below is matched in full.
    EXPECT_TRUE(r.error().message.starts_with(row.message)) << r.error().message;
  }
  // The required fields hold for an already parsed tree too. Repeated keys are tried from text
  // because a parsed object keeps one value per key.
  auto tree =
      json::from_tree<FormulaMeaning>(nlohmann::json::parse(R"({"describes":"x","uses":[]})"));
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message, "missing field `field_type`");
  // For JSON that is no object, the message has to name the type that was expected.
  auto not_record = json::from_text<FormulaMeaning>("\"x\"");
  ASSERT_FALSE(not_record);
  EXPECT_NE(not_record.error().message.find("struct FormulaMeaning"), std::string::npos)
      << not_record.error().message;
}

}  // namespace
}  // namespace orvan::core::formula
