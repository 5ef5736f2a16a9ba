#pragma once

// Spreadsheets (xls, xla, xlsx, xlsm, xlam, xlsb, ods) as a source of typed cells: one
// worksheet is read as a table whose width and rows come from the cells that hold
// something, with a header row taken or guessed, a preview with one proposed field type per
// column, and the rows converted to planned field types.
//
// Every call opens the workbook again and keeps nothing. A sheet is streamed once: its
// shape (columns, header, counts) is learnt while its rows are converted, a batch at a
// time, so memory stays bounded by a batch and the rows a preview holds. Only a sheet
// whose columns are not all seen within its first thousand rows is read a second time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvan/import/typed.hpp"
#include "orvan/import/workbook/workbook.hpp"

namespace orvan::import {

namespace excel {

// Opens the workbook by its extension (xls and xla; xlsx, xlsm and xlam; xlsb; ods,
// compared exactly), or, for any other extension, the first of the xls, xlsx, xlsb and
// ods readers that takes it. A missing file is a plain message; a reader's failure a
// spreadsheet error.
std::expected<std::unique_ptr<workbook::Workbook>, ImportError> open(
    const std::filesystem::path& path);

// The cell of one workbook value. Serial numbers are read in the workbook's date system
// and by their number format: a date (with its time when it has one), a time of day, or a
// duration (a Time below one day, else a Text such as 36:00:00); seconds are rounded to
// the nearest. A formula without a saved result is Empty.
Cell cell(const workbook::RawCell& value, workbook::DateSystem system);

}  // namespace excel

// One worksheet read whole (the small-sheet form, for tests and tools).
struct Sheet {
  std::string name;
  std::vector<std::string> headers;  // one per kept column
  CellRows rows;                     // each exactly as long as headers
  std::vector<std::uint64_t> lines;  // the sheet's row number of each row, from 1
  bool has_header = false;
};

class ExcelSource {
 public:
  // Lists the workbook's worksheets (other sheet types are not offered).
  static std::expected<ExcelSource, ImportError> open(const std::filesystem::path& path);

  std::filesystem::path path;
  std::vector<std::string> sheets;  // worksheet names, in workbook order
  std::vector<bool> hidden;         // one per sheet: hidden or very hidden
  std::optional<std::string> part;  // the sheet chosen by the user
  std::optional<bool> has_header;   // none: the first row decides

  // The chosen sheet, or the first visible and then the first hidden one with a row.
  std::expected<Sheet, ImportError> read() const;

  // What the sheet holds, with `samples` sample values per column. Types and column words
  // come from the first `inferred_rows` data rows, fewer when they would take much memory
  // (a wide sheet, long texts); counts and warnings from all of them. A sheet past the
  // largest one (workbook.hpp) is refused in the sentence "import.sheetTooLarge".
  std::expected<Preview, ImportError> preview(std::size_t samples = 5) const;
  static constexpr std::size_t inferred_rows = 10000;

  // Every data row converted to `types` (one per column), handed to `sink` in batches of
  // `batch_rows`; gives the tally of the whole read. The sheet's column count must still
  // be the planned one, and a batch may not hold more than 128 MiB of text (one text of
  // the workbook in many rows).
  std::expected<Tally, ImportError> rows_in_batches(std::span<const core::FieldType> types,
                                                    std::size_t batch_rows,
                                                    const BatchSink& sink) const;
  // The same collected into one `Converted`.
  std::expected<Converted, ImportError> rows_as(std::span<const core::FieldType> types) const;
};

}  // namespace orvan::import
