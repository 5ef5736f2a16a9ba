/*
 * Reads whole files, swaps path extensions and supplies the error code for a path that is not
 * UTF-8.
 */
#include "orvan/app/base/settings_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "orvan/core/base/unique_fd.hpp"

namespace orvan::app {

namespace fs = std::filesystem;

std::optional<std::string> read_whole_file(const fs::path& path) {
  const core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Text already read is dropped, so a caller gets the whole file or nothing; an empty file
      // gives an empty string.
      return std::nullopt;
    }
  }
  return text;
}

fs::path with_extension(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out.replace_extension(fs::path(std::string(suffix)));
  return out;
}

namespace {

class SettingsCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "settings"; }
  std::string message(int) const override { return "path contains invalid UTF-8 characters"; }
};

}  // namespace

std::error_code invalid_utf8_path() {
  // An error_code refers to its category by address, so the one object must outlive every code;
  // the value 1 makes the code test as an error.
  static const SettingsCategory category;
  return {1, category};
}

}  // namespace orvan::app
