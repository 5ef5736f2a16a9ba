// The spreadsheet source on workbooks made by LibreOffice, SheetJS (xlsb) and openpyxl
// (tests/data/sheets, made by make.sh there), compared with LibreOffice's own reading of
// each file (ref/, each sheet as CSV), and on single values.

#include "orvan/import/excel.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orvan::import {
namespace {

namespace fs = std::filesystem;
using workbook::DateSystem;
using workbook::Moment;
using workbook::RawCell;

const fs::path kSheets = ORVAN_SHEETS_DIR;
const std::vector<std::string> kKinds = {"xlsx", "xlsb", "ods", "xls"};

// RFC 4180 records, as LibreOffice writes them.
std::vector<std::vector<std::string>> read_csv(const fs::path& path) {
  // Binary mode hands over the bytes as they stand, so line breaks inside quoted cells reach the
  // parser unchanged on every platform.
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  // One row is open from the start, because fields are pushed onto the last row and a line break
  // opens the next one.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A doubled quote inside a quoted field is one literal quote, so this test must come before
      // the one for the closing quote. In "a ""b""" the pairs give a "b" and the last single quote
      // ends the field; the extra step of i passes over the second quote of the pair.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is cleared before the next field is
      // gathered.
      field.clear();
    } else if (c == '\n') {
      rows.back().push_back(std::move(field));
      field.clear();
      // A line break outside quotes ends the record. A carriage return outside quotes is skipped,
      // so CRLF and LF files read the same, while inside quotes both characters stay part of the
      // cell.
      rows.emplace_back();
    } else if (c != '\r') {
      field += c;
    }
  }
  // Ends a last record that has no line break. After "a," the field is empty but the row is not,
  // so the empty second field is still pushed.
  if (!field.empty() || !rows.back().empty()) rows.back().push_back(field);
  // A file that ends in a line break leaves an open row with no fields, which is not a record. A
  // blank line in the middle stays, as a row of one empty field, so later rows keep their numbers.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// Takes only spaces off the ends; tabs and line breaks stay.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

// What LibreOffice shows for a cell, in our terms: booleans without a format show as 1
// and 0, a date at midnight shows its 00:00:00.
std::string shown(const Cell& c) {
  // The empty text marks a cell as absent: the comparison leaves such cells out on both sides.
  if (std::holds_alternative<cell::Empty>(c)) return "";
  if (const auto* b = std::get_if<cell::YesNo>(&c)) return b->value ? "1" : "0";
  if (const auto* d = std::get_if<cell::Date>(&c)) return d->date + (d->time ? " " + *d->time : "");
  return render(c);
}

// LibreOffice shows a date at midnight with its 00:00:00 when the format has a time, and
// a number with 15 significant digits.
bool same_as_shown(const std::string& ours, const std::string& shown) {
  // The midnight suffix is tried on our side only: "2024-03-01" matches "2024-03-01 00:00:00", but
  // not the other way round.
  if (ours == shown || ours + " 00:00:00" == shown) return true;
  char* end_ours = nullptr;
  char* end_shown = nullptr;
  const double a = std::strtod(ours.c_str(), &end_ours);
  const double b = std::strtod(shown.c_str(), &end_shown);
  // Both texts must be numbers from end to end, so "12 kg" does not pass as 12. The empty texts
  // need their own check: strtod reads nothing there and leaves its end pointer on the terminator,
  // which would let a missing cell equal 0.
  if (ours.empty() || shown.empty() || *end_ours != '\0' || *end_shown != '\0') return false;
  char x[32], y[32];
  // With 15 digits, 9007199254740994 and 9007199254740990 both print as 9.00719925474099e+15 and
  // count as equal. The tests that check exact values therefore compare cells or values, not these
  // texts.
  std::snprintf(x, sizeof x, "%.15g", a);
  std::snprintf(y, sizeof y, "%.15g", b);
  return std::string(x) == y;
}

// Gathers one sheet in memory, each raw cell already turned into the importer's own kind. Rows and
// columns count from 0, and the map's order by row and then column makes the mismatches come out
// in sheet order.
class Grid : public workbook::CellSink {
 public:
  explicit Grid(DateSystem system) : system_(system) {}
  bool cell(std::uint32_t row, std::uint32_t column, const RawCell& value) override {
    // The date system has to come from the same workbook as the cell, since the same serial is a
    // different day in the 1900 and 1904 systems.
    cells[{row, column}] = excel::cell(value, system_);
    return true;
  }
  std::map<std::pair<std::uint32_t, std::uint32_t>, Cell> cells;

 private:
  DateSystem system_;
};

