/*
 * Checks how a CSV file is understood and turned into typed rows, from guesses on plain strings up
 * to whole files. Opening a source guesses its delimiter, header and encoding; `preview` then
 * infers a type for each column, and `rows_as` or `rows_in_batches` converts the cells to such
 * types and tallies those that could not be kept. The file is read again after opening, so tests
 * can change or remove it in between. The last group makes its files with Python and holds the
 * source and the bare reader to the records Python's own csv module reads.
 */
#include "orvan/import/csv_source.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "csv_source_internal.hpp"
#include "orvan/import/csv_reader.hpp"

namespace orvan::import {
namespace {

namespace fs = std::filesystem;
using namespace core::field_type;
using core::FieldType;
using core::Value;

// `mkdtemp` writes the unique name over the six X's in place, so `tmpl` holds the real path
// afterwards. A failure aborts the run, since the tests that follow need a folder to write to.
fs::path scratch_folder() {
  std::string tmpl = (fs::temp_directory_path() / "orvan-csv-XXXXXX").native();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

// An existing file is replaced, which lets a test change a file behind an opened source. The
// stream closes on return, so the bytes are written out before a source opens the file.
void write_file(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// An error of another kind, or one without a key, gives an empty string, so a comparison with an
// expected key fails normally instead of dereferencing null.
std::string said_key(const ImportError& e) {
  auto* c = std::get_if<import_error::Command>(&e);
  return c && c->error.said() ? c->error.said()->key : "";
}

// The English sentence of a worded refusal.
std::string sentence(const ImportError& e) {
  auto* c = std::get_if<import_error::Command>(&e);
  auto* invalid = c ? std::get_if<core::command_error::Invalid>(&c->error) : nullptr;
  return invalid ? invalid->message : "";
}

// GoogleTest builds a new fixture object for each test, so `dir_` is a new folder each time and
// file names can be reused between tests without meeting.
class Files : public testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file(const std::string& name, std::string_view bytes) {
    fs::path f = dir_ / name;
    write_file(f, bytes);
    return f;
  }
  // The file stays in `dir_` after the source is returned, as later reads go back to it. Opening
  // the same name twice in a test overwrites the earlier bytes.
  CsvSource opened(const std::string& name, std::string_view bytes) {
    auto source = CsvSource::open(file(name, bytes));
    EXPECT_TRUE(source.has_value()) << source.error().text();
    return std::move(*source);
  }
  fs::path dir_ = scratch_folder();
};

// ---- guesses ----

TEST(CsvGuesses, Delimiter) {
  struct Case {
    std::string text;
    char delimiter;
  };
  // A delimiter scores when it splits the sampled records into the same number of cells, more than
  // one. In `a,b;c` over `1;;2,,3` both the comma and the semicolon go from one occurrence to two,
  // so neither scores and the comma stands as the default.
  const std::vector<Case> cases = {
      {"a;b;c\n1;2;3\n", ';'},
      {"a,b;c\n1,2;3\n", ','},  // a tie goes to the earlier candidate
      {"a\tb|c\n1\t2|3\n", '\t'},
      {"a|b|c\n1|2|3\n", '|'},
      {"a,b;c\n1;;2,,3\n", ','},             // unequal counts everywhere
      {"a;b;c\r\n\r\n   \n1;2;3\r\n", ';'},  // blank lines do not count
      {"", ','},
      {"\n  \n", ','},
      {"a;b\r1;2\r3;4", ';'},  // carriage returns alone end records
      {"a;b\r1;2;3\r4,5", ','},
      {"x,y\n" + std::string("1,2\n") + "p;q;r\n", ','},
      // Quotes are read: a line break or a delimiter inside quotes is part of a cell.
      {"a;b\n\"two\nlines\";2\n3;4\n", ';'},
      {"a\tb\n\"x\r\ny\"\t2\n\"p;q\"\t3\n", '\t'},
      {"a|b\n\"p;q;r\"|1\n\"s,t\"|2\n", '|'},
      {"a;b\n\"p;q\";1\n", ';'},
      {"\"a\nb\nc\"\n", ','},  // one field: no delimiter scores
      // A quote opened and never closed: the delimiters are counted per line.
      {"Name;Note;Amount\nPen;\"open;1\nInk;fine;2\nPad;ok;3\n", ';'},
      {"Name\tNote\r\n\"open\tx\r\nInk\ty\r\n", '\t'},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_delimiter(c.text), c.delimiter) << "text: " << c.text;
  // A preferred delimiter goes first, wins ties and stands when none scores.
  EXPECT_EQ(sniff_delimiter("a\tb,c\n1\t2,3\n", '\t'), '\t');
  // The same text as above without a preference: tab and comma both give two cells per record, and
  // the comma is the earlier candidate.
  EXPECT_EQ(sniff_delimiter("a\tb,c\n1\t2,3\n"), ',');
  // The comma gives one cell and then two, so it does not score, and the preferred tab stands
  // although it splits nothing.
  EXPECT_EQ(sniff_delimiter("Name\nSmith, John\n", '\t'), '\t');
  EXPECT_EQ(sniff_delimiter("a,b\n1,2\n", '\t'), ',');
  // A cut sample's last record may be partial and is not counted.
  EXPECT_EQ(sniff_delimiter("a;b;c\n1;2;3\n4;5", ',', true), ';');
  // Taken as complete, the last record has two cells against three and spoils the semicolon's
  // score. Marked as cut, as above, it is left out.
  EXPECT_EQ(sniff_delimiter("a;b;c\n1;2;3\n4;5", ',', false), ',');
  // Only the first ten records that are not blank are looked at.
  std::string eleven;
  for (int i = 0; i < 10; ++i) eleven += "a;b\n";
  EXPECT_EQ(sniff_delimiter(eleven + "c;d;e;f\n"), ';');
  // Dropping the first four characters removes one `a;b` record. Nine remain, so the four-cell
  // record is now the tenth and is looked at; the counts differ and the comma default returns.
  EXPECT_EQ(sniff_delimiter(eleven.substr(4) + "c;d;e;f\n"), ',');
}

TEST(CsvGuesses, Header) {
  struct Case {
    std::string text;
    bool header;
  };
  // The first record that is not blank is taken as data when one of its cells reads as a number,
  // with `inf` and `nan` counted as numbers. A date or the unfinished `1e` does not read as one,
  // and empty cells say nothing, so those rows count as a header. In the `"a\nb",1.5` case the
  // first record spans two lines, so the number is found on the second.
  const std::vector<Case> cases = {
      {"Name,Price\nPen,1.50\n", true},
      {"1,Pen\n2,Ink\n", false},
      {",NaN,\n1,2,3\n", false},
      {" , inf \n", false},
      {"-Infinity\n", false},
      {"1e5,x\n", false},
      {"\"2.5\",x\n", false},
      {",,\n1,2,3\n", true},
      {"", true},
      {"\n\n", true},
      {"1e,x\n", true},
      {"2024-01-01,x\n", true},
      {"\"a\nb\",1.5\n", false},
      {"+.5\n", false},
      {"name;3.5\n", true},  // "name;3.5" is one cell under ","
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_header(c.text, ','), c.header) << c.text;
  // The semicolon splits `3.5` into a cell of its own, so the same text now looks like data. The
  // header guess therefore depends on the delimiter guess before it.
  EXPECT_FALSE(sniff_header("name;3.5\n", ';'));
}

// A hex escape takes in as many hex digits as follow it, so the literals here are broken after an
// escape whose next letter is between a and f. Joining them would change the bytes.
TEST(CsvGuesses, Encoding) {
  const std::string utf8 = "Name\nZo\xC3\xAB\n";
  EXPECT_EQ(name(detect_encoding(utf8).encoding), "UTF-8");
  EXPECT_FALSE(detect_encoding(utf8).inferred);
  // A character cut by the end of a sample taken from a longer file is still UTF-8.
  EXPECT_TRUE(detect_encoding("Zo\xC3", true).encoding.is_utf8());
  EXPECT_FALSE(detect_encoding("Zo\xC3", true).inferred);
  // Taken as a whole file, the lone lead byte is not valid UTF-8, so another encoding has to be
  // guessed. The two checks above treat the same bytes as a cut sample.
  EXPECT_TRUE(detect_encoding("Zo\xC3", false).inferred);
  // A mark is read, not guessed.
  for (auto [bytes, expected] :
       std::vector<std::pair<std::string, std::string>>{{"\xEF\xBB\xBF"
                                                         "a",
                                                         "UTF-8"},
                                                        {"\xFF\xFE"
                                                         "a\0",
                                                         "UTF-16LE"},
                                                        {"\xFE\xFF\0a", "UTF-16BE"}}) {
    const DetectedEncoding d = detect_encoding(bytes);
    EXPECT_EQ(name(d.encoding), expected);
    EXPECT_FALSE(d.inferred);
  }
  // Each byte past ASCII here is followed by an ASCII one, which UTF-8 does not allow, so the
  // answer must come from the detector and is marked as inferred.
  const DetectedEncoding latin = detect_encoding(
      "Name;Ville\nRen\xE9 Lef\xE8vre;Gen\xE8ve\nJ\xFCrgen "
      "Gro\xDF;K\xF6ln\nFran\xE7ois;Besan\xE7on\n");
  EXPECT_TRUE(latin.inferred);
  EXPECT_EQ(name(latin.encoding), "windows-1252");

  // The detector weighs each cell past ASCII once, and windows-1252 stands where it reads the
  // same letters: without either, these are ISO-8859-3.
  std::string repeated =
      "id,name,town\n0,Ren\xE9 Lef\xE8vre,Gen\xE8ve\n1,J\xFCrgen Gro\xDF,K\xF6ln\n2,Fran\xE7ois,"
      "Besan\xE7on\n3,Cr\xE8me br\xFBl\xE9"
      "e,\xC9lodie\n4,\xD1"
      "and\xFA,M\xE1laga\n5,\xD8yvind,"
      "Troms\xF8\n6,\xC0lex \xC7,Girona\n7,Zo\xEB,No\xEBl\n8,\xC6r\xF8sk\xF8"
      "bing,Fyn\n9,\xC8ve,"
      "Orl\xE9"
      "ans\n";
  // These 1990 rows repeat the same two cells past ASCII. If each occurrence carried weight, they
  // would drown the varied names of the first ten rows.
  for (int i = 10; i < 2000; ++i)
    repeated += std::to_string(i) + ",Fran\xE7ois M\xFCller,Gen\xE8ve\n";
  // The guess must be the same for a one-row sample and for the long repeated one.
  for (const std::string& sample :
       {std::string("id,name,town\n3,Fran\xE7ois M\xFCller,Gen\xE8ve\n"), repeated}) {
    const DetectedEncoding d = detect_encoding(sample);
    EXPECT_EQ(name(d.encoding), "windows-1252") << sample.substr(0, 60);
    EXPECT_TRUE(d.inferred);
  }
  // Every other byte zero: UTF-16 without a mark, a guess.
  const std::string wide(
      "i\0d\0,\0n\0\n\0"
      "1\0,\0Z\0o\0\xEB\0\n\0",
      22);
  // The 22 bytes are eleven two-byte units with the low byte first. The length is given by hand
  // because the text holds zero bytes, and the literal is broken before the 1 so that it does not
  // join the preceding `\0` as an octal escape.
  const DetectedEncoding utf16 = detect_encoding(wide);
  EXPECT_EQ(name(utf16.encoding), "UTF-16LE");
  EXPECT_TRUE(utf16.inferred);
}

// ---- inference ----

TEST(CsvInference, OneColumnAtATime) {
  struct Case {
    std::vector<std::string> values;
    FieldType type;
  };
  // A type is chosen when it keeps what was written. The last group turns on exact limits. At one
  // decimal place 92233720368547758 counts as 922337203685477580 tenths, which fits 64 bits;
  // 922337203685477581 would need 9223372036854775810, three past the maximum, and a double cannot
  // hold it exactly either, so the column is text. 9223372036854775808 is a power of two and thus
  // exact as a double. `2024-02-30` still makes a date column, as inference goes by the form.
  const std::vector<Case> cases = {
      {{}, Text{}},
      {{"", "  "}, Text{}},
      {{"Y", "no", "TRUE", "f"}, Boolean{}},
      {{"Y", "no", "TRUE", "f", "1"}, Text{64}},
      {{"007", "012", "5"}, Text{64}},
      {{"+4930", "12"}, Text{64}},
      {{"00"}, Text{64}},
      {{"0", "7"}, Integer{}},
      {{"-007", "12"}, Integer{}},
      {{"+", "1"}, Text{64}},
      {{"9223372036854775807", "-9223372036854775808"}, Integer{}},
      {{"9223372036854775808"}, Number{}},
      {{"2024-03-01", "2024-02-30"}, Date{}},
      {{"2024-3-01"}, Text{64}},
      {{"1", "2.5", "3.25"}, Decimal{2}},
      // two written forms of one amount would be stored alike: a code, kept as text
      {{"1.1", "1.10", "1.100", "2.0", "2.00"}, Text{64}},
      {{"1", "1.0"}, Text{64}},
      {{"+1.5", "1.5"}, Text{64}},
      {{".5", "0.5"}, Text{64}},
      {{"1.50", "-3", "12", "7.25"}, Decimal{2}},
      {{"1.0", "2.5", "4.25", "1.0"}, Decimal{2}},  // as Python writes floats, repeats alike
      {{"1", "2.5", "3.1234567891"}, Number{}},
      {{"1.5", "1e3"}, Number{}},
      {{"-.5", "+1.25"}, Decimal{2}},
      {{"inf", "nan"}, Text{64}},  // they would all arrive empty as numbers
      {{"1.5", "inf"}, Text{64}},
      {{"1.5", "x"}, Text{64}},
      // the type holds every value: a decimal's 64-bit count, else a double, else text
      {{"1.5", "92233720368547758"}, Decimal{1}},
      {{"1.5", "922337203685477581"}, Text{64}},
      {{"1.5", "9223372036854775808"}, Number{}},
      {{"1.5", "1234567890123456789"}, Text{64}},
      {{"1", "123456789012345678901"}, Text{64}},
      {{"1", "100000000000000000000"}, Number{}},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<std::string>> rows;
    // Each value becomes a row of one cell, so the list is read as a single column.
    for (const auto& v : c.values) rows.push_back({v});
    EXPECT_EQ(infer_types(rows, 1), std::vector<FieldType>{c.type})
        << testing::PrintToString(c.values);
  }
}

TEST(CsvInference, TextWidthAndWords) {
  struct Case {
    std::size_t chars;
    FieldType type;
    std::string words;
  };
  // The widths step through 64, 128 and 256. The last step is uneven: 255 characters still give
  // `Text{256}`, while 256 already give a memo.
  const std::vector<Case> cases = {
      {0, Text{64}, "text (up to 64)"},     {64, Text{64}, "text (up to 64)"},
      {65, Text{128}, "text (up to 128)"},  {200, Text{256}, "text (up to 256)"},
      {255, Text{256}, "text (up to 256)"}, {256, Memo{}, "memo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_type_for(c.chars), c.type) << c.chars;
    EXPECT_EQ(describe(c.type), c.words);
  }
  // A text type without a size, as an empty column gets, is worded without a limit.
  EXPECT_EQ(describe(Text{}), "text");
  EXPECT_EQ(describe(Integer{}), "integer");
  EXPECT_EQ(describe(Number{}), "number");
  EXPECT_EQ(describe(Decimal{3}), "amount (3 decimal places)");
  EXPECT_EQ(describe(Boolean{}), "boolean");
  EXPECT_EQ(describe(Date{}), "date");
  EXPECT_EQ(describe(Time{}), "time");
  EXPECT_EQ(describe(Timestamp{}), "timestamp");
  // Characters, not bytes: 200 two-byte letters are 200 characters.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
  // The value takes 400 bytes, which would make it a memo if bytes were counted.
  EXPECT_EQ(infer_types({{wide}, {"x"}}, 1), std::vector<FieldType>{Text{256}});
}

// ---- the source on small files ----

using CsvFiles = Files;

TEST_F(CsvFiles, PreviewFillsEveryMember) {
  // The rows differ on purpose: Ink lacks its last cell, Pad has an empty one, and Box has a
  // quoted line break, so the file has more lines than records. Price mixes `1.50`, `2` and
  // `3.25`, and the most places written give `Decimal{2}`.
  CsvSource source = opened("Sales 2020.csv",
                            "Name,Price,When,Note\r\n"
                            "Pen,1.50,2024-03-01,\"say \"\"hi\"\"\"\r\n"
                            "Ink,2,2024-03-02\r\n"
                            "Pad,,2024-03-03,x\r\n"
                            "Box,3.25,2024-03-04,\"two\nlines\"\r\n");
  EXPECT_EQ(source.delimiter(), ',');
  EXPECT_TRUE(source.has_header());
  auto p = source.preview(2);
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(p->suggested_name, "Sales 2020");
  // The argument 2 limits the samples, not the count: the preview still reads the whole file.
  EXPECT_EQ(p->rows, 4u);
  EXPECT_EQ(p->skipped_deleted, 0u);
  EXPECT_EQ(p->encoding, "UTF-8");
  EXPECT_FALSE(p->encoding_inferred);
  EXPECT_TRUE(p->parts.empty());
  EXPECT_FALSE(p->part.has_value());
  EXPECT_TRUE(p->remarks.empty());
  ASSERT_EQ(p->fields.size(), 4u);
  const std::vector<std::string> names{"Name", "Price", "When", "Note"};
  const std::vector<FieldType> types{Text{64}, Decimal{2}, Date{}, Text{64}};
  const std::vector<std::string> type_words{"text (up to 64)", "amount (2 decimal places)",
                                            "date", "text (up to 64)"};
  // The same words by key, for the pages to say in the user's language.
  const core::Said up_to_64("import.columnType.textUpTo", {{"size", "64"}});
  const std::vector<core::Said> type_said{up_to_64,
                                          core::Said("import.columnType.decimal", {{"count", "2"}}),
                                          core::Said("import.columnType.date"), up_to_64};
  for (std::size_t c = 0; c < 4; ++c) {
    EXPECT_EQ(p->fields[c].source_name, names[c]);
    EXPECT_EQ(p->fields[c].field_type, types[c]) << c;
    EXPECT_EQ(p->fields[c].source_type, type_words[c]);
    EXPECT_EQ(p->fields[c].source_said, type_said[c]) << c;
  }
  // With two samples asked for, these come from Pen and Ink. Ink has no fourth cell, and the
  // missing value is shown as a dash.
  EXPECT_EQ(p->fields[3].samples, (std::vector<std::string>{"say \"hi\"", "\u2014"}));
  EXPECT_EQ(p->fields[1].samples, (std::vector<std::string>{"1.50", "2"}));
  // Ink is short of a cell; Pad's empty one is a value of its own.
  EXPECT_EQ(words::messages_of(p->warnings), std::vector<std::string>{
                             "1 row has fewer values than there are columns; the missing ones "
                             "will be left empty."});
  EXPECT_EQ(p->warnings[0].said, core::Said("import.fewerValues", {{"count", "1"}}));
}

TEST_F(CsvFiles, AFirstRowOfDataNumbersTheColumns) {
  // The leading 1 marks the first row as data, so it is counted as a row. The second row sets the
  // width at three columns, which leaves the first one value short.
  CsvSource source = opened("n.csv", "1,Pen\n2,,x\n");
  EXPECT_FALSE(source.has_header());
  auto p = source.preview();
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(p->fields.size(), 3u);
  EXPECT_EQ(p->fields[0].source_name, "Column 1");
  EXPECT_EQ(p->fields[2].source_name, "Column 3");
  EXPECT_EQ(p->rows, 2u);
  EXPECT_EQ(words::messages_of(p->warnings),
            (std::vector<std::string>{
                "The first row looks like data rather than column names, so the columns "
                "have been numbered. If it does name them, tick “First row names the columns”.",
                "1 row has fewer values than there are columns; the missing ones will be left "
                "empty."}));
  // A header with a blank name is numbered by position.
  auto named = opened("b.csv", "a,,c\n1,2,3\n").preview();
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->fields[1].source_name, "Column 2");
}

TEST_F(CsvFiles, ATsvNameMakesTabTheDelimiterWhenNoneOtherSplitsBetter) {
  // The ending makes tab the preferred delimiter, in either case of letters. Here the comma gives
  // one cell and then two, so it does not score and tab stands.
  EXPECT_EQ(opened("names.tsv", "Name\nSmith, John\nDoe, Jane\n").delimiter(), '\t');
  EXPECT_EQ(opened("NAMES.TSV", "a\tb,c\n1\t2,3\n").delimiter(), '\t');
  EXPECT_EQ(opened("names.csv", "a\tb,c\n1\t2,3\n").delimiter(), ',');
  // The preference is no more than a tie-breaker: the semicolon gives three cells in both records
  // and tab gives one, so the semicolon wins.
  EXPECT_EQ(opened("semi.tsv", "a;b;c\n1;2;3\n").delimiter(), ';');
}

TEST_F(CsvFiles, TheFewerValuesWarningCounts) {
  struct Case {
    std::string text;
    std::vector<std::string> warnings;
  };
  const std::string one =
      "1 row has fewer values than there are columns; the missing ones will be left empty.";
  // A row is short when it has fewer cells than another data row shows there can be; separators
  // with nothing between them count as cells. In the last case the rows have three, one and two
  // cells, so two are short and the plural sentence is used.
  const std::vector<Case> cases = {
      {"a,b\n1,2\n3,4\n", {}},
      {"a,b\n1,2\n3\n", {one}},
      {"a,b\n1\n", {}},  // the only data row
      {"a,b,c\n1,2\n", {}},
      {"a\n1\n2,3\n", {one}},  // the header is shorter than the widest
                               // row; it is not counted
      // Empty cells with their separators are values, not missing ones.
      {"a,b\n1,2\n,4\n", {}},
      {"a,b,c\n1,,\n2,3,\n,,\n4,5,6\n", {}},
      {"a,b,c\n1,,\n2\n3,4\n",
       {"2 rows have fewer values than there are columns; the missing "
        "ones will be left empty."}},
  };
  for (const auto& c : cases) {
    auto p = opened("w.csv", c.text).preview();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(words::messages_of(p->warnings), c.warnings) << c.text;
  }
}

TEST_F(CsvFiles, EmptyHeaderOnlyMissingAndUnreadableFiles) {
  auto empty = opened("e.csv", "").preview();
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(), "'e.csv' has no rows, so there is nothing to import.");
  EXPECT_EQ(said_key(empty.error()), "import.noRows");
  // Line breaks alone make no records, so this file is refused like the one of no bytes, here
  // through `read_all` instead of the preview.
  auto blank = opened("b.csv", "\r\n\n").read_all();
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(said_key(blank.error()), "import.noRows");

  auto only = opened("h.csv", "Name,Price\n").preview();
  ASSERT_TRUE(only.has_value());
  EXPECT_EQ(only->rows, 0u);
  EXPECT_EQ(only->fields.size(), 2u);
  // With no values to judge by, the column gets text without a size.
  EXPECT_EQ(only->fields[0].field_type, FieldType{Text{}});

  auto missing = CsvSource::open(dir_ / "none.csv");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(std::holds_alternative<import_error::Io>(missing.error()));
  EXPECT_TRUE(missing.error().text().starts_with("io: ")) << missing.error().text();

  // Opened, then gone before the preview.
  fs::path gone = file("g.csv", "a\n1\n");
  auto source = CsvSource::open(gone);
  ASSERT_TRUE(source.has_value());
  fs::remove(gone);
  // Opening succeeded, but the preview goes back to the file, so its loss is reported here as an
  // I/O error and not answered from the sample taken at opening.
  auto late = source->preview();
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(std::holds_alternative<import_error::Io>(late.error()));

  fs::create_directory(dir_ / "folder.csv");
  // A folder is refused at opening, before a preview could be asked for.
  auto folder = CsvSource::open(dir_ / "folder.csv");
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(std::holds_alternative<import_error::Io>(folder.error()));
}

TEST_F(CsvFiles, ARecordTooLargeToHoldIsRefusedInASentenceThatSaysWhere) {
  const struct {
    std::string name, bytes, key, text;
  } cases[] = {
      {"wide.csv", "a\n" + std::string(70000, ',') + "\n", "import.recordTooManyCells",
       "'wide.csv' cannot be read: the record that begins on line 2 has more than 65536 cells, "
       "more than any table holds."},
      {"long.csv", "a\nb\n\"" + std::string(33 << 20, 'x'), "import.recordTooLong",
       "'long.csv' cannot be read: the record that begins on line 3 is longer than 32 MiB, more "
       "than one record can hold."},
  };
  for (const auto& c : cases) {
    // Opening such a file succeeds; the refusal comes from the preview, which reads on until the
    // record passes its limit.
    auto p = opened(c.name, c.bytes).preview();
    ASSERT_FALSE(p.has_value()) << c.name;
    EXPECT_EQ(said_key(p.error()), c.key);
    EXPECT_EQ(p.error().text(), c.text);
  }
}

TEST_F(CsvFiles, CarriageReturnsAloneEndRecords) {
  CsvSource source = opened("cr.csv", "a;b,c\r1;2,3\r4;5,6\r");
  EXPECT_EQ(source.delimiter(), ',');  // one line of 3 commas against 3 semicolons: tie
  auto t = source.read_all();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->names, (std::vector<std::string>{"a;b", "c"}));
  EXPECT_EQ(t->lines, (std::vector<std::uint64_t>{2, 3}));
}

TEST_F(CsvFiles, ReadingOptions) {
  CsvSource source = opened("o.csv", "a;b\n1;2\n");
  EXPECT_EQ(source.delimiter(), ';');
  struct Case {
    std::string option;
    char delimiter;
  };
  // The cases share one source and their order matters. `|` is set first, and each option refused
  // after it, being empty, longer than one byte, a quote or a line break, must leave `|` in place.
  // The two typed characters `\t` stand for a tab, as a real tab does.
  for (auto c : std::vector<Case>{{"\\t", '\t'},
                                  {"\t", '\t'},
                                  {"|", '|'},
                                  {"", '|'},
                                  {";;", '|'},
                                  {"\xC2\xA7", '|'},
                                  {"\"", '|'},
                                  {"\n", '|'},
                                  {",", ','}}) {
    source.set_delimiter(c.option);
    EXPECT_EQ(source.delimiter(), c.delimiter) << c.option;
  }
  // A changed delimiter does not guess the header again.
  CsvSource data = opened("d.csv", "1;2\n3;4\n");
  EXPECT_FALSE(data.has_header());
  // Under the comma the first cell becomes `1;2`, which is not a number, so a second guess would
  // have found a header. The earlier answer must stay until it is set by hand.
  data.set_delimiter(",");
  EXPECT_FALSE(data.has_header());
  data.set_has_header(true);
  auto t = data.read_all();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->names, std::vector<std::string>{"1;2"});

