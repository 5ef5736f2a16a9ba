#pragma once

// The files the pages may touch: only paths the user picked in a native file dialog (or
// confirmed when typing a path for an import). One `FileGrants` per process, shared by
// every window. Paths are texts compared byte for byte, with no normalisation: a path the
// page makes up itself, or writes another way, is refused.
//
//   write   granted by save dialogs; one-shot (taken by writing a text file or a CSV export)
//   read    granted by open dialogs for design templates; one-shot
//   import  granted by import choices; kept until the next choice replaces the whole set

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::app {

class FileGrants {
 public:
  void allow_write(std::string path);
  // Removes the grant; true when it was there (the write that follows may still fail).
  bool take_write(std::string_view path);

  void allow_read(std::string path);
  bool take_read(std::string_view path);

  // The import set becomes this one path.
  void allow_import(std::string path);
  // The import set becomes the file paths of the tables listed from an import folder.
  void allow_import_all(std::vector<std::string> paths);
  // True when the path may be imported; the grant stays.
  bool may_import(std::string_view path) const;

 private:
  using Paths = std::set<std::string, std::less<>>;
  mutable std::mutex write_mutex_;
  Paths write_;
  mutable std::mutex read_mutex_;
  Paths read_;
  mutable std::mutex import_mutex_;
  Paths import_;
};

// "{} was not chosen in a file dialog, so it is not written or read".
std::string not_chosen(std::string_view path);

}  // namespace orvan::app
