/*
 * Remembers under one mutex how far each window label has got in closing, and turns the state a
 * close request finds into a decision. A label without an entry counts as idle.
 */
#include "orvan/shell/closing.hpp"

namespace orvan::shell {

// Looks and marks under one lock, and returns the state from before the mark: the first request
// gets `idle`, the next gets `asked` unless `set` or `forget` came between.
CloseState Closing::ask(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = states_.find(label);
  if (it == states_.end()) it = states_.emplace(std::string(label), CloseState::idle).first;
  const CloseState found = it->second;
  if (found == CloseState::idle) it->second = CloseState::asked;
  return found;
}

void Closing::set(std::string_view label, CloseState state) {
  std::lock_guard lock(mutex_);
  auto it = states_.find(label);
  if (it == states_.end()) {
    states_.emplace(std::string(label), state);
  } else {
    it->second = state;
  }
}

void Closing::forget(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto it = states_.find(label); it != states_.end()) states_.erase(it);
}

CloseState Closing::state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto it = states_.find(label);
  return it == states_.end() ? CloseState::idle : it->second;
}

CloseDecision on_close_request(CloseState found) {
  switch (found) {
    case CloseState::idle:
      return CloseDecision::offer_to_page;
    case CloseState::page_asking:
      return CloseDecision::stop;
    case CloseState::asked:
      break;
  }
  // A second request while the page has not answered closes the window.
  return CloseDecision::allow;
}

}  // namespace orvan::shell
