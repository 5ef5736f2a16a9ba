#pragma once

// What every import reader shares: the reader-neutral typed cell, the text readers that
// decide what a text means as a field type's value, the conversion of rows to values with
// a tally of what was left empty, and the preview a reader reports.
//
// Everything here is pure and runs on the caller's thread. Texts are trimmed of Unicode
// white space at both ends; lengths are counted in characters (Unicode scalar values).
// A number value made here is always finite.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "orvan/core/field_type.hpp"
#include "orvan/import/plan.hpp"
#include "orvan/import/import_error.hpp"
#include "orvan/core/value.hpp"
#include "orvan/import/words.hpp"

namespace orvan::import {

// ---- cells ----

namespace cell {
// A missing value, a null, a text blank after trimming.
struct Empty {
  bool operator==(const Empty&) const = default;
};
// Present in the source but no data (#N/A, a number that is not finite, a binary value);
// `text` is what a sample shows.
struct Fault {
  std::string text;
  bool operator==(const Fault&) const = default;
};
// A whole number of magnitude 2^53 or more, or a number cell of a workbook past every
// double (infinite).
struct Huge {
  double value = 0;
  bool operator==(const Huge&) const = default;
};
// Trimmed, never empty.
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
struct YesNo {
  bool value = false;
  bool operator==(const YesNo&) const = default;
};
struct Whole {
  std::int64_t value = 0;
  bool operator==(const Whole&) const = default;
};
// Finite and not whole.
struct Fraction {
  double value = 0;
  bool operator==(const Fraction&) const = default;
};
// An exact decimal without trailing zeros after its point: "12.34", "12", "-0.5".
struct Fixed {
  std::string text;
  bool operator==(const Fixed&) const = default;
};
// YYYY-MM-DD, and HH:MM:SS when the value has a time of day.
struct Date {
  std::string date;
  std::optional<std::string> time;
  bool operator==(const Date&) const = default;
};
// HH:MM:SS.
struct Time {
  std::string text;
  bool operator==(const Time&) const = default;
};
}  // namespace cell

// One value read from a source, in ten kinds (this order).
struct Cell : std::variant<cell::Empty, cell::Fault, cell::Huge, cell::Text, cell::YesNo,
                           cell::Whole, cell::Fraction, cell::Fixed, cell::Date, cell::Time> {
  using variant::variant;

  // Not finite: a Fault showing "NaN", "inf" or "-inf"; not whole: a Fraction; whole
  // below 2^53 in magnitude: a Whole; else a Huge.
  static Cell real(double x);
  // Trimmed: Empty when nothing is left, else a Text.
  static Cell text(std::string_view s);
  // Trimmed, trailing zeros after the point dropped ("12.000" is 12, "-0.00" is 0).
  static Cell fixed(std::string_view s);

  // Neither Empty nor Fault.
  bool has_content() const;

  bool operator==(const Cell&) const = default;
};

// The text converted when the cell is imported into a field of `type`; none for Empty,
// Fault and Huge. A date without a time gets " 00:00:00" for a timestamp field only.
std::optional<std::string> written(const Cell& cell, const core::FieldType& type);
// The text a preview shows: "—" for Empty, the held text of a Fault, the number text of a
// Huge, else `written(cell, memo)`.
std::string render(const Cell& cell);

// The shortest decimal digits that read back as `x`, positional, no exponent, no point
// when whole ("0.1", "1000000000000000000000"); "NaN", "inf", "-inf" when not finite.
std::string number_text(double x);

// ---- columns of cells ----

// Rows of cells; a row may be shorter than others, a missing cell counts as Empty.
using CellRows = std::vector<std::vector<Cell>>;

// One proposed type per column, from every row.
std::vector<core::FieldType> infer(const CellRows& rows, std::size_t columns);
// The text or memo type for a longest text of `characters`: text up to 64 below 65, up to
// 128 or 256 after that, memo from 256.
core::FieldType text_type_for(std::size_t characters);
// The text or memo type a column of texts needs (text up to 64, 128, 256 or memo).
core::FieldType text_for(const CellRows& rows, std::size_t column);
// What a column holds, in words: "empty", "whole numbers", "dates, some with a time",
// "whole numbers, text and dates"; by key "import.cells.empty", "import.cells.someTimed",
// or "import.cells.list" with the list "kinds" of "import.cells.{text, yesNo, whole,
// datesTimed, dates, times, numbers}".
words::Sentence column_holds(const CellRows& rows, std::size_t column);
// The English of `column_holds`.
std::string describe_column(const CellRows& rows, std::size_t column);
// Drops the columns without a name and without a cell with content, from `names` and
// every row; gives the indices the kept columns had before.
std::vector<std::size_t> drop_empty_columns(std::vector<std::optional<std::string>>& names,
                                            CellRows& rows);

// ---- converted rows ----

// One value present in the source that became null: its row (counted from 0 over the
// whole read) and column.
struct Spot {
  std::uint64_t row = 0;
  std::uint32_t column = 0;
  auto operator<=>(const Spot&) const = default;
};

// The values left empty by a conversion: a count per planned column, and their places in
// ascending (row, column) order without repeats. Beside them, the values kept but not as
// the file writes them, counted per column: `misread`, whose letters the file's encoding
// may not give as written (a reader says which); `reshaped`, numbers that lose digits
// (`loses_digits`).
struct Tally {
  std::vector<std::uint64_t> emptied;
  std::vector<Spot> spots;
  std::vector<std::uint64_t> misread;
  std::vector<std::uint64_t> reshaped;

