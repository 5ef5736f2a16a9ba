#pragma once

// The record reader of the dBase module: the table's records as raw bytes, read through
// one buffer, and their decoding into cells.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvan/import/dbf.hpp"

namespace orvan::import {

// Where one field lies within a record.
struct FieldRange {
  std::size_t index = 0;  // the field's place in header order
  std::size_t offset = 0;
  std::size_t length = 0;
  std::span<const std::uint8_t> of(std::span<const std::uint8_t> record) const {
    return record.subspan(offset, length);
  }
};

// The memo fields with their places; fields that would run past the record are left out.
std::vector<FieldRange> memo_ranges(const DbfHeader& header);

// The records of a table, in file order, at most the header's count and never past the
// end of the file. A record cut off by the end of the file ends the read.
class RecordStream {
 public:
  enum class Deleted : bool { Skip, Include };

  // Opens the table and checks that its records can be read: known type letters, fields
  // that fit the record length, the right widths for binary fields. A refusal is the
  // dBase kind of error; a failure to open the I/O kind.
  static std::expected<RecordStream, ImportError> open(const std::filesystem::path& path,
                                                       const DbfHeader& header, Deleted deleted);

  // The next record's bytes (the deletion flag first), valid until the next call; none
  // at the end.
  std::expected<std::optional<std::span<const std::uint8_t>>, ImportError> next();

  // Whole records seen so far, deleted ones included.
  std::uint64_t seen() const { return seen_; }
  // Whether the file ended before the header's count of records.
  bool ended_early() const { return ended_early_; }

 private:
  RecordStream(ReadFile file, const DbfHeader& header, Deleted deleted)
      : file_(std::move(file)), header_(&header), deleted_(deleted) {}

  ReadFile file_;
  const DbfHeader* header_;
  Deleted deleted_;
  std::vector<std::uint8_t> buffer_;
  std::size_t at_ = 0;        // next record's offset in the buffer
  std::size_t held_ = 0;      // bytes held in the buffer
  std::uint64_t offset_ = 0;  // file offset after the held bytes
  std::uint64_t seen_ = 0;
  bool ended_early_ = false;
};

// Turns a record's bytes into cells; holds the table's decoder and memo file.
class RecordDecoder {
 public:
  RecordDecoder(const DbfHeader& header, TextEncoding encoding, std::optional<MemoFile> memo);

  // The record's cells, one per field, and the memo fields whose text is unreadable.
  void decode(std::span<const std::uint8_t> record, DbfRecord& out) const;

  // The text of a character field's bytes (blanks and NULs trimmed before decoding);
  // `lacking` is set when a byte has no letter in the code page.
  std::string text_of(std::span<const std::uint8_t> bytes, std::uint8_t* lacking = nullptr) const;

 private:
  Cell memo_cell(std::span<const std::uint8_t> bytes, bool& missed, std::uint8_t& lacking) const;
  // Whether decoding `raw` into `text` replaced a byte (more U+FFFD than `raw` spells).
  static bool replaced(std::string_view raw, std::string_view text);

  const DbfHeader* header_;
  TextEncoding encoding_;
  std::optional<MemoFile> memo_;
  std::vector<std::size_t> offsets_;
  // For single-byte encodings: the UTF-8 text of each byte.
  std::optional<std::array<std::string, 256>> bytes_;
  // For those: the bytes the code page has no letter for (U+FFFD, or a C1 control).
  std::array<bool, 256> lacks_{};
  enum class SoftReturns : std::uint8_t { Keep, WhenAllMarked, Always } soft_ = SoftReturns::Keep;
};

}  // namespace orvan::import
