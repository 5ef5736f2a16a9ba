#pragma once

// The Access source: one table of an .mdb or .accdb file as typed cells, its preview, and
// its rows converted to planned field types, whole or in batches.
//
// The file is decoded by libmdb, which meets a damaged file with a crash or an endless
// loop rather than an error, so it never runs in this process: every reading starts the
// program "orvan-access-reader" (installed beside the program) as a child under limits
// (address space, processor time, a longest wait for output) and reads its frames
// (access_wire.hpp), checking each. A child that crashes, ends with a failure, sends a
// frame that does not check or stops sending becomes a sentence; the child is killed and
// reaped on every path. Nothing is kept open between readings.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orvan/import/child_process.hpp"
#include "orvan/import/typed.hpp"
#include "orvan/import/words.hpp"

namespace orvan::import::access {

// How Access files are read: the reader program, its limits, and how it is started.
struct Reader {
  std::filesystem::path program;
  ChildLimits limits;
  std::shared_ptr<ChildRunner> runner;

  // `program` started as a system process under the default limits.
  static Reader at(std::filesystem::path program);
  // "orvan-access-reader" in the folder of the running program, as `at`.
  static Reader beside_this_program();
};

// One entry of the file's catalog.
struct Entry {
  std::string name;
  std::int32_t type = 0;  // 1 a local table, 6 a linked table
  std::uint32_t flags = 0;
  bool operator==(const Entry&) const = default;
};

// An opened file: its format version (0 for Access 97, Jet 3) and its catalog.
struct Database {
  std::filesystem::path path;
  std::uint32_t version = 0;
  std::vector<Entry> catalog;
};

// Opens the file and reads its catalog. A missing file is "{} could not be opened: no such
// file."; a file of Access 2007 or later that carries encryption information is refused
// with the advice to decrypt it; whatever else the reader cannot read is an Access error.
std::expected<Database, ImportError> open(const std::filesystem::path& path, const Reader& reader);

// A column of a table definition as the reader gives it.
struct ColumnDef {
  std::string name;
  std::uint16_t type = 0;    // Access's type code
  std::uint32_t length = 0;  // bytes
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
  bool auto_increment = false;
  bool operator==(const ColumnDef&) const = default;
};

// One stored value as the reader delivers it.
namespace stored {
struct Null {};
struct YesNo {
  bool value = false;
};
struct Whole {
  std::int64_t value = 0;
};
struct Real {  // single (widened) and double
  double value = 0;
};
struct Decimal {  // currency and numeric, as decimal text
  std::string text;
};
struct DateTime {  // days since 1899-12-30, the fraction the time of day
  double days = 0;
};
struct Text {
  std::string text;
};
struct Binary {
  std::uint64_t bytes = 0;
};
struct Extended {  // extended date/time as text
  std::string text;
};
}  // namespace stored
using Stored =
    std::variant<stored::Null, stored::YesNo, stored::Whole, stored::Real, stored::Decimal,
                 stored::DateTime, stored::Text, stored::Binary, stored::Extended>;

// A date/time value in parts, seconds rounded to the nearest second; none when the value
// is not finite or lies outside the years 1 to 9999.
struct DateParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool operator==(const DateParts&) const = default;
};
std::optional<DateParts> date_parts(double days);

// The cell of one stored value.
Cell cell(const Stored& value);

// One column as the import sees it: its words and proposed field type (none when it
// cannot be imported).
struct Column {
  std::string name;
  std::string words;
  std::optional<core::FieldType> field_type;
  bool operator==(const Column&) const = default;
};

// Decides a date/time column's type from its cells, one at a time: date while every cell
// with content is a date without a time; else time while every cell is Empty, Fault or a
// Time; else timestamp.
class DateContent {
 public:
  void see(const Cell& c);
  core::FieldType type() const;

 private:
  bool only_dates_ = true;
  bool only_times_ = true;
};

// Decides a Decimal column's type from its exact amounts, one at a time: a decimal of the
// column's scale while each fits one (a 64-bit count of its smallest unit, which a
// precision above 18 can pass), else a number while a double keeps each, else text.
class AmountContent {
 public:
  explicit AmountContent(std::uint8_t scale = 0) : scale_(scale) {}
  void see(const Cell& c);
  core::FieldType type() const;

 private:
  std::uint8_t scale_;
  bool fits_ = true;
  bool number_keeps_ = true;
};

// Whether the type code is one of the two date/time types.
bool is_date_type(std::uint16_t type);
// Describes a column; `dates` is consulted for the date/time types only, `amounts` for
// the Decimal type only.
Column column(const ColumnDef& def, bool access97, const DateContent& dates,
              const AmountContent& amounts = AmountContent{});
// The same from all of the column's values.
Column column(const ColumnDef& def, std::span<const Stored> values, bool access97);

// A table read whole.
struct Table {
  std::string name;
  std::vector<Column> columns;
  CellRows rows;  // the importable columns of every decoded row
  std::uint32_t declared = 0;
  std::uint64_t skipped = 0;  // rows that could not be decoded
};

class AccessSource {
 public:
  // Opens the file and lists its tables: local tables and linked tables that are neither
  // system (flags 0x80000002) nor named "MSys…" or "~…", sorted by their lower-case names.
  static std::expected<AccessSource, ImportError> open(
      const std::filesystem::path& path, Reader reader = Reader::beside_this_program());

  const std::filesystem::path& path() const { return path_; }
  const std::vector<std::string>& tables() const { return tables_; }
  const std::vector<std::string>& linked() const { return linked_; }
  std::uint32_t version() const { return version_; }
  // The table to read; the first of `tables` when none.
  std::optional<std::string> part;

  // The chosen table read whole (its memory grows with the table).
  std::expected<Table, ImportError> read() const;
  // The chosen table's preview with `samples` values per column; memory is bounded by the
  // samples whatever the table's size.
  std::expected<Preview, ImportError> preview(std::size_t samples) const;
  // Every row converted to `types` (one per importable column).
  std::expected<Converted, ImportError> rows_as(std::span<const core::FieldType> types) const;
  // The same handed to `sink` in batches of `batch_rows`: memory bounded by one batch. A
  // first pass counts the rows that cannot be decoded, so a table with such rows is
  // refused before any batch is handed over.
  std::expected<Tally, ImportError> rows_in_batches(std::span<const core::FieldType> types,
                                                    std::size_t batch_rows,
                                                    const BatchSink& sink) const;

 private:
  struct Scan;
  using RowFn = std::function<std::expected<void, ImportError>(std::span<const Stored>)>;
  using DefinitionFn =
      std::function<std::expected<void, ImportError>(const std::vector<ColumnDef>&)>;
  // Streams the chosen table through the reader: its definition, then each decoded row.
  std::expected<Scan, ImportError> scan(bool with_rows, const DefinitionFn& on_definition,
                                        const RowFn& on_row) const;
  struct Walked;
  // Reads the chosen table once: the importable cells of each decoded row go to `on_row`,
  // and the columns are described from all of them.
  std::expected<Walked, ImportError> walk(
      const std::function<void(std::vector<Cell>&&)>& on_row) const;
  std::expected<std::string, ImportError> chosen() const;
  words::Sentence not_decoded(const Scan& s) const;

  std::filesystem::path path_;
  std::vector<std::string> tables_;
  std::vector<std::string> linked_;
  std::uint32_t version_ = 0;
  Reader reader_;
};

}  // namespace orvan::import::access
