#pragma once

// The frames in which the Access reader program (a child process over libmdb) streams what
// it read to the import library. One frame:
//
//   offset 0  1 byte   kind (one of `Kind`)
//   offset 1  4 bytes  payload length, unsigned, little-endian, at most `max_payload(kind)`
//   offset 5  payload
//
// Payload fields are little-endian; a text is a 4-byte length and that many bytes (UTF-8
// as the reader gives it; the receiver checks it). A reading of a file is, in order:
// `version`; then either `entry`… `entries_end` (the catalog) or `table`, `row`…, `end`
// (one table); a `failure` may stand in place of any frame after `version` and ends the
// stream. Nothing here links libmdb: the program and the library share this module.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvan::import::access_wire {

enum class Kind : std::uint8_t {
  version = 'V',      // u32 the file's format version (0 for Jet 3)
  entry = 'E',        // i32 object type, u32 flags, text name
  entries_end = 'Z',  // nothing
  table = 'T',        // u32 declared rows, u16 columns, then each column (below)
  row = 'R',          // one value per column of the table frame (below)
  end = 'S',          // u64 rows decoded, u64 rows that could not be decoded
  failure = 'X',      // u8 `Failure`, text the reader's words
};

// A column in the table frame: text name, u16 type code, u32 length in bytes, u8
// precision, u8 scale, u8 auto-increment flag.
//
// A value in a row frame: u8 `Tag`, then its payload.
enum class Tag : std::uint8_t {
  null = 0,      // nothing
  boolean = 1,   // u8 0 or 1
  whole = 2,     // i64
  real = 3,      // f64 (a single is widened)
  decimal = 4,   // text: currency and numeric as the reader writes them
  datetime = 5,  // f64 days since 1899-12-30, the fraction the time of day
  text = 6,      // text
  binary = 7,    // u64 the value's length in bytes (the bytes are not sent)
  extended = 8,  // text: the stored form of an extended date/time
};

enum class Failure : std::uint8_t {
  not_access = 1,  // the file cannot be opened as an Access database
  catalog = 2,     // its catalog cannot be read
  no_table = 3,    // no local table of that name
  definition = 4,  // the table's definition cannot be read
  usage = 5,       // the program was called wrongly
  cut_short = 6,   // pages of the table are missing: damage, as a crash is
};

inline constexpr std::size_t header_bytes = 5;
// A row holds at most 255 columns; a long text value is limited by `max_text`.
inline constexpr std::uint32_t max_text = 64u << 20;
std::uint32_t max_payload(Kind kind);
// The kind of a header byte, or none for a byte that names no kind.
std::optional<Kind> kind_of(std::uint8_t byte);

// Builds one frame's payload.
class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { put(v, 2); }
  void u32(std::uint32_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void i32(std::int32_t v) { put(static_cast<std::uint32_t>(v), 4); }
  void i64(std::int64_t v) { put(static_cast<std::uint64_t>(v), 8); }
  void f64(double v);
  // Cut at `max_text` bytes.
  void text(std::string_view s);

  // The whole frame: header and payload; the payload is cleared.
  std::string frame(Kind kind);
  std::size_t size() const { return out_.size(); }

 private:
  void put(std::uint64_t v, int bytes);
  std::string out_;
};

// Reads one frame's payload. Every read checks the bytes left; a read past the end sets
// the reader failed and gives zero or an empty text, so a caller checks `ok` once at the
// end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> payload) : data_(payload) {}

  std::uint8_t u8() { return static_cast<std::uint8_t>(get(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(get(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(get(4)); }
  std::uint64_t u64() { return get(8); }
  std::int32_t i32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(get(4))); }
  std::int64_t i64() { return static_cast<std::int64_t>(get(8)); }
  double f64();
  // A text of at most `limit` bytes; a longer one fails the reader.
  std::string text(std::uint32_t limit = max_text);

  // Every read stayed inside the payload.
  bool ok() const { return ok_; }
  // Every byte was read and every read stayed inside.
  bool done() const { return ok_ && pos_ == data_.size(); }

 private:
  std::uint64_t get(int bytes);
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace orvan::import::access_wire
