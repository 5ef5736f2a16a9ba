#include "orvan/import/memo.hpp"

#include <gtest/gtest.h>

#include "dbf_test_files.hpp"

namespace orvan::import {
namespace {

using testing::TempFolder;
using testing::write_file;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(MemoPointer, ReadsNumbersTextAndBinary) {
  struct Case {
    std::string field;
    Pointer expected;
  };
  using pointer_kind::Bad, pointer_kind::Block, pointer_kind::Empty;
  const Case cases[] = {
      {"        12", Block{12}},
      {std::string(10, ' '), Empty{}},
      {std::string(10, '\0'), Empty{}},
      {"0000000000", Empty{}},
      {"+7        ", Block{7}},
      {"      12AB", Bad{}},
      {"        -5", Bad{}},
      {"         +", Bad{}},
      {"         -", Bad{}},
      {"99999999999999999999", Bad{}},  // past 64 bits
      {"18446744073709551615", Block{18446744073709551615u}},
      {std::string("\x05\0\0\0", 4), Block{5}},
      {std::string("\0\0\0\0", 4), Empty{}},
      {std::string("\x01\x02", 2), Block{0x0201}},
      {"", Bad{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pointer(bytes_of(c.field)), c.expected) << "field '" << c.field << "'";
  }
}

TEST(MemoSoftReturns, BreaksLinesByTheEncodingsRule) {
  const std::string soft = "Line one\x8d\nline two";
  EXPECT_EQ(soft_returns_as_lines(soft, false), "Line one\r\nline two");
  EXPECT_EQ(soft_returns_as_lines(soft, true), "Line one\r\nline two");
  // A bare line feed elsewhere keeps the pair unless the rule always applies.
  const std::string mixed = "a\x8d\nb\nc";
  EXPECT_EQ(soft_returns_as_lines(mixed, false), mixed);
  EXPECT_EQ(soft_returns_as_lines(mixed, true), "a\r\nb\nc");
  // A leading line feed has nothing before it.
  EXPECT_EQ(soft_returns_as_lines("\na\x8d\nb", false), "\na\x8d\nb");
  // A pair that ends the text is kept unless always.
  EXPECT_EQ(soft_returns_as_lines("end\x8d\n", false), "end\x8d\n");
  EXPECT_EQ(soft_returns_as_lines("end\x8d\n", true), "end\r\n");
  EXPECT_EQ(soft_returns_as_lines("x", true), "x");
}

// A memo file of blocks: `blocks[i]` is written at block i + first.
std::string memo_bytes(const std::string& header, std::size_t block_size,
                       const std::vector<std::pair<std::size_t, std::string>>& blocks) {
  std::string s = header;
  for (const auto& [number, content] : blocks) {
    std::size_t at = number * block_size;
    if (s.size() < at) s.resize(at, '\0');
    s.replace(at, std::min(content.size(), s.size() - at), content);
    if (s.size() < at + content.size()) s.append(content.substr(s.size() - at));
  }
  return s;
}

std::string header_of(std::size_t size) { return std::string(size, '\0'); }

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

TEST(MemoFileRead, DBaseThreeTextRunsToTheEndMark) {
  TempFolder dir;
  write_file(dir / "t.dbt", memo_bytes(header_of(512), 512,
                                       {{3, "Hello\x1a\x1a"},
                                        {5, std::string("long ") + std::string(5000, 'y')}}));
  auto memo = MemoFile::open(dir / "t.dbt", 0x83);
  ASSERT_TRUE(memo);
  EXPECT_EQ(memo->block_size(), 512u);
  EXPECT_EQ(memo->layout(), MemoLayout::DBase);
  EXPECT_EQ(memo->read(3), "Hello");
  // No end mark: the text runs on over chunks to the end of the file.
  EXPECT_EQ(memo->read(5), std::string("long ") + std::string(5000, 'y'));
  EXPECT_EQ(memo->read(99), std::nullopt);
  EXPECT_EQ(memo->read(std::uint64_t{1} << 60), std::nullopt);  // offset overflows
}

TEST(MemoFileRead, DBaseFourBlocksCarryTheirLength) {
  TempFolder dir;
  std::string header = header_of(512);
  header[20] = 0;  // block size 0: 512
  const std::string mark("\xff\xff\x08\x00", 4);
  std::string text = "dBase IV text";
  write_file(dir / "iv.dbt",
             memo_bytes(header, 512,
                        {{1, mark + testing::le32(8 + text.size()) + text + "junk"},
                         {2, mark + testing::le32(5) + "abc"},
                         {3, mark + testing::le32(4000) + "runs past"}}));
  auto memo = MemoFile::open(dir / "iv.dbt", 0x8B);
  ASSERT_TRUE(memo);
  EXPECT_EQ(memo->block_size(), 512u);
  EXPECT_EQ(memo->read(1), text);
  EXPECT_EQ(memo->read(2), "");           // a length below 8 gives nothing
  EXPECT_EQ(memo->read(3), "runs past");  // cut at the end of the file

  // A block size from the header; version 0xCB is dBase IV too.
  std::string sized = header_of(64);
  sized[20] = 64;
  write_file(dir / "sized.dbt",
             memo_bytes(sized, 64, {{2, mark + testing::le32(13) + std::string("abc\0\0", 5)}}));
  auto small = MemoFile::open(dir / "sized.dbt", 0xCB);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->block_size(), 64u);
  EXPECT_EQ(small->read(2), "abc");
  // The same file under dBase III uses blocks of 512.
  auto three = MemoFile::open(dir / "sized.dbt", 0x83);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->block_size(), 512u);
}

TEST(MemoFileRead, FoxProBlocksAndDamagedSizes) {
  TempFolder dir;
  std::string header = header_of(512);
  header[6] = 0;
  header[7] = 0;  // block size 0: 64
  write_file(dir / "f.FpT", memo_bytes(header, 64,
                                       {{8, be32(1) + be32(5) + "fives and more"},
                                        {9, be32(1) + be32(0xFFFFFFFF) + "to the end\x1fhidden"}}));
  auto memo = MemoFile::open(dir / "f.FpT", 0x30);
  ASSERT_TRUE(memo);
  EXPECT_EQ(memo->layout(), MemoLayout::FoxPro);
  EXPECT_EQ(memo->block_size(), 64u);
  EXPECT_EQ(memo->read(8), "fives");
  EXPECT_EQ(memo->read(9), "to the end");  // a huge length stops at the file's end, cut at 0x1F

  // The largest block size the header can state, and a block header cut short.
  std::string huge = header_of(8);
  huge[6] = '\xff';
  huge[7] = '\xff';
  write_file(dir / "h.fpt", huge + std::string(65535 - 8, '\0') + be32(1) + "ab");
  auto big = MemoFile::open(dir / "h.fpt", 0x30);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->block_size(), 65535u);
  EXPECT_EQ(big->read(1), std::nullopt);
  EXPECT_TRUE(big->holds(1));
  EXPECT_FALSE(big->holds(2));

  // A file shorter than its header.
  write_file(dir / "tiny.fpt", "abc");
  auto tiny = MemoFile::open(dir / "tiny.fpt", 0x30);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->block_size(), 64u);
  EXPECT_EQ(tiny->read(0), std::nullopt);

  EXPECT_FALSE(MemoFile::open(dir / "absent.fpt", 0x30));
}

}  // namespace
}  // namespace orvan::import
