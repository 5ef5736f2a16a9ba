// What a spreadsheet's XML claims (repeats, places, text lengths, nesting) against what
// the readers deliver, over small documents in memory; and the OpenDocument list of
// sheets taken from the same XML events as their cells, on a LibreOffice file edited here.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "orvan/import/excel.hpp"
#include "orvan/import/typed.hpp"
#include "orvan/import/workbook/ods_sheet.hpp"
#include "orvan/import/workbook/readers.hpp"
#include "orvan/import/workbook/xlsx_sheet.hpp"
#include "orvan/import/workbook/xml_stream.hpp"
#include "orvan/import/workbook/xml_expat.hpp"

namespace orvan::import::workbook {
namespace {

namespace fs = std::filesystem;

// Counts every cell delivered and keeps the first few.
class Collected : public CellSink {
 public:
  bool cell(std::uint32_t row, std::uint32_t column, const RawCell& value) override {
    ++count;
    // At most 64 cells are stored, so a sheet with many thousands of them costs little memory
    // here, while the count and the longest text still cover the rest.
    if (kept.size() < 64) kept.emplace_back(row, column, std::string(value.text));
    longest = std::max(longest, value.text.size());
    return true;
  }
  std::uint64_t count = 0;
  std::size_t longest = 0;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> kept;
};

// The styles stand before the tables, as a table refers to its style by name. Both strings go in
// as raw XML, and the prefixes they use are declared on the root element.
std::string ods_content(const std::string& tables, const std::string& styles = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<office:document-content"
         " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
         " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
         " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
         " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
         "<office:automatic-styles>" +
         styles + "</office:automatic-styles><office:body><office:spreadsheet>" + tables +
         "</office:spreadsheet></office:body></office:document-content>";
}
// The text is put in without escaping, so that a test can place CDATA sections or elements such as
// text:s inside the paragraph.
std::string text_cell(const std::string& text, const std::string& more = "") {
  return "<table:table-cell office:value-type=\"string\"" + more + "><text:p>" + text +
         "</text:p></table:table-cell>";
}
// The tail of a cell holding the number 1. The caller opens the tag and may add a repeat before
// it; this closes both the tag and the element.
const std::string kOne =
    "office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p></table:table-cell>";

// The source keeps a reference to the document and not a copy, so the string must outlive it. Each
// call scans the bytes again from the start.
XmlSource over(const std::string& document) {
  return [&document](XmlHandler& handler) { return scan_xml_bytes(document, handler); };
}

// Listing and reading must agree on which tables there are: a sheet is picked by its place in the
// list, so one false table would shift the places of those after it.
TEST(OdsTables, AreListedFromTheEventsTheirCellsAreReadFrom) {
  // A table tag in a comment and in a CDATA section is no table; a ">" in a name, written
  // as a reference or as itself, is part of the name.
  const std::string document = ods_content(
      "<!-- <table:table table:name=\"Ghost\"> -->"
      "<table:table table:name=\"a&gt;b\"><table:table-row>" +
          text_cell("first <![CDATA[<table:table table:name=\"Phantom\">]]>") +
          "</table:table-row></table:table>"
          "<table:table table:name=\"c>d\"><table:table-row>" +
          text_cell("second") +
          "</table:table-row></table:table>"
          "<table:table table:name=\"Third\" table:style-name=\"ta2\"><table:table-row>" +
          text_cell("third") + "</table:table-row></table:table>",
      "<style:style style:name=\"ta2\" style:family=\"table\">"
      "<style:table-properties table:display=\"false\"/></style:style>");
  auto listed = list_ods_tables(over(document));
  ASSERT_TRUE(listed) << listed.error().text;
  std::vector<std::string> names;
  for (const auto& entry : *listed) names.push_back(entry.name);
  // Ghost and Phantom are missing, and both spellings of the angle bracket come out as the same
  // character.
  EXPECT_EQ(names, (std::vector<std::string>{"a>b", "c>d", "Third"}));
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].visibility, Visibility::Visible);
  // Third is hidden by way of its style: ta2 has display set to false, and the table names ta2.
  EXPECT_EQ((*listed)[2].visibility, Visibility::Hidden);
  // The tag inside the CDATA section is kept as plain text of the cell that holds it.
  const std::string firsts[] = {"first <table:table table:name=\"Phantom\">", "second", "third"};
  for (std::size_t i = 0; i < 3; ++i) {
    Collected cells;
    ASSERT_TRUE(read_ods_table(over(document), i, cells)) << names[i];
    ASSERT_EQ(cells.kept.size(), 1u) << names[i];
    EXPECT_EQ(std::get<2>(cells.kept[0]), firsts[i]) << names[i];
  }
}

