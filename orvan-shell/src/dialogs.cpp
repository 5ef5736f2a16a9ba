/*
 * Turns the raw bytes of a path into text, putting U+FFFD in place of each byte that does not
 * decode.
 */
#include "orvan/shell/dialogs.hpp"

#include "orvan/core/text/utf8.hpp"

namespace orvan::shell {

std::string path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded d = decode_at(bytes, at);
    // A real U+FFFD takes three bytes, so length 1 means a bad byte.
    if (d.code == 0xFFFD && d.length == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes, at, d.length);
    }
    at += d.length;
  }
  return out;
}

}  // namespace orvan::shell
