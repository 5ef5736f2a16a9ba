#pragma once

// Paths as messages and SQL parameters show them: the path's bytes read as UTF-8, every
// byte that does not form a character replaced by U+FFFD.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvan::core {

std::string lossy_text(std::string_view bytes);
// Whether a file or a folder is at the path (a link is followed).
bool anything_at(const std::filesystem::path& path);
inline std::string path_text(const std::filesystem::path& path) {
  return lossy_text(path.native());
}
// The path's last component as messages name it (the whole path when it has none).
inline std::string file_name_text(const std::filesystem::path& path) {
  return path_text(path.has_filename() ? path.filename() : path);
}

// The name SQLite is given for a path: the path made absolute (not canonical). Debian's
// SQLite reads a name beginning "file:" as a URI even without the URI flag, and an
// absolute path never begins that way.
std::string engine_path(const std::filesystem::path& path);

}  // namespace orvan::core
