#include "orvan/core/storage/replace_file.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "orvan/core/base/random.hpp"
#include "orvan/core/storage/file_calls.hpp"

namespace orvan::core {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

fs::path fresh_name_beside(const fs::path& target) {
  return target.parent_path() /
         fmt::format(".{}.{}.part", target.filename().string(), random_hex(8));
}

}  // namespace

std::expected<SideFile, std::error_code> SideFile::create(fs::path target,
                                                          const SideFileOptions& options) {
  const FileCalls& calls = file_calls();
  fs::path side = options.side;
  UniqueFd fd;
  if (!side.empty()) {
    // A stale side file, or a link planted in its place, goes first: the side file is made
    // new, so the bytes never go through a link to somewhere else.
    if (::unlink(side.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    fd.reset(calls.open(side.c_str(), kCreate, options.mode));
    if (!fd.valid()) return std::unexpected(last_error());
  } else {
    for (int tries = 0; !fd.valid(); ++tries) {
      side = fresh_name_beside(target);
      fd.reset(calls.open(side.c_str(), kCreate, options.mode));
      if (!fd.valid() && (errno != EEXIST || tries == 15)) return std::unexpected(last_error());
    }
  }
  SideFile made(std::move(target), std::move(side), std::move(fd));
  // The umask may have taken bits the file must have.
  if (options.exact_mode && ::fchmod(made.fd(), options.mode) != 0) {
    return std::unexpected(last_error());
  }
  return made;
}

SideFile::SideFile(SideFile&& other) noexcept
    : target_(std::move(other.target_)), side_(std::move(other.side_)), fd_(std::move(other.fd_)) {
  other.side_.clear();
}

SideFile& SideFile::operator=(SideFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    side_ = std::move(other.side_);
    fd_ = std::move(other.fd_);
    other.side_.clear();
  }
  return *this;
}

SideFile::~SideFile() { discard(); }

void SideFile::discard() {
  fd_.reset();
  if (!side_.empty()) (void)::unlink(side_.c_str());
  side_.clear();
}

std::error_code SideFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = file_calls().write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code SideFile::rewind() {
  // Back to the start as well: writes go where the offset is, not where the file ends.
  if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) return last_error();
  return {};
}

std::error_code SideFile::place() {
  std::error_code failed;
  if (file_calls().fsync(fd_.get()) != 0) failed = last_error();
  if (fd_.close() != 0 && !failed) failed = last_error();
  if (!failed && file_calls().rename(side_.c_str(), target_.c_str(), 0) != 0) failed = last_error();
  if (failed) {
    discard();
    return failed;
  }
  side_.clear();
  // The file is whole under its name already; a folder that will not flush does not undo it.
  (void)sync_folder_of(target_);
  return {};
}

std::error_code replace_file(const fs::path& target, std::string_view bytes,
                             const SideFileOptions& options) {
  auto side = SideFile::create(target, options);
  if (!side) return side.error();
  if (std::error_code e = side->write(bytes)) return e;
  return side->place();
}

}  // namespace orvan::core