  // The sentence repeats the label as it was given, even an empty one.
  for (std::string label : {"nonsense", "iso-2022-kr", "replacement", ""}) {
    auto refused = source.set_encoding(label);
    ASSERT_FALSE(refused.has_value()) << label;
    EXPECT_EQ(said_key(refused.error()), "import.encodingUnknown");
    EXPECT_EQ(sentence(refused.error()),
              "'" + label + "' is not an encoding a file can be read in here; choose another.");
  }
  // Spaces around the label and its letter case do not matter, and the name comes back in its
  // standard form. An encoding that was chosen no longer counts as inferred, and the refusals
  // before it have not blocked the change.
  EXPECT_TRUE(source.set_encoding(" ibm850 ").has_value());
  EXPECT_EQ(name(source.encoding()), "IBM850");
  EXPECT_FALSE(source.encoding_inferred());
}

// The mark is looked for where the file begins, never where a piece of it does.
TEST_F(CsvFiles, AMarkCountsOnlyAtTheStartOfTheFile) {
  // The mark at the start is dropped, or the first column's name would begin with an invisible
  // character. The same three bytes inside a cell are an ordinary character and stay.
  auto marked = opened("m.csv", "\xEF\xBB\xBFName,Note\nPen,\xEF\xBB\xBFx\n").read_all();
  ASSERT_TRUE(marked.has_value());
  EXPECT_EQ(marked->names[0], "Name");
  EXPECT_EQ(marked->rows[0][1], "\uFEFFx");

  std::string text = "Name,Note\n";
  const std::size_t piece = std::size_t(1) << 20;
  while (text.size() < piece - 64) text += "filler,row of text to pass the first piece\n";
  // A filler row is 43 bytes, so the loop ends with 22 to 64 bytes left before the boundary and
  // the subtraction cannot wrap. The letters fill up to the last byte and the comma takes it.
  text += std::string(piece - text.size() - 1, 'y') + ",";
  text += "\xEF\xBB\xBFz\n";  // the mark's bytes at the first byte of the second piece
  // Guards the setup: if the mark were a byte off the boundary, the test could pass without trying
  // what it is for.
  ASSERT_EQ(text.find("\xEF\xBB\xBF"), piece);
  auto t = opened("p.csv", text).read_all();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->rows.back()[1], "\uFEFFz");
}

