/*
 * Reduces a URL path to a key of the embedded table, finds the entry by binary search and unpacks
 * it into a new buffer. Every failure on the way gives the same empty result, so callers cannot
 * tell a missing page from one that did not unpack.
 */
#include "assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace orvan::shell {

namespace {

// `/assets/a.js?v=2` becomes `assets/a.js`, while `/?x` is empty after both cuts and becomes the
// entry page.
std::string_view relative_path(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path.empty() ? entry_page : path;
}

bool climbs(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<Served> serve_page(std::string_view path) {
  const std::string_view wanted = relative_path(path);
  if (climbs(wanted)) return std::nullopt;
  const auto assets = embedded_assets();
  // The search relies on the table being sorted by the same `<` on paths.
  const auto found = std::lower_bound(assets.begin(), assets.end(), wanted,
                                      [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (found == assets.end() || found->path != wanted) return std::nullopt;
  Served served{std::string(found->type), std::string(found->size, '\0')};
  std::size_t size = found->size;
  const auto result = BrotliDecoderDecompress(found->packed.size(),
                                              reinterpret_cast<const uint8_t*>(found->packed.data()), &size,
                                              reinterpret_cast<uint8_t*>(served.body.data()));
  // A shorter output would leave NUL bytes at the end of the body, so the size must match too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != found->size) return std::nullopt;
  return served;
}

}  // namespace orvan::shell
