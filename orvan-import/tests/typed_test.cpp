/*
 * Checks the path from a source's raw values to typed field values. Numbers and texts first become
 * cells of a kind, a column of cells is then given a field type and a description in words, and
 * rows are converted to such types while a tally records what was lost or altered. RowConverter
 * hands its rows to a sink in batches, and finish() delivers the last partial batch and returns
 * the tally, so a test must call it before it looks at the collected rows.
 */
#include "orvan/import/typed.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvan::import {
namespace {

using core::FieldType;
using core::Value;
namespace ft = core::field_type;

// Without a time the cell stays a plain date, which is not the same as a date at midnight:
// inference and the wording of a column tell the two apart.
Cell date(std::string d, std::optional<std::string> t = std::nullopt) {
  return cell::Date{std::move(d), std::move(t)};
}

// Cell::real sorts a double by its value. An integral one is Whole up to 2^53 - 1 either way, and
// Huge beyond that, where a double can no longer tell neighbouring integers apart: 2^53 + 1 would
// be read as 2^53.
TEST(Cells, RealTextAndFixed) {
  EXPECT_EQ(Cell::real(2.0), Cell(cell::Whole{2}));
  EXPECT_EQ(Cell::real(2.5), Cell(cell::Fraction{2.5}));
  EXPECT_EQ(Cell::real(9007199254740991.0), Cell(cell::Whole{9007199254740991}));
  EXPECT_EQ(Cell::real(-9007199254740991.0), Cell(cell::Whole{-9007199254740991}));
  EXPECT_EQ(Cell::real(9007199254740992.0), Cell(cell::Huge{9007199254740992.0}));
  EXPECT_EQ(Cell::real(-1e300), Cell(cell::Huge{-1e300}));
  // Values that are not finite become faults that carry their name, so no later step has to deal
  // with them as numbers.
  EXPECT_EQ(Cell::real(NAN), Cell(cell::Fault{"NaN"}));
  EXPECT_EQ(Cell::real(-INFINITY), Cell(cell::Fault{"-inf"}));
  // The sign of a negative zero is dropped, so it cannot show up as "-0" in a text field.
  EXPECT_EQ(Cell::real(-0.0), Cell(cell::Whole{0}));

  // Trimming also takes off blanks outside ASCII, here the ideographic and the no-break space, and
  // leaves inner blanks alone. A text of nothing but blanks is Empty, not a Text of length zero.
  EXPECT_EQ(Cell::text("  a b \u3000"), Cell(cell::Text{"a b"}));
  EXPECT_EQ(Cell::text(" \t\u00A0"), Cell(cell::Empty{}));

  // Trailing zeros go only after a decimal point, and the point goes with them if nothing is left
  // behind it: "12.3400" gives "12.34", "12.000" gives "12", but "100" stays. A zero loses its
  // minus, and ".50" gains no leading zero.
  const std::pair<std::string_view, std::string_view> fixed[] = {
      {"12.3400", "12.34"}, {"12.000", "12"}, {"-0.00", "0"},    {"7", "7"},     {" 1.50 ", "1.5"},
      {"-0", "0"},          {"0.0", "0"},     {"-3.10", "-3.1"}, {"100", "100"}, {".50", ".5"},
  };
  for (auto [in, out] : fixed)
    EXPECT_EQ(Cell::fixed(in), Cell(cell::Fixed{std::string(out)})) << in;
  // A fault counts as no content, just like an empty cell, while a "no" is a real answer and does
  // count.
  EXPECT_FALSE(Cell().has_content());
  EXPECT_FALSE(Cell(cell::Fault{"#N/A"}).has_content());
  EXPECT_TRUE(Cell(cell::YesNo{false}).has_content());
}

TEST(Cells, WrittenAndRendered) {
  // The target type decides the text: a date without a time gets midnight added for a timestamp,
  // and stays as it is for text and date fields.
  EXPECT_EQ(written(date("2024-03-01"), ft::Timestamp{}), "2024-03-01 00:00:00");
  EXPECT_EQ(written(date("2024-03-01"), ft::Text{}), "2024-03-01");
  EXPECT_EQ(written(date("2024-03-01"), ft::Date{}), "2024-03-01");
  // The time is not cut off to suit a date field; what becomes of it is left to the parsing of
  // this text.
  EXPECT_EQ(written(date("2024-03-01", "14:30:00"), ft::Date{}), "2024-03-01 14:30:00");
  EXPECT_EQ(written(Cell(cell::YesNo{true}), ft::Memo{}), "true");
  EXPECT_EQ(written(Cell(cell::Whole{-42}), ft::Memo{}), "-42");
  EXPECT_EQ(written(Cell(cell::Fraction{0.1}), ft::Number{}), "0.1");
  EXPECT_EQ(written(Cell(cell::Time{"09:05:00"}), ft::Time{}), "09:05:00");
  // A Huge has no written form although render() can show it, so the converter needs a way of its
  // own for such numbers.
  EXPECT_EQ(written(Cell(cell::Huge{1e20}), ft::Memo{}), std::nullopt);
  EXPECT_EQ(written(Cell(cell::Fault{"#N/A"}), ft::Memo{}), std::nullopt);
  EXPECT_EQ(written(Cell(), ft::Memo{}), std::nullopt);

  // Unlike written(), render() has a text for an empty cell and for a fault too. A Huge is spelled
  // out in full digits, with no exponent.
  EXPECT_EQ(render(Cell()), "\u2014");
  EXPECT_EQ(render(Cell(cell::Fault{"#N/A"})), "#N/A");
  EXPECT_EQ(render(date("2024-03-01")), "2024-03-01");
  EXPECT_EQ(render(Cell(cell::Huge{1e21})), "1000000000000000000000");
  EXPECT_EQ(render(Cell::fixed("12.50")), "12.5");
}

// Makes one row per cell, so that the column under test is column 0.
CellRows column_of(std::vector<Cell> cells) {
  CellRows rows;
  for (auto& c : cells) rows.push_back({std::move(c)});
  return rows;
}

TEST(Columns, InferredTypes) {
  struct Case {
    std::string_view what;
    std::vector<Cell> cells;
    FieldType want;
  };
  // Each length is one past a limit: 65 no longer fits a text of 64, and 256 is the first length
  // that becomes a memo.
  std::string long65(65, 'x');
  std::string long256(256, 'y');
  // Fractions give a decimal of two places, or more if the values need them. A Huge can cost
  // places, but not ones in use: 10^17 in hundredths is 10^19, past the 64-bit limit of about 9.2
  // * 10^18, while in tenths it is 10^18 and fits, and 1.5 needs just one place. Where no count of
  // places suits all the values, the column becomes a number. Kinds that do not go together fall
  // back to text.
  const Case cases[] = {
      {"only faults", {cell::Fault{"#N/A"}, Cell()}, ft::Text{}},
      {"nothing", {}, ft::Text{}},
      {"whole and a fraction", {cell::Whole{1}, cell::Fraction{2.5}}, ft::Decimal{2}},
      {"ten places", {cell::Whole{1}, cell::Fraction{0.1234567891}}, ft::Number{}},
      {"whole and huge", {cell::Whole{1}, cell::Huge{1e20}}, ft::Number{}},
      // a decimal must hold the huge ones too: 2^53 fits hundredths, not a ten-thousandth
      {"a fraction and 2^53",
       {cell::Fraction{1.5}, cell::Huge{9007199254740992.0}},
       ft::Decimal{2}},
      {"four places and 2^53",
       {cell::Fraction{1.1234}, cell::Huge{-9007199254740992.0}},
       ft::Number{}},
      {"a fraction and 10^17", {cell::Fraction{1.5}, cell::Huge{1e17}}, ft::Decimal{1}},
      {"a fraction and 10^20", {cell::Fraction{1.5}, cell::Huge{1e20}}, ft::Number{}},
      {"three places", {cell::Fraction{1.125}, Cell::fixed("2.5")}, ft::Decimal{3}},
      {"one place", {Cell::fixed("2.5")}, ft::Decimal{2}},
      {"wholes", {cell::Whole{1}, cell::Whole{-7}, Cell()}, ft::Integer{}},
      {"wholes and a text", {cell::Whole{1}, cell::Text{"x"}}, ft::Text{64}},
      {"a text of 65", {cell::Whole{1}, cell::Text{long65}}, ft::Text{128}},
      {"a text of 256", {cell::Text{long256}}, ft::Memo{}},
      {"yes/no", {cell::YesNo{true}, cell::YesNo{false}}, ft::Boolean{}},
      {"yes/no and a number", {cell::YesNo{true}, cell::Whole{1}}, ft::Text{64}},
      {"dates", {date("2024-03-01"), date("2024-03-02")}, ft::Date{}},
      {"dates, one with time",
       {date("2024-03-01"), date("2024-03-02", "10:00:00")},
       ft::Timestamp{}},
      {"times", {cell::Time{"10:00:00"}}, ft::Time{}},
      {"dates and times", {date("2024-03-01"), cell::Time{"10:00:00"}}, ft::Text{64}},
  };
  for (const auto& c : cases) {
    auto rows = column_of(c.cells);
    // The column count is passed separately, so a column without a single row still gets a type.
    EXPECT_EQ(infer(rows, 1), std::vector<FieldType>{c.want}) << c.what;
  }
}

TEST(Columns, TextLengthsCountCharacters) {
  // The default unit takes two bytes in UTF-8, so a count of bytes would fail here: 64 of them are
  // 128 bytes but must still fit a text of 64.
  auto of_length = [](std::size_t n, std::string_view unit = "\u00E9") {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return column_of({cell::Text{s}});
  };
  // The lengths lie on both sides of each step. The last step is uneven: a text of 256 is chosen
  // up to 255 characters, and 256 characters already make a memo.
  const std::pair<std::size_t, FieldType> cases[] = {
      {1, ft::Text{64}},    {2, ft::Text{64}},    {64, ft::Text{64}},   {65, ft::Text{128}},
      {128, ft::Text{128}}, {129, ft::Text{256}}, {255, ft::Text{256}}, {256, ft::Memo{}},
  };
  // One function measures a column and the other is given the length; both must choose alike.
  for (auto [n, want] : cases) {
    EXPECT_EQ(text_for(of_length(n), 0), want) << n;
    EXPECT_EQ(text_type_for(n), want) << n;
  }
  EXPECT_EQ(text_type_for(0), FieldType(ft::Text{64}));
  // Numbers are measured by their digits as well: 10^30 takes 31 characters, well within 64.
  EXPECT_EQ(text_for(column_of({Cell(), cell::Huge{1e30}}), 0), FieldType(ft::Text{64}));
  // a column past a short row counts as empty
  CellRows ragged{{cell::Text{"a"}}, {cell::Text{"b"}, cell::Text{std::string(70, 'z')}}};
  EXPECT_EQ(text_for(ragged, 1), FieldType(ft::Text{128}));
}

TEST(Columns, DescribedInWords) {
  // Kinds are named in the order they first appear, and fractions, fixed and huge numbers share
  // the one word "numbers". Dates with and without a time have a joint phrase when they are alone,
  // whichever comes first, but are listed as two kinds as soon as another kind joins them.
  const std::pair<std::vector<Cell>, std::string_view> cases[] = {
      {{cell::Fault{"#REF!"}}, "empty"},
      {{cell::Whole{1}, cell::Whole{2}}, "whole numbers"},
      {{date("2024-01-01"), date("2024-01-01", "10:00:00")}, "dates, some with a time"},
      {{date("2024-01-01", "10:00:00"), date("2024-01-02")}, "dates, some with a time"},
      {{cell::Whole{1}, cell::Text{"a"}, date("2024-01-01")}, "whole numbers, text and dates"},
      {{cell::Fraction{1.5}, Cell::fixed("2"), cell::Huge{1e20}}, "numbers"},
      {{cell::YesNo{true}, cell::Time{"10:00:00"}}, "yes/no and times"},
      {{date("2024-01-01"), date("2024-01-01", "10:00:00"), cell::Whole{1}},
       "dates, dates with times and whole numbers"},
  };
  for (const auto& [cells, want] : cases) EXPECT_EQ(describe_column(column_of(cells), 0), want);

  // The same words by key, each kind in the list by its own.
  const words::Sentence mixed =
      column_holds(column_of({cell::Whole{1}, cell::Text{"a"}, date("2024-01-01")}), 0);
  // The kinds are numbered from 1 in the parameters, and the count is passed as text.
  EXPECT_EQ(mixed.said.key, "import.cells.list");
  EXPECT_EQ(mixed.said.params.at("count"), "3");
  EXPECT_EQ(mixed.said.params.at("kinds.1Key"), "import.cells.whole");
  EXPECT_EQ(mixed.said.params.at("kinds.3Key"), "import.cells.dates");
  EXPECT_EQ(column_holds(column_of({cell::Fault{"#N/A"}}), 0).said,
            core::Said("import.cells.empty"));
  EXPECT_EQ(column_holds(column_of({date("2024-01-01"), date("2024-01-01", "10:00:00")}), 0).said,
            core::Said("import.cells.someTimed"));
}

TEST(Columns, EmptyColumnsAreDropped) {
  // There are four names, but no row has more than three cells. Column 1 holds just an empty cell
  // and a fault, and column 3 has neither a name nor a cell.
  std::vector<std::optional<std::string>> names{"A", std::nullopt, std::nullopt, std::nullopt};
  CellRows rows{
      {cell::Whole{1}, Cell(), cell::Text{"x"}}, {cell::Whole{2}, cell::Fault{"#N/A"}}, {}};
  auto kept = drop_empty_columns(names, rows);
  // The result gives the old positions of the columns that stay, while names and rows are changed
  // in place. Column 2 stays without a name because it has content.
  EXPECT_EQ(kept, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(names, (std::vector<std::optional<std::string>>{"A", std::nullopt}));
  // A row without any cells is kept, so the rows after a drop still stand at their old positions.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<Cell>{cell::Whole{1}, cell::Text{"x"}}));
  // After a drop, short rows are filled up to the new width, and the fault in the dropped column
  // is gone with it.
  EXPECT_EQ(rows[1], (std::vector<Cell>{cell::Whole{2}, Cell()}));
  EXPECT_EQ(rows[2], (std::vector<Cell>{Cell(), Cell()}));
  // nothing to drop: nothing changes
  std::vector<std::optional<std::string>> all{"A", "B"};
  CellRows short_rows{{cell::Whole{1}}};
  // A name alone keeps a column, even if no row reaches it. As nothing is dropped, the short row
  // is not filled up either.
  EXPECT_EQ(drop_empty_columns(all, short_rows), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(short_rows[0].size(), 1u);
}

TEST(Convert, ValuesAndTheTally) {
  CellRows rows{
      {cell::Whole{1}, cell::Text{"2024-03-01"}, cell::Huge{1e20}},
      {cell::Fraction{1.5}, cell::Text{"not a date"}},  // short: the third is null, uncounted
      {cell::Fault{"#N/A"}, date("2024-03-02"), Cell::fixed("12.345")},
      {cell::Text{"inf"}, Cell(), cell::Whole{7}},
  };
  std::vector<FieldType> types{ft::Integer{}, ft::Date{}, ft::Decimal{2}};
  Converted c = convert(rows, types);
  ASSERT_EQ(c.rows.size(), 4u);
  // 10^20 hundredths are past a decimal's 64-bit count: emptied and counted, not refused later.
  EXPECT_EQ(c.rows[0],
            (std::vector<Value>{Value::integer(1), Value::date("2024-03-01"), Value::null()}));
  EXPECT_EQ(c.rows[1], (std::vector<Value>{Value::null(), Value::null(), Value::null()}));
  // A number with too many places is emptied, not rounded: 12.345 does not become 12.35 in a field
  // of two places.
  EXPECT_EQ(c.rows[2],
            (std::vector<Value>{Value::null(), Value::date("2024-03-02"), Value::null()}));
  EXPECT_EQ(c.rows[3], (std::vector<Value>{Value::null(), Value::null(), Value::decimal("7.00")}));
  EXPECT_EQ(c.lines, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // Only values that had content count as emptied. The first column loses 1.5 and "inf", but its
  // fault is not counted. The second loses "not a date", and the third loses 10^20 and 12.345.
  EXPECT_EQ(c.tally.emptied, (std::vector<std::uint64_t>{2, 1, 2}));
  // A spot is the row and then the column, both from 0, unlike the line numbers, which start at 1.
  EXPECT_EQ(c.tally.spots, (std::vector<Spot>{{0, 2}, {1, 0}, {1, 1}, {2, 2}, {3, 0}}));
}

// Kept values counted beside the emptied ones: numbers that lose digits, from texts and from
// a sheet's text cells, and the values a reader marks as misread.
TEST(Convert, ValuesKeptOtherwiseThanWrittenAreCounted) {
  const std::vector<FieldType> types{ft::Integer{}, ft::Decimal{1}, ft::Text{}};
  Converted got;
  // Both converters get the same rows. This one gives the totals over all rows, the other shows
  // which spots each batch of two carries.
  RowConverter converter(types, 2, collect_into(got));
  std::vector<std::vector<Spot>> misread, reshaped;
  RowConverter spotted(types, 2, [&](Batch& b) -> std::expected<void, ImportError> {
    misread.push_back(b.misread);
    reshaped.push_back(b.reshaped);
    return {};
  });
  // One mark per column, where 1 stands for a value the reader misread. A call without marks has
  // none.
  const std::uint8_t marks[] = {0, 1, 1};
  for (RowConverter* c : {&converter, &spotted}) {
    ASSERT_TRUE(c->texts(std::vector<std::string_view>{"01234", "1.10", "Jos\uFFFD"}, marks));
    // 1.15 does not fit one decimal place, so it is emptied and not counted as reshaped.
    ASSERT_TRUE(c->texts(std::vector<std::string_view>{"1234", "1.15", "Ana"}));
    // an emptied value is not counted again as misread
    ASSERT_TRUE(c->texts(std::vector<std::string_view>{"x", "2.5", "Zo\u00EB"}, marks));
    // "007" loses its zeros in the conversion and is counted. The zero of "3.50" was already
    // dropped by Cell::fixed, so the converter sees "3.5" and counts nothing.
    ASSERT_TRUE(
        c->cells(std::vector<Cell>{cell::Text{"007"}, Cell::fixed("3.50"), cell::Text{"a"}}));
  }
  auto tally = converter.finish();
  ASSERT_TRUE(tally.has_value());
  EXPECT_EQ(tally->emptied, (std::vector<std::uint64_t>{1, 1, 0}));
  // The first column counts "01234" and "007", the second counts "1.10", which is kept as 1.1.
  EXPECT_EQ(tally->reshaped, (std::vector<std::uint64_t>{2, 1, 0}));
  EXPECT_EQ(tally->misread, (std::vector<std::uint64_t>{0, 2, 2}));
  EXPECT_EQ(got.rows[0][0], Value::integer(1234));
  EXPECT_EQ(got.rows[3][1], Value::decimal("3.5"));
  ASSERT_TRUE(spotted.finish().has_value());
  // Spots keep the row's position among all rows, not within the batch: the second batch reports
  // row 3, not row 1.
  EXPECT_EQ(reshaped, (std::vector<std::vector<Spot>>{{{0, 0}, {0, 1}}, {{3, 0}}}));
  EXPECT_EQ(misread, (std::vector<std::vector<Spot>>{{{0, 1}, {0, 2}}, {{2, 1}, {2, 2}}}));
}

TEST(Convert, HugeNumbersKeepTheirValueWhereTheFieldCanHoldIt) {
  // a column with a Huge infers number: converting it must not empty the very values that
  // made it a number column
  CellRows rows{{cell::Huge{1e20}}, {cell::Whole{1}}, {cell::Huge{-9007199254740992.0}}};
  ASSERT_EQ(infer(rows, 1), std::vector<FieldType>{ft::Number{}});
  // A value too long for its text field is emptied, not cut: 10^20 has 21 digits and the field
  // takes 5. An integer field refuses even -2^53, and a date field does not read numbers as days.
  const std::pair<FieldType, std::vector<Value>> cases[] = {
      {ft::Number{}, {Value::number(1e20), Value::number(1), Value::number(-9007199254740992.0)}},
      {ft::Text{},
       {Value::text("100000000000000000000"), Value::text("1"), Value::text("-9007199254740992")}},
      // a decimal is a 64-bit count of hundredths here: 10^20 does not fit, -2^53 does
      {ft::Decimal{2},
       {Value::null(), Value::decimal("1.00"), Value::decimal("-9007199254740992.00")}},
      {ft::Text{5}, {Value::null(), Value::text("1"), Value::null()}},
      {ft::Integer{}, {Value::null(), Value::integer(1), Value::null()}},
      {ft::Date{}, {Value::null(), Value::null(), Value::null()}},
  };
  for (const auto& [type, want] : cases) {
    Converted c = convert(rows, std::vector<FieldType>{type});
    std::vector<Value> got;
    for (auto& r : c.rows) got.push_back(r[0]);
    EXPECT_EQ(got, want) << core::kind_word(type);
    std::uint64_t nulls = 0;
    for (const auto& v : want) nulls += v.is_null();
    // Every cell here has content, so each null in the result must have been counted.
    EXPECT_EQ(c.tally.emptied[0], nulls) << core::kind_word(type);
  }
}

TEST(Convert, NumbersNeverArriveNotFinite) {
  CellRows rows{{cell::Text{"nan"}},
                {cell::Text{"-inf"}},
                {cell::Text{"1e999"}},
                {cell::Text{"2.5e3"}},
                {Cell::real(INFINITY)}};
  for (FieldType type : {FieldType(ft::Number{}), FieldType(ft::Decimal{2})}) {
    Converted c = convert(rows, std::vector<FieldType>{type});
    // Three texts are emptied: "nan", "-inf" and "1e999", which is past the range of a double. The
    // infinity from Cell::real is already a fault and is not counted.
    EXPECT_EQ(c.tally.emptied, std::vector<std::uint64_t>{3});
    for (const auto& row : c.rows)
      if (auto* n = row[0].get_if<Value::Number>()) {
        EXPECT_TRUE(std::isfinite(n->value));
      }
    // "2.5e3" must survive in both types, else the test would also pass if everything were
    // emptied.
    EXPECT_FALSE(c.rows[3][0].is_null());
  }
}

TEST(Convert, BatchesCoverEveryRowOnce) {
  std::vector<FieldType> types{ft::Integer{}, ft::Text{3}};
  std::vector<Batch> seen;
  RowConverter converter(types, 2, [&](Batch& b) -> std::expected<void, ImportError> {
    seen.push_back(b);
    return {};
  });
  // Row 3 holds only blanks, so its values are null without being counted, as is the value that
  // row 2 lacks.
  std::vector<std::vector<std::string_view>> texts{
      {"1", "abc"}, {"x", "abcd"}, {"3"}, {" ", "  "}, {"5", "e"}};
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_TRUE(converter.texts(texts[i]));
  // Five rows in batches of two leave one over, which reaches the sink only through this call.
  auto tally = converter.finish();
  ASSERT_TRUE(tally);
  ASSERT_EQ(seen.size(), 3u);
  // A batch's first row is counted from 0 over the whole input, so with two rows a batch the
  // batches start at 0, 2 and 4.
  EXPECT_EQ(seen[0].first, 0u);
  EXPECT_EQ(seen[1].first, 2u);
  EXPECT_EQ(seen[2].first, 4u);
  EXPECT_EQ(seen[2].rows.size(), 1u);
  // numbered from 1 across batches, as the preview counts the records
  EXPECT_EQ(seen[1].lines, (std::vector<std::uint64_t>{3, 4}));
  // "x" is no integer, and "abcd" is one character too long for a text of 3. These are the two
  // values in the tally.
  EXPECT_EQ(seen[0].rows[1], (std::vector<Value>{Value::null(), Value::null()}));
  EXPECT_EQ(seen[1].rows[1], (std::vector<Value>{Value::null(), Value::null()}));
  EXPECT_EQ(tally->emptied, (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(tally->spots, (std::vector<Spot>{{1, 0}, {1, 1}}));

  // a failing sink stops the read with its error
  RowConverter failing(types, 1, [](Batch&) -> std::expected<void, ImportError> {
    return std::unexpected(ImportError(import_error::Message{"disk full"}));
  });
  // With one row a batch, the first row already calls the sink, so its error comes back from
  // texts() and not from finish().
  auto r = failing.texts(texts[0]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "disk full");
}

TEST(Convert, CellsAndTextsAgree) {
  // a source's texts converted directly equal those texts taken as cells
  std::vector<std::string_view> row{" 12 ", "x", "", "2024-03-01", "1.50", "yes"};
  std::vector<FieldType> types{ft::Integer{}, ft::Integer{},  ft::Text{},
                               ft::Date{},    ft::Decimal{1}, ft::Boolean{}};
  Converted by_cells, by_texts;
  RowConverter a(types, 10, collect_into(by_cells));
  RowConverter b(types, 10, collect_into(by_texts));
  std::vector<Cell> cells;
  for (auto t : row) cells.push_back(Cell::text(t));
  ASSERT_TRUE(a.cells(cells));
  ASSERT_TRUE(b.texts(row));
  // The single row is far below the batch size of 10, so neither collector holds it until finish()
  // has run; the rows can be compared only after this.
  EXPECT_EQ(*a.finish(), *b.finish());
  EXPECT_EQ(by_cells.rows, by_texts.rows);
  EXPECT_EQ(by_cells.rows[0][4], Value::decimal("1.5"));
}

// The expected value is not listed but worked out for each cell and type by the long way, through
// written() and parse_cell(). Among the cells are a fraction just below 2^52, from where on
// doubles have no fractional part, and 29 February in a leap year and in a common one.
TEST(Convert, EachCellIsItsWrittenTextParsed) {
  // the converter's short ways for texts, dates and numbers give what the written text gives
  const std::vector<Cell> cells{Cell::real(12),
                                Cell::real(-7),
                                Cell::real(0),
                                Cell::real(0.1),
                                Cell::real(-2.5e-7),
                                Cell::real(123456789.125),
                                Cell::real(4503599627370495.5),
                                Cell::text("abc"),
                                Cell::text("42"),
                                Cell::text("-3.25"),
                                Cell::text("2024-03-01"),
                                Cell::text("yes"),
                                cell::Time{"12:30:00"},
                                cell::YesNo{true},
                                Cell::fixed("1.50"),
                                cell::Date{"2024-02-29", std::nullopt},
                                cell::Date{"2023-02-29", std::nullopt},
                                cell::Date{"2024-03-01", "14:30:00"}};
  const std::vector<FieldType> types{ft::Integer{},   ft::Number{}, ft::Decimal{2}, ft::Text{},
                                     ft::Text{2},     ft::Memo{},   ft::Boolean{},  ft::Date{},
                                     ft::Timestamp{}, ft::Time{}};
  for (const auto& type : types) {
    Converted got;
    RowConverter converter({type}, 100, collect_into(got));
    // Each cell is a row of its own, so its index is also the index of its result.
    for (const auto& c : cells) ASSERT_TRUE(converter.cells(std::vector<Cell>{c}));
    auto tally = converter.finish();
    ASSERT_TRUE(tally);
    ASSERT_EQ(got.rows.size(), cells.size());
    std::uint64_t emptied = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const auto text = written(cells[i], type);
      // The comparison needs a written text, so a Huge, a fault or an empty cell cannot be added
      // to the list above.
      ASSERT_TRUE(text);
      const Value want = parse_cell(*text, type);
      EXPECT_EQ(got.rows[i][0], want) << *text << " as " << core::type_json(type);
      if (want.is_null()) ++emptied;
    }
    EXPECT_EQ(tally->emptied, std::vector<std::uint64_t>{emptied}) << core::type_json(type);
  }
}

}  // namespace
}  // namespace orvan::import