  Tally() = default;
  explicit Tally(std::size_t columns)
      : emptied(columns, 0), misread(columns, 0), reshaped(columns, 0) {}
  bool operator==(const Tally&) const = default;
};

// The typed rows of a source: one value per planned column in each row, and the row's
// number as the preview counts the records, from 1 (a sheet's header row, a CSV's header
// line and the extra lines of a quoted line break are not counted).
struct Converted {
  std::vector<std::vector<core::Value>> rows;
  std::vector<std::uint64_t> lines;
  Tally tally;
  bool operator==(const Converted&) const = default;
};

// Converted rows handed over a batch at a time; `first` is the index, over the whole read,
// of the batch's first row.
struct Batch {
  std::uint64_t first = 0;
  std::vector<std::vector<core::Value>> rows;
  std::vector<std::uint64_t> lines;
  // The values of these rows left empty, misread and reshaped, as the tally counts them: a
  // check that streams the rows needs them as it goes.
  std::vector<Spot> spots = {};
  std::vector<Spot> misread = {};
  std::vector<Spot> reshaped = {};
};

// Takes each batch (it may move the rows out); an error stops the read, which returns it.
using BatchSink = std::function<std::expected<void, ImportError>(Batch&)>;

// Converts rows one at a time to the planned types, counting the values left empty, and
// hands them to a sink in batches of `batch_rows`: memory stays bounded by one batch.
class RowConverter {
 public:
  RowConverter(std::vector<core::FieldType> types, std::size_t batch_rows, BatchSink sink);

  // A row of cells (`written` then `parse_cell`); missing cells are null, not counted. A
  // Huge goes into a number field as it is, into text, memo and decimal fields as its
  // digits, and is emptied for any other type; an infinite one is emptied for every type.
  // A kept value whose column `misread` marks (non-zero) is counted as misread.
  std::expected<void, ImportError> cells(std::span<const Cell> row,
                                         std::span<const std::uint8_t> misread = {});
  // A row of source texts (`parse_cell`); missing and blank texts are null, not counted. A
  // kept value whose column `misread` marks (non-zero) is counted as misread.
  std::expected<void, ImportError> texts(std::span<const std::string_view> row,
                                         std::span<const std::uint8_t> misread = {});
  // Hands over the last batch and gives the tally of the whole read.
  std::expected<Tally, ImportError> finish();

  const std::vector<core::FieldType>& types() const { return types_; }

 private:
  // One more value of the current row's `column` left empty, misread or reshaped.
  void count_emptied(std::size_t column);
  void count_kept(std::size_t column, std::span<std::uint64_t> counts, std::vector<Spot>& spots);
  // The value of `text` for the `column`, counted as emptied or reshaped.
  core::Value value_of(std::string_view text, std::size_t column);
  // The current row, done; the batch goes to the sink when full.
  std::expected<void, ImportError> add(std::vector<core::Value> values);
  std::expected<void, ImportError> flush_when_full();

