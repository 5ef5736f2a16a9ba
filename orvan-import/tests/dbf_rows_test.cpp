/*
 * Checks the dBase reader against tables whose bytes the tests lay out themselves, so that each
 * expected value can be traced to the bytes behind it. A test describes a table in a TableLayout,
 * table_bytes() turns it into a file in a temporary folder, and opened() gives the DbfSource to
 * question. From there the tests go two ways: preview() for proposed types, samples and remarks,
 * and rows_as() or rows_in_batches() for converted values and the tally of those lost. The memo
 * tests share one table builder, and the last test goes through the free functions that take a
 * path and an encoding label.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "orvan/import/dbf.hpp"
#include "dbf_test_files.hpp"

namespace orvan::import {
namespace {

namespace ft = core::field_type;
using core::Value;
using testing::FieldLayout;
using testing::pad;
using testing::right;
using testing::said_key;
using testing::said_of;
using testing::table_bytes;
using testing::TableLayout;
using testing::TempFolder;
using testing::write_file;

// The eight bytes of `v`, lowest first, as currency and double fields store them. 120000 is
// 0x1D4C0, so it becomes C0 D4 01 and five zero bytes.
std::string le64(std::uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
// The bit pattern is copied with memcpy, which is the defined way to see a double as an integer;
// le64() then fixes the byte order whatever the host's is.
std::string double_bytes(double x) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof x);
  return le64(bits);
}

// For tables that are expected to open, even those whose fields are refused later. It uses EXPECT
// because gtest's ASSERT needs a function returning void, and it moves the source out to the
// caller.
DbfSource opened(const std::filesystem::path& path) {
  auto source = DbfSource::open(path);
  EXPECT_TRUE(source) << source.error().text();
  return std::move(*source);
}

TEST(DbfPreview, SamplesTheFirstRecordsNotDeleted) {
  TempFolder dir;
  TableLayout spec;
  spec.fields = {{"NAME", 'C', 6}, {"AMOUNT", 'N', 10, 2}, {"", 'L', 1}, {"EMPTY", 'C', 0}};
  for (int i = 0; i < 12; ++i) {
    // With records 1 and 3 deleted, the first five left are 0, 2, 4, 5 and 6, which is why the
    // samples below skip r1 and r3.
    bool deleted = i == 1 || i == 3;
    // The deletion flag, then 6, 10 and 1 bytes; EMPTY is 0 wide and adds none. Even records hold
    // T and odd ones F, so the fourth sample, from record 5, is the only false.
    spec.records.push_back((deleted ? "*" : " ") + pad("r" + std::to_string(i), 6) +
                           right(std::to_string(i) + ".50", 10) + (i % 2 ? "F" : "T"));
  }
  write_file(dir / "Sales 2020.dbf", table_bytes(spec));
  auto preview = opened(dir / "Sales 2020.dbf").preview(5);
  ASSERT_TRUE(preview) << preview.error().text();
  EXPECT_EQ(preview->suggested_name, "Sales 2020");
  EXPECT_EQ(preview->rows, 10u);
  EXPECT_EQ(preview->skipped_deleted, 2u);
  // The layout's default language driver, 0x03, stands for this encoding, so nothing has to be
  // inferred.
  EXPECT_EQ(preview->encoding, "windows-1252");
  EXPECT_FALSE(preview->encoding_inferred);
  EXPECT_TRUE(preview->remarks.empty());
  ASSERT_EQ(preview->fields.size(), 4u);
  const auto& f = preview->fields;
  EXPECT_EQ(f[0].samples, (std::vector<std::string>{"r0", "r2", "r4", "r5", "r6"}));
  EXPECT_EQ(f[1].source_type, "N(10,2)");
  EXPECT_EQ(f[1].field_type, core::FieldType(ft::Decimal{2}));
  EXPECT_EQ(f[1].samples, (std::vector<std::string>{"0.5", "2.5", "4.5", "5.5", "6.5"}));
  // A blank field name is replaced by its position, counted from 1.
  EXPECT_EQ(f[2].source_name, "Column 3");
  EXPECT_EQ(f[2].samples, (std::vector<std::string>{"true", "true", "true", "false", "true"}));
  EXPECT_EQ(f[3].source_type, "C(0)");
  // A text field of width 0 is still proposed with a length of 1, and its cells are shown as a
  // dash.
  EXPECT_EQ(f[3].field_type, core::FieldType(ft::Text{1}));
  EXPECT_EQ(f[3].samples[0], "—");
}

TEST(DbfPreview, WhatADateOrNumberFieldHoldsBesidesOneIsShownInTheCodePage) {
  TempFolder dir;
  TableLayout spec;
  spec.language_driver = 0x02;  // code page 850: 0x84 is ä, 0xD5 is ı
  spec.fields = {{"WHEN", 'D', 8}, {"AMOUNT", 'N', 6, 2}};
  // After the flag come 8 bytes for WHEN and 6 for AMOUNT. The first record holds neither a date
  // nor a number there, the second holds both.
  spec.records = {"  3.M\x84r24" "12,50\xD5", " 20240301  1.50"};
  write_file(dir / "odd.dbf", table_bytes(spec));
  auto source = opened(dir / "odd.dbf");
  auto preview = source.preview(5);
  ASSERT_TRUE(preview) << preview.error().text();
  EXPECT_EQ(preview->fields[0].samples, (std::vector<std::string>{"3.Mär24", "2024-03-01"}));
  EXPECT_EQ(preview->fields[1].samples, (std::vector<std::string>{"12,50ı", "1.5"}));
  auto rows = source.rows_as({ft::Date{}, ft::Decimal{2}});
  ASSERT_TRUE(rows) << rows.error().text();
  // The preview shows the odd text, but the conversion has no date or number to give: both values
  // become null, and each column counts one loss.
  EXPECT_TRUE(rows->rows[0][0].is_null());
  EXPECT_EQ(rows->tally.emptied, (std::vector<std::uint64_t>{1, 1}));
}

TEST(DbfPreview, ProposesATypePerLetter) {
  struct Case {
    FieldLayout field;
    core::FieldType type;
  };
  // The decimals decide for N and F: with some, both become a Decimal of that scale; with none, N
  // becomes Integer but F becomes Number. Y is a Decimal of 4 places although its descriptor here
  // gives 0.
  const Case cases[] = {
      {{"", 'C', 30}, ft::Text{30}},      {{"", 'N', 10}, ft::Integer{}},
      {{"", 'N', 10, 3}, ft::Decimal{3}}, {{"", 'F', 10}, ft::Number{}},
      {{"", 'F', 10, 2}, ft::Decimal{2}}, {{"", 'I', 4}, ft::Integer{}},
      {{"", 'Y', 8}, ft::Decimal{4}},     {{"", 'B', 8}, ft::Number{}},
      {{"", 'L', 1}, ft::Boolean{}},      {{"", 'D', 8}, ft::Date{}},
      {{"", 'T', 8}, ft::Timestamp{}},    {{"", 'M', 10}, ft::Memo{}},
  };
  for (const Case& c : cases) {
    // The two leading strings stay empty: the type is expected to follow from the letter, the
    // length and the decimals alone.
    DbfField field{"", "", c.field.type, c.field.length, c.field.decimals};
    EXPECT_EQ(proposed_type(field), c.type) << c.field.type;
  }
}

TEST(DbfPreview, NamesTheMissingMemoFile) {
  TempFolder dir;
  TableLayout spec;
  spec.fields = {{"NOTES", 'M', 10}, {"OTHER", 'M', 10}};
  // Only NOTES has a pointer and the one in OTHER is blank, yet the remark is expected to name
  // both fields.
  spec.records = {" " + right("1", 10) + right("", 10)};
  struct Case {
    std::string table, memo;
  };
  // The suffix of the memo name follows the table's: DBF gives DBT and dbf gives dbt, while the
  // mixed Dbf falls back to lower case. The stem is kept as it is.
  const Case cases[] = {
      {"ORDERS.DBF", "ORDERS.DBT"}, {"orders.dbf", "orders.dbt"}, {"Orders.Dbf", "Orders.dbt"}};
  for (const Case& c : cases) {
    write_file(dir / c.table, table_bytes(spec));
    auto preview = opened(dir / c.table).preview(5);
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->remarks.size(), 1u) << c.table;
    const auto& said = preview->remarks[0].said;
    EXPECT_EQ(said.key, "import.memoMissing");
    EXPECT_EQ(said.params.at("memo"), c.memo);
    EXPECT_EQ(said.params.at("file"), c.table);
    EXPECT_NE(preview->remarks[0].message.find("'NOTES' and 'OTHER'"), std::string::npos);
    EXPECT_EQ(preview->fields[0].samples, (std::vector<std::string>{"—"}));
    // The names differ only in case, so on a file system that ignores case the next table would
    // otherwise land in this file and keep its name.
    std::filesystem::remove(dir / c.table);
  }
}

// A table with memo fields NOTES and REMARKS whose pointers are given, beside a dBase III
// memo file of three blocks (block 1: "first", block 2: "second").
std::filesystem::path memo_table(const TempFolder& dir, const std::string& memo_name,
                                 const std::vector<std::pair<std::string, std::string>>& pointers) {
  // The table is always orders.dbf; the caller picks the memo file's name and gives one pair of
  // pointers per record. An empty pointer becomes ten blanks, which means no memo.
  TableLayout spec;
  spec.fields = {{"NAME", 'C', 4}, {"NOTES", 'M', 10}, {"REMARKS", 'M', 10}};
  int i = 0;
  for (const auto& [a, b] : pointers) {
    spec.records.push_back(" " + pad("n" + std::to_string(i++), 4) + right(a, 10) + right(b, 10));
  }
  write_file(dir / "orders.dbf", table_bytes(spec));
  // Blocks are 512 bytes, and a pointer is a block number: block 0 is the header, "first" starts
  // at offset 512 and "second" at 1024. The 0x1A bytes end a text, so the padding after them is
  // not part of it.
  std::string memo(512, '\0');
  memo += pad("first\x1a\x1a", 512);
  memo += "second\x1a\x1a";
  write_file(dir / memo_name, memo);
  return dir / "orders.dbf";
}

TEST(DbfPreview, NotesTheMemoFileAndCountsPointersItDoesNotHold) {
  TempFolder dir;
  // The memo file's bytes are the same under either name; this half checks only the notice that
  // the file was found, not the texts.
  auto path = memo_table(dir, "orders.fpt", {{"1", ""}, {"2", "1"}});
  auto preview = opened(path).preview(5);
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->warnings.size(), 1u);
  EXPECT_EQ(preview->warnings[0].message,
            "The long text in 'NOTES' and 'REMARKS' is stored in 'orders.fpt', which was found "
            "and will be imported.");
  // Removed so that the second half finds orders.dbt alone.
  std::filesystem::remove(dir / "orders.fpt");

  // The pointers 99 and 500 lie past the last block and 12AB is not a number, which makes the 3
  // below. The blank ones mean there is no memo and are not counted.
  path = memo_table(dir, "orders.dbt", {{"1", "99"}, {"", ""}, {"500", "2"}, {"12AB", ""}});
  preview = opened(path).preview(5);
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->remarks.size(), 1u);
  EXPECT_EQ(preview->remarks[0].said.key, "import.memoUnreadable");
  EXPECT_EQ(preview->remarks[0].said.params.at("count"), "3");
  EXPECT_EQ(preview->fields[1].samples, (std::vector<std::string>{"first", "—", "—", "—"}));
  EXPECT_EQ(preview->fields[2].samples, (std::vector<std::string>{"—", "—", "second", "—"}));
}

// Each case is a table of one field and one record, converted to one planned type. A value that
// does not fit the type exactly becomes null rather than being rounded or cut.
TEST(DbfRows, ConvertsEachKindToThePlannedType) {
  struct Case {
    std::string label;
    FieldLayout field;
    std::string bytes;
    core::FieldType planned;
    Value expected;
    // Whether the null is a loss. A blank field or a logical "?" had nothing to lose and is not
    // counted; stars, a logical "x" or 2023-02-29 held something that could not be converted, so
    // they are.
    bool counted;
  };
  const Value null = Value::null();
  // The binary kinds in numbers: currency is a 64-bit integer in ten-thousandths, so -123456 is
  // -12.3456 and 120000 is 12. The integer 0xFFFFFFFE is -2 in two's complement. A date-time is a
  // day number followed by milliseconds since midnight: 11045000 ms is 11045 s, or 3 h 4 min 5 s.
  // Among the numerics, -12.00 is whole and passes as an integer, 12.7 is not; 1.125 does not fit
  // two decimals; twenty nines exceed 64 bits.
  const std::vector<Case> cases = {
      {"text as text", {"A", 'C', 8}, pad("  Zo\xeb", 8), ft::Text{}, Value::text("Zoë"), false},
      {"blank text", {"A", 'C', 8}, pad("", 8), ft::Integer{}, null, false},
      {"text 12.5 as integer", {"A", 'C', 8}, pad("12.5", 8), ft::Integer{}, null, true},
      {"text +12 as integer",
       {"A", 'C', 8},
       pad("+12", 8),
       ft::Integer{},
       Value::integer(12),
       false},
      {"numeric 12 as integer",
       {"N", 'N', 6},
       right("12", 6),
       ft::Integer{},
       Value::integer(12),
       false},
      {"numeric -12.00 as integer",
       {"N", 'N', 8, 2},
       right("-12.00", 8),
       ft::Integer{},
       Value::integer(-12),
       false},
      {"numeric 12.7 as integer is not cut",
       {"N", 'N', 6, 1},
       right("12.7", 6),
       ft::Integer{},
       null,
       true},
      {"numeric -12.7 as integer", {"N", 'N', 6, 1}, right("-12.7", 6), ft::Integer{}, null, true},
      {"numeric beyond 64 bits as integer",
       {"N", 'N', 20},
       "99999999999999999999",
       ft::Integer{},
       null,
       true},
      {"numeric 1234.5 as decimal 2",
       {"N", 'N', 8, 1},
       right("1234.5", 8),
       ft::Decimal{2},
       Value::decimal("1234.50"),
       false},
      {"numeric 1e16 as decimal 2",
       {"N", 'N', 17},
       "10000000000000000",
       ft::Decimal{2},
       Value::decimal("10000000000000000.00"),
       false},
      {"numeric with more decimals than planned",
       {"N", 'N', 8, 3},
       right("1.125", 8),
       ft::Decimal{2},
       null,
       true},
      {"numeric exponent as number",
       {"N", 'N', 8},
       right("1.5E+3", 8),
       ft::Number{},
       Value::number(1500),
       false},
      {"numeric stars", {"N", 'N', 5}, "*****", ft::Number{}, null, true},
      {"numeric blank", {"N", 'N', 5}, "     ", ft::Number{}, null, false},
      {"numeric as text",
       {"N", 'N', 6, 2},
       right("3.50", 6),
       ft::Text{},
       Value::text("3.5"),
       false},
      {"logical as boolean", {"L", 'L', 1}, "y", ft::Boolean{}, Value::boolean(true), false},
      {"logical as text", {"L", 'L', 1}, "F", ft::Text{}, Value::text("false"), false},
      {"logical unknown", {"L", 'L', 1}, "?", ft::Boolean{}, null, false},
      {"logical garbage", {"L", 'L', 1}, "x", ft::Boolean{}, null, true},
      {"date", {"D", 'D', 8}, "20240305", ft::Date{}, Value::date("2024-03-05"), false},
      {"date as timestamp",
       {"D", 'D', 8},
       "20240305",
       ft::Timestamp{},
       Value::timestamp("2024-03-05 00:00:00"),
       false},
      {"date that is not one", {"D", 'D', 8}, "20230229", ft::Date{}, null, true},
      {"date blank", {"D", 'D', 8}, "        ", ft::Date{}, null, false},
      {"integer",
       {"I", 'I', 4},
       testing::le32(0xFFFFFFFE),
       ft::Integer{},
       Value::integer(-2),
       false},
      {"integer as decimal",
       {"I", 'I', 4},
       testing::le32(7),
       ft::Decimal{2},
       Value::decimal("7.00"),
       false},
      {"currency",
       {"Y", 'Y', 8},
       le64(static_cast<std::uint64_t>(-123456)),
       ft::Decimal{4},
       Value::decimal("-12.3456"),
       false},
      {"currency as integer",
       {"Y", 'Y', 8},
       le64(120000),
       ft::Integer{},
       Value::integer(12),
       false},
      {"double", {"B", 'B', 8}, double_bytes(0.1), ft::Number{}, Value::number(0.1), false},
      {"double 1e300",
       {"B", 'B', 8},
       double_bytes(1e300),
       ft::Number{},
       Value::number(1e300),
       false},
      {"double NaN", {"B", 'B', 8}, double_bytes(std::nan("")), ft::Number{}, null, true},
      {"double inf as text", {"B", 'B', 8}, double_bytes(INFINITY), ft::Text{}, null, true},
      {"date-time",
       {"T", 'T', 8},
       testing::le32(2460312) + testing::le32(11045000),
       ft::Timestamp{},
       Value::timestamp("2024-01-02 03:04:05"),
       false},
      {"date-time empty", {"T", 'T', 8}, std::string(8, '\0'), ft::Timestamp{}, null, false},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    TableLayout spec;
    spec.fields = {c.field};
    spec.records = {" " + c.bytes};
    // Each case overwrites the file of the one before; the source opened below is a temporary,
    // gone by then.
    write_file(dir / "k.dbf", table_bytes(spec));
    auto rows = opened(dir / "k.dbf").rows_as({c.planned});
    ASSERT_TRUE(rows) << c.label << ": " << rows.error().text();
    ASSERT_EQ(rows->rows.size(), 1u) << c.label;
    EXPECT_EQ(rows->rows[0][0], c.expected) << c.label << ": " << rows->rows[0][0].diagnostic();
    // The tally has one counter per column, and there is only column 0 here.
    EXPECT_EQ(rows->tally.emptied[0], c.counted ? 1u : 0u) << c.label;
    EXPECT_EQ(rows->lines, (std::vector<std::uint64_t>{1})) << c.label;
  }
}

TEST(DbfRows, MemoTextsArriveAndUnreadableOnesAreCounted) {
  TempFolder dir;
  // Four pointers are not blank: 1 and 2 can be read, while 99 is past the end and "bad" is no
  // number.
  auto path = memo_table(dir, "orders.dbt", {{"1", "99"}, {"", "2"}, {"bad", ""}});
  auto rows = opened(path).rows_as({ft::Text{}, ft::Memo{}, ft::Memo{}});
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->rows.size(), 3u);
  EXPECT_EQ(rows->rows[0][1], Value::text("first"));
  EXPECT_EQ(rows->rows[0][2], Value::null());
  EXPECT_EQ(rows->rows[1][1], Value::null());
  EXPECT_EQ(rows->rows[1][2], Value::text("second"));
  EXPECT_EQ(rows->rows[2][1], Value::null());
  EXPECT_EQ(rows->tally.emptied, (std::vector<std::uint64_t>{0, 1, 1}));
  // A spot is a row and a column, both counted from 0: 99 stands in row 0, column 2, and "bad" in
  // row 2, column 1.
  EXPECT_EQ(rows->tally.spots, (std::vector<Spot>{{0, 2}, {2, 1}}));

  // Without the memo file every pointer is missed, the rest still arrives.
  std::filesystem::remove(dir / "orders.dbt");
  rows = opened(path).rows_as({ft::Text{}, ft::Memo{}, ft::Memo{}});
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->rows[2][0], Value::text("n2"));
  // Now 1 and "bad" are lost in NOTES, 99 and 2 in REMARKS; the blank pointers still count for
  // nothing.
  EXPECT_EQ(rows->tally.emptied, (std::vector<std::uint64_t>{0, 2, 2}));
}

// The pair 0x8D 0x0A is a soft return, a line break put in by word wrap, but 0x8D can also be a
// letter. Windows-1252 has no letter there, so the pair becomes CR LF in both memos. Code page 437
// has one, and the pair counts as a break only in the memo without a bare line feed. Under driver
// 0xF0 it is left alone, and 0x8D arrives as U+FFFD, the bytes EF BF BD.
TEST(DbfRows, SoftReturnsFollowTheCodePage) {
  TempFolder dir;
  const std::string text = "Line one\x8d\nline two";
  // The first pair spells out its type because the braced ones after it have none of their own to
  // deduce from.
  for (auto [driver, expected] :
       {std::pair<std::uint8_t, std::string>{0x01, "Line one\r\nline two"},
        {0x03, "Line one\r\nline two"},
        {0xF0, "Line one\xef\xbf\xbd\nline two"}}) {
    TableLayout spec;
    spec.language_driver = driver;
    spec.fields = {{"NOTES", 'M', 10}};
    spec.records = {" " + right("1", 10), " " + right("2", 10)};
    write_file(dir / "s.dbf", table_bytes(spec));
    // Block 2 holds a bare line feed too: code page 437 keeps its pair (0x8D is ì).
    write_file(dir / "s.dbt", std::string(512, '\0') + pad(text + "\x1a", 512) + "a\x8d\nb\nc\x1a");
    auto rows = opened(dir / "s.dbf").rows_as({ft::Memo{}});
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->rows[0][0], Value::text(expected)) << int(driver);
    // Driver 0xF0 is checked on the first memo only.
    if (driver == 0x01) {
      EXPECT_EQ(rows->rows[1][0], Value::text("aì\nb\nc"));
    } else if (driver == 0x03) {
      EXPECT_EQ(rows->rows[1][0], Value::text("a\r\nb\nc"));
    }
  }
}

TEST(DbfRows, PairsValuesWithFieldsByPosition) {
  TempFolder dir;
  TableLayout spec;
  spec.language_driver = 0x02;  // code page 850
  // Two fields share a name and one has none, so a lookup by name could not tell them apart. 0x8E
  // is Ä in this code page.
  spec.fields = {{"N\x8eME", 'C', 4}, {"CODE", 'C', 2}, {"CODE", 'C', 2}, {"", 'C', 2}};
  // Cut by width after the flag: abcd, 12, 34, xy. If CODE were looked up by name, both columns
  // would show the same value.
  spec.records = {" abcd1234xy"};
  write_file(dir / "p.dbf", table_bytes(spec));
  auto source = opened(dir / "p.dbf");
  EXPECT_EQ(source.field_names(), (std::vector<std::string>{"NÄME", "CODE", "CODE", ""}));
  auto rows = source.rows_as({ft::Text{}, ft::Text{}, ft::Text{}, ft::Text{}});
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->rows[0], (std::vector<Value>{Value::text("abcd"), Value::text("12"),
                                               Value::text("34"), Value::text("xy")}));
  auto preview = source.preview(5);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->fields[0].source_name, "NÄME");
  // field_names() keeps the blank name as it is; only the preview puts a position in its place.
  EXPECT_EQ(preview->fields[3].source_name, "Column 4");
  EXPECT_EQ(preview->fields[2].samples, (std::vector<std::string>{"34"}));
}

TEST(DbfRows, ARecordCountPastTheEndReadsTheWholeRecordsThere) {
  TempFolder dir;
  TableLayout spec;
  spec.fields = {{"A", 'C', 3}};
  for (int i = 0; i < 5; ++i) spec.records.push_back(" r" + std::to_string(i) + " ");
  // The claim is far more than the file can hold, so the size of the file has to limit the read,
  // not the header.
  spec.claimed = 4000000000u;
  std::string bytes = table_bytes(spec);
  // A record is 4 bytes, the flag and 3 of text. Dropping 3 bytes takes the end mark and the last
  // 2 bytes of record 4, which leaves 4 whole records.
  write_file(dir / "short.dbf", bytes.substr(0, bytes.size() - 3));  // the 5th is cut off
  auto source = opened(dir / "short.dbf");
  Converted got;
  // Batches of 2 make the 4 rows arrive in two calls, which collect_into() gathers in `got`.
  auto read = source.rows_in_batches({ft::Text{}}, 2, collect_into(got));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->rows, 4u);
  EXPECT_EQ(got.rows.size(), 4u);
  ASSERT_EQ(read->remarks.size(), 1u);
  EXPECT_EQ(read->remarks[0].said.key, "import.recordsMissing");
  EXPECT_EQ(read->remarks[0].message,
            "'short.dbf' claims 4000000000 records but holds only 4 whole ones; those 4 are "
            "imported.");
  auto preview = source.preview(5);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->rows, 4u);
  EXPECT_EQ(preview->fields[0].samples.size(), 4u);
  ASSERT_EQ(preview->remarks.size(), 1u);
  EXPECT_EQ(preview->remarks[0].said.params.at("count"), "4");
}

TEST(DbfRows, ACutTableSaysHowManyOfItsRecordsAreImported) {
  // `records` counts the one that is cut, and `deleted` holds indexes from 0. Of 7 records 6 are
  // whole, and without 1 and 4 that leaves 4; of 3, 2 are whole, and without 0 that leaves 1. The
  // first and last cases also pin the singular wording.
  const struct {
    int records;
    std::vector<int> deleted;
    std::string key, message;
  } cases[] = {
      {2, {}, "import.recordsMissing",
       "'CUT.DBF' claims 7 records but holds only 1 whole one; that one is imported."},
      {7, {1, 4}, "import.recordsMissingDeleted",
       "'CUT.DBF' claims 7 records but ends after record 6; without the deleted ones among "
       "them, 4 records are imported."},
      {3, {0}, "import.recordsMissingDeleted",
       "'CUT.DBF' claims 7 records but ends after record 2; without the deleted ones among "
       "them, 1 record is imported."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempFolder dir;
    TableLayout spec;
    spec.fields = {{"A", 'C', 3}};
    for (int i = 0; i < c.records; ++i) {
      const bool deleted = std::ranges::find(c.deleted, i) != c.deleted.end();
      spec.records.push_back((deleted ? "*r" : " r") + std::to_string(i) + " ");
    }
    spec.claimed = 7;
    std::string bytes = table_bytes(spec);
    write_file(dir / "CUT.DBF", bytes.substr(0, bytes.size() - 3));  // the last is cut off
    auto source = opened(dir / "CUT.DBF");
    Converted got;
    auto read = source.rows_in_batches({ft::Text{}}, 2, collect_into(got));
    ASSERT_TRUE(read) << read.error().text();
    const std::uint64_t imported = got.rows.size();
    // The cut record is never read, so a deletion mark counts only if its index is below the
    // number of whole records.
    EXPECT_EQ(imported, std::uint64_t(c.records - 1) - std::ranges::count_if(c.deleted, [&](int d) {
                          return d < c.records - 1;
                        }));
    ASSERT_EQ(read->remarks.size(), 1u);
    EXPECT_EQ(read->remarks[0].message, c.message);
    auto preview = source.preview(5);
    ASSERT_TRUE(preview) << preview.error().text();
    EXPECT_EQ(preview->rows, imported);
    // The read and the preview must tell the user the same thing, so both are held to the one
    // message.
    ASSERT_EQ(preview->remarks.size(), 1u);
    EXPECT_EQ(preview->remarks[0].said.key, c.key);
    EXPECT_EQ(preview->remarks[0].message, c.message);
    EXPECT_EQ(preview->remarks[0].said.params.at("count"), std::to_string(imported));
  }
}

TEST(DbfRows, RefusesTablesItCannotRead) {
  TempFolder dir;
  struct Case {
    std::string label;
    TableLayout spec;
  };
  std::vector<Case> cases(3);
  cases[0] = {"record length smaller than its fields", {}};
  cases[0].spec.fields = {{"A", 'C', 10}, {"B", 'C', 10}};
  // The fields need 1 + 10 + 10 = 21 bytes, but the header says 12, so the second field would
  // reach into the next record.
  cases[0].spec.record_length = 12;
  cases[0].spec.records = {" " + std::string(20, 'x')};
  cases[1] = {"an unknown type letter", {}};
  // This table and the next have no records, so the refusal has to come from the field
  // descriptors.
  cases[1].spec.fields = {{"G", 'G', 10}};
  cases[2] = {"a binary field of the wrong width", {}};
  cases[2].spec.fields = {{"I", 'I', 3}};
  for (const Case& c : cases) {
    write_file(dir / "bad.dbf", table_bytes(c.spec));
    // Opening still succeeds; it is rows_as() and preview() that refuse, both with the same key.
    auto source = opened(dir / "bad.dbf");
    // One type per field, so that the refusal cannot come from a plan of the wrong width.
    std::vector<core::FieldType> types(c.spec.fields.size(), ft::Text{});
    auto rows = source.rows_as(types);
    ASSERT_FALSE(rows) << c.label;
    EXPECT_EQ(said_key(rows.error()), "import.fileUnreadable") << c.label;
    EXPECT_EQ(said_of(rows.error()).params.at("file"), "bad.dbf");
    auto preview = source.preview(5);
    ASSERT_FALSE(preview) << c.label;
    EXPECT_EQ(said_key(preview.error()), "import.fileUnreadable") << c.label;
  }
}

TEST(DbfRows, RefusesAPlanOfAnotherWidth) {
  TempFolder dir;
  TableLayout spec;
  spec.fields = {{"A", 'C', 1}, {"B", 'C', 1}};
  write_file(dir / "w.dbf", table_bytes(spec));
  // One type for two fields. The error's count is the number of fields in the table, not in the
  // plan.
  auto rows = opened(dir / "w.dbf").rows_as({ft::Text{}});
  ASSERT_FALSE(rows);
  EXPECT_EQ(said_key(rows.error()), "import.grew");
  EXPECT_EQ(said_of(rows.error()).params.at("count"), "2");
}

TEST(DbfRows, HandsRowsOverInBatches) {
  TempFolder dir;
  TableLayout spec;
  spec.fields = {{"N", 'N', 4, 1}};
  for (int i = 0; i < 12; ++i) {
    // Multiples of 3 hold 0.5, which cannot become an Integer; record 6 is one of them but is
    // deleted, so its value is never counted as lost.
    spec.records.push_back((i == 6 ? "*" : " ") + right(i % 3 ? std::to_string(i) : "0.5", 4));
  }
  write_file(dir / "b.dbf", table_bytes(spec));
  std::vector<std::pair<std::uint64_t, std::size_t>> batches;
  std::vector<std::uint64_t> lines;
  auto read =
      opened(dir / "b.dbf")
          .rows_in_batches({ft::Integer{}}, 5, [&](Batch& b) -> std::expected<void, ImportError> {
            batches.emplace_back(b.first, b.rows.size());
            lines.insert(lines.end(), b.lines.begin(), b.lines.end());
            return {};
          });
  ASSERT_TRUE(read) << read.error().text();
  // Deleting one of 12 records leaves 11 rows, handed over as 5, 5 and 1. `first` is the index of
  // a batch's first row, with deleted records left out.
  EXPECT_EQ(batches, (std::vector<std::pair<std::uint64_t, std::size_t>>{{0, 5}, {5, 5}, {10, 1}}));
  EXPECT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines.back(), 11u);
  // 0.5 in records 0, 3, 9 (rows 0, 3, 8 once record 6 is passed over) is not whole.
  EXPECT_EQ(read->tally.spots, (std::vector<Spot>{{0, 0}, {3, 0}, {8, 0}}));

  // A sink's error stops the read.
  auto stopped =
      opened(dir / "b.dbf")
          .rows_in_batches({ft::Integer{}}, 5, [](Batch&) -> std::expected<void, ImportError> {
            return std::unexpected(ImportError(import_error::Message{"full"}));
          });
  ASSERT_FALSE(stopped);
  // The caller gets the sink's own error back, not one of the reader's.
  EXPECT_EQ(stopped.error().text(), "full");
}

}  // namespace
}  // namespace orvan::import

namespace orvan::import {
namespace {

// Without a label the header's language driver decides; with one, the label wins over it. The byte
// 0x9B shows which was used, being ¢ in code page 437 and ø in 850.
TEST(DbfEntryPoints, ReadInTheEncodingALabelNames) {
  TempFolder dir;
  TableLayout spec;
  spec.language_driver = 0x01;  // code page 437: 0x9B is ¢
  spec.fields = {{"A", 'C', 3}, {"N", 'N', 4, 1}};
  spec.records = {" x\x9b " + right("2.5", 4)};
  write_file(dir / "e.dbf", table_bytes(spec));

  auto as_437 = preview_dbf(dir / "e.dbf", std::nullopt);
  ASSERT_TRUE(as_437);
  EXPECT_EQ(as_437->encoding, "IBM437");
  EXPECT_EQ(as_437->fields[0].samples[0], "x¢");
  auto as_850 = preview_dbf(dir / "e.dbf", "cp850");
  ASSERT_TRUE(as_850);
  // The encoding is reported under its canonical name, not under the label that was passed in.
  EXPECT_EQ(as_850->encoding, "IBM850");
  EXPECT_EQ(as_850->fields[0].samples[0], "xø");

  auto unknown = preview_dbf(dir / "e.dbf", "klingon");
  ASSERT_FALSE(unknown);
  // An unknown label is refused instead of falling back to the header's code page.
  EXPECT_EQ(said_key(unknown.error()), "import.encodingUnknown");

  Converted got;
  auto read = rows_of_dbf(dir / "e.dbf", "cp850", 100, collect_into(got));
  ASSERT_TRUE(read);
  ASSERT_EQ(got.rows.size(), 1u);
  // No types are passed in here: the N field with one decimal arrives as a decimal, in line with
  // the type a preview proposes for it.
  EXPECT_EQ(got.rows[0], (std::vector<Value>{Value::text("xø"), Value::decimal("2.5")}));
}

}  // namespace
}  // namespace orvan::import
