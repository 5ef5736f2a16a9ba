/*
 * Checks when a column's planned type is too narrow for the values in the file, which type it
 * should grow to and how many values that saves. Each test builds a Mapping, with a planned type
 * and an optional target field per column, and sends it rows of text. The rows go in at once
 * through widenings, in batches through a WideningScan, or from a row feed through widenings_in.
 * The findings come back in column order, and the scan must agree with the call that sees all rows
 * at once.
 */
#include "orvan/import/lib/widening.hpp"

#include <gtest/gtest.h>

#include "table_fixture.hpp"

namespace orvan::import {
namespace {

namespace ft = core::field_type;
using core::FieldType;
using core::Identifier;
using testing::field;

// The type is given twice, as the table's own field type and as the type planned for the column,
// so the two agree at the start.
Mapping one_column(FieldType type) {
  core::TableDef t;
  t.ident = Identifier("t");
  t.display_name = "T";
  t.fields = {field("f", "Field", type)};
  return Mapping{t, {type}, {Identifier("f")}};
}

// Turns each entry into a row of one column; an entry without a value becomes null, which no
// widening has to make room for.
std::vector<std::vector<core::Value>> texts(std::vector<std::optional<std::string>> values) {
  std::vector<std::vector<core::Value>> rows;
  for (auto& v : values) rows.push_back({v ? core::Value::text(*v) : core::Value::null()});
  return rows;
}

TEST(Widening, WhatWidensAndToWhat) {
  using Texts = std::vector<std::optional<std::string>>;
  struct Case {
    std::string_view what;
    FieldType type;
    Texts values;
    // No value here means that the column must yield no widening at all.
    std::optional<FieldType> to;
    // Counts the values that do not fit the planned type but would fit the new one. Values that
    // fitted already are left out.
    std::uint64_t saves = 0;
  };
  // In UTF-8 this letter takes two bytes, so twelve of them are 24 bytes but 12 characters. They
  // fit Text{16} only if characters are counted.
  const std::string e_acute = "\u00E9";
  std::string twelve_accents;
  for (int i = 0; i < 12; ++i) twelve_accents += e_acute;
  // Text grows to the next power of two that holds the longest value: in the first case 12 and 17
  // exceed 10, so the target is 32 and two values are saved. Above 4096 it becomes memo. Integers
  // and decimals take the largest count of places found, with at least 2 for an integer column, so
  // "4.5" gives Decimal{2} and "1.125" gives Decimal{3}. A value with ten places is passed over
  // and does not raise the scale.
  const Case cases[] = {
      {"text 10 to 32",
       ft::Text{10},
       {"abc", std::string(12, 'x'), std::string(17, 'y'), std::string(10, 'z'), std::nullopt},
       ft::Text{32},
       2},
      {"exactly the maximum", ft::Text{10}, {std::string(10, 'z')}, std::nullopt},
      {"past 4096 is memo", ft::Text{100}, {std::string(5000, 'x')}, ft::Memo{}, 1},
      {"4096 stays text", ft::Text{100}, {std::string(4096, 'x')}, ft::Text{4096}, 1},
      {"4097 is memo", ft::Text{100}, {std::string(4097, 'x')}, ft::Memo{}, 1},
      {"one over one", ft::Text{0}, {"a"}, ft::Text{1}, 1},
      {"3 gives 4", ft::Text{2}, {"abc"}, ft::Text{4}, 1},
      {"65 gives 128", ft::Text{64}, {std::string(65, 'x')}, ft::Text{128}, 1},
      {"characters, not bytes", ft::Text{16}, {twelve_accents}, std::nullopt},
      {"whole numbers to 3 places", ft::Integer{}, {"3", "4.5", "1.125"}, ft::Decimal{3}, 2},
      {"at least 2 places", ft::Integer{}, {"3", " 4.5 "}, ft::Decimal{2}, 1},
      {"signed and blank-padded wholes fit",
       ft::Integer{},
       {"+5", "-5", " 7 ", "-0.5"},
       ft::Decimal{2},
       1},
      {"too large for 64 bits", ft::Integer{}, {"99999999999999999999"}, std::nullopt},
      {"the smallest whole fits", ft::Integer{}, {"-9223372036854775808"}, std::nullopt},
      {"words, empties and a lone sign",
       ft::Integer{},
       {"abc", "", "-", "+-5", std::nullopt},
       std::nullopt},
      {"ten places do not count", ft::Integer{}, {"1.0123456789"}, std::nullopt},
      {"no digits after the point", ft::Integer{}, {"5."}, std::nullopt},
      {"no digits before the point", ft::Integer{}, {"-.25"}, ft::Decimal{2}, 1},
      {"decimal 2 to 5", ft::Decimal{2}, {"1.5", "2.125", "3.12345"}, ft::Decimal{5}, 2},
      {"decimal 9 never", ft::Decimal{9}, {"1.1234567891"}, std::nullopt},
      {"decimal with an exponent", ft::Decimal{2}, {"1.5e3", "1.234x"}, std::nullopt},
      {"number never", ft::Number{}, {"1.123456"}, std::nullopt},
      {"date never", ft::Date{}, {"31/31/31"}, std::nullopt},
      {"boolean never", ft::Boolean{}, {"perhaps"}, std::nullopt},
      {"text without maximum never", ft::Text{}, {std::string(9000, 'x')}, std::nullopt},
      {"memo never", ft::Memo{}, {std::string(9000, 'x')}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Mapping m = one_column(c.type);
    std::vector<Widening> got = m.widenings(texts(c.values));
    if (!c.to) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].to, *c.to);
    EXPECT_EQ(got[0].saves, c.saves);
    EXPECT_EQ(got[0].from, c.type);
    EXPECT_EQ(got[0].field, Identifier("f"));
    EXPECT_EQ(got[0].display_name, "Field");
    // The sentence must be built from the same name, type and count as the other members, or the
    // user would be told something different from what is applied.
    EXPECT_EQ(got[0].sentence, words::widen("Field", *c.to, c.saves));
  }
}

TEST(Widening, ColumnsInPlanOrderAndLeftOutOnesPassed) {
  core::TableDef t;
  t.ident = Identifier("t");
  t.display_name = "T";
  t.fields = {field("a", "A", ft::Text{4}), field("b", "B", ft::Integer{})};
  // columns: left out, b, a; the table does not describe "gone"
  Mapping m{t,
            {ft::Text{1}, ft::Integer{}, ft::Text{4}, ft::Text{1}},
            {std::nullopt, Identifier("b"), Identifier("a"), Identifier("gone")}};
  // Column b meets one value that is not whole, "1.5". Column a meets lengths 6 and 9, both over
  // 4, so it grows to 16 and saves 2. The first column is far over its limit but has no target and
  // is ignored.
  std::vector<std::vector<core::Value>> rows = {
      {core::Value::text("far too long"), core::Value::text("1.5"), core::Value::text("abcdef"),
       core::Value::text("xy")},
      {core::Value::text("x")},  // a short row passes over the later columns
      {core::Value::null(), core::Value::integer(5), core::Value::text("abcdefghi")},
  };
  // read a batch at a time, as the feed hands them over
  WideningScan scan(m);
  // The split puts the length 6 in one batch and 9 in the other. A scan that forgot its earlier
  // batches would report one saved value for column a instead of two.
  scan.add(std::span(rows).first(1));
  scan.add(std::span(rows).subspan(1));
  std::vector<Widening> got = scan.widenings();
  EXPECT_EQ(got, m.widenings(rows));
  ASSERT_EQ(got.size(), 3u);
  // Field b comes first because the file's columns set the order; the table lists a before b.
  EXPECT_EQ(got[0].field, Identifier("b"));
  EXPECT_EQ(got[0].to, FieldType(ft::Decimal{2}));
  EXPECT_EQ(got[1].field, Identifier("a"));
  EXPECT_EQ(got[1].to, FieldType(ft::Text{16}));
  EXPECT_EQ(got[1].saves, 2u);
  EXPECT_EQ(got[2].display_name, "gone") << "an undescribed field is named by its identifier";
}

TEST(Widening, ReadThroughAFeedAsMemoAndStopped) {
  Mapping m = one_column(ft::Text{2});
  std::vector<std::vector<FieldType>> asked;
  RowFeed feed = [&](std::span<const FieldType> types, const BatchSink& sink,
                     std::size_t) -> std::expected<Tally, ImportError> {
    asked.emplace_back(types.begin(), types.end());
    for (std::uint64_t i = 0; i < 3; ++i) {
      Batch b{i, texts({std::string(i + 2, 'x')}), {i + 1}};
      if (auto r = sink(b); !r) return std::unexpected(r.error());
    }
    return Tally(1);
  };
  std::vector<std::uint64_t> told;
  Progress progress{
      [&](std::uint64_t done, std::optional<std::uint64_t>) { told.push_back(done); }};
  auto got = widenings_in(m, feed, progress);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 1u);
  // The text of 2 characters fits, while those of 3 and 4 do not, hence Text{4} with two values
  // saved.
  EXPECT_EQ((*got)[0].to, FieldType(ft::Text{4}));
  EXPECT_EQ((*got)[0].saves, 2u);
  // One pass over the feed is enough, and it asks for Memo, so the planned limit of 2 is not
  // handed to the reader.
  EXPECT_EQ(asked, (std::vector<std::vector<FieldType>>{{ft::Memo{}}}));
  // Progress is told the running total of rows after each batch, not the size of the batch.
  EXPECT_EQ(told, (std::vector<std::uint64_t>{1, 2, 3}));

