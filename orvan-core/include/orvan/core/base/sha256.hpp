#pragma once

// SHA-256 of bytes in memory, fed in pieces, and of a file read from its descriptor.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace orvan::core {

using Sha256Sum = std::array<unsigned char, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void add(const void* bytes, std::size_t size);
  void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
  // The digest of everything added since the start or the last finish; begins afresh.
  Sha256Sum finish();
  // The same as 64 lower-case hex digits.
  std::string finish_hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

struct FileDigest {
  std::uint64_t bytes = 0;  // how many were read
  std::string sha256;       // their digest in hex
};

// The digest of at most `length` bytes of the open file `fd` from `offset` (to its end
// by default), read without moving its offset; the read's error when one fails.
std::expected<FileDigest, std::error_code> sha256_of_fd(
    int fd, std::uint64_t offset = 0,
    std::uint64_t length = std::numeric_limits<std::uint64_t>::max());

// The same of the file at `path`; the error of opening it or reading it.
std::expected<FileDigest, std::error_code> sha256_of_file(
    const std::filesystem::path& path, std::uint64_t offset = 0,
    std::uint64_t length = std::numeric_limits<std::uint64_t>::max());

}  // namespace orvan::core
