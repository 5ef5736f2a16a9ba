/*
 * Feeds CSV text to the reader in pieces and compares the records a sink collects with the
 * expected cells and starting lines. The shared path is `split`, which feeds the text piece by
 * piece, calls `finish` so that a last record without a line break is delivered too, and returns
 * what `Collect` gathered. The later tests drive `feed` and `finish` by hand, because they look at
 * the state between calls: a sink that stops, a fault, and line breaks or quotes cut by a piece's
 * end.
 */
#include "orvan/import/csv_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvan::import {
namespace {

struct Got {
  std::uint64_t line;
  std::vector<std::string> cells;
  bool operator==(const Got&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison shows the line and
// cells instead of raw bytes.
void PrintTo(const Got& g, std::ostream* os) {
  *os << g.line << ":[";
  for (const auto& c : g.cells) *os << '<' << c << '>';
  *os << ']';
}

struct Collect : CsvSink {
  std::vector<Got> got;
  std::size_t stop_after = SIZE_MAX;
  // The record is stored before the answer is given, so with `stop_after` at 1 the first record is
  // kept and the reader is told to stop. The default of `SIZE_MAX` lets the reading run to its
  // end.
  bool record(const CsvRecord& r) override {
    got.push_back({r.line, {r.cells.begin(), r.cells.end()}});
    return got.size() < stop_after;
  }
};

// The records of `text` fed in pieces of `piece` bytes.
std::vector<Got> split(std::string_view text, std::size_t piece, char delimiter = ',',
                       CsvReader::Cells cells = CsvReader::Cells::Kept) {
  CsvReader reader(delimiter, cells);
  Collect sink;
  for (std::size_t at = 0; at < text.size(); at += piece)
    EXPECT_TRUE(reader.feed(text.substr(at, piece), sink));
  EXPECT_TRUE(reader.finish(sink));
  return sink.got;
}

TEST(CsvReader, SplitsAsRfc4180WithPythonsConventions) {
  struct Case {
    std::string text;
    std::vector<Got> records;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n\r\n\r", {}},
      {"a,b,c", {{1, {"a", "b", "c"}}}},
      {"a,b\r\nc,d\r\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
      {"a\rb\rc", {{1, {"a"}}, {2, {"b"}}, {3, {"c"}}}},
      {"a\n\n\nb\n", {{1, {"a"}}, {4, {"b"}}}},
      {",", {{1, {"", ""}}}},
      {"a,\n", {{1, {"a", ""}}}},
      {"\"\"", {{1, {""}}}},
      {"\"a,b\",\"c\"\"d\"", {{1, {"a,b", "c\"d"}}}},
      {"\"one\ntwo\",x\nnext", {{1, {"one\ntwo", "x"}}, {3, {"next"}}}},
      {"\"cr\r\nlf\rcr\",x\ny", {{1, {"cr\r\nlf\rcr", "x"}}, {4, {"y"}}}},
      {"\"ab\"cd,e", {{1, {"abcd", "e"}}}},
      {"ab\"cd\"e,f", {{1, {"ab\"cd\"e", "f"}}}},
      {" \"q\" ,z", {{1, {" \"q\" ", "z"}}}},
      {"\"q\" ,z", {{1, {"q ", "z"}}}},
      {"a,\"open\nstill", {{1, {"a", "open\nstill"}}}},
      {"a,\"", {{1, {"a", ""}}}},
      {"  \n", {{1, {"  "}}}},
      {std::string("x\0y,z", 5), {{1, {std::string("x\0y", 3), "z"}}}},
      {"\xC3\xA9,\xE2\x9C\x93", {{1, {"\xC3\xA9", "\xE2\x9C\x93"}}}},
  };
  for (const auto& c : cases) {
    // Small pieces cut CR LF pairs and doubled quotes in the middle; 1000 is longer than each text
    // here and feeds it whole.
    for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(1000)})
      EXPECT_EQ(split(c.text, piece), c.records) << "text: " << c.text << ", pieces of " << piece;
    // Counting gives the same records with every cell empty.
    std::vector<Got> counted = c.records;
    for (auto& r : counted)
      for (auto& cell : r.cells) cell.clear();
    EXPECT_EQ(split(c.text, 2, ',', CsvReader::Cells::Counted), counted) << "text: " << c.text;
  }
}

TEST(CsvReader, TakesTheDelimiterItIsGiven) {
  EXPECT_EQ(split("a;b,c\t|d", 1000, ';'), (std::vector<Got>{{1, {"a", "b,c\t|d"}}}));
  EXPECT_EQ(split("a;b,c\t|d", 1000, '\t'), (std::vector<Got>{{1, {"a;b,c", "|d"}}}));
  EXPECT_EQ(split("a;b,c\t|d", 1000, '|'), (std::vector<Got>{{1, {"a;b,c\t", "d"}}}));
}

TEST(CsvReader, ASinkThatStopsEndsTheReading) {
  CsvReader reader(',');
  Collect sink;
  sink.stop_after = 1;
  EXPECT_FALSE(reader.feed("a\nb\nc\n", sink));
  EXPECT_FALSE(reader.feed("d\n", sink));
  // A stop is sticky: later feeds and the finish are refused too, and the null fault below tells
  // it from an error.
  EXPECT_FALSE(reader.finish(sink));
  EXPECT_EQ(sink.got, (std::vector<Got>{{1, {"a"}}}));
  EXPECT_EQ(reader.fault(), nullptr);
}

// An unclosed quote early in a large file would make one record of the rest of it.
TEST(CsvReader, ARecordPastTheLimitIsAFaultNamingItsLine) {
  CsvReader reader(',', CsvReader::Cells::Kept, 16);
  Collect sink;
  EXPECT_TRUE(reader.feed("short,row\nok,\"", sink));
  EXPECT_FALSE(reader.feed(std::string(10, 'x') + "\n" + std::string(10, 'y'), sink));
  ASSERT_NE(reader.fault(), nullptr);
  EXPECT_EQ(reader.fault()->line, 2u);
  EXPECT_EQ(reader.fault()->text(), "the record that begins on line 2 is longer than 16 bytes");
  EXPECT_EQ(sink.got, (std::vector<Got>{{1, {"short", "row"}}}));
  // Counting holds a record to the same limit.
  CsvReader counting(',', CsvReader::Cells::Counted, 16);
  Collect counted;
  EXPECT_FALSE(counting.feed(
      "short,row\nok,\"" + std::string(10, 'x') + "\n" + std::string(10, 'y'), counted));
  ASSERT_NE(counting.fault(), nullptr);
  EXPECT_EQ(counting.fault()->line, 2u);
  // So is a record of more cells than the reader holds, empty ones too.
  CsvReader few(',', CsvReader::Cells::Kept, 16, 3);
  Collect three;
  EXPECT_TRUE(few.feed("a,b,c\n,,", three));
  EXPECT_TRUE(few.finish(three));
  EXPECT_EQ(three.got, (std::vector<Got>{{1, {"a", "b", "c"}}, {2, {"", "", ""}}}));
  CsvReader fewer(',', CsvReader::Cells::Kept, 16, 3);
  EXPECT_FALSE(fewer.feed("a,b,c\n\n,,,\n", three));
  ASSERT_NE(fewer.fault(), nullptr);
  EXPECT_EQ(fewer.fault()->text(), "the record that begins on line 3 has more than 3 cells");
  // A record of exactly the limit is read.
  CsvReader exact(',', CsvReader::Cells::Kept, 16);
  Collect whole;
  // The two cells hold 8 + 8 = 16 bytes; the comma between them does not count towards the limit.
  EXPECT_TRUE(exact.feed(std::string(8, 'a') + "," + std::string(8, 'b'), whole));
  EXPECT_TRUE(exact.finish(whole));
  ASSERT_EQ(whole.got.size(), 1u);
}

TEST(CsvReader, CountsLinesAcrossPiecesAndQuotes) {
  // A CR at the end of one piece and the LF at the start of the next are one break.
  CsvReader reader(',');
  Collect sink;
  EXPECT_TRUE(reader.feed("a\r", sink));
  EXPECT_TRUE(reader.feed("\nb,\"x\r", sink));
  EXPECT_TRUE(reader.feed("\ny\"\r\r\nc", sink));
  EXPECT_TRUE(reader.finish(sink));
  EXPECT_EQ(sink.got, (std::vector<Got>{{1, {"a"}}, {2, {"b", "x\r\ny"}}, {5, {"c"}}}));
  EXPECT_EQ(reader.line(), 5u);
}

}  // namespace
}  // namespace orvan::import
