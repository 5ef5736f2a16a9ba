#pragma once

// The long work each window has under way, one kind to an instance: the import work (a
// check or a run), at most one per window so that two runs never share one set of changes,
// and the restore work (an examination or a staging), where the newest asked takes over
// and the one before is asked to stop. The page may ask the work to stop; it stops at its
// next step and leaves nothing behind.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvan::shell {

class Imports {
 public:
  // Holds the window's place for one piece of work until it is let go.
  class Held {
   public:
    Held(Imports& imports, std::string label, std::shared_ptr<std::atomic<bool>> stop)
        : imports_(&imports), label_(std::move(label)), stop_(std::move(stop)) {}
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    // Set once the page asked the work to stop.
    const std::atomic<bool>* stop() const { return stop_.get(); }

   private:
    Imports* imports_;
    std::string label_;
    std::shared_ptr<std::atomic<bool>> stop_;
  };

  // The window's place for new work, or none while it has work under way.
  std::unique_ptr<Held> begin(std::string_view label);
  // The window's place for new work, asking the work under way, if any, to stop.
  std::unique_ptr<Held> take_over(std::string_view label);
  // Asks the window's work to stop; false when it has none.
  bool stop(std::string_view label);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> running_;
};

}  // namespace orvan::shell
