#pragma once

// The record stream of Excel 95 (BIFF5) and 97-2003 (BIFF8) workbooks: each record is a
// u16 type, a u16 size and that many bytes of data (little-endian). A record longer than
// its limit goes on in CONTINUE (0x003C) records that follow it.
//
// Texts: BIFF8 writes a count of characters (u8 or u16), a flags byte (bit 0: two bytes
// a character, else one byte each, the high byte 0; bit 3: a u16 count of formatting runs
// follows; bit 2: a u32 size of phonetic data follows), the characters, then the runs (4
// bytes each) and the phonetic data. When the characters go on in a CONTINUE record, it
// begins with a fresh flags byte for the characters it holds. BIFF5 writes a count (u8
// or u16) and that many bytes in the workbook's code page.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvan/import/workbook/compound_file.hpp"
#include "orvan/import/workbook/workbook.hpp"
#include "orvan/import/workbook/xlsb_records.hpp"

struct UConverter;

namespace orvan::import::workbook {

struct BiffRecord {
  std::uint16_t type = 0;
  std::string_view data;  // valid until the next call of next()
};

constexpr std::uint16_t kContinue = 0x003C;

class BiffReader {
 public:
  explicit BiffReader(CompoundStream stream) : stream_(std::move(stream)) {}
  // Where the next record starts, as an offset in the stream.
  std::uint64_t position() const { return buffer_start_ + at_; }
  void seek(std::uint64_t offset);
  // The next record; none at the end of the stream. A record cut short is damage.
  std::expected<std::optional<BiffRecord>, WorkbookError> next();
  // Gives the record that next() gave last once more.
  void put_back() { at_ = last_; }

 private:
  std::expected<bool, WorkbookError> fill(std::size_t need);
  CompoundStream stream_;
  std::string buffer_;
  std::uint64_t buffer_start_ = 0;
  std::size_t at_ = 0, last_ = 0;
};

// A workbook's code page (its CODEPAGE record) for the byte texts of BIFF5.
class CodePage {
 public:
  // 1252 when the code page is not known.
  explicit CodePage(std::uint16_t id = 1252);
  ~CodePage();
  CodePage(CodePage&&) noexcept;
  CodePage& operator=(CodePage&&) noexcept;
  std::string decode(std::string_view bytes) const;

 private:
  UConverter* converter_ = nullptr;
};

// A BIFF8 text within one record (no CONTINUE): the count is a u8 or a u16.
std::optional<std::string> biff8_text(RecordData& data, bool wide_count);

// A record's data with the CONTINUE records that follow it, read as one: plain reads run
// on across the records; characters take the flags byte a CONTINUE begins with.
class ContinuedData {
 public:
  ContinuedData(BiffReader& reader, std::string_view first) : reader_(reader), piece_(first) {}
  std::optional<std::uint8_t> u8();
  std::optional<std::uint16_t> u16();
  std::optional<std::uint32_t> u32();
  bool skip(std::uint64_t count);
  // A BIFF8 text with a u16 count, its runs and phonetic data skipped.
  std::optional<std::string> text();
  // Whether data is left, here or in a CONTINUE record.
  bool more();
  // An error of the reader met on the way, if any.
  const std::optional<WorkbookError>& error() const { return error_; }

 private:
  bool next_piece();
  bool take(char* into, std::size_t count);
  BiffReader& reader_;
  std::string piece_;
  std::size_t at_ = 0;
  std::optional<WorkbookError> error_;
};

}  // namespace orvan::import::workbook
