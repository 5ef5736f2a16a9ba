/*
 * Fetches memo texts from the memo file that accompanies a dBase or FoxPro table. The bytes of a
 * table field are first decoded to a block number, which the opened memo file turns into a byte
 * offset by its block size. Layout, block size and file length are settled once at opening and
 * steer every later read. Reads carry their own offset, so they do not depend on a shared file
 * position. A separate step turns the soft line breaks of a text into ordinary ones.
 */
#include "orvan/import/memo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "orvan/core/base/little_endian.hpp"

namespace orvan::import {

namespace {

// Must be called straight after the failing call, before anything else can change `errno`.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::uint32_t big_endian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

bool is_fpt(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() != 4) return false;
  // Lowers ASCII letters only, so ".FPT" and ".Fpt" match whatever the locale.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext == ".fpt";
}

// The text cut at its first 0x1A or 0x1F, without trailing NULs.
std::string finished(std::string text) {
  auto end = text.find_first_of("\x1a\x1f");
  if (end != std::string::npos) text.resize(end);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

std::expected<ReadFile, std::error_code> ReadFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return ReadFile(fd);
}

std::expected<std::uint64_t, std::error_code> ReadFile::size() const {
  off_t end = ::lseek(fd_.get(), 0, SEEK_END);
  if (end < 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(end);
}

// Loops because one `pread` may give fewer bytes than asked. Fewer bytes than the buffer holds
// therefore means the end of the file, which is not an error; callers compare the count with what
// they need.
std::expected<std::size_t, std::error_code> read_up_to(const ReadFile& file, std::uint64_t offset,
                                                       std::span<std::uint8_t> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    // An offset past what `off_t` can express is treated like the end of the file, since the cast
    // below could not carry it.
    if (offset + got > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
    ssize_t n = ::pread(file.fd(), buffer.data() + got, buffer.size() - got,
                        static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::expected<MemoFile, std::error_code> MemoFile::open(const std::filesystem::path& path,
                                                        std::uint8_t version) {
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(file.error());
  auto length = file->size();
  if (!length) return std::unexpected(length.error());
  std::array<std::uint8_t, 22> head{};
  auto got = read_up_to(*file, 0, head);
  if (!got) return std::unexpected(got.error());

  MemoFile memo(std::move(*file));
  memo.length_ = *length;
  if (is_fpt(path)) {
    memo.layout_ = MemoLayout::FoxPro;
    // FoxPro stores the block size big-endian, so bytes 02 00 mean 512. A short header or a zero
    // falls back to 64, which keeps the divisor in `holds` from being zero.
    std::uint64_t size = *got >= 8 ? (std::uint64_t{head[6]} << 8) | head[7] : 0;
    memo.block_size_ = size == 0 ? 64 : size;
  } else {
    memo.layout_ = MemoLayout::DBase;
    // Holds for 0x8B and 0xCB, which differ only in the bit 0x40. Other versions use 512-byte
    // blocks without looking at the header.
    bool dbase4 = (version | 0x40) == 0xCB;
    std::uint64_t size = dbase4 && *got >= 22 ? core::le16(&head[20]) : 0;
    memo.block_size_ = size == 0 ? 512 : size;
  }
  return memo;
}

// The division rules out an overflow of the product below. With 512-byte blocks and a file of 1500
// bytes, block 2 starts at 1024 and is held; block 3 would start at 1536 and is not.
bool MemoFile::holds(std::uint64_t block) const {
  if (block > std::numeric_limits<std::uint64_t>::max() / block_size_) return false;
  return block * block_size_ < length_;
}

std::optional<std::string> MemoFile::read(std::uint64_t block) const {
  if (!holds(block)) return std::nullopt;
  std::uint64_t offset = block * block_size_;
  std::uint64_t left = length_ - offset;
  std::array<std::uint8_t, 8> head{};
  auto got = read_up_to(file_, offset, head);
  if (!got) return std::nullopt;

  std::optional<std::string> text;
  if (layout_ == MemoLayout::FoxPro) {
    // Without a full block header there is no length to read, and `left - 8` could wrap around.
    if (*got < 8) return std::nullopt;
    text = take(offset + 8, std::min<std::uint64_t>(left - 8, big_endian(&head[4])));
  } else if (*got == 8 && head[0] == 0xFF && head[1] == 0xFF && head[2] == 0x08 && head[3] == 0) {
    // The stored length includes the 8 header bytes: 20 means 12 bytes of text, and anything under
    // 8 is taken as an empty memo.
    std::uint32_t stored = core::le32(&head[4]);
    text = take(offset + 8, std::min<std::uint64_t>(left - 8, stored < 8 ? 0 : stored - 8));
  } else {
    // Without that header the block has no length, so the text runs until its end mark.
    text = run_on(offset);
  }
  if (!text) return std::nullopt;
  return finished(std::move(*text));
}

// The cap limits the allocation when a damaged header claims a huge length. The result shrinks to
// the bytes really read.
std::optional<std::string> MemoFile::take(std::uint64_t offset, std::uint64_t count) const {
  std::string bytes(std::min(count, MAX_MEMO_BYTES), '\0');
  auto got = read_up_to(file_, offset,
                        std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
  if (!got) return std::nullopt;
  bytes.resize(*got);
  return bytes;
}

// Each full chunk without an end mark adds 4096 bytes to `kept`, so its size doubles as the
// distance to the next read. A mark, a short chunk or the size cap ends the loop, and the last
// chunk may overshoot the cap, hence the trim.
std::optional<std::string> MemoFile::run_on(std::uint64_t offset) const {
  std::string kept;
  std::array<std::uint8_t, 4096> chunk{};
  while (kept.size() < MAX_MEMO_BYTES) {
    auto got = read_up_to(file_, offset + kept.size(), chunk);
    if (!got) return std::nullopt;
    auto end = std::find(chunk.begin(), chunk.begin() + *got, std::uint8_t{0x1A});
    kept.append(reinterpret_cast<const char*>(chunk.data()),
                static_cast<std::size_t>(end - chunk.begin()));
    if (end != chunk.begin() + *got || *got < chunk.size()) break;
  }
  if (kept.size() > MAX_MEMO_BYTES) kept.resize(MAX_MEMO_BYTES);
  return kept;
}

// A field of up to four bytes is a little-endian number, so 05 00 00 00 is block 5; a wider one is
// ASCII digits padded with spaces or NULs. Blank padding and zero both mean no memo, while a lone
// "+" or any other character is bad.
Pointer pointer(std::span<const std::uint8_t> field) {
  if (field.empty()) return pointer_kind::Bad{};
  if (field.size() <= 4) {
    const auto n = static_cast<std::uint32_t>(core::little_endian(field.data(), field.size()));
    if (n == 0) return pointer_kind::Empty{};
    return pointer_kind::Block{n};
  }
  std::size_t begin = 0, end = field.size();
  auto pad = [](std::uint8_t b) { return b == ' ' || b == 0; };
  while (begin < end && pad(field[begin])) ++begin;
  while (end > begin && pad(field[end - 1])) --end;
  if (begin == end) return pointer_kind::Empty{};
  if (field[begin] == '+') ++begin;
  if (begin == end) return pointer_kind::Bad{};
  std::uint64_t n = 0;
  for (std::size_t i = begin; i < end; ++i) {
    std::uint8_t b = field[i];
    if (b < '0' || b > '9') return pointer_kind::Bad{};
    std::uint64_t digit = b - '0';
    // Tests before multiplying, so `n` cannot wrap: 1844674407370955161 may still take a final 5,
    // but not a 6.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return pointer_kind::Bad{};
    n = n * 10 + digit;
  }
  if (n == 0) return pointer_kind::Empty{};
  return pointer_kind::Block{n};
}

// Unless `always` is set, a single newline preceded by neither CR nor 0x8D leaves the whole text
// as it is, and a pair at the very end is kept too: "ab" followed by 0x8D and a newline comes back
// unchanged.
std::string soft_returns_as_lines(std::string bytes, bool always) {
  if (bytes.size() < 2 || bytes.find("\x8d\n") == std::string::npos) return bytes;
  if (!always) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != '\n') continue;
      if (i == 0 || (bytes[i - 1] != '\r' && bytes[i - 1] != '\x8d')) return bytes;
    }
  }
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bool pair = bytes[i] == '\x8d' && i + 1 < bytes.size() && bytes[i + 1] == '\n';
    bool at_end = i + 2 == bytes.size();
    if (pair && (always || !at_end)) {
      out += "\r\n";
      ++i;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

}  // namespace orvan::import
