/*
 * Reads a path from a JSON string, leaving `out` untouched when that fails, and writes one as
 * core::path_text gives it.
 */
#include "orvan/app/base/path_json.hpp"

#include "orvan/core/storage/paths.hpp"

namespace orvan::json {

Read PathText::read(Input& in, const Token& t, std::filesystem::path& out) {
  std::string text;
  if (Read r = Codec<std::string>::read(in, t, text); !r) return r;
  out = text;
  return {};
}

void PathText::write(Writer& w, const std::filesystem::path& v) { w.string(core::path_text(v)); }

}  // namespace orvan::json
