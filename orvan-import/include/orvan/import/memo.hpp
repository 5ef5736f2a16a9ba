#pragma once

// The memo files beside dBase tables: .dbt (dBase III and IV) and .fpt (FoxPro).
//
// A record's memo field holds a block number; the text starts at block × block size.
//   FoxPro:    header bytes 6–7 big-endian block size (0: 64); a block starts with a
//              4-byte big-endian type and a 4-byte big-endian length, then the text.
//   dBase IV:  header bytes 20–21 little-endian block size (0: 512); a block starts
//              FF FF 08 00 and a 4-byte little-endian length counting those 8 bytes.
//   dBase III: blocks of 512; the text runs to the first 0x1A or the end of the file.
// Every text is cut at its first 0x1A or 0x1F, loses its trailing NULs and is at most
// 16 MiB; nothing read here runs past the end of the file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "orvan/core/base/unique_fd.hpp"

namespace orvan::import {

// The longest memo text read.
inline constexpr std::uint64_t MAX_MEMO_BYTES = 16 * 1024 * 1024;

enum class MemoLayout : std::uint8_t { DBase, FoxPro };

// An open file descriptor, read-only; closed when dropped.
class ReadFile {
 public:
  static std::expected<ReadFile, std::error_code> open(const std::filesystem::path& path);
  int fd() const { return fd_.get(); }
  // The file's size now.
  std::expected<std::uint64_t, std::error_code> size() const;

 private:
  explicit ReadFile(int fd) : fd_(fd) {}
  core::UniqueFd fd_;
};

// Fills `buffer` from `file` at `offset` until it is full or the file ends (a read
// interrupted by a signal is retried); gives the bytes read.
std::expected<std::size_t, std::error_code> read_up_to(const ReadFile& file, std::uint64_t offset,
                                                       std::span<std::uint8_t> buffer);

class MemoFile {
 public:
  // Opens `path` read-only; the layout follows the extension (fpt in any case is FoxPro)
  // and, for dBase, the table's `version` byte (0x8B or 0xCB is dBase IV).
  static std::expected<MemoFile, std::error_code> open(const std::filesystem::path& path,
                                                       std::uint8_t version);

  // The raw text at `block`, or none when the block lies at or past the end of the file,
  // its header is short, or reading fails.
  std::optional<std::string> read(std::uint64_t block) const;

  std::uint64_t length() const { return length_; }
  std::uint64_t block_size() const { return block_size_; }
  MemoLayout layout() const { return layout_; }
  // Whether `block` starts inside the file.
  bool holds(std::uint64_t block) const;

 private:
  explicit MemoFile(ReadFile file) : file_(std::move(file)) {}
  std::optional<std::string> take(std::uint64_t offset, std::uint64_t count) const;
  std::optional<std::string> run_on(std::uint64_t offset) const;

  ReadFile file_;
  std::uint64_t length_ = 0;
  std::uint64_t block_size_ = 512;
  MemoLayout layout_ = MemoLayout::DBase;
};

// What a record's memo field points at.
namespace pointer_kind {
struct Empty {
  bool operator==(const Empty&) const = default;
};
struct Block {
  std::uint64_t number = 0;
  bool operator==(const Block&) const = default;
};
struct Bad {
  bool operator==(const Bad&) const = default;
};
}  // namespace pointer_kind
using Pointer = std::variant<pointer_kind::Empty, pointer_kind::Block, pointer_kind::Bad>;

// The pointer stored in a memo field's bytes: 1 to 4 bytes are a little-endian number,
// longer fields decimal digits padded with blanks or NULs; 0 and nothing are empty.
Pointer pointer(std::span<const std::uint8_t> field);

// dBase editors break long lines with 0x8D 0x0A; this writes 0x0D 0x0A in their place.
// Without `always`, only when every other line feed follows a CR or 0x8D, and a pair that
// ends the text is kept.
std::string soft_returns_as_lines(std::string bytes, bool always);

}  // namespace orvan::import
