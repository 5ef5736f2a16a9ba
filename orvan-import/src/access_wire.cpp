/*
 * Turns values into the little-endian bytes of a frame and reads them back with bounds checks.
 * `Writer` gathers a payload in `out_`; `frame` puts the kind and length before it and empties the
 * buffer, so one writer can build frame after frame. `Reader` walks one payload with `pos_`; the
 * first failed read clears `ok_`, and from then on every read gives zero or an empty text.
 * `max_payload` and `kind_of` give the limits to hold a header against.
 */
#include "access_wire.hpp"

#include <bit>
#include <cstring>

#include "orvan/core/base/little_endian.hpp"

namespace orvan::import::access_wire {

std::uint32_t max_payload(Kind kind) {
  switch (kind) {
    case Kind::version:
      return 4;
    case Kind::entry:
      return 8 + 4 + 4096;
    case Kind::entries_end:
      return 0;
    case Kind::table:
      // 256 columns of a name of at most 4 KiB and 11 bytes of figures.
      return 6 + 256 * (4 + 4096 + 11);
    case Kind::row:
      // One long value at its limit and the rest of a row beside it.
      return max_text + (1u << 20);
    case Kind::end:
      return 16;
    case Kind::failure:
      return 1 + 4 + 4096;
  }
  return 0;
}

std::optional<Kind> kind_of(std::uint8_t byte) {
  switch (static_cast<Kind>(byte)) {
    case Kind::version:
    case Kind::entry:
    case Kind::entries_end:
    case Kind::table:
    case Kind::row:
    case Kind::end:
    case Kind::failure:
      return static_cast<Kind>(byte);
  }
  return std::nullopt;
}

// Least significant byte first: `put(0x0102, 2)` appends 02, then 01.
void Writer::put(std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void Writer::f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }

void Writer::text(std::string_view s) {
  if (s.size() > max_text) s = s.substr(0, max_text);
  u32(static_cast<std::uint32_t>(s.size()));
  out_.append(s);
}

std::string Writer::frame(Kind kind) {
  std::string whole;
  whole.reserve(header_bytes + out_.size());
  whole.push_back(static_cast<char>(kind));
  const auto n = static_cast<std::uint32_t>(out_.size());
  for (int i = 0; i < 4; ++i) whole.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  whole.append(out_);
  out_.clear();
  return whole;
}

std::uint64_t Reader::get(int bytes) {
  // `pos_` never passes the size, so the subtraction cannot wrap.
  if (!ok_ || data_.size() - pos_ < static_cast<std::size_t>(bytes)) {
    ok_ = false;
    return 0;
  }
  const std::uint64_t v = core::little_endian(data_.data() + pos_, static_cast<std::size_t>(bytes));
  pos_ += bytes;
  return v;
}

double Reader::f64() { return std::bit_cast<double>(get(8)); }

std::string Reader::text(std::uint32_t limit) {
  const std::uint32_t n = u32();
  // The length is held against the bytes left before the string is made, so a false length
  // allocates nothing.
  if (!ok_ || n > limit || data_.size() - pos_ < n) {
    ok_ = false;
    return {};
  }
  std::string s(reinterpret_cast<const char*>(data_.data() + pos_), n);
  pos_ += n;
  return s;
}

}  // namespace orvan::import::access_wire