TEST_F(CsvFiles, InferenceLooksAtFiveHundredRowsAndWidthAtAll) {
  std::string text = "Id,Late,Long\n";
  // `Late` gets its first value in the row just after the 500 used for inference, so its type
  // comes from empty cells alone. The 256 characters in `Long` also lie past them, but width is
  // measured over the whole file and turns that column into a memo.
  for (int i = 0; i < 700; ++i) {
    text += std::to_string(i) + "," + (i >= 500 ? "value" : "") + ",";
    text += (i == 650 ? std::string(256, 'w') : "short");
    text += "\n";
  }
  auto p = opened("l.csv", text).preview();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->rows, 700u);
  EXPECT_EQ(p->fields[0].field_type, FieldType{Integer{}});
  EXPECT_EQ(p->fields[1].field_type, FieldType{Text{}});
  EXPECT_EQ(p->fields[2].field_type, FieldType{Memo{}});
  // The 500 rows without a "Late" value still have its separator: no value is missing.
  EXPECT_TRUE(p->warnings.empty()) << p->warnings[0].message;
}

TEST_F(CsvFiles, DigitsANumberWouldLoseKeepAColumnTextPastTheInferredRows) {
  // Row 600 of Code has a leading zero and row 650 of Phone a plus sign: as whole numbers
  // they would be stored as 1234 and 4930123, their written form lost.
  std::string text = "Id,Code,Phone\n";
  // The first 500 rows of both columns look like plain whole numbers, so the decision for text has
  // to come from the rows after them.
  for (int i = 1; i <= 700; ++i) {
    text += std::to_string(i) + "," + (i == 600 ? "01234" : std::to_string(10000 + i)) + ",";
    text += (i == 650 ? "+4930123" : std::to_string(4930000 + i)) + "\n";
  }
  CsvSource source = opened("codes.csv", text);
  auto p = source.preview();
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(p->fields.size(), 3u);
  EXPECT_EQ(p->fields[0].field_type, FieldType{Integer{}});
  EXPECT_TRUE(std::holds_alternative<Text>(p->fields[1].field_type));
  EXPECT_TRUE(std::holds_alternative<Text>(p->fields[2].field_type));
  std::vector<FieldType> types;
  for (const auto& f : p->fields) types.push_back(f.field_type);
  // The preview's own types are passed on, as an import would do, to show that the planned type
  // brings both values through as written.
  auto rows = source.rows_as(types);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->rows[599][1], Value::text("01234"));
  EXPECT_EQ(rows->rows[649][2], Value::text("+4930123"));
  // A tally made for three columns with nothing counted: no cell was emptied on the way.
  EXPECT_EQ(rows->tally, Tally(3));
}