TEST(OdsTables, ALibreOfficeFileWithACommentAndAnAngleInANameReadsThePickedSheet) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  const fs::path dir =
      fs::temp_directory_path() / ("orvan-ods-names-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path edited = dir / "cases.ods";
  // Every member copied; content.xml gains a comment holding a table tag before the first
  // table, and the sheet Data is renamed Da>ta.
  const std::string script =
      "import sys, zipfile\n"
      "src, dst = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2], 'w')\n"
      "for info in src.infolist():\n"
      "    data = src.read(info)\n"
      "    if info.filename == 'content.xml':\n"
      "        text = data.decode()\n"
      "        at = text.index('<table:table ')\n"
      "        text = text[:at] + '<!--<table:table table:name=\"Ghost\">-->' + text[at:]\n"
      "        data = text.replace('table:name=\"Data\"', 'table:name=\"Da&gt;ta\"').encode()\n"
      "    dst.writestr(info, data, zipfile.ZIP_DEFLATED)\n"
      "dst.close()\n";
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before Python is started on it.
  std::ofstream(dir / "edit.py") << script;
  const std::string command = "/usr/bin/python3 '" + (dir / "edit.py").native() +
                              "' '" ORVAN_SHEETS_DIR "/cases.ods' '" + edited.native() + "'";
  // The script fails with an error when content.xml holds no table tag, which ends the test here.
  // If the sheet Data were not found, nothing would be renamed and the list of names below would
  // differ.
  ASSERT_EQ(std::system(command.c_str()), 0);

  auto original = ExcelSource::open(fs::path(ORVAN_SHEETS_DIR) / "cases.ods");
  auto source = ExcelSource::open(edited);
  ASSERT_TRUE(original && source);
  EXPECT_EQ(source->sheets,
            (std::vector<std::string>{"Blank", "Da>ta", "Offset", "Guess", "Minutes", "Secret"}));
  EXPECT_EQ(source->hidden, original->hidden);
  // Data is the renamed sheet itself. Minutes keeps its name but comes after the comment and the
  // renamed sheet, so a place shifted by either would bring up another sheet's rows.
  for (const auto& [was, now] : {std::pair{"Data", "Da>ta"}, std::pair{"Minutes", "Minutes"}}) {
    original->part = was;
    source->part = now;
    auto expected = original->read();
    auto got = source->read();
    ASSERT_TRUE(expected && got) << now;
    EXPECT_EQ(got->name, now);
    // The untouched file serves as the reference, so the edit may change the sheet's name but
    // neither its headers nor its rows.
    EXPECT_EQ(got->headers, expected->headers) << now;
    EXPECT_EQ(got->rows, expected->rows) << now;
  }
  fs::remove_all(dir);
}

