/*
 * Computes SHA-256 digests through OpenSSL, over bytes added piece by piece, a string, or a range
 * of a file. Sha256 owns one OpenSSL context: add feeds it, and finish takes the digest and starts
 * the context afresh. The file functions read blocks into such an object and report open and read
 * errors as error codes.
 */
#include "orvan/core/base/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "orvan/core/base/hex.hpp"
#include "orvan/core/base/unique_fd.hpp"

namespace orvan::core {

namespace {

// Fetched once: a digest named at each start is looked up by OpenSSL each time, and the
// fingerprint starts one per row.
const EVP_MD* sha256_md() {
  // The static is initialised once even with several threads, and the fetched digest is kept until
  // the process ends.
  static const EVP_MD* const md = []() -> const EVP_MD* {
    if (EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr)) return fetched;
    return EVP_sha256();
  }();
  return md;
}

}  // namespace

struct Sha256::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Context() { EVP_DigestInit_ex(ctx, sha256_md(), nullptr); }
  ~Context() { EVP_MD_CTX_free(ctx); }
  // A copy would share the raw ctx pointer, and both destructors would free it.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::add(const void* bytes, std::size_t size) {
  EVP_DigestUpdate(context_->ctx, bytes, size);
}

Sha256Sum Sha256::finish() {
  Sha256Sum out{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->ctx, out.data(), &length);
  // Finalising ends the digest, so the context needs a new start before the next add; with it, one
  // object can hash many inputs in turn.
  EVP_DigestInit_ex(context_->ctx, sha256_md(), nullptr);
  return out;
}

std::string Sha256::finish_hex() { return hex_encode(finish()); }

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.add(bytes);
  return digest.finish_hex();
}

std::expected<FileDigest, std::error_code> sha256_of_fd(int fd, std::uint64_t offset,
                                                        std::uint64_t length) {
  constexpr std::size_t kBlock = 1 << 16;
  std::vector<unsigned char> block(kBlock);
  Sha256 digest;
  FileDigest out;
  while (out.bytes < length) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, length - out.bytes));
    const ssize_t got = ::pread(fd, block.data(), want, static_cast<off_t>(offset + out.bytes));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    // The file ended before length bytes, which counts as success; out.bytes tells how many were
    // hashed. With offset 10 and length 100 on a 50-byte file, it is 40.
    if (got == 0) break;
    digest.add(block.data(), static_cast<std::size_t>(got));
    out.bytes += static_cast<std::uint64_t>(got);
  }
  out.sha256 = digest.finish_hex();
  return out;
}

std::expected<FileDigest, std::error_code> sha256_of_file(const std::filesystem::path& path,
                                                          std::uint64_t offset,
                                                          std::uint64_t length) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(std::error_code(errno, std::generic_category()));
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return sha256_of_fd(fd.get(), offset, length);
}

}  // namespace orvan::core
