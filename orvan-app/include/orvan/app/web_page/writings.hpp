#pragma once

// The pages being written in pieces, each held for the window that began it: one per
// window, so a window's new page drops the one it left unfinished, and with it that page's
// side file. A call takes its page out while it works on it and puts it back after.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvan::app::web_page {

class Writing;

class Writings {
 public:
  Writings();
  ~Writings();
  Writings(const Writings&) = delete;
  Writings& operator=(const Writings&) = delete;

  // The page's number, never given before in this run.
  std::uint64_t start(std::string owner, std::unique_ptr<Writing> writing);
  // The page `id` of `owner`, out of the list; none when `owner` writes no page of that
  // number, or it is out already.
  std::unique_ptr<Writing> take(std::uint64_t id, std::string_view owner);
  // Back in the list, unless `owner` began another page meanwhile (then it is dropped).
  void put_back(std::uint64_t id, std::string_view owner, std::unique_ptr<Writing> writing);

 private:
  struct Held {
    std::uint64_t id = 0;
    std::unique_ptr<Writing> writing;
  };
  std::mutex mutex_;
  std::map<std::string, Held, std::less<>> held_;
  std::uint64_t next_ = 1;
};

}  // namespace orvan::app::web_page
