#include "orvan/app/base/settings_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "orvan/core/text/utf8.hpp"

namespace orvan::app {

namespace fs = std::filesystem;

std::optional<std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

std::error_code replace_file(const fs::path& target, const fs::path& side, std::string_view bytes) {
  const core::FileCalls& calls = core::file_calls();
  // A stale side file, or a link planted in its place, goes first: the side file is made
  // new, so the bytes never go through a link to somewhere else.
  if (::unlink(side.c_str()) != 0 && errno != ENOENT) return {errno, std::generic_category()};
  const int fd = calls.open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return {errno, std::generic_category()};
  // A side file that could not be written whole is no use to anyone: it goes.
  auto failed = [&](int e) -> std::error_code {
    (void)::unlink(side.c_str());
    return {e, std::generic_category()};
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = calls.write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return failed(e);
    }
    done += static_cast<std::size_t>(n);
  }
  // On the disk before the rename, so a crash leaves the old file or the whole new one.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return failed(e);
  }
  if (::close(fd) != 0) return failed(errno);
  if (calls.rename(side.c_str(), target.c_str(), 0) != 0) return failed(errno);
  return {};
}

fs::path with_extension(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out.replace_extension(fs::path(std::string(suffix)));
  return out;
}

bool is_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (d.code == 0xFFFD && !bytes.substr(pos).starts_with("\xEF\xBF\xBD")) return false;
    pos += d.length;
  }
  return true;
}

namespace {

class SettingsCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "settings"; }
  std::string message(int) const override { return "path contains invalid UTF-8 characters"; }
};

}  // namespace

std::error_code invalid_utf8_path() {
  static const SettingsCategory category;
  return {1, category};
}

}  // namespace orvan::app
