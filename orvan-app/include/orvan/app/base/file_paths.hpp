#pragma once

// How the application services compare and complete file paths.

#include <filesystem>
#include <optional>

namespace orvan::app {

// Equal component by component: repeated separators, "." components other than a leading
// one and a trailing separator make no difference; ".." is compared as written.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// The path made absolute against the current folder, with "." components and repeated
// separators removed; symbolic links and ".." are left alone. None for an empty path or
// when the current folder cannot be found.
std::optional<std::filesystem::path> absolute_lexical(const std::filesystem::path& path);

// The same file for the window registry and a window's session: both paths made canonical
// when both can be, else the paths as given, compared component by component.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace orvan::app
