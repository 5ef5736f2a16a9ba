/*
 * Keeps windows as records in memory, so that tests can drive the shell and then ask what it did.
 * Requests from the shell change a record or add to a log, and the query methods return copies of
 * them. All of this state is guarded by one mutex, but listeners are called after it is released,
 * so they may call back into the host.
 */
#include "recording_host.hpp"

#include <utility>

namespace orvan::shell {

namespace {
std::unexpected<std::string> gone() { return std::unexpected(std::string("the window is gone")); }
}  // namespace

// "main" exists from the start, without a `make_window` call.
RecordingHost::RecordingHost() { windows_.emplace("main", FakeWindow{"Orvanta"}); }

std::expected<void, std::string> RecordingHost::set_title(std::string_view label, std::string_view title) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return gone();
  it->second.title = title;
  return {};
}

std::expected<void, std::string> RecordingHost::set_zoom(std::string_view label, double factor) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return gone();
  it->second.zoom = factor;
  return {};
}

std::expected<void, std::string> RecordingHost::print_page(std::string_view label,
                                                           const PrintPage& page) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return gone();
  // Pages add up in the order they were printed; nothing here clears them while the window lasts.
  it->second.printed.push_back(page);
  return {};
}

std::expected<void, std::string> RecordingHost::set_min_size(std::string_view label, int width, int height) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return gone();
  it->second.min_width = width;
  it->second.min_height = height;
  return {};
}

std::expected<void, std::string> RecordingHost::destroy(std::string_view label) {
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return gone();
    windows_.erase(it);
    destroyed_.emplace_back(label);
    // Copied under the lock because `on_destroyed` may replace it at the same time. The record is
    // erased by then, so a listener asking for `window(label)` gets nullopt.
    listener = destroyed_listener_;
  }
  if (listener) listener(std::string(label));
  return {};
}

void RecordingHost::bring_forward(std::string_view label) {
  std::lock_guard lock(mutex_);
  // An unknown label is passed over silently, as there is no result to carry a refusal.
  if (auto it = windows_.find(label); it != windows_.end()) ++it->second.brought_forward;
}

void RecordingHost::evaluate(std::string_view label, const PageCall& call) {
  std::function<void(const std::string&, const PageCall&)> listener;
  {
    std::lock_guard lock(mutex_);
    // A call to a window that does not exist is neither logged nor passed to the listener.
    if (!windows_.contains(label)) return;
    calls_.emplace_back(std::string(label), call);
    listener = listener_;
  }
  if (listener) listener(std::string(label), call);
}

std::expected<void, std::string> RecordingHost::make_window(std::string_view label, std::string_view title) {
  std::lock_guard lock(mutex_);
  // The exchange empties the text, so one `fail_next_window` fails one call and the next succeeds.
  // The failing call leaves `windows_` untouched.
  if (!fail_next_.empty()) return std::unexpected(std::exchange(fail_next_, {}));
  // Making a window under a label in use starts a fresh record, losing the old title, zoom and
  // printed pages.
  windows_.insert_or_assign(std::string(label), FakeWindow{std::string(title)});
  return {};
}

void RecordingHost::on_page_call(std::function<void(const std::string&, const PageCall&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

// Replaces the earlier listener. A `destroy` that has already copied the old one may still call it
// after this returns.
void RecordingHost::on_destroyed(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(mutex_);
  destroyed_listener_ = std::move(listener);
}

// An empty text cancels a pending failure, since `make_window` takes empty to mean none.
void RecordingHost::fail_next_window(std::string text) {
  std::lock_guard lock(mutex_);
  fail_next_ = std::move(text);
}

// Returns a snapshot; later changes to the window do not show in it.
std::optional<FakeWindow> RecordingHost::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, PageCall>> RecordingHost::page_calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> RecordingHost::destroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

}  // namespace orvan::shell