TEST(SheetClaims, RepeatsAreCountedAndRefusedPastTheLargestSheet) {
  // The limits are 1,048,576 rows and 16,384 columns. Empty repeats may reach them exactly: one
  // cell and 16,383 empty ones fill a row. A value beyond refuses the sheet: 1,048,570 rows and 7
  // more end at 1,048,577, and 16,380 columns and 5 more at 16,385. A repeat of 65,536 rows by
  // 16,384 columns stays inside both limits but would stand for 1,073,741,824 values, and is
  // refused as well.
  struct Case {
    std::string what, rows;
    std::uint64_t cells;  // delivered; none when the sheet is refused
    bool refused;
  } cases[] = {
      {"a repeat of three rows of two cells",
       "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell "
       "table:number-columns-repeated=\"2\" " +
           kOne + "</table:table-row>",
       6, false},
      {"empty repeats to the last row and column after the data",
       "<table:table-row>" + text_cell("x") +
           "<table:table-cell table:number-columns-repeated=\"16383\"/></table:table-row>"
           "<table:table-row table:number-rows-repeated=\"1048575\">"
           "<table:table-cell table:number-columns-repeated=\"16384\"/></table:table-row>",
       1, false},
      {"a value on every cell of the last row",
       "<table:table-row table:number-rows-repeated=\"1048575\"/>"
       "<table:table-row><table:table-cell table:number-columns-repeated=\"16384\" " +
           kOne + "</table:table-row>",
       16384, false},
      {"a billion cells in one repeat",
       "<table:table-row table:number-rows-repeated=\"65536\"><table:table-cell "
       "table:number-columns-repeated=\"16384\" " +
           kOne + "</table:table-row>",
       0, true},
      {"a value after the last row",
       "<table:table-row table:number-rows-repeated=\"1048576\"/>"
       "<table:table-row><table:table-cell " +
           kOne + "</table:table-row>",
       0, true},
      {"a repeat of rows past the last",
       "<table:table-row table:number-rows-repeated=\"1048570\"/>"
       "<table:table-row table:number-rows-repeated=\"7\"><table:table-cell " +
           kOne + "</table:table-row>",
       0, true},
      {"values past the last column",
       "<table:table-row><table:table-cell table:number-columns-repeated=\"16380\"/>"
       "<table:table-cell table:number-columns-repeated=\"5\" " +
           kOne + "</table:table-row>",
       0, true},
  };
  for (const auto& c : cases) {
    const std::string document =
        ods_content("<table:table table:name=\"S\">" + c.rows + "</table:table>");
    Collected cells;
    auto read = read_ods_table(over(document), 0, cells);
    EXPECT_EQ(!read && read.error().too_large, c.refused) << c.what;
    // In the refused cases the count must be 0: the sheet is turned down before any cell of the
    // repeat reaches the sink.
    EXPECT_EQ(cells.count, c.cells) << c.what;
  }
}

TEST(SheetClaims, TextsAreBoundedAsTheyGrow) {
  // 20,000 elements that each stand for 1,024 spaces: the cell's text stops at its limit.
  std::string spaces;
  // Together these stand for 20,480,000 spaces, more than the 16,777,216 bytes of 16 MiB, from a
  // document far smaller than that.
  for (int i = 0; i < 20000; ++i) spaces += "<text:s text:c=\"1024\"/>";
  const std::string document =
      ods_content("<table:table table:name=\"S\"><table:table-row>" +
                  text_cell("a" + spaces + "b") + "</table:table-row></table:table>");
  Collected ods;
  // An OpenDocument text that grows too long is cut and the sheet still reads, unlike the xlsx
  // string below, which refuses its sheet.
  ASSERT_TRUE(read_ods_table(over(document), 0, ods));
  EXPECT_EQ(ods.longest, kTextLimit);

  // An inline string of an xlsx sheet longer than a cell's text may be is refused.
  const std::string sheet =
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" +
      std::string(kTextLimit + 1, 'a') + "</t></is></c></row></sheetData></worksheet>";
  Collected xlsx;
  auto read = read_sheet_xml(over(sheet), {}, NumberFormats{}, xlsx);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "a cell's text is longer than 16 MiB");
  // The overlong text is not delivered in a shortened form either.
  EXPECT_EQ(xlsx.count, 0u);
}

TEST(SheetClaims, XlsxCellsPastTheLastRowOrColumnRefuseTheSheet) {
  // XFD is column 16,384, the last one, and XFE the next: 24 × 676 + 6 × 26 + 4 = 16,384. A cell
  // there that has just a style and no value is passed over, so the third sheet delivers A2 alone.
  const struct {
    std::string row;
    bool refused;
  } cases[] = {
      {"<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>", false},
      {"<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>", true},
      {"<row r=\"1\"><c r=\"XFE1\" s=\"1\"/></row><row r=\"2\"><c r=\"A2\"><v>1</v></c></row>",
       false},
      {"<row r=\"1048577\"><c r=\"A1048577\"><v>1</v></c></row>", true},
  };
  for (const auto& c : cases) {
    const std::string sheet = "<worksheet><sheetData>" + c.row + "</sheetData></worksheet>";
    Collected cells;
    auto read = read_sheet_xml(over(sheet), {}, NumberFormats{}, cells);
    EXPECT_EQ(!read && read.error().too_large, c.refused) << c.row;
    EXPECT_EQ(cells.count, c.refused ? 0u : 1u) << c.row;
  }
}