// Where our reading and LibreOffice's differ on purpose or by a known gap, with what we
// give instead.
struct Known {
  std::string file, sheet;
  // Both count from 0, like the keys of Grid, while the failure messages add 1: row 3, column 1 is
  // the cell B4.
  std::uint32_t row, column;
  std::string ours, why;
};
// An entry does not excuse its cell from the comparison. Its text takes the place of
// LibreOffice's, so the test also fails when our own reading of that cell changes.
const std::vector<Known> kKnown = {
    // SheetJS writes Excel's 1900 calendar, in which serial 1 is 1900-01-01 and 60 the
    // 29 February that never was; LibreOffice counts every serial from 1899-12-30.
    {"cases.xlsb", "Data", 1, 1, "00:00:00", "serial 0 is Excel's day 0: a time of day"},
    {"cases.xlsb", "Data", 2, 1, "1900-01-02", "serial 2 in Excel's calendar"},
    {"cases.xlsb", "Data", 3, 1, "1900-02-29", "serial 60: no such day, an error cell"},
    {"cases.xlsb", "Data", 4, 2, "1900-01-02 06:00:00", "serial 2.25 in Excel's calendar"},
    {"epoch1904.xlsb", "Dates", 1, 0, "00:00:00", "SheetJS drops the 1904 flag: Excel's day 0"},
    {"epoch1904.xlsb", "Dates", 2, 0, "1900-01-01", "serial 1 in Excel's calendar"},
    {"epoch1904.xlsb", "Dates", 2, 1, "12:00:00", "serial 0.5 in Excel's calendar"},
    // Gnumeric writes Excel 95 workbooks in Excel's 1900 calendar too.
    {"cases95.xls", "Data", 1, 1, "00:00:00", "serial 0 is Excel's day 0: a time of day"},
    {"cases95.xls", "Data", 2, 1, "1900-01-02", "serial 2 in Excel's calendar"},
    {"cases95.xls", "Data", 3, 1, "1900-02-29", "serial 60: no such day, an error cell"},
    {"cases95.xls", "Data", 4, 2, "1900-01-02 06:00:00", "serial 2.25 in Excel's calendar"},
    // A date serial below 1 is a time of day in every date system, where LibreOffice
    // shows its own day 0 (1899-12-30) or that of the 1904 system.
    {"cases.xlsx", "Data", 1, 1, "00:00:00", "serial 0 is a time of day"},
    {"cases.xls", "Data", 1, 1, "00:00:00", "serial 0 is a time of day"},
    {"epoch1904.xlsx", "Dates", 1, 0, "00:00:00", "serial 0 of the 1904 system: a time of day"},
    {"epoch1904.xlsx", "Dates", 2, 1, "12:00:00", "serial 0.5 of the 1904 system: a time"},
    {"epoch1904.xls", "Dates", 1, 0, "00:00:00", "serial 0 of the 1904 system: a time of day"},
    {"epoch1904.xls", "Dates", 2, 1, "12:00:00", "serial 0.5 of the 1904 system: a time"},
};

// Compares in both directions: each cell LibreOffice shows must be ours too, and we may give no
// cell that it leaves blank. Failures inside the loops are EXPECTs, so one run lists all the
// differing cells of a sheet.
TEST(ExcelSource, EveryCellEqualsLibreOfficesReadingOfTheSameFile) {
  std::size_t compared = 0;
  // Base and kind are kept apart because they are joined in two ways: "cases95.xls" is the
  // workbook and "cases95-xls-Data.csv" the reference for its sheet Data.
  std::vector<std::pair<std::string, std::string>> files = {
      {"cases95", "xls"}, {"accents95", "xls"}, {"texts", "xls"}};
  for (const std::string base : {"cases", "hidden", "epoch1904"}) {
    for (const auto& kind : kKinds) files.emplace_back(base, kind);
  }
  for (const auto& [base, kind] : files) {
    {
      const std::string file = base + "." + kind;
      auto book = excel::open(kSheets / file);
      ASSERT_TRUE(book) << file << ": " << book.error().text();
      for (std::size_t i = 0; i < (*book)->sheets().size(); ++i) {
        const std::string sheet = (*book)->sheets()[i].name;
        // A new grid for each sheet, since cells of two sheets would share the same keys.
        Grid grid((*book)->date_system());
        ASSERT_TRUE((*book)->read(i, grid)) << file << " " << sheet;
        const auto ref = read_csv(kSheets / "ref" / (base + "-" + kind + "-" + sheet + ".csv"));
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> expected;
        for (std::uint32_t r = 0; r < ref.size(); ++r) {
          for (std::uint32_t c = 0; c < ref[r].size(); ++c) {
            // Blank cells of the CSV are left out: it fills every row with separators, and a blank
            // there says no more than a cell that we never report.
            if (!trimmed(ref[r][c]).empty()) expected[{r, c}] = trimmed(ref[r][c]);
          }
        }
        // The known differences go in after the reference is complete and before either direction
        // is checked, so both see the corrected expectation.
        for (const auto& k : kKnown) {
          if (k.file == file && k.sheet == sheet) {
            // An entry with an empty text means that we give no cell there, so the position must
            // vanish from the expectation, or the second loop could not catch a cell that turns
            // up.
            if (k.ours.empty()) {
              expected.erase({k.row, k.column});
            } else {
              expected[{k.row, k.column}] = k.ours;
            }
          }
        }
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> ours;
        for (const auto& [at, c] : grid.cells) {
          if (!shown(c).empty()) ours[at] = shown(c);
        }
        for (const auto& [at, text] : expected) {
          // Indexing adds an empty text where we have no cell, so a missing cell fails as ""
          // against LibreOffice's text. The added keys are all in the expectation, so the loop
          // below does not trip over them.
          EXPECT_TRUE(same_as_shown(ours[at], text))
              << file << " " << sheet << " row " << at.first + 1 << " column " << at.second + 1
              << ": " << ours[at] << " where LibreOffice shows " << text;
          ++compared;
        }
        for (const auto& [at, text] : ours) {
          EXPECT_TRUE(expected.contains(at)) << file << " " << sheet << " row " << at.first + 1
                                             << " column " << at.second + 1 << ": " << text;
        }
      }
    }
  }
  // Without a floor, empty references beside empty readings would pass with nothing compared. More
  // than 4 * 1440 = 5760 cells must have been checked.
  EXPECT_GT(compared, 4 * 1440u);
}