TEST_F(CsvFiles, ADecimalColumnWhoseLaterFormsItWouldChangeIsPlannedAsText) {
  struct Case {
    std::string first;    // row 1
    std::string pattern;  // rows 2 to 600, {} the row
    std::string last;     // row 601
    FieldType type;
  };
  // Row 601 lies past the 500 inferred rows, so the first value and the pattern alone set the
  // decimal places and the last value tests that choice. With `1.5` and `{}.25` there are two
  // places; a later `1.50` would be stored just like row 1, so the column turns to text. With
  // `1.75` first there is no such pair and `1.50` fits as it is.
  const std::vector<Case> cases = {
      {"1.5", "{}.5", "1.10", Text{64}},   // a digit lost at one place
      {"1.1", "{}.25", "1.10", Text{64}},  // stored as 1.10 like row 1
      {"1.75", "{}.25", "1.50", Decimal{2}},
      {"1.5", "{}.25", "1.50", Text{64}},
      {"1.5", "{}.5", "7", Decimal{1}},
      {"1.5", "{}.5", "1.15", Decimal{1}},  // no place for it: left empty and counted
  };
  for (const Case& c : cases) {
    std::string text = "Part\n" + c.first + "\n";
    // The pattern is known only at run time, so `fmt::runtime` is needed to skip the format check
    // at compile time.
    for (int i = 2; i <= 600; ++i) text += fmt::format(fmt::runtime(c.pattern), i) + "\n";
    text += c.last + "\n";
    auto p = opened("late.csv", text).preview();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->fields[0].field_type, c.type) << c.first << " " << c.pattern << " " << c.last;
  }
}

