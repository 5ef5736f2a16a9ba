#pragma once

// Per-user settings files: read whole, and replaced whole with `core::replace_file` through
// a side file named after the target, so a reader sees the old file or the new one and
// never half of one.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "orvan/core/storage/file_calls.hpp"
#include "orvan/core/storage/replace_file.hpp"

namespace orvan::app {

// The whole file, or none when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Creates `folder` and every missing folder above it (0777 before the umask).
using core::make_folders;

// `path` with ".{suffix}" in place of its extension: "recent.json" -> "recent.json.tmp"
// for the suffix "json.tmp".
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view suffix);

// The error of writing a path that is not UTF-8 into a settings file: "path contains
// invalid UTF-8 characters".
std::error_code invalid_utf8_path();

}  // namespace orvan::app