TEST(ExcelSource, ListsWorksheetsWithTheirHiddenFlags) {
  for (const auto& kind : kKinds) {
    auto source = ExcelSource::open(kSheets / ("cases." + kind));
    ASSERT_TRUE(source) << kind;
    EXPECT_EQ(source->sheets,
              (std::vector<std::string>{"Blank", "Data", "Offset", "Guess", "Minutes", "Secret"}));
    // The flags run parallel to the sheet names: the sixth flag belongs to the sixth sheet,
    // Secret.
    EXPECT_EQ(source->hidden, (std::vector<bool>{false, false, false, false, false, true})) << kind;
  }
}

TEST(ExcelSource, PassesOverABlankFirstSheetAndFindsAHiddenOneLast) {
  for (const auto& kind : kKinds) {
    auto cases = ExcelSource::open(kSheets / ("cases." + kind));
    ASSERT_TRUE(cases) << kind;
    // No part is set, so the source chooses the sheet itself: it takes Data although Blank comes
    // first, and the list of parts still names all six sheets.
    auto preview = cases->preview();
    ASSERT_TRUE(preview) << kind << ": " << preview.error().text();
    EXPECT_EQ(preview->part, "Data") << kind;
    EXPECT_EQ(preview->suggested_name, "Data") << kind;
    EXPECT_EQ(preview->parts.size(), 6u) << kind;
    auto hidden = ExcelSource::open(kSheets / ("hidden." + kind));
    ASSERT_TRUE(hidden) << kind;
    // Reading without a part follows the same choice as the preview, and here it ends at the
    // hidden sheet.
    auto sheet = hidden->read();
    ASSERT_TRUE(sheet) << kind;
    EXPECT_EQ(sheet->name, "Secret") << kind;
    EXPECT_EQ(sheet->headers, (std::vector<std::string>{"Name", "Age"})) << kind;
  }
}

TEST(ExcelSource, UsedRangeComesFromCellsWithValues) {
  // Rows 1-3 blank, the header in row 4 from column C, a column of #N/A without a name, a
  // row of only #N/A, and a formatted blank cell at the sheet's last row and column.
  for (const auto& kind : kKinds) {
    auto source = ExcelSource::open(kSheets / ("cases." + kind));
    ASSERT_TRUE(source) << kind;
    source->part = "Offset";
    auto sheet = source->read();
    ASSERT_TRUE(sheet) << kind << ": " << sheet.error().text();
    EXPECT_TRUE(sheet->has_header);
    EXPECT_EQ(sheet->headers, (std::vector<std::string>{"Code", "Amount", "Note"})) << kind;
    // These are the sheet's own row numbers, counted from 1. The header is row 4, and row 7 is
    // missing because it holds only #N/A. In rows_in_batches the lines count records instead.
    EXPECT_EQ(sheet->lines, (std::vector<std::uint64_t>{5, 6, 8})) << kind;
    ASSERT_EQ(sheet->rows.size(), 3u);
    // The blank third cell is filled in as Empty, so every row is as wide as the headers.
    EXPECT_EQ(sheet->rows[1],
              (std::vector<Cell>{cell::Text{"B2"}, cell::Fraction{20.5}, cell::Empty{}}));
    source->has_header = false;
    auto numbered = source->read();
    ASSERT_TRUE(numbered);
    // The numbers count from the first used column, C, and keep the gap of the dropped one: C is
    // 1, D is 2, E would be 3 and F is 4.
    EXPECT_EQ(numbered->headers, (std::vector<std::string>{"Column 1", "Column 2", "Column 4"}))
        << kind << ": column E holds #N/A only and, without a name, is dropped";
  }
}