// A Turkish sample guesses windows-1254; a letter of another block past it is in doubt: it is
// counted in the preview, shown after the first values of its column, and counted by a read.
TEST_F(CsvFiles, LettersOutsideTheGuessAreCountedAndShown) {
  std::string text = "id,name\n";
  for (int i = 1; i <= 4000; ++i)
    text += std::to_string(i) + (i == 3500 ? ",\x83ool\n" : ",\xDE\xFEi\xFEli \xE7ocuk a\xF0" "a\xE7\n");
  CsvSource source = opened("tr.csv", text);
  ASSERT_EQ(name(source.encoding()), "windows-1254");
  auto p = source.preview();
  ASSERT_TRUE(p.has_value());
  std::vector<std::string> keys;
  // The keys are compared instead of the sentences; their order is checked too, since the next
  // line takes the second warning by its index.
  for (const auto& w : p->warnings) keys.push_back(w.said.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"import.notUtf8", "import.lettersOutside"}));
  EXPECT_EQ(p->warnings[1].said.params.at("count"), "1");
  // Five first values and the doubtful one. Row 3500 is far past those five and would not be shown
  // otherwise.
  EXPECT_EQ(p->fields[1].samples.size(), 6u);
  EXPECT_EQ(p->fields[1].samples.back(), "\u0192ool");
  auto rows = source.rows_as({Integer{}, Text{64}});
  ASSERT_TRUE(rows.has_value());
  // The counts go by column: none in `id`, one in `name`.
  EXPECT_EQ(rows->tally.misread, (std::vector<std::uint64_t>{0, 1}));
  // chosen, the same encoding doubts only what it lacks
  ASSERT_TRUE(source.set_encoding("windows-1254").has_value());
  auto chosen = source.preview();
  ASSERT_TRUE(chosen.has_value());
  // Byte 0x83 has a letter in windows-1254, so once the user has chosen that encoding neither the
  // guess nor the letter is in doubt, and both warnings go.
  EXPECT_TRUE(chosen->warnings.empty());
}

