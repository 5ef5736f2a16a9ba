/*
 * Checks how a page description in JSON becomes a WebPage, and with which words a bad one is
 * refused. The member named part selects the variant, members that may be left out get defaults,
 * and blocks may hold further parts down to a fixed depth. Most cases go through the text reader
 * by way of two small helpers; the depth limit is also checked on an already parsed tree, since
 * both ways in have to enforce it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvan/app/web_page/parts.hpp"

namespace orvan::app::web_page {
namespace parts_tests {

json::Result<WebPage> from(std::string_view text) { return json::from_text<WebPage>(text); }

// A successful read gives the word "read", which matches no expected message, so a row that is
// wrongly accepted fails its comparison and no absent error is touched.
std::string error_of(std::string_view text) {
  auto read = from(text);
  return read ? std::string("read") : read.error().message;
}

TEST(WebPageParts, ReadsEveryVariantWithItsDefaults) {
  // The first part has its text before its tag and carries members that a heading does not have.
  // Reading therefore cannot depend on the tag coming first, and unknown members are ignored.
  auto read = from(R"({"title":"T","parts":[
    {"text":"H","part":"heading","rows":[],"style":"x"},
    {"part":"paragraph","text":"P"},
    {"part":"table","head":[{"text":"A"}],"rows":[{"cells":[{"text":"a","link":null,"span":0}]}]},
    {"part":"grid","head":[[{"text":"g"}]],"rows":[{"cells":[]}]},
    {"part":"block","parts":[]},
    {"part":"field","name":"N","value":{"text":"v","link":""}}]})");
  // Has to stop the test here, because the lines below use the value inside the result.
  ASSERT_TRUE(read) << read.error().message;
  const WebPage& page = *read;
  EXPECT_EQ(page.date, "");
  EXPECT_EQ(page.count, 0u);
  ASSERT_EQ(page.parts.size(), 6u);
  EXPECT_EQ(std::get<part::Heading>(page.parts[0].is).text, "H");
  const auto& table = std::get<part::Table>(page.parts[2].is);
  EXPECT_TRUE(table.numeric.empty());
  // A span left out becomes 1, while the explicit 0 in the row's cell below stays 0, so code that
  // uses spans has to cope with both.
  EXPECT_EQ(table.head[0].span, 1);
  EXPECT_EQ(table.rows[0].kind, RowKind::record);
  EXPECT_EQ(table.rows[0].cells[0].span, 0);
  EXPECT_FALSE(table.rows[0].cells[0].link);
  const auto& grid = std::get<part::Grid>(page.parts[3].is);
  EXPECT_EQ(grid.head[0][0].across, 1);
  EXPECT_EQ(grid.head[0][0].down, 1);
  EXPECT_TRUE(grid.rows[0].heads.empty());
  EXPECT_EQ(std::get<part::Block>(page.parts[4].is).kind, BlockKind::label);
  // A link given without any characters stays a present value, unlike null, which becomes no link
  // at all.
  EXPECT_EQ(std::get<part::Field>(page.parts[5].is).value.link, std::optional<std::string>(""));
}

TEST(WebPageParts, RefusesWithTheReadersWords) {
  struct Row {
    std::string_view text;
    // Only the start of a message is compared, so whatever the reader adds after these words can
    // change freely.
    std::string_view starts;
  };
  // Repeated members are refused instead of the last one winning, and variant names are
  // case-sensitive. The 16-bit numbers have to be written as integers: 65536 is one too large, and
  // 1e2 is refused as floating point although its value is whole. The last row shows that an error
  // two blocks down, inside a table's head, still surfaces with its own message.
  const Row rows[] = {
      {R"({"parts":[]})", "missing field `title`"},
      {R"({"title":"T","title":"U"})", "duplicate field `title`"},
      {R"({"title":"T","parts":[{"text":"x"}]})", "missing field `part`"},
      {R"({"title":"T","parts":[{"part":"heading","part":"heading","text":"x"}]})",
       "duplicate field `part`"},
      {R"({"title":"T","parts":[{"part":"Heading","text":"x"}]})",
       "unknown variant `Heading`, expected one of `heading`, `paragraph`, `table`, `grid`, "
       "`block`, `field`"},
      {R"({"title":"T","parts":[{"part":1,"text":"x"}]})",
       "invalid type: integer `1`, expected variant identifier"},
      {R"({"title":"T","parts":["heading"]})",
       "invalid type: string \"heading\", expected internally tagged enum Part"},
      {R"({"title":"T","parts":[{"part":"block"}]})", "missing field `parts`"},
      {R"({"title":"T","parts":[{"part":"block","kind":"poster","parts":[]}]})",
       "unknown variant `poster`, expected one of `label`, `letter`, `certificate`"},
      {R"({"title":"T","parts":[{"part":"field","name":"n","value":"v"}]})",
       "invalid type: string \"v\", expected struct Cell"},
      {R"({"title":"T","parts":[{"part":"table","head":[{"text":"a","span":65536}],"rows":[]}]})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"title":"T","parts":[{"part":"table","head":[{"text":"a","span":-1}],"rows":[]}]})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"title":"T","parts":[{"part":"table","head":[{"text":"a","span":1.5}],"rows":[]}]})",
       "invalid type: floating point `1.5`, expected u16"},
      {R"({"title":"T","parts":[{"part":"grid","head":[[{"text":"a","down":1e2}]],"rows":[]}]})",
       "invalid type: floating point `100.0`, expected u16"},
      {R"({"title":"T","parts":[{"part":"table","head":[{"text":"a","link":3}],"rows":[]}]})",
       "invalid type: integer `3`, expected a string"},
      {R"({"title":"T","parts":[{"part":"table","head":[],"rows":[{"kind":1,"cells":[]}]}]})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"title":"T","count":-1})", "invalid value: integer `-1`, expected u64"},
      {R"([1])", "invalid type: sequence, expected struct WebPage"},
      {R"({"title":"T","parts":[{"part":"block","parts":[{"part":"block","parts":[{"part":"table","head":[{"span":2}],"rows":[]}]}]}]})",
       "missing field `text`"},
  };
  for (const Row& row : rows) {
    const std::string error = error_of(row.text);
    EXPECT_TRUE(error.starts_with(row.starts)) << row.text << "\n  gave: " << error;
  }
}

TEST(WebPageParts, AcceptsTheLargestSixteenBitNumbers) {
  // 65535 is the largest value 16 bits hold, the accepted neighbour of the 65536 refused above.
  auto read = from(
      R"({"title":"T","parts":[{"part":"grid","head":[[{"text":"a","across":65535,"down":65535}]],"rows":[]}]})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(std::get<part::Grid>(read->parts[0].is).head[0][0].across, 65535);
}

// Wraps one paragraph in the given number of blocks: 0 puts it directly in the page, 2 puts it in
// a block inside a block. Each opening piece needs its own "]}", and the last one closes the page
// itself.
std::string nested(int depth) {
  std::string text = R"({"title":"T","parts":[)";
  for (int i = 0; i < depth; ++i) text += R"({"part":"block","parts":[)";
  text += R"({"part":"paragraph","text":"deep"})";
  for (int i = 0; i < depth; ++i) text += "]}";
  return text + "]}";
}

TEST(WebPageParts, BlocksNestThirtyTwoDeepAndNoDeeper) {
  // The limit itself is still accepted and one block more is not, which pins the boundary from
  // both sides.
  EXPECT_TRUE(from(nested(most_block_depth)));
  EXPECT_TRUE(error_of(nested(most_block_depth + 1)).starts_with(too_deep()));
  // From the parsed tree the pages' arguments come as.
  const nlohmann::json deep = nlohmann::json::parse(nested(most_block_depth + 1));
  auto tree = json::from_tree<WebPage>(deep);
  ASSERT_FALSE(tree);
  // The whole message is compared here, while the text reader's message above is only required to
  // start with it.
  EXPECT_EQ(tree.error().message, too_deep());
  EXPECT_TRUE(json::from_tree<WebPage>(nlohmann::json::parse(nested(most_block_depth))));
}

}  // namespace parts_tests
}  // namespace orvan::app::web_page
