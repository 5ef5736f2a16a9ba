#pragma once

// Native dialogs behind an interface: the desktop's file chooser in the program, a
// scripted provider in the test bridge and the tests. Called from task threads; each call
// waits until the user has answered. A dialog that fails to open answers none (a cancel).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvan::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" matches every file
  bool operator==(const FileFilter&) const = default;
};

struct FileDialog {
  enum class Kind { open_file, save_file, choose_folder };
  Kind kind = Kind::open_file;
  std::optional<std::filesystem::path> start_in;  // none: where the desktop puts it
  std::string proposed_name;                      // save dialogs only; empty: none
  std::vector<FileFilter> filters;
  bool operator==(const FileDialog&) const = default;
};

struct Question {
  std::string title;
  std::string text;
  std::string yes;  // the affirmative button's label
  std::string no;
  bool operator==(const Question&) const = default;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen path, or none when cancelled, failed, or not a local path.
  virtual std::optional<std::filesystem::path> choose(const FileDialog& dialog) = 0;
  // True when the affirmative button was pressed; false when declined or closed.
  virtual bool ask(const Question& question) = 0;
  // The user's documents folder, or none when the desktop names none.
  virtual std::optional<std::filesystem::path> documents_folder() = 0;
};

// A chosen path as text: its bytes as UTF-8, any byte sequence that is not UTF-8 replaced
// by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace orvan::shell