TEST(CsvInference, NumberFormsPastTheirTableJudgeByTheirForms) {
  // The table holds four forms for all columns together. Column 0 fills it below, so whatever
  // column 1 adds is judged without exact comparison.
  NumberForms forms(4);
  forms.watch(0, 2);
  forms.watch(1, 2);
  for (std::string_view v : {"1.25", "2.5", "3.75", "4.5"}) forms.add(0, v);
  EXPECT_FALSE(forms.changes(0));
  // past the table's four: a short form and one ending in a zero may write one amount
  forms.add(1, "1.1");
  EXPECT_FALSE(forms.changes(1));
  forms.add(1, "3.20");
  // `1.1` and `3.20` are different amounts, but without a table entry that cannot be told. The
  // answer leans to yes, as a needless text column loses nothing while a wrong decimal one loses a
  // written form.
  EXPECT_TRUE(forms.changes(1));
  // `x` is not a number and `7.125` has more places than the two watched; neither may count as a
  // form ending in a zero.
  for (std::string_view v : {"5.5", "x", "7.125", "8"}) forms.add(0, v);
  EXPECT_FALSE(forms.changes(0)) << "short forms, none ending in a zero";
  forms.add(0, "6.50");
  EXPECT_TRUE(forms.changes(0));
  EXPECT_FALSE(forms.changes(2)) << "not watched";

  NumberForms roomy;
  roomy.watch(0, 2);
  // With room in the table the two are compared exactly. Spaces around a value are ignored, and at
  // two places both are stored as 1.10.
  for (std::string_view v : {"1.10", " 1.1 "}) roomy.add(0, v);
  EXPECT_TRUE(roomy.changes(0));
}

// ---- converted rows ----

TEST_F(CsvFiles, RowsAreConvertedWithTheirLinesAndTally) {
  CsvSource source = opened("r.csv",
                            "Name,Qty,Price,When\n"
                            "Pen,2,1.50,2024-03-01\n"
                            "\"Two\nlines\",x,2.999,2024-02-30\n"
                            "\n"
                            "Ink, 7 ,,\n");
  // The second record fails in three ways: `x` is no integer, 2.999 has a third place and is not
  // rounded, and February has no 30th day. Each cell becomes null and the row is kept.
  auto c = source.rows_as({Text{64}, Integer{}, Decimal{2}, Date{}});
  ASSERT_TRUE(c.has_value()) << c.error().text();
  // the records' numbers, not the lines they begin on (2, 3 and 6)
  EXPECT_EQ(c->lines, (std::vector<std::uint64_t>{1, 2, 3}));
  ASSERT_EQ(c->rows.size(), 3u);
  EXPECT_EQ(c->rows[0], (std::vector<Value>{Value::text("Pen"), Value::integer(2),
                                            Value::decimal("1.50"), Value::date("2024-03-01")}));
  EXPECT_EQ(c->rows[1], (std::vector<Value>{Value::text("Two\nlines"), Value::null(), Value::null(),
                                            Value::null()}));
  EXPECT_EQ(c->rows[2], (std::vector<Value>{Value::text("Ink"), Value::integer(7), Value::null(),
                                            Value::null()}));
  // The empty cells of the Ink row are null as well but are not counted; the tally is for values
  // that were there and could not be kept.
  EXPECT_EQ(c->tally.emptied, (std::vector<std::uint64_t>{0, 1, 1, 1}));
  // A spot is the row and the column, both counted from zero, so the second record is row 1, while
  // `lines` counts records from one.
  EXPECT_EQ(c->tally.spots, (std::vector<Spot>{{1, 1}, {1, 2}, {1, 3}}));
}

