#pragma once

// The spreadsheet reader: opens a workbook of one of four formats, lists its sheets and
// streams one sheet's cells. Cells are delivered one at a time in file order, so memory
// stays bounded by the workbook's shared tables (strings, formats), never by a sheet's
// declared range. Blank cells that only carry formatting are not delivered. What a file
// claims (a repeated row or cell, a cell's place) is checked against the largest sheet
// before a cell of it is delivered: a sheet past it is refused whole (`too_large`).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::import::workbook {

// The largest sheet read: the rows and columns of the largest worksheet any of the
// formats allows, and the cells with values of all its rows.
constexpr std::uint32_t kMaxRows = 1u << 20;
constexpr std::uint32_t kMaxColumns = 1u << 14;
constexpr std::uint64_t kMaxCells = 100'000'000;
// The most sheets a workbook lists: the binary format numbers its sheets in 16 bits.
constexpr std::size_t kMaxSheets = 65'535;

enum class Format { Xls, Xlsx, Xlsb, Ods };

enum class SheetType { Worksheet, DialogSheet, MacroSheet, ChartSheet, MacroModule };
enum class Visibility { Visible, Hidden, VeryHidden };

// Excel counts 1900 as a leap year: its serial 1 is 1900-01-01, 60 is a 29 February 1900
// that never was, 61 is 1900-03-01. LibreOffice writes the 1900 system from 1899-12-30
// throughout (serial 1 is 1899-12-31, 60 is 1900-02-28), and reads every file that way;
// a file says which program wrote it. Day 0 of the 1904 system is 1904-01-01.
enum class DateSystem { Days1900, Days1900FromCalc, Days1904 };

// How a cell's number format shows a serial number.
enum class Moment { Date, Time, Duration };

struct SheetEntry {
  std::string name;
  SheetType type = SheetType::Worksheet;
  Visibility visibility = Visibility::Visible;
};

// One value of a sheet. `text` points into the reader's buffers and is valid only for
// the duration of the call that delivers it.
struct RawCell {
  enum class Kind : std::uint8_t {
    Empty,
    Integer,
    Number,
    Text,
    Boolean,
    Error,        // text: "#N/A", "#DIV/0!" ...
    Serial,       // number: a date-time serial in the workbook's system, moment says how
    IsoDateTime,  // text: an ISO 8601 date, date-time or time of day
    IsoDuration,  // text: an ISO 8601 duration such as PT12H30M
    Uncached,     // a formula whose result the file does not carry
  };
  Kind kind = Kind::Empty;
  Moment moment = Moment::Date;
  bool boolean = false;
  std::int64_t integer = 0;
  double number = 0;
  std::string_view text;
};

class CellSink {
 public:
  virtual ~CellSink() = default;
  // Row and column count from 0. Returns false to stop reading early.
  virtual bool cell(std::uint32_t row, std::uint32_t column, const RawCell& value) = 0;
};

// The readers' bounds on what a file claims, so a refusal can be worded for the user.
enum class Limit {
  none,
  text,     // one text longer than 16 MiB
  texts,    // the workbook's texts together past 1 GiB
  nesting,  // XML elements nested past the deepest the readers follow
  declared,  // a part declares a document type, which no workbook does
};

struct WorkbookError {
  std::string text;
  // The sheet reaches past the largest sheet; none of it past that point was delivered.
  bool too_large = false;
  Limit limit = Limit::none;
  // The sheet being read when a limit was reached while the workbook was opened (its
  // sheets listed), when there was one.
  std::string sheet{};
};

class Workbook {
 public:
  virtual ~Workbook() = default;
  virtual const std::vector<SheetEntry>& sheets() const = 0;
  virtual DateSystem date_system() const = 0;
  // Streams the cells of sheets()[index] into the sink, in file order (row by row).
  virtual std::expected<void, WorkbookError> read(std::size_t index, CellSink& sink) = 0;
};

// Opens a workbook as the given format; the error's text is the reader's own.
std::expected<std::unique_ptr<Workbook>, WorkbookError> open_workbook(
    const std::filesystem::path& path, Format format);

// The calendar reading of a serial number, rounded to the nearest second.
struct Civil {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// None when the serial is not finite, before year 1 or past 9999-12-31, and in Excel's
// 1900 system for serials below 1 (its "1900-01-00") and from 60 to 61 (exclusive). The
// systems' days 0 and Excel's leap-year bug are set out in serial_date.cpp.
std::optional<Civil> civil_of(double serial, DateSystem system);

}  // namespace orvan::import::workbook
