/*
 * Reads a whole file as UTF-8 text, or returns a sentence for the user. Size is checked before
 * anything is read, the encoding once all of it is in memory. Messages name the file by `shown`,
 * not by `path`.
 */
#include "text_file.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/core.h>

#include "orvan/core/text/utf8.hpp"

namespace orvan::shell {

namespace {

std::string system_text(int code) { return std::system_category().message(code); }

}  // namespace

std::expected<std::string, std::string> read_text(const std::filesystem::path& path, std::string_view shown) {
  std::error_code ec;
  // Also fails for a missing file, which is then reported with the system's own reason.
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(fmt::format("{} could not be read: {}", shown, ec.message()));
  if (size > largest_text_read) {
    // The division drops the fraction: 5,767,168 bytes (5.5 MB) is shown as 5 MB.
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

}  // namespace orvan::shell