TEST_F(CsvFiles, NonFiniteAndExponentFormsNeverBecomeUnstorableNumbers) {
  struct Case {
    std::string text;
    FieldType type;
    Value value;  // null: left empty and counted
  };
  // An exponent is accepted where the result fits: `1e5` is 100000.00 at two places, but `1.5e-3`
  // is 0.0015 and needs four, so it is left empty. `1e400` is past the range of a double, and an
  // integer column takes no exponent form.
  const std::vector<Case> cases = {
      {"inf", Number{}, Value::null()},
      {"-Infinity", Number{}, Value::null()},
      {"nan", Number{}, Value::null()},
      {"1e400", Number{}, Value::null()},
      {"1e5", Number{}, Value::number(1e5)},
      {"-2.5E-3", Number{}, Value::number(-2.5e-3)},
      {"inf", Decimal{2}, Value::null()},
      {"NaN", Decimal{2}, Value::null()},
      {"1e5", Decimal{2}, Value::decimal("100000.00")},
      {"1.5e-3", Decimal{2}, Value::null()},
      {"inf", Integer{}, Value::null()},
      {"1e5", Integer{}, Value::null()},
  };
  for (const auto& c : cases) {
    CsvSource source = opened("x.csv", "v\n" + c.text + "\n");
    auto got = source.rows_as({c.type});
    ASSERT_TRUE(got.has_value()) << c.text;
    ASSERT_EQ(got->rows.size(), 1u);
    EXPECT_EQ(got->rows[0][0], c.value) << c.text << " as " << core::kind_word(c.type);
    // Each null here stands for a cell that held text, so it must show up in the tally and not
    // vanish quietly.
    EXPECT_EQ(got->tally.emptied[0], c.value.is_null() ? 1u : 0u) << c.text;
  }
}

TEST_F(CsvFiles, APlanForOtherColumnsIsRefusedBeforeAnyBatch) {
  CsvSource source = opened("g.csv", "a,b,c,d\n1,2,3,4\n");
  // Written over the same path after opening: the source still remembers four columns while the
  // file has five.
  file("g.csv", "a,b,c,d,e\n1,2,3,4,5\n");  // the file gained a column since
  int batches = 0;
  // The plan's four types match the columns seen at opening, so only a new look at the file can
  // find the difference. It has to come before the first batch, or a caller would already have
  // stored rows by a wrong plan.
  auto r = source.rows_in_batches(std::vector<FieldType>(4, Text{}),
                                  [&](Batch&) -> std::expected<void, ImportError> {
                                    ++batches;
                                    return {};
                                  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(batches, 0);
  EXPECT_EQ(said_key(r.error()), "import.grew");
  EXPECT_EQ(sentence(r.error()),
            "The file has 5 columns now and had 4 when it was opened \u2014 open it again.");
  // Six types for five columns are refused as well, so a plan that is too long is no better than
  // one that is too short.
  auto one = source.rows_as({Text{}, Text{}, Text{}, Text{}, Text{}, Text{}});
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(said_key(one.error()), "import.grew");
}

TEST_F(CsvFiles, RowsComeInBatches) {
  std::string text = "n,t\n";
  for (int i = 0; i < 12001; ++i)
    text += std::to_string(i) + "," + (i % 5000 == 7 ? "x" : "1") + "\n";
  CsvSource source = opened("b.csv", text);
  // Holds, for each batch, the number of its first row and its size.
  std::vector<std::pair<std::uint64_t, std::size_t>> seen;
  std::uint64_t next_line = 1;  // the records' numbers, the header line not counted
  bool in_order = true;
  auto tally = source.rows_in_batches(
      {Integer{}, Integer{}},
      [&](Batch& b) -> std::expected<void, ImportError> {
        seen.push_back({b.first, b.rows.size()});
        // `first` counts rows from zero through the whole file and `lines` counts records from
        // one. The first column was written as its own row number, so a lost, repeated or
        // reordered row breaks the chain. The results are gathered in one flag to avoid 12001
        // separate checks.
        for (std::size_t i = 0; i < b.rows.size(); ++i) {
          in_order = in_order && b.lines[i] == next_line++ &&
                     b.rows[i][0] == Value::integer(std::int64_t(b.first + i));
        }
        return {};
      },
      5000);
  ASSERT_TRUE(tally.has_value()) << tally.error().text();
  // 12001 rows in batches of 5000 leave 2001 for the last, which is delivered without being full.
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::size_t>>{
                      {0, 5000}, {5000, 5000}, {10000, 2001}}));
  EXPECT_TRUE(in_order);
  EXPECT_EQ(tally->emptied, (std::vector<std::uint64_t>{0, 3}));
  // Rows 7, 5007 and 10007 hold the `x`. The spots count through the file, so the later two are
  // not reset to 7 at the start of their batch.
  EXPECT_EQ(tally->spots, (std::vector<Spot>{{7, 1}, {5007, 1}, {10007, 1}}));

  // A sink's error ends the read with that error.
  int calls = 0;
  // The failing sink must be called once and no more: a caller that cannot store a batch should
  // not be handed the next.
  auto stopped = source.rows_in_batches(
      {Integer{}, Integer{}},
      [&](Batch&) -> std::expected<void, ImportError> {
        ++calls;
        return std::unexpected(ImportError(import_error::Message{"stop"}));
      },
      5000);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().text(), "stop");
  EXPECT_EQ(calls, 1);
}

// ---- files made by Python's csv module and iconv, read back by Python's csv ----

