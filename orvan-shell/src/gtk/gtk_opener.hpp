#pragma once

// The desktop's default handlers, through GIO.

#include <string>
#include <vector>

#include "orvan/shell/opener.hpp"

namespace orvan::shell::gtk {

class DesktopOpener final : public Opener {
 public:
  // The programs it starts get this program's environment without `withheld`: the
  // variables this program set for itself alone.
  void withhold(std::vector<std::string> withheld) { withheld_ = std::move(withheld); }

  std::expected<void, std::string> open_address(std::string_view address) override;
  std::expected<void, std::string> open_file(const std::filesystem::path& path) override;
  // Through the file manager's D-Bus service (org.freedesktop.FileManager1 ShowItems);
  // without one on the session bus, the folder is opened by the desktop's default program.
  std::expected<void, std::string> show_item(const std::filesystem::path& path) override;

 private:
  std::vector<std::string> withheld_;
};

}  // namespace orvan::shell::gtk