TEST(ExcelSource, PreviewOfTheDataSheet) {
  for (const auto& kind : kKinds) {
    auto source = ExcelSource::open(kSheets / ("cases." + kind));
    ASSERT_TRUE(source);
    auto preview = source->preview();
    ASSERT_TRUE(preview) << kind;
    // Fewer records or fields than these would make the indexing below run past the end, which is
    // why the field count is an ASSERT.
    EXPECT_EQ(preview->rows, 5u);
    ASSERT_EQ(preview->fields.size(), 9u);
    const auto& f = preview->fields;
    EXPECT_EQ(f[0].source_name, "Name");
    EXPECT_EQ(f[0].samples,
              (std::vector<std::string>{"Ada", "Grace", "Alan", "Edsger", "Barbara"}));
    // One value with a time is enough to make the whole column a timestamp; the cells that hold
    // only a date fit in as midnight.
    EXPECT_EQ(f[2].field_type, core::FieldType(core::field_type::Timestamp{})) << kind;
    EXPECT_EQ(f[2].source_type, "dates, some with a time") << kind;
    EXPECT_EQ(f[3].field_type, core::FieldType(core::field_type::Time{})) << kind;
    EXPECT_EQ(f[3].samples[1], "00:01:00") << kind;
    // LibreOffice writes 2^53 + 2 with 15 digits into xlsx and ods, below 2^53; the
    // exact value is in exact.xlsx. SheetJS's xlsb reads Excel's serial 60 as an error.
    const bool exact = kind == "xls" || kind == "xlsb";
    // 2^53 is 9007199254740992. The xls and xlsb files hold a larger value, so the column cannot
    // be whole numbers; xlsx and ods hold 9007199254740990, which is below it and stays an
    // integer.
    EXPECT_EQ(f[5].field_type, exact ? core::FieldType(core::field_type::Number{})
                                     : core::FieldType(core::field_type::Integer{}))
        << kind;
    // The lists are compared whole, so the order counts too: the warning about error cells comes
    // before the one about large numbers.
    std::vector<std::string> warnings = {
        kind == "xlsb"
            ? "2 cells hold an error such as #N/A rather than a value; they will be left empty."
            : "1 cell holds an error such as #N/A rather than a value; it will be left empty."};
    if (exact) {
      warnings.push_back(
          "1 value in 'Big' is a whole number too large for a workbook to carry exactly, so "
          "it may differ from the number that was typed.");
    }
    EXPECT_EQ(words::messages_of(preview->warnings), warnings) << kind;
  }
}

TEST(ExcelSource, AFirstRowWithANumberIsData) {
  for (const auto& kind : kKinds) {
    auto source = ExcelSource::open(kSheets / ("cases." + kind));
    ASSERT_TRUE(source);
    source->part = "Guess";
    auto preview = source->preview();
    ASSERT_TRUE(preview) << kind;
    // The first row is counted here, because it was taken as data and not as column names.
    EXPECT_EQ(preview->rows, 3u);
    EXPECT_EQ(preview->fields[0].source_name, "Column 1");
    EXPECT_EQ(preview->fields[1].source_name, "Column 2");
    ASSERT_FALSE(preview->warnings.empty());
    EXPECT_EQ(preview->warnings[0].message,
              "The first row looks like data rather than column names, so the columns "
              "have been numbered. If it does name them, tick “First row names the columns”.");
  }
}

TEST(ExcelSource, RowsArriveInBatchesWithTheirSheetRows) {
  for (const auto& kind : kKinds) {
    auto source = ExcelSource::open(kSheets / ("cases." + kind));
    ASSERT_TRUE(source);
    auto preview = source->preview();
    ASSERT_TRUE(preview);
    std::vector<core::FieldType> types;
    // The types are the ones the preview proposed, one for each column, as the importer must be
    // given as many types as the sheet has columns.
    for (const auto& f : preview->fields) types.push_back(f.field_type);
    std::vector<std::uint64_t> firsts, sizes, lines;
    auto tally =
        source->rows_in_batches(types, 2, [&](Batch& batch) -> std::expected<void, ImportError> {
          firsts.push_back(batch.first);
          sizes.push_back(batch.rows.size());
          // Lines are appended across batches, so the check below also proves that no record is
          // lost or repeated where one batch ends and the next begins.
          lines.insert(lines.end(), batch.lines.begin(), batch.lines.end());
          return {};
        });
    ASSERT_TRUE(tally) << kind;
    // Five records in batches of two start at the records 0, 2 and 4, counted from 0, and the last
    // batch holds only one.
    EXPECT_EQ(firsts, (std::vector<std::uint64_t>{0, 2, 4})) << kind;
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{2, 2, 1})) << kind;
    // as the preview counts the records, the header row not counted
    EXPECT_EQ(lines, (std::vector<std::uint64_t>{1, 2, 3, 4, 5})) << kind;
    // One count for each of the nine columns. They are all 0 although the sheet holds error cells:
    // an error cell becomes empty without being counted as a value that was lost.
    EXPECT_EQ(tally->emptied, std::vector<std::uint64_t>(9, 0)) << kind;
    auto converted = source->rows_as(types);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->rows.size(), 5u);
    EXPECT_EQ(converted->rows[0][2], core::Value::timestamp("2024-03-01 14:30:00")) << kind;
    // The cell holds a date alone, and the column's type supplies the midnight.
    EXPECT_EQ(converted->rows[1][2], core::Value::timestamp("2024-03-01 00:00:00")) << kind;
    EXPECT_EQ(converted->rows[3][0], core::Value::text("Edsger")) << kind;
    // Each kind of file holds a different number in this cell, so the expected value follows the
    // file. Only 9007199254740990, two below 2^53, is converted as an integer.
    EXPECT_EQ(converted->rows[0][5], kind == "xls"    ? core::Value::number(9007199254740994.0)
                                     : kind == "xlsb" ? core::Value::number(9007199254741502.0)
                                                      : core::Value::integer(9007199254740990))
        << kind;
    // With one type taken away, eight are planned for a sheet of nine columns, just as if the file
    // had gained a column since its preview. Converting must refuse this, or values could land
    // under the wrong column.
    types.pop_back();
    auto grew = source->rows_as(types);
    ASSERT_FALSE(grew);
    EXPECT_TRUE(grew.error().text().ends_with(
        "The file has 9 columns now and had 8 when it was opened — open it again."))
        << grew.error().text();
  }
}

