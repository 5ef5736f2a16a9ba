/*
 * Compares and normalises paths by their text, touching the file system only to get the current
 * folder or to resolve both sides in same_file.
 */
#include "orvan/app/base/file_paths.hpp"

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvan::app {

namespace fs = std::filesystem;

namespace {

struct Parts {
  bool absolute = false;
  std::vector<std::string_view> names;
  bool operator==(const Parts&) const = default;
};

// "/a//./b/" gives absolute with a and b, while "./a" keeps its "." and so differs from "a". The
// names are views into `text`, which must outlive the result.
Parts parts_of(const std::string& text) {
  Parts p;
  p.absolute = !text.empty() && text[0] == '/';
  std::size_t pos = 0;
  bool first = true;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view name(text.data() + pos, end - pos);
    if (!name.empty()) {
      // A leading "." of a relative path is kept, like the current-folder component.
      if (name != "." || (first && !p.absolute)) p.names.push_back(name);
      first = false;
    }
    pos = end + 1;
  }
  return p;
}

}  // namespace

bool same_components(const fs::path& a, const fs::path& b) {
  return parts_of(a.native()) == parts_of(b.native());
}

// Drops empty and "." names but keeps "..", since cutting it by text could name another file
// across a symbolic link: "/a/./b//../c" becomes "/a/b/../c".
std::optional<fs::path> absolute_lexical(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  fs::path joined = path;
  if (!path.is_absolute()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return std::nullopt;
    joined = cwd / path;
  }
  std::string out;
  const std::string& text = joined.native();
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view name(text.data() + pos, end - pos);
    if (!name.empty() && name != ".") {
      out += '/';
      out += name;
    }
    pos = end + 1;
  }
  // A path of nothing but slashes and dots leaves no names, which means the root.
  if (out.empty()) out = "/";
  return fs::path(out);
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  if (!ea && !eb) return same_components(ca, cb);
  // When either side cannot be resolved, a relative and an absolute spelling of one file count as
  // different.
  return same_components(a, b);
}

}  // namespace orvan::app