  std::vector<core::FieldType> types_;
  std::size_t batch_rows_;
  BatchSink sink_;
  Batch batch_;
  std::uint64_t next_row_ = 0;
  Tally tally_;
};

// A sink that appends every batch to `into` (rows and lines; the tally is the converter's).
BatchSink collect_into(Converted& into);

// Every row converted at once (`written` then `parse_cell` per cell).
Converted convert(const CellRows& rows, std::span<const core::FieldType> types);

// ---- texts ----

// "1", "t", "y", "yes", "true" and "0", "f", "n", "no", "false", ASCII case ignored.
std::optional<bool> read_bool(std::string_view text);
// YYYYMMDD, YYYY-MM-DD or YYYY/MM/DD of a real Gregorian date, as YYYY-MM-DD.
std::optional<std::string> read_date(std::string_view text);
// H:M or H:M:S (seconds up to 59: a time of day has no leap second), as HH:MM:SS.
std::optional<std::string> read_time(std::string_view text);
// A date, "T" or blanks, and a time, as "YYYY-MM-DD HH:MM:SS".
std::optional<std::string> read_timestamp(std::string_view text);

// Whether the trimmed text is a floating-point literal as `parse_cell` reads one for a
// number: sign, digits with an optional point and exponent, or inf, infinity, nan in any
// letter case (such a text is a literal even where it gives no finite value).
bool reads_as_float(std::string_view text);

// The value of a source text for a field of `type`; null when the trimmed text is empty
// or does not read as that type. A text is never cut to a maximum and a decimal never
// rounded to its scale; a number is always finite, and "inf", "nan" or an exponent give
// a decimal only when its digits are exact at the scale.
core::Value parse_cell(std::string_view text, const core::FieldType& type);

// The largest number of digits after the point over plain decimal texts (optional sign,
// digits, one point), when from 1 to 9; none for an empty list, a text that is not such a
// decimal, no fraction anywhere, or 10 digits or more.
std::optional<std::uint8_t> common_scale(std::span<const std::string> texts);
std::optional<std::uint8_t> common_scale(std::span<const std::string_view> texts);

// The amount a number text writes, in one form for all the ways of writing it: digits
// before the point without leading zeros, a point, digits after it without trailing zeros,
// "-" first when below zero, an exponent applied ("1.10", "+01.1" and "11e-1" give "1.1";
// "5" and "5.00" give "5."; "0" and "-0.0" give "0."); none for a text that is no number
// literal, inf or nan.
std::optional<std::string> amount_of(std::string_view text);

// Whether a number text, stored in a field of `type` (integer, number or decimal), loses
// digits it writes: a zero before the first digit ("01234", "-007"), a zero past a decimal's
// places ("1.10" at one place), a digit a double cannot hold. Other types lose none.
bool loses_digits(std::string_view text, const core::FieldType& type);

// Whether a number field keeps the amount the text says: the double nearest to it, written
// back, is the same amount (0.1 and 1e5 are kept, 12345678901234567891 is not).
bool number_keeps(std::string_view text);

// The number type that holds every one of the number texts (a decimal is a signed 64-bit
// count of its smallest unit, so a large whole number does not fit every scale): a
// decimal with `scale` when each fits it, else with `least` places when each fits that,
// else a number when each reads back from a double as the same amount; none when only a
// text keeps them all.
std::optional<core::FieldType> number_type_holding(std::span<const std::string> texts,
                                                   std::uint8_t scale, std::uint8_t least);

// ---- previews ----

// One source column as a preview shows it.
struct PreviewField {
  std::string source_name;
  std::string source_type;  // the column's type in the file's own terms, in words
  core::FieldType field_type;
  std::vector<std::string> samples;  // the first 5 data rows
  // The words of `source_type` as the pages word them, where they are the program's own
  // rather than the file's ("text (up to 64)" for a CSV column, not "C(64)" of a dBase file).
  std::optional<core::Said> source_said;
  bool operator==(const PreviewField&) const = default;
};

// What a reader reports about a file.
struct Preview {
  std::string suggested_name;
  std::vector<PreviewField> fields;
  std::uint64_t rows = 0;
  std::uint64_t skipped_deleted = 0;
  std::string encoding;
  bool encoding_inferred = false;
  std::vector<words::Sentence> warnings;
  std::vector<std::string> parts;
  std::optional<std::string> part;
  std::vector<words::Sentence> remarks;
  // Whether the first row was read as the column names (given or sniffed); none for
  // kinds whose files always name their columns.
  std::optional<bool> has_header;

  // The plan proposed for the file: a new table under `suggested_name`, one planned field
  // per column named after its trimmed source name ("Column" when blank, "Name (2)" for a
  // repeat, ASCII case ignored) with the proposed type, `widen` true.
  ImportPlan plan() const;

  bool operator==(const Preview&) const = default;
};

// A table name for a file, as every reader proposes it: the file's stem, "Imported" when
// blank or missing.
std::string suggested_name(const std::filesystem::path& path);

// The names quoted and joined: 'A', 'B' and 'C'.
std::string join_quoted(const std::vector<std::string>& names);

// A reader's failure to read `path` as the user's sentence: a missing file gives
// `file_gone`, any other I/O, dBase, CSV or spreadsheet failure `file_unreadable`, both
// refusals naming the file's last path component; other errors come back unchanged.
ImportError unreadable(const std::filesystem::path& path, ImportError error);

// The I/O error for a failed file operation, keeping the system's code.
ImportError io_error(const std::error_code& code);

}  // namespace orvan::import

namespace orvan::json {

template <>
struct Describe<import::PreviewField> {
  static constexpr std::string_view expecting = "struct PreviewField";
  static constexpr auto members =
      std::make_tuple(required("source_name", &import::PreviewField::source_name),
                      required("source_type", &import::PreviewField::source_type),
                      required("field_type", &import::PreviewField::field_type),
                      required("samples", &import::PreviewField::samples),
                      optional("source_said", &import::PreviewField::source_said));
};

template <>
struct Describe<import::Preview> {
  static constexpr std::string_view expecting = "struct Preview";
  static constexpr auto members = std::make_tuple(
      required("suggested_name", &import::Preview::suggested_name),
      required("fields", &import::Preview::fields), required("rows", &import::Preview::rows),
      required("skipped_deleted", &import::Preview::skipped_deleted),
      required("encoding", &import::Preview::encoding),
      required("encoding_inferred", &import::Preview::encoding_inferred),
      required("warnings", &import::Preview::warnings), required("parts", &import::Preview::parts),
      optional("part", &import::Preview::part), required("remarks", &import::Preview::remarks),
      optional("has_header", &import::Preview::has_header));
};

}  // namespace orvan::json
