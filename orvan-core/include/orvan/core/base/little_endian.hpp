#pragma once

// Unsigned numbers stored low byte first, as the outside binary formats hold them (dBase
// tables and memo files, xls's compound files and records, xlsb records, Access files and
// the Access reader's frames). Read a byte at a time, so neither the host's byte order nor
// the bytes' alignment matters.

#include <cstddef>
#include <cstdint>

namespace orvan::core {

// The number in the `count` bytes at `p` (at most 8); `Byte` is any one-byte type.
template <typename Byte>
constexpr std::uint64_t little_endian(const Byte* p, std::size_t count) {
  static_assert(sizeof(Byte) == 1);
  std::uint64_t v = 0;
  for (std::size_t i = count; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

template <typename Byte>
constexpr std::uint16_t le16(const Byte* p) {
  return static_cast<std::uint16_t>(little_endian(p, 2));
}

template <typename Byte>
constexpr std::uint32_t le32(const Byte* p) {
  return static_cast<std::uint32_t>(little_endian(p, 4));
}

template <typename Byte>
constexpr std::uint64_t le64(const Byte* p) {
  return little_endian(p, 8);
}

}  // namespace orvan::core