TEST(ExcelSource, AWholeNumberPast2To53IsSampledAndWarnedAbout) {
  auto source = ExcelSource::open(kSheets / "exact.xlsx");
  ASSERT_TRUE(source);
  auto preview = source->preview();
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->suggested_name, "exact");
  // The samples show an error cell by its text, so the user can see it in the preview, although
  // the import leaves it empty.
  EXPECT_EQ(preview->fields[1].samples,
            (std::vector<std::string>{"9007199254740994", "#N/A", "12"}));
  EXPECT_EQ(preview->fields[1].source_type, "numbers and whole numbers");
  EXPECT_EQ(words::messages_of(preview->warnings),
            (std::vector<std::string>{
                "1 cell holds an error such as #N/A rather than a value; it will be left empty.",
                "1 value in 'Big' is a whole number too large for a workbook to carry exactly, so "
                "it may differ from the number that was typed."}));
  auto rows = source->rows_as(
      std::vector<core::FieldType>{core::field_type::Text{}, preview->fields[1].field_type});
  // The rows can be indexed only once the conversion has succeeded.
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->rows[0][1], core::Value::number(9007199254740994.0))
      << "imported as the workbook holds it";
  EXPECT_EQ(rows->tally.emptied, (std::vector<std::uint64_t>{0, 0}));
  EXPECT_TRUE(rows->rows[1][1].is_null()) << "an error cell is empty and not counted";
  // 12 arrives as a number and not an integer, because the large value above it decided the type
  // of the whole column.
  EXPECT_EQ(rows->rows[2][1], core::Value::number(12));
}

TEST(ExcelSource, NumbersPastEveryDoubleAreWarnedAboutAndLeftEmpty) {
  // No producer here writes such a number cell; Python's zipfile writes the package.
  const fs::path dir = fs::temp_directory_path() / ("orvan-past-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path book = dir / "past.xlsx";
  // Only the header of the second column is written as a text cell; the cells below it are plain
  // <v> numbers. Were they texts, 1e400 would arrive as a word and the overflow would not be met
  // at all.
  const std::string script =
      "import sys, zipfile\n"
      "rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'\n"
      "pkg = 'http://schemas.openxmlformats.org/package/2006/relationships'\n"
      "rows = [('Name', 'Past'), ('a', '1e400'), ('b', '7.5'), ('c', '-1E+400')]\n"
      "cells = ''.join('<row r=\"%d\"><c r=\"A%d\" t=\"inlineStr\"><is><t>%s</t></is></c>'\n"
      "                % (i + 1, i + 1, n) + (('<c r=\"B%d\" t=\"inlineStr\"><is><t>%s</t></is></c>'\n"
      "                % (i + 1, v)) if i == 0 else '<c r=\"B%d\"><v>%s</v></c>' % (i + 1, v))\n"
      "                + '</row>' for i, (n, v) in enumerate(rows))\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.writestr('[Content_Types].xml', '<Types/>')\n"
      "    z.writestr('_rels/.rels', '<Relationships xmlns=\"%s\"><Relationship Id=\"r1\" '\n"
      "               'Type=\"%s/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>'\n"
      "               % (pkg, rel))\n"
      "    z.writestr('xl/workbook.xml', '<workbook xmlns:r=\"%s\"><sheets><sheet name=\"Past\" '\n"
      "               'sheetId=\"1\" r:id=\"r1\"/></sheets></workbook>' % rel)\n"
      "    z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns=\"%s\"><Relationship '\n"
      "               'Id=\"r1\" Type=\"%s/worksheet\" Target=\"worksheets/sheet1.xml\"/>'\n"
      "               '</Relationships>' % (pkg, rel))\n"
      "    z.writestr('xl/worksheets/sheet1.xml', '<worksheet><sheetData>' + cells +\n"
      "               '</sheetData></worksheet>')\n";
  std::ofstream(dir / "make.py") << script;
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + (dir / "make.py").native() + "' '" +
                         book.native() + "'")
                            .c_str()),
            0);
  auto source = ExcelSource::open(book);
  ASSERT_TRUE(source) << source.error().text();
  auto preview = source->preview();
  ASSERT_TRUE(preview) << preview.error().text();
  // The largest double is about 1.8e308, so 1e400 and -1E+400 become infinities, which the samples
  // show, while 7.5 is untouched.
  EXPECT_EQ(preview->fields[1].samples, (std::vector<std::string>{"inf", "7.5", "-inf"}));
  EXPECT_EQ(words::messages_of(preview->warnings),
            (std::vector<std::string>{"2 values in 'Past' are numbers larger than any number can "
                                      "be stored as, so they will be left empty."}));
  // The key is checked beside the English sentence, because it is what identifies the message
  // independently of its wording.
  EXPECT_EQ(preview->warnings[0].said.key, "import.sheet.pastNumbers");
  auto rows = source->rows_as(
      std::vector<core::FieldType>{core::field_type::Text{}, core::field_type::Number{}});
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->rows[0][1].is_null());
  EXPECT_EQ(rows->rows[1][1], core::Value::number(7.5));
  EXPECT_TRUE(rows->rows[2][1].is_null());
  // The two infinities are counted as values left empty, in contrast to error cells, which are not
  // counted.
  EXPECT_EQ(rows->tally.emptied, (std::vector<std::uint64_t>{0, 2}));
  fs::remove_all(dir);
}