TEST(SheetClaims, ANumberPastTheRangeOfADoubleStaysANumberCell) {
  // Each as the number cell of an xlsx sheet: its nearest double, never a text. A number
  // past every double has no nearest one, so no field holds it: it arrives empty, counted.
  struct Numbers : CellSink {
    // Whole cells are kept, as their kind and number are checked and the cell is then converted
    // like one of an import.
    std::vector<RawCell> cells;
    bool cell(std::uint32_t, std::uint32_t, const RawCell& value) override {
      cells.push_back(value);
      return true;
    }
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Size is judged by the value and not by the length of the writing or its exponent. A 1 with 400
  // zeros is 1e400 and becomes infinity, while 400 leading zeros before 1e-400 change nothing and
  // the result is 0. A number too small is rounded to 0 and kept; one too large is emptied. The
  // last case, 1e308, is still within the range of a double.
  const struct {
    std::string written;
    double nearest;
    bool emptied;
  } cases[] = {
      {"1e400", inf, true},
      {"-1E+400", -inf, true},
      {"1" + std::string(400, '0'), inf, true},
      {"0.0001e-400", 0.0, false},
      {"1e-400", 0.0, false},
      {"-0." + std::string(400, '0') + "1", -0.0, false},
      {std::string(400, '0') + "1e-400", 0.0, false},
      {"1e308", 1e308, false},
  };
  for (const auto& c : cases) {
    const std::string sheet =
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>" + c.written +
        "</v></c></row></sheetData></worksheet>";
    Numbers got;
    ASSERT_TRUE(read_sheet_xml(over(sheet), {}, NumberFormats{}, got)) << c.written;
    ASSERT_EQ(got.cells.size(), 1u) << c.written;
    EXPECT_EQ(got.cells[0].kind, RawCell::Kind::Number) << c.written;
    // Infinity equals infinity in this comparison, and -0.0 equals 0.0, so the sign of a zero does
    // not decide the case.
    EXPECT_EQ(got.cells[0].number, c.nearest) << c.written;
    const Cell cell = excel::cell(got.cells[0], DateSystem::Days1900);
    // A text field could spell out almost anything, so it is tried beside the number field:
    // infinity must not arrive there as a word.
    for (const core::FieldType& type :
         {core::FieldType{core::field_type::Number{}}, core::FieldType{core::field_type::Text{}}}) {
      Converted converted;
      RowConverter converter({type}, 10, collect_into(converted));
      ASSERT_TRUE(converter.cells(std::vector<Cell>{cell}));
      // The rows are looked at after finish(), which also hands over the tally of emptied values
      // per column.
      auto tally = converter.finish();
      ASSERT_TRUE(tally);
      EXPECT_EQ(converted.rows[0][0].is_null(), c.emptied) << c.written;
      // A value that is lost must be counted in its column, and a zero that was merely rounded
      // must not be.
      EXPECT_EQ(tally->emptied[0], c.emptied ? 1u : 0u) << c.written;
    }
  }
}

TEST(SheetClaims, ElementsNestedTooDeeplyAreRefusedByBothXmlReaders) {
  struct Ignore : XmlHandler {
    void start(std::string_view, const XmlAttributes&) override {}
    void end(std::string_view) override {}
    void text(std::string_view) override {}
  };
  // 256 levels are the deepest that pass and 257 the first refused. Both readers are held to the
  // same limit, so a document does not pass one and fail the other.
  for (const std::size_t depth : {std::size_t{256}, std::size_t{257}}) {
    std::string document;
    for (std::size_t i = 0; i < depth; ++i) document += "<a>";
    for (std::size_t i = 0; i < depth; ++i) document += "</a>";
    Ignore expat, scanned;
    auto by_expat = expat_xml_bytes(document, expat);
    auto by_scan = scan_xml_bytes(document, scanned);
    EXPECT_EQ(by_expat.has_value(), depth == 256) << depth;
    EXPECT_EQ(by_scan.has_value(), depth == 256) << depth;
    // At depth 256 both results hold a value and are skipped; at 257 the two refusals must give
    // the same reason.
    for (const auto* refused : {&by_expat, &by_scan}) {
      if (*refused) continue;
      EXPECT_NE(refused->error().text.find("elements nested too deeply"), std::string::npos)
          << refused->error().text;
    }
  }
}

}  // namespace
}  // namespace orvan::import::workbook
