// SHA-256 of bytes and of files (whole, a range, across the read's block size) against
// coreutils' sha256sum; hex digits; a file descriptor's owner.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvan/core/base/hex.hpp"
#include "orvan/core/base/sha256.hpp"
#include "orvan/core/base/unique_fd.hpp"

namespace orvan::core {
namespace {

namespace fs = std::filesystem;

// Holds SHA-256, hex text and descriptor ownership to answers from outside the code under test:
// fixed digests, the `sha256sum` program and the kernel's view of a descriptor. The file cases
// write into a temporary directory that this class makes and its destructor removes with its
// contents. There the same bytes are digested once by the library and once by the outside program.
class Folder {
 public:
  Folder() {
    // `mkdtemp` writes over the X's in place, so the name must be a writable array and not a
    // literal; `path_` copies the result before the array goes.
    char name[] = "/tmp/orvan-digest-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~Folder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& bytes) {
  // The stream is a temporary, closed at the end of the statement, so another process sees the
  // whole file as soon as this returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

// What sha256sum says of the file.
std::string outside_sum(const fs::path& path) {
  const std::string command = "sha256sum '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char out[65] = {};
  // The digest is the first 64 characters of the line and the file name after it is left unread. A
  // failed command gives a shorter string, which equals no digest.
  const std::size_t got = std::fread(out, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(out, got);
}

TEST(Sha256, KnownDigestsAndPieces) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Fed in pieces, and again after a finish: the digest starts afresh.
  Sha256 digest;
  digest.add("a");
  digest.add("bc");
  EXPECT_EQ(digest.finish_hex(), sha256_hex("abc"));
  digest.add("abc");
  EXPECT_EQ(hex_encode(digest.finish()), sha256_hex("abc"));
}

TEST(Sha256, FilesWholeAndInRangesAsSha256sumSeesThem) {
  Folder folder;
  std::string bytes;
  for (int i = 0; i < 200'003; ++i) bytes.push_back(static_cast<char>((i * 7919) >> 3));
  const fs::path whole = folder.path() / "whole";
  write_file(whole, bytes);
  const auto read = sha256_of_file(whole);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, bytes.size());
  EXPECT_EQ(read->sha256, outside_sum(whole));

  // A range that starts and ends inside the read's blocks, and one that runs off the end.
  const struct {
    // `read` is the count expected back: 200,003 - 199,000 leaves 1,003 of the 5,000 asked for,
    // and a start past the end reads 0 bytes without an error.
    std::uint64_t offset, length, read;
  } ranges[] = {{70'000, 65'537, 65'537}, {10, 0, 0}, {199'000, 5'000, 1'003}, {300'000, 9, 0}};
  for (const auto& r : ranges) {
    const fs::path piece = folder.path() / "piece";
    // `substr` throws for a start past the end, so 300,000 is cut to the size, which gives an
    // empty piece.
    write_file(piece, bytes.substr(std::min<std::size_t>(r.offset, bytes.size()), r.read));
    const auto got = sha256_of_file(whole, r.offset, r.length);
    ASSERT_TRUE(got) << r.offset;
    EXPECT_EQ(got->bytes, r.read) << r.offset;
    EXPECT_EQ(got->sha256, outside_sum(piece)) << r.offset;
  }

  const auto missing = sha256_of_file(folder.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // A folder opens but cannot be read.
  const auto folder_read = sha256_of_file(folder.path());
  ASSERT_FALSE(folder_read);
  EXPECT_EQ(folder_read.error(), std::errc::is_a_directory);
}

TEST(Hex, TwoLowerCaseDigitsAByte) {
  const unsigned char bytes[] = {0x00, 0x09, 0x0A, 0x7F, 0x80, 0xAB, 0xFF};
  EXPECT_EQ(hex_encode(bytes), "00090a7f80abff");
  EXPECT_EQ(hex_encode(std::string_view("\x01\xFE", 2)), "01fe");
  EXPECT_EQ(hex_encode(std::string_view()), "");
}

TEST(Hex, DecodesWhatItEncodesAndNothingElse) {
  // The length is given because the first byte is zero and would otherwise end the string at once.
  const std::string bytes("\x00\x09\x0A\x7F\x80\xAB\xFF", 7);
  EXPECT_EQ(hex_decode(hex_encode(bytes)), bytes);
  EXPECT_EQ(hex_decode(""), std::string());
  for (std::string_view bad : {"0", "abc", "0G", "AB", " 00", "0x"})
    EXPECT_EQ(hex_decode(bad), std::nullopt) << bad;
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(UniqueFd, ClosesWhatItHoldsOnceAndGivesUpOnRelease) {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    UniqueFd held(fd);
    UniqueFd moved(std::move(held));
    EXPECT_FALSE(held.valid());
    EXPECT_EQ(moved.get(), fd);
    EXPECT_TRUE(is_open(fd));
  }
  EXPECT_FALSE(is_open(fd));

  fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    UniqueFd a(fd), b(other);
    a = std::move(b);  // closes a's first descriptor
    EXPECT_FALSE(is_open(fd));
    EXPECT_EQ(a.get(), other);
    EXPECT_EQ(a.close(), 0);
    EXPECT_FALSE(is_open(other));
    // With nothing left to hold, a second close answers 0 and not an error.
    EXPECT_EQ(a.close(), 0);
  }

  fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  { UniqueFd(fd).release(); }
  // The temporary is already destroyed here, so an open descriptor shows that `release` took it
  // out of the destructor's reach.
  EXPECT_TRUE(is_open(fd));
  ::close(fd);
}

}  // namespace
}  // namespace orvan::core
