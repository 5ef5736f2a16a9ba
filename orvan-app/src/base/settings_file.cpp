#include "orvan/app/base/settings_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

SideFile::SideFile(fs::path target, fs::path side, int fd)
    : target_(std::move(target)), side_(std::move(side)), fd_(fd) {}

SideFile::SideFile(SideFile&& other) noexcept
    : target_(std::move(other.target_)),
      side_(std::move(other.side_)),
      fd_(std::exchange(other.fd_, -1)),
      failed_(other.failed_) {}

SideFile& SideFile::operator=(SideFile&& other) noexcept {
  if (this != &other) {
    abandon();
    target_ = std::move(other.target_);
    side_ = std::move(other.side_);
    fd_ = std::exchange(other.fd_, -1);
    failed_ = other.failed_;
  }
  return *this;
}

SideFile::~SideFile() { abandon(); }

std::expected<SideFile, std::error_code> SideFile::open(fs::path target, fs::path side) {
  // A stale side file, or a link planted in its place, goes first: the side file is made
  // new, so the bytes never go through a link to somewhere else.
  if (::unlink(side.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  const int fd = core::file_calls().open(side.c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return SideFile(std::move(target), std::move(side), fd);
}

void SideFile::abandon() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  (void)::unlink(side_.c_str());
}

// A side file that could not be written whole is no use to anyone: it goes.
std::error_code SideFile::fail(int error) {
  abandon();
  failed_ = {error, std::generic_category()};
  return failed_;
}

std::error_code SideFile::write(std::string_view bytes) {
  if (fd_ < 0) return failed_ ? failed_ : std::make_error_code(std::errc::bad_file_descriptor);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = core::file_calls().write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code SideFile::commit() {
  if (fd_ < 0) return failed_ ? failed_ : std::make_error_code(std::errc::bad_file_descriptor);
  // On the disk before the rename, so a crash leaves the old file or the whole new one.
  if (::fsync(fd_) != 0) return fail(errno);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    const int e = errno;
    (void)::unlink(side_.c_str());
    failed_ = {e, std::generic_category()};
    return failed_;
  }
  if (core::file_calls().rename(side_.c_str(), target_.c_str(), 0) != 0) {
    const int e = errno;
    (void)::unlink(side_.c_str());
    failed_ = {e, std::generic_category()};
    return failed_;
  }
  return {};
}

std::error_code replace_file(const fs::path& target, const fs::path& side, std::string_view bytes) {
  auto file = SideFile::open(target, side);
  if (!file) return file.error();
  if (std::error_code ec = file->write(bytes)) return ec;
  return file->commit();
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