TEST(ExcelSource, AFormulaWithoutASavedResultIsEmptyAndWarnedAbout) {
  auto source = ExcelSource::open(kSheets / "formulas.xlsx");
  ASSERT_TRUE(source);
  auto preview = source->preview();
  ASSERT_TRUE(preview);
  // The plural covers the two cells without a result; the third formula column value, 5, is read
  // as usual.
  EXPECT_EQ(words::messages_of(preview->warnings),
            (std::vector<std::string>{
                "2 formula cells have no result saved in the file, so they will be left empty; "
                "open the workbook in its program and save it to keep the results."}));
  auto rows = source->rows_as(
      std::vector<core::FieldType>{core::field_type::Text{}, core::field_type::Integer{}});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->rows.size(), 3u);
  EXPECT_EQ(rows->rows[0][1], core::Value::integer(5));
  EXPECT_TRUE(rows->rows[1][1].is_null());
  EXPECT_EQ(rows->tally.emptied[1], 0u) << "an empty cell is not a value left empty";
}

// The columns are learnt while the rows are converted: a column whose first value comes
// late is kept for every row, whether it comes while rows still wait for the columns or
// after so many that the sheet is read again; a planned count that is not the sheet's is
// refused either way.
TEST(ExcelSource, AColumnFirstFilledFarDownTheSheet) {
  namespace ft = core::field_type;
  // The header is sheet row 1. Soon has its first number in row 5 and Late only in row 1400, so
  // the two sheets stand for the early and the late discovery of the column.
  const struct {
    std::string sheet;
    std::vector<std::int64_t> filled;  // the sheet rows whose second cell holds its number
  } cases[] = {
      {"Soon", {5, 105, 205, 305, 405, 505, 605, 705, 805, 905, 1005, 1105, 1205, 1305, 1405}},
      {"Late", {1400, 1500}},
  };
  for (const auto& c : cases) {
    auto source = ExcelSource::open(kSheets / "late.xlsx");
    ASSERT_TRUE(source);
    source->part = c.sheet;
    auto rows = source->rows_as(std::vector<core::FieldType>{ft::Text{}, ft::Integer{}});
    ASSERT_TRUE(rows) << c.sheet << ": " << rows.error().text();
    // The sheet's rows 2 to 1500, with the header taken off. A record whose second cell is blank
    // counts like any other.
    ASSERT_EQ(rows->rows.size(), 1499u) << c.sheet;
    std::vector<std::int64_t> filled;
    for (std::size_t r = 0; r < rows->rows.size(); ++r) {
      ASSERT_EQ(rows->lines[r], r + 1) << c.sheet;
      ASSERT_EQ(rows->rows[r][0], core::Value::text("n" + std::to_string(r + 2))) << c.sheet;
      if (rows->rows[r][1].is_null()) continue;
      EXPECT_EQ(rows->rows[r][1], core::Value::integer(static_cast<std::int64_t>(r + 2)));
      filled.push_back(static_cast<std::int64_t>(r + 2));
    }
    // Comparing the whole list finds a number that was dropped and one that appeared in a blank
    // row alike.
    EXPECT_EQ(filled, c.filled) << c.sheet;
    // One planned column too few and one too many for a sheet of two, so both directions of the
    // mismatch are refused.
    for (std::size_t planned : {1u, 3u}) {
      auto refused = source->rows_as(std::vector<core::FieldType>(planned, ft::Text{}));
      ASSERT_FALSE(refused) << c.sheet;
      EXPECT_TRUE(refused.error().text().ends_with(fmt::format(
          "The file has 2 columns now and had {} when it was opened — open it again.", planned)))
          << refused.error().text();
    }
  }
}

