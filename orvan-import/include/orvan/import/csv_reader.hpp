#pragma once

// Records of delimited text with RFC 4180 quoting, read from UTF-8 text that arrives in
// pieces of any size, so a file of any length is split holding one record at a time.
//
// The conventions beyond RFC 4180 are those of Python's csv reader (excel dialect, not
// strict), which the tests use as the reference:
// - a record ends at a line feed, a carriage return, or the two together; a line break
//   inside quotes belongs to the cell, byte for byte;
// - a blank line (nothing between two line breaks) is no record;
// - a quote inside an unquoted cell is an ordinary character; text after a closing quote
//   is kept (`"ab"c` is `abc`); a quote still open at the end of the text closes there;
// - records may have any number of cells.
// Lines are counted from 1; a line break is a line feed, a carriage return, or the two.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::import {

// One record: the line it begins on and its cells, exactly as the text holds them (quotes
// taken out, nothing trimmed). The views stay valid until the reader is fed again.
struct CsvRecord {
  std::uint64_t line = 0;
  std::vector<std::string_view> cells;
};

// Receives the records; answers false to stop the reading.
class CsvSink {
 public:
  virtual ~CsvSink() = default;
  virtual bool record(const CsvRecord& record) = 0;
};

// The one fault of a reading: a record larger than the reader holds.
struct CsvFault {
  std::uint64_t line = 0;  // where the record began
  std::size_t limit = 0;   // the most bytes, or cells, of a record held
  bool cells = false;      // the record had too many cells rather than too many bytes
  std::string text() const;
};

class CsvReader {
 public:
  // The largest record held, in bytes of its cells and in cells; a larger one is a fault
  // rather than memory without bound (an unclosed quote near the start of a large file, a
  // line of nothing but delimiters). No table holds as many columns as that.
  static constexpr std::size_t max_record_bytes = std::size_t(32) << 20;
  static constexpr std::size_t max_record_cells = 65536;

  // What a record gives of its cells: their text, or only how many there are (every
  // cell an empty view), which is all a count of columns needs and spares the copying.
  enum class Cells : std::uint8_t { Kept, Counted };

  explicit CsvReader(char delimiter, Cells cells = Cells::Kept,
                     std::size_t limit = max_record_bytes,
                     std::size_t cell_limit = max_record_cells);

  // Reads the next piece of the text. Every record that ends within it goes to the sink.
  // Answers false when the sink stopped the reading or a fault ended it (see `fault`);
  // feeding again after that does nothing.
  bool feed(std::string_view text, CsvSink& sink);
  // The end of the text: a last record without a line break after it goes to the sink.
  bool finish(CsvSink& sink);

  const CsvFault* fault() const { return failed_ ? &fault_ : nullptr; }
  // Whether the text so far ends inside a quoted cell (one opened and not yet closed).
  bool in_quotes() const { return state_ == State::InQuoted; }
  // The lines begun so far: 1 before any text, one more after every line break.
  std::uint64_t line() const { return line_; }

 private:
  enum class State : std::uint8_t { StartRecord, StartField, InField, InQuoted, QuoteInQuoted };

  bool end_cell();
  bool end_record(CsvSink& sink);
  bool over_limit();
  bool fail(std::size_t limit, bool cells);
  void take(const char* from, const char* to);

  char delimiter_;
  // The bytes that end a run of plain text outside quotes, and inside them.
  std::array<bool, 256> ends_field_{};
  std::array<bool, 256> ends_quoted_{};
  Cells cells_;
  std::size_t limit_;
  std::size_t cell_limit_;
  State state_ = State::StartRecord;
  bool after_cr_ = false;  // the last byte was a carriage return: a line feed now is no break
  bool stopped_ = false;
  bool failed_ = false;
  CsvFault fault_;
  std::uint64_t line_ = 1;
  std::uint64_t record_line_ = 1;
  std::string bytes_;              // the cells of the record being read, one after another
  std::size_t counted_ = 0;        // the bytes of the record not kept (Cells::Counted)
  std::vector<std::size_t> ends_;  // where each finished cell ends in bytes_
  CsvRecord record_;
};

}  // namespace orvan::import
