#pragma once

// The desktop opener: hands an address or a file to the program the desktop chose for it.
// A failure is the opener's own text.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvan::shell {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual std::expected<void, std::string> open_address(std::string_view address) = 0;
  virtual std::expected<void, std::string> open_file(const std::filesystem::path& path) = 0;
  // Shows the file selected in the desktop's file manager, or at least opens its folder.
  virtual std::expected<void, std::string> show_item(const std::filesystem::path& path) = 0;
};

// The local path a file address names: "file:///a/b%20c" and "file://localhost/a" name
// /a/b c and /a. Failures, with the link as given: "{} is not a well-formed file address",
// "{} names a file on another computer ({}), which cannot be opened from here",
// "{} is not a path on this computer".
std::expected<std::filesystem::path, std::string> file_address_path(std::string_view link);

}  // namespace orvan::shell
