#pragma once

// The record stream of the binary Office Open XML parts (xlsb): each record is a type of
// one or two bytes and a size of one to four bytes, both 7 bits a byte with the high bit
// saying another byte follows, then the size's bytes of data.
//
// Records read here, with their data (little-endian):
//   workbook.bin  0x0099 BrtWbProp      u32 flags (bit 0: the 1904 system)
//                 0x009C BrtBundleSh    u32 state (0 visible, 1 hidden, 2 very hidden),
//                                       u32 tab id, nullable wide string rel id, wide name
//   styles.bin    0x002C BrtFmt         u16 format id, wide string code
//                 0x0269/0x026A         begin and end of the cell formats
//                 0x002F BrtXF          u16 parent, u16 format id, ...
//   sharedStrings 0x0013 BrtSSTItem     u8 flags, wide string, (runs not read)
//   sheet         0x0000 BrtRowHdr      u32 row
//                 0x0001..0x0008 cells  u32 column, u32 style (24 bits) and flags, value:
//                   0x0002 RK u32, 0x0003 error u8, 0x0004 bool u8, 0x0005 double,
//                   0x0006 wide string, 0x0007 u32 shared string index,
//                 0x0008..0x000B formula string, number, bool, error (same values)
//                 0x003E BrtCellRString u8 flags, wide string
//                 0x0091/0x0092     begin and end of the sheet data
// A wide string is a u32 count of UTF-16 code units and the units; a nullable one is
// absent when the count is 0xFFFFFFFF.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/import/workbook/number_format.hpp"
#include "orvan/import/workbook/readers.hpp"
#include "orvan/import/workbook/workbook.hpp"

namespace orvan::import::workbook {

struct Record {
  std::uint32_t type = 0;
  std::string_view data;
};

// Splits a buffer into records; a record cut short by the end is the end.
class RecordReader {
 public:
  explicit RecordReader(std::string_view bytes) : bytes_(bytes) {}
  std::optional<Record> next();
  bool damaged() const { return damaged_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool damaged_ = false;
};

// A cursor over one record's data (of either binary format); reads past the end give none.
class RecordData {
 public:
  explicit RecordData(std::string_view data) : data_(data) {}
  std::optional<std::uint8_t> u8();
  std::optional<std::uint16_t> u16();
  std::optional<std::uint32_t> u32();
  std::optional<double> f64();
  std::optional<std::string_view> bytes(std::size_t count);
  std::size_t left() const { return data_.size() - at_; }
  // A wide string as UTF-8 (unpaired surrogates become U+FFFD); none when cut short.
  std::optional<std::string> wide();
  // A nullable wide string: "" when null.
  std::optional<std::string> nullable_wide();

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

// Gives a part's bytes piece by piece to the function, until it returns false.
using ChunkSource =
    std::function<std::expected<void, WorkbookError>(const std::function<bool(std::string_view)>&)>;

// Calls `each` for every record of the streamed part, until it returns false. A record
// longer than 16 MiB, or one cut short by the end of the part, is damage.
std::expected<void, WorkbookError> each_record(const ChunkSource& source,
                                               const std::function<bool(const Record&)>& each);

// Reads the sheet records of a part into the sink, with the shared strings and formats
// given. Stops at the end of the sheet data, at the end of the part, or when the sink says so.
std::expected<void, WorkbookError> read_xlsb_sheet(const ChunkSource& source,
                                                   const std::vector<std::string>& shared,
                                                   const NumberFormats& formats, CellSink& sink);

}  // namespace orvan::import::workbook
