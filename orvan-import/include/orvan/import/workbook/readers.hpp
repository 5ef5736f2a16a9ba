#pragma once

// The four format readers behind open_workbook, and what they share.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvan/import/workbook/workbook.hpp"

namespace orvan::import::workbook {

// The shared strings of a workbook may take at most this many bytes, and one text of a
// cell (shared or its own) at most kTextLimit; both are checked as a text grows.
constexpr std::size_t kSharedLimit = std::size_t{1} << 30;
constexpr std::size_t kTextLimit = std::size_t{1} << 24;

// What one sheet's reading has claimed so far, against the largest sheet (workbook.hpp):
// a reader asks before it delivers cells, or expands a repeat into them, and stops at
// the first claim that does not fit.
class SheetBound {
 public:
  // Whether `count` more cells with values fit, the last of them at (last_row,
  // last_column), counted from 0.
  bool admit(std::uint64_t count, std::uint64_t last_row, std::uint64_t last_column);
  // At the reading's end: the refusal when a claim did not fit.
  std::expected<void, WorkbookError> verdict() const;

 private:
  std::uint64_t cells_ = 0;
  bool over_ = false;
};

// Gives a part's bytes piece by piece to the function, until it returns false.
using ChunkSource =
    std::function<std::expected<void, WorkbookError>(const std::function<bool(std::string_view)>&)>;

using Opened = std::expected<std::unique_ptr<Workbook>, WorkbookError>;
class ByteSource;
Opened open_xls(const std::filesystem::path& path);
Opened open_xls(std::unique_ptr<ByteSource> bytes);
Opened open_xlsx(const std::filesystem::path& path);
Opened open_xlsb(const std::filesystem::path& path);
Opened open_ods(const std::filesystem::path& path);

struct Position {
  std::uint32_t row = 0, column = 0;
};
// An A1 reference ("BC12") as row and column from 0; none when it is not one.
std::optional<Position> parse_reference(std::string_view text);
// A decimal number as written in the files (trimmed of blanks); none when it is not one.
// One past the range of a double is its nearest: infinite above it, zero below it.
std::optional<double> parse_number(std::string_view text);
std::optional<std::uint32_t> parse_count(std::string_view text);

// What the binary formats share: the text of an error code ("#N/A" for 0x2A), the number
// an RK value packs (30 bits of an integer or the high bits of a double, perhaps / 100),
// and UTF-16 as UTF-8 (an unpaired surrogate becomes U+FFFD).
const char* error_text(std::uint8_t code);
double rk_number(std::uint32_t rk);
std::string utf8_of(std::u16string_view units);

}  // namespace orvan::import::workbook
