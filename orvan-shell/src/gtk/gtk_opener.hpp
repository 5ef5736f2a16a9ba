#pragma once

// The desktop's default handlers, through GIO.

#include "opener.hpp"

namespace orvan::shell::gtk {

class DesktopOpener final : public Opener {
 public:
  std::expected<void, std::string> open_address(std::string_view address) override;
  std::expected<void, std::string> open_file(const std::filesystem::path& path) override;
};

}  // namespace orvan::shell::gtk
