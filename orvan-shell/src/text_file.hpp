#pragma once

// Whole text files the pages read and write, once the user has chosen them.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvan::shell {

// The largest text a page may read back: 5 MiB.
inline constexpr std::uintmax_t largest_text_read = 5'242'880;

// The whole file as UTF-8 text, exactly as stored. Failures, with `shown` as the page
// sent the path: "{} could not be read: {}" and "{} is too large to be a template ({} MB);
// a template is the design of an app, not its records".
std::expected<std::string, std::string> read_text(const std::filesystem::path& path, std::string_view shown);

}  // namespace orvan::shell
