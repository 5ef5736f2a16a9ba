/*
 * Helpers that probe for a file, turn raw path bytes into displayable UTF-8 and make a path
 * absolute.
 */
#include "orvan/core/storage/paths.hpp"

#include <sys/stat.h>

#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

bool anything_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    Decoded d = decode_at(bytes, i);
    // U+FFFD can also be real text, so its three bytes EF BF BD are copied as they stand.
    if (d.code == 0xFFFD && !(d.length == 3 && bytes.substr(i, 3) == "\xEF\xBF\xBD")) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

std::string engine_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // If the path cannot be made absolute, it is returned unchanged.
  return ec ? path.native() : absolute.native();
}

}  // namespace orvan::core