TEST(ExcelSource, RefusesWhatItCannotRead) {
  const fs::path dir = fs::temp_directory_path() / ("orvan-excel-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The extension is in capitals on purpose. Overwriting lets the copy succeed even if an earlier
  // run left the file behind.
  fs::copy_file(kSheets / "cases.xlsx", dir / "CASES.XLSX", fs::copy_options::overwrite_existing);
  auto capitals = ExcelSource::open(dir / "CASES.XLSX");
  ASSERT_TRUE(capitals) << "the readers are tried in turn";
  EXPECT_EQ(capitals->sheets.size(), 6u);
  std::ofstream(dir / "notes.xlsx") << "not a workbook";
  std::ofstream(dir / "notes.xla") << "not a workbook";
  std::ofstream(dir / "notes.dat") << "not a workbook";
  auto named = ExcelSource::open(dir / "notes.xlsx");
  ASSERT_FALSE(named);
  // A known extension leads to the error of that format's own reader. Only the start is compared,
  // so what follows it may vary.
  EXPECT_TRUE(named.error().text().starts_with("spreadsheet: not a zip container"))
      << named.error().text();
  auto add_in = ExcelSource::open(dir / "notes.xla");
  ASSERT_FALSE(add_in);
  EXPECT_EQ(add_in.error().text(), "spreadsheet: not an Excel 97-2003 workbook")
      << "an add-in is read as a workbook of its kind";
  // With an extension that says nothing about the format, the error speaks of detection instead of
  // one particular format.
  auto unknown = ExcelSource::open(dir / "notes.dat");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "spreadsheet: Cannot detect file format");
  auto missing = ExcelSource::open(dir / "gone.ods");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            (dir / "gone.ods").string() + " could not be opened: no such file.");
  // The part can be set on a source that is already open; whether the sheet exists is checked when
  // it is read.
  capitals->part = "Nope";
  EXPECT_EQ(capitals->read().error().text(),
            "There is no sheet called 'Nope' in this workbook; its sheets are 'Blank', 'Data', "
            "'Offset', 'Guess', 'Minutes' and 'Secret'.");
  // A blank sheet is passed over only while no part is set. When it is asked for by name, it is an
  // error rather than a silent switch to another sheet.
  capitals->part = "Blank";
  EXPECT_EQ(capitals->read().error().text(), "The sheet 'Blank' has no rows.");
  fs::remove_all(dir);
}

// Sets only what a date or time cell needs; the other fields keep the defaults of RawCell.
RawCell serial(double v, Moment m) {
  RawCell c;
  c.kind = RawCell::Kind::Serial;
  c.number = v;
  c.moment = m;
  return c;
}
RawCell texted(RawCell::Kind kind, std::string_view text) {
  RawCell c;
  c.kind = kind;
  c.text = text;
  return c;
}

