#pragma once

// The compound file container of Excel 97-2003 (OLE2 structured storage): a file of
// equal sectors (512 bytes in version 3, 4096 in version 4) after a 512-byte header.
//
// Header (little-endian): signature D0 CF 11 E0 A1 B1 1A E1; at 0x1E the sector shift
// (9 or 12) and at 0x20 the mini sector shift (6); 0x2C the count of FAT sectors; 0x30
// the first directory sector; 0x38 the mini stream cutoff (4096); 0x3C and 0x40 the first
// mini FAT sector and their count; 0x44 and 0x48 the first DIFAT sector and their count;
// 0x4C the first 109 FAT sector numbers. Sector n lies at (n + 1) << shift.
//
// The FAT holds, per sector, the next sector of its chain (0xFFFFFFFE ends a chain); each
// DIFAT sector lists further FAT sectors and, last, the next DIFAT sector. The directory
// is a chain of 128-byte entries: a UTF-16 name of up to 32 units with its byte length at
// 0x40, the type at 0x42 (1 storage, 2 stream, 5 root), left, right and child entry ids at
// 0x44, 0x48 and 0x4C, the first sector at 0x74 and the size at 0x78. A storage's children
// form a tree through left and right. Streams shorter than the cutoff live in 64-byte mini
// sectors inside the root entry's stream, chained by the mini FAT.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/import/workbook/workbook.hpp"

namespace orvan::import::workbook {

// Bytes read at any offset: a file or a buffer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `into` from `offset`; false when the bytes are not all there or cannot be read.
  virtual bool read_at(std::uint64_t offset, char* into, std::size_t count) = 0;
};

std::expected<std::unique_ptr<ByteSource>, WorkbookError> file_bytes(
    const std::filesystem::path& path);
// The bytes must outlive the source.
std::unique_ptr<ByteSource> memory_bytes(std::string_view bytes);

// One stream of the container, read in order or from any offset.
class CompoundStream {
 public:
  // A contiguous piece of the file.
  struct Run {
    std::uint64_t start = 0;   // offset in the stream
    std::uint64_t offset = 0;  // offset in the file
    std::uint64_t length = 0;
  };
  std::uint64_t size() const { return size_; }
  std::uint64_t position() const { return position_; }
  void seek(std::uint64_t to) { position_ = to < size_ ? to : size_; }
  // Reads up to `count` bytes from the position; fewer only at the end of the stream.
  // Fails when the container cannot give bytes its chain names.
  std::expected<std::size_t, WorkbookError> read(char* into, std::size_t count);

 private:
  friend class CompoundFile;
  ByteSource* bytes_ = nullptr;
  std::vector<Run> runs_;  // contiguous pieces of the file, in stream order
  std::uint64_t size_ = 0, position_ = 0;
};

class CompoundFile {
 public:
  // Reads the header, the FAT and the directory; refuses a file that is not a compound
  // file ("not an Excel 97-2003 workbook") or whose structure is damaged.
  static std::expected<CompoundFile, WorkbookError> open(std::unique_ptr<ByteSource> bytes);

  // The stream of that name directly in the root storage (names compare without regard
  // to ASCII letter case, as the container does); none when there is no such stream.
  std::expected<std::optional<CompoundStream>, WorkbookError> stream(std::u16string_view name);

 private:
  struct Entry {
    std::u16string name;
    std::uint8_t type = 0;
    std::uint32_t left = 0, right = 0, child = 0, start = 0;
    std::uint64_t size = 0;
  };
  std::expected<std::vector<CompoundStream::Run>, WorkbookError> chain_runs(std::uint32_t first,
                                                                            std::uint64_t size);

  std::unique_ptr<ByteSource> bytes_;
  std::uint32_t shift_ = 9;
  std::uint64_t sectors_ = 0;  // sectors the file holds
  std::uint32_t cutoff_ = 4096;
  std::vector<std::uint32_t> fat_, mini_fat_;
  std::vector<Entry> entries_;
  std::optional<CompoundStream> mini_stream_;
};

}  // namespace orvan::import::workbook