class PythonFixtures : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(scratch_folder());
    producers_ = std::system("command -v python3 >/dev/null && command -v iconv >/dev/null") == 0;
    if (!producers_) return;
    // `CSV_FIXTURE_SCRIPT` must be a string literal, as it is joined to its neighbours at compile
    // time. The single quotes keep paths with spaces in one piece.
    const std::string command = "python3 '" CSV_FIXTURE_SCRIPT "' '" + dir_->native() + "' 2>&1";
    if (std::system(command.c_str()) != 0) return;
    std::ifstream in(*dir_ / "fixtures.json");
    if (in) manifest_ = new nlohmann::json(nlohmann::json::parse(in));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    // Deleting a null pointer does nothing, so this also serves the runs in which no manifest was
    // made.
    delete manifest_;
    manifest_ = nullptr;
  }
  void SetUp() override {
    if (!producers_) GTEST_SKIP() << "python3 or iconv is not installed";
    ASSERT_NE(manifest_, nullptr) << "the fixtures could not be made";
  }
  static inline bool producers_ = false;
  static inline fs::path* dir_ = nullptr;
  static inline nlohmann::json* manifest_ = nullptr;
};

TEST_F(PythonFixtures, EveryFileIsGuessedAndReadAsPythonReadsIt) {
  for (const auto& f : *manifest_) {
    const std::string file = f["file"];
    SCOPED_TRACE(file);
    auto source = CsvSource::open(*dir_ / file);
    ASSERT_TRUE(source.has_value()) << source.error().text();
    // The guesses are checked first, because the setters below replace them with the settings the
    // fixture was written with.
    EXPECT_EQ(std::string(1, source->delimiter()), f["sniffed"].get<std::string>());
    EXPECT_EQ(source->has_header(), f["sniffed_header"].get<bool>());
    source->set_delimiter(f["delimiter"].get<std::string>());
    source->set_has_header(f["header"].get<bool>());
    // An entry without a label relies on the detected encoding, so there the source must also say
    // rightly whether it was a guess.
    if (!f["label"].is_null()) {
      ASSERT_TRUE(source->set_encoding(f["label"].get<std::string>()).has_value());
    } else {
      EXPECT_EQ(source->encoding_inferred(), f["inferred"].get<bool>());
    }
    EXPECT_EQ(std::string(name(source->encoding())), f["detected"].get<std::string>());

    auto table = source->read_all();
    ASSERT_TRUE(table.has_value()) << table.error().text();
    const auto& records = f["records"];
    std::size_t width = 0;
    // The source gives rows of equal width, while the manifest keeps each record as long as it
    // was. The widest record sets the width, and shorter ones are padded with empty cells before
    // comparing.
    for (const auto& r : records) width = std::max(width, r["cells"].size());
    const bool header = source->has_header();
    ASSERT_EQ(table->rows.size(), records.size() - (header ? 1 : 0));
    for (std::size_t i = 0; i < records.size(); ++i) {
      std::vector<std::string> cells = records[i]["cells"];
      cells.resize(width);
      if (header && i == 0) {
        EXPECT_EQ(table->names, cells);
        continue;
      }
      // The manifest counts the header as a record and the table does not, so with a header record
      // 1 is row 0.
      const std::size_t row = i - (header ? 1 : 0);
      EXPECT_EQ(table->rows[row], cells) << "row " << row;
      EXPECT_EQ(table->lines[row], records[i]["line"].get<std::uint64_t>()) << "row " << row;
    }

    // The preview's types convert every text back byte for byte, and numbers as Python reads them.
    auto preview = source->preview();
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->rows, table->rows.size());
    std::vector<FieldType> types;
    for (const auto& field : preview->fields) types.push_back(field.field_type);
    auto converted = source->rows_as(types);
    ASSERT_TRUE(converted.has_value()) << converted.error().text();
    ASSERT_EQ(converted->lines.size(), table->lines.size());
    for (std::size_t r = 0; r < converted->lines.size(); ++r)
      ASSERT_EQ(converted->lines[r], r + 1) << "counted as records, not as the file's lines";
    for (std::size_t r = 0; r < table->rows.size(); ++r) {
      for (std::size_t c = 0; c < types.size(); ++c) {
        const std::string& cell = table->rows[r][c];
        const Value& v = converted->rows[r][c];
        if (cell.empty()) {
          // An empty cell becomes null in a column of whatever type, text included, and is not an
          // empty string.
          EXPECT_TRUE(v.is_null());
        } else if (std::holds_alternative<Text>(types[c]) ||
                   std::holds_alternative<Memo>(types[c])) {
          EXPECT_EQ(v, Value::text(cell)) << r << "," << c;
        } else if (auto* d = v.get_if<Value::Decimal>()) {
          // Compared as numbers, since a decimal may be stored with more zeros than the file has,
          // such as 2 in a column of two places.
          EXPECT_EQ(std::stod(d->text), std::stod(cell)) << cell;
        } else if (auto* i = v.get_if<Value::Integer>()) {
          EXPECT_EQ(i->value, std::stoll(cell));
        } else {
          // Dates, booleans and plain numbers have no branch above, and neither has a cell that
          // turned null. A fixture that infers one of those types needs its own comparison here.
          ADD_FAILURE() << "cell " << cell << " became " << v.diagnostic();
        }
      }
    }
    // An equal, empty tally shows that the preview chose types under which no cell was emptied or
    // counted as misread.
    EXPECT_EQ(converted->tally, Tally(types.size()));
  }
}

TEST_F(PythonFixtures, TheReaderInAnyPiecesGivesPythonsRecords) {
  struct Collect : CsvSink {
    std::vector<std::pair<std::uint64_t, std::vector<std::string>>> got;
    bool record(const CsvRecord& r) override {
      got.push_back({r.line, {r.cells.begin(), r.cells.end()}});
      return true;
    }
  };
  for (const auto& f : *manifest_) {
    // The bare reader gets the file's bytes with no decoding step, so entries not flagged as raw
    // UTF-8 are left to the test above.
    if (!f["raw_utf8"].get<bool>()) continue;
    const std::string file = f["file"];
    std::ifstream in(*dir_ / file, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::vector<std::pair<std::uint64_t, std::vector<std::string>>> expected;
    // Taken from `raw`, not from the `cells` the source is compared with, as the reader is tested
    // here without the source around it.
    for (const auto& r : f["records"]) expected.push_back({r["line"], r["raw"]});
    for (std::size_t piece : {1, 2, 3, 5, 64, 1 << 20}) {
      // A reader carries its line count and any open quote from one feed to the next, so each
      // piece size needs a new one. The largest size is 1 MiB.
      CsvReader reader(f["delimiter"].get<std::string>()[0]);
      Collect sink;
      for (std::size_t at = 0; at < bytes.size(); at += piece)
        ASSERT_TRUE(reader.feed(std::string_view(bytes).substr(at, piece), sink));
      ASSERT_TRUE(reader.finish(sink));
      EXPECT_EQ(sink.got, expected) << file << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace orvan::import
