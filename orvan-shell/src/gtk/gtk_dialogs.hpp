#pragma once

// The desktop's native file chooser and a message box with custom buttons. Each call
// comes from a task thread, shows its dialog on the main loop and waits there for the
// answer; the dialogs are attached to no window.

#include "orvan/shell/dialogs.hpp"

namespace orvan::shell::gtk {

class NativeDialogs final : public Dialogs {
 public:
  std::optional<std::filesystem::path> choose(const FileDialog& dialog) override;
  bool ask(const Question& question) override;
  std::optional<std::filesystem::path> documents_folder() override;
};

}  // namespace orvan::shell::gtk