TEST(ExcelCell, SerialsByFormatAndDateSystem) {
  const Cell midnight = cell::Date{"2024-03-01", std::nullopt};
  // A serial is days and parts of a day: in 45352.604166666701 the fraction is 14.5 hours, so
  // 14:30:00. Rounding to the second may carry into the next day, as 45352.99999999 does. In the
  // 1904 system day 0 is 1904-01-01, so 1 is the 2nd, and -0.5 goes back to noon of 1903-12-31.
  struct Case {
    double v;
    // The cell's format decides what the number means. As a time, 1.5 drops its whole day and is
    // 12:00:00; as a duration, 1.25 is 30 hours, more than a time of day can hold, and becomes the
    // text 30:00:00. A negative duration is held at 00:00:00.
    Moment moment;
    DateSystem system;
    Cell expected;
  } cases[] = {
      {45352, Moment::Date, DateSystem::Days1900, midnight},
      {45352.604166666701, Moment::Date, DateSystem::Days1900,
       cell::Date{"2024-03-01", "14:30:00"}},
      {45352.99999999, Moment::Date, DateSystem::Days1900, cell::Date{"2024-03-02", std::nullopt}},
      {0.5, Moment::Date, DateSystem::Days1900, cell::Time{"12:00:00"}},
      // From 0 to below 1 a date serial is a time of day, whatever the date system.
      {0.5, Moment::Date, DateSystem::Days1900FromCalc, cell::Time{"12:00:00"}},
      {0, Moment::Date, DateSystem::Days1900FromCalc, cell::Time{"00:00:00"}},
      {0.5, Moment::Date, DateSystem::Days1904, cell::Time{"12:00:00"}},
      {0, Moment::Date, DateSystem::Days1904, cell::Time{"00:00:00"}},
      {0.99999, Moment::Date, DateSystem::Days1904, cell::Time{"23:59:59"}},
      {1, Moment::Date, DateSystem::Days1904, cell::Date{"1904-01-02", std::nullopt}},
      {1.25, Moment::Date, DateSystem::Days1904, cell::Date{"1904-01-02", "06:00:00"}},
      {-0.5, Moment::Date, DateSystem::Days1904, cell::Date{"1903-12-31", "12:00:00"}},
      {1, Moment::Date, DateSystem::Days1900, cell::Date{"1900-01-01", std::nullopt}},
      {59, Moment::Date, DateSystem::Days1900, cell::Date{"1900-02-28", std::nullopt}},
      {60, Moment::Date, DateSystem::Days1900, cell::Fault{"1900-02-29"}},
      {61, Moment::Date, DateSystem::Days1900, cell::Date{"1900-03-01", std::nullopt}},
      {60, Moment::Date, DateSystem::Days1900FromCalc, cell::Date{"1900-02-28", std::nullopt}},
      {-36356.5, Moment::Date, DateSystem::Days1900FromCalc, cell::Date{"1800-06-15", "12:00:00"}},
      {1.5, Moment::Time, DateSystem::Days1900, cell::Time{"12:00:00"}},
      {1.25, Moment::Duration, DateSystem::Days1900, cell::Text{"30:00:00"}},
      {0.020833333333333301, Moment::Duration, DateSystem::Days1900, cell::Time{"00:30:00"}},
      {-0.5, Moment::Duration, DateSystem::Days1900, cell::Time{"00:00:00"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(excel::cell(serial(c.v, c.moment), c.system), c.expected) << c.v;
  }
  // Every minute of a day, written as LibreOffice writes it (15 significant digits),
  // reads back as that minute: truncating would make 704 of them a second early.
  for (int m = 0; m < 1440; ++m) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", m / 1440.0);
    const Cell got =
        excel::cell(serial(std::strtod(text, nullptr), Moment::Time), DateSystem::Days1900);
    char want[16];
    std::snprintf(want, sizeof want, "%02d:%02d:00", m / 60, m % 60);
    EXPECT_EQ(got, Cell(cell::Time{want})) << text;
  }
}

TEST(ExcelCell, IsoTextsAndDurations) {
  using K = RawCell::Kind;
  struct Case {
    // Fractions of a second are rounded: .250 falls away and 59.600 moves 14:29 on to 14:30:00.
    // Half a second before midnight on 2024-02-29 carries into 1 March, and a date at exactly
    // midnight holds no time.
    K kind;
    std::string text;
    // A text that does not fit the expected form is kept as it stands instead of being dropped:
    // "soon", a date with a trailing Z, "P1D" and "PT1H30" all come back as texts. "PT25H" is
    // understood, but is too long for a time of day and becomes the text 25:00:00.
    Cell expected;
  } cases[] = {
      {K::IsoDateTime, "2024-03-01T14:30:00.250", cell::Date{"2024-03-01", "14:30:00"}},
      {K::IsoDateTime, "2024-03-01T14:29:59.600", cell::Date{"2024-03-01", "14:30:00"}},
      {K::IsoDateTime, "2024-02-29T23:59:59.5", cell::Date{"2024-03-01", std::nullopt}},
      {K::IsoDateTime, "2024-03-01T00:00:00", cell::Date{"2024-03-01", std::nullopt}},
      {K::IsoDateTime, "2024-03-01T14:30:00Z", cell::Text{"2024-03-01T14:30:00Z"}},
      {K::IsoDateTime, "2024-03-01", cell::Date{"2024-03-01", std::nullopt}},
      {K::IsoDateTime, "14:30:00", cell::Time{"14:30:00"}},
      {K::IsoDateTime, "soon", cell::Text{"soon"}},
      {K::IsoDuration, "PT1H30M", cell::Time{"01:30:00"}},
      {K::IsoDuration, "PT14H29M59.6S", cell::Time{"14:30:00"}},
      {K::IsoDuration, "PT25H", cell::Text{"25:00:00"}},
      {K::IsoDuration, "PT", cell::Time{"00:00:00"}},
      {K::IsoDuration, "P1D", cell::Text{"P1D"}},
      {K::IsoDuration, "PT1H30", cell::Text{"PT1H30"}},
      {K::IsoDuration, "PT1X", cell::Text{"PT1X"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(excel::cell(texted(c.kind, c.text), DateSystem::Days1900), c.expected) << c.text;
  }
  RawCell huge;
  huge.kind = K::Number;
  // This is 2^53 + 2. From 2^53 on a double can no longer hold every whole number, as 2^53 + 1
  // already has no double of its own, so the cell gets a kind of its own that the preview can warn
  // about.
  huge.number = 9007199254740994.0;
  EXPECT_EQ(excel::cell(huge, DateSystem::Days1900), Cell(cell::Huge{9007199254740994.0}));
  EXPECT_EQ(excel::cell(texted(K::Error, "#DIV/0!"), DateSystem::Days1900),
            Cell(cell::Fault{"#DIV/0!"}));
  // A text of spaces alone counts as no value, so it cannot widen a sheet's used range.
  EXPECT_EQ(excel::cell(texted(K::Text, "  "), DateSystem::Days1900), Cell(cell::Empty{}));
}

}  // namespace
}  // namespace orvan::import