  std::atomic<bool> stop = true;
  // The flag is set before reading starts. The result must be the refusal for a halted import, not
  // the findings gathered so far.
  auto stopped = widenings_in(m, feed, Progress{{}, &stop});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), words::refusal(words::halted()));
}

TEST(Widening, DecimalPlaces) {
  // Blanks around the number and one leading sign are accepted. A number without digits after a
  // point has no count at all, which is different from a count of zero.
  const std::pair<std::string_view, std::optional<std::size_t>> cases[] = {
      {"1.5", 1},
      {" -0.25 ", 2},
      {"+.5", 1},
      {".", std::nullopt},
      {"5", std::nullopt},
      {"+", std::nullopt},
      {"1.2.3", std::nullopt},
      {"--1.5", std::nullopt},
      {"1,5", std::nullopt},
      {"1.5 kg", std::nullopt},
  };
  for (const auto& [text, places] : cases) EXPECT_EQ(decimal_places(text), places) << text;
  // 255 places is the largest count reported; one more gives no count, not a wrapped or shortened
  // one.
  EXPECT_EQ(decimal_places("0." + std::string(255, '1')), 255u);
  EXPECT_EQ(decimal_places("0." + std::string(256, '1')), std::nullopt);
}

}  // namespace
}  // namespace orvan::import
