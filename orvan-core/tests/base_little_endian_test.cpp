// Numbers stored low byte first, read from the byte types the readers hold them in.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "orvan/core/base/little_endian.hpp"

namespace orvan::core {
namespace {

TEST(LittleEndian, HighBytesStayUnsignedWhateverTheByteType) {
  // 0x80 and above would spread their sign bit through a plain `char`.
  const std::array<unsigned char, 8> bytes{0xFE, 0x80, 0x7F, 0xFF, 0x01, 0x00, 0x90, 0xAB};
  std::array<char, 8> chars{};
  for (std::size_t i = 0; i < bytes.size(); ++i) chars[i] = static_cast<char>(bytes[i]);
  const std::array<std::uint8_t, 8>& uints = bytes;

  EXPECT_EQ(le16(bytes.data()), 0x80FEu);
  EXPECT_EQ(le16(chars.data()), 0x80FEu);
  EXPECT_EQ(le32(chars.data()), 0xFF7F80FEu);
  EXPECT_EQ(le32(uints.data() + 4), 0xAB900001u);
  EXPECT_EQ(le64(chars.data()), 0xAB900001FF7F80FEull);
  EXPECT_EQ(le64(bytes.data()), le64(chars.data()));

  const struct {
    std::size_t count;
    std::uint64_t value;
  } widths[] = {{0, 0}, {1, 0xFE}, {2, 0x80FE}, {3, 0x7F80FE}, {5, 0x01FF7F80FEull}};
  for (const auto& w : widths) EXPECT_EQ(little_endian(chars.data(), w.count), w.value) << w.count;
}

}  // namespace
}  // namespace orvan::core
