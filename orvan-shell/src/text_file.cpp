#include "text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include <fmt/core.h>

#include "orvan/core/text/utf8.hpp"

namespace orvan::shell {

namespace {

std::string system_text(int code) { return std::system_category().message(code); }

// A name beside `path` that no other writer picks: the file name, a dot and random letters.
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return path.parent_path() / fmt::format(".{}.{:016x}.part", path.filename().string(), random());
}

}  // namespace

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = decode_at(text, at);
    if (d.code == 0xFFFD && d.length == 1) return false;
    at += d.length;
  }
  return true;
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& path, std::string_view shown) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(fmt::format("{} could not be read: {}", shown, ec.message()));
  if (size > largest_text_read) {
    return std::unexpected(fmt::format(
        "{} is too large to be a template ({} MB); a template is the design of an app, not its records", shown,
        size / 1'048'576));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("{} could not be read: {}", shown, system_text(errno)));
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(fmt::format("{} could not be read: {}", shown, system_text(EIO)));
  if (!is_utf8(text)) {
    return std::unexpected(fmt::format("{} could not be read: stream did not contain valid UTF-8", shown));
  }
  return text;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path part = temporary_beside(path);
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(system_text(errno));
  auto fail = [&](int code) {
    ::close(fd);
    ::unlink(part.c_str());
    return std::unexpected(system_text(code));
  };
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(part.c_str());
    return std::unexpected(system_text(code));
  }
  if (::rename(part.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(part.c_str());
    return std::unexpected(system_text(code));
  }
  return {};
}

}  // namespace orvan::shell
