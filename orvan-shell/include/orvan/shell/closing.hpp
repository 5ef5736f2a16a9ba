#pragma once

// The close state of each window: whether a close was offered to its page and whether the
// page is asking the user. A label without an entry is idle.

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace orvan::shell {

enum class CloseState : int { idle = 0, asked = 1, page_asking = 2 };

class Closing {
 public:
  // Inserts idle for a new label; turns idle into asked; answers the state it found.
  CloseState ask(std::string_view label);
  void set(std::string_view label, CloseState state);
  void forget(std::string_view label);
  CloseState state(std::string_view label) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CloseState, std::less<>> states_;
};

// What the window does with a close request, given the state `Closing::ask` found.
enum class CloseDecision { offer_to_page, stop, allow };
CloseDecision on_close_request(CloseState found);

}  // namespace orvan::shell
