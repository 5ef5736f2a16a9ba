#pragma once

// The folder of an open database, watched for its file being renamed over, moved away,
// removed or written: each time such news comes, the open file is looked at again
// (`look`), so that the program knows that its path names another file, or that the file
// was written over, without a command of its own, and lets its log go from beside the path
// before another program takes it up. The news is the kernel's (inotify); a burst of it is
// one look.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace orvan::app {

class FolderWatch {
 public:
  // Watches the folder of `database` on a thread of its own, which runs `look`; none when
  // the folder cannot be watched.
  static std::unique_ptr<FolderWatch> start(const std::filesystem::path& database,
                                            std::function<void()> look);
  // Stops the thread; a look under way ends first.
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

 private:
  FolderWatch(int news, int stop, std::string name, std::function<void()> look);
  void run();
  // Reads the news there is; whether any of it was of the database's file.
  bool of_the_file();

  int news_;
  int stop_;
  std::string name_;
  std::function<void()> look_;
  std::thread thread_;
};

}  // namespace orvan::app
