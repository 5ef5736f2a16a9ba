#pragma once

// A window host without windows, for the bridge and the tests: it keeps what each window
// would show (title, zoom, minimum size, what it printed), records every page call and every
// destroy, and hands page calls to a listener (the bridge pushes them to the browser).

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "orvan/shell/window_host.hpp"

namespace orvan::shell {

struct FakeWindow {
  std::string title;
  double zoom = 1;
  int min_width = 720;
  int min_height = 600;
  int brought_forward = 0;
  std::vector<PrintPage> printed{};
};

class RecordingHost final : public WindowHost {
 public:
  // Window "main" exists from the start.
  RecordingHost();

  std::expected<void, std::string> set_title(std::string_view label, std::string_view title) override;
  std::expected<void, std::string> set_zoom(std::string_view label, double factor) override;
  std::expected<void, std::string> set_min_size(std::string_view label, int width, int height) override;
  std::expected<void, std::string> destroy(std::string_view label) override;
  void bring_forward(std::string_view label) override;
  void evaluate(std::string_view label, const PageCall& call) override;
  std::expected<void, std::string> make_window(std::string_view label, std::string_view title) override;
  std::expected<void, std::string> print_page(std::string_view label,
                                              const PrintPage& page) override;

  // Called for each page call, after it is recorded; and for each destroyed window.
  void on_page_call(std::function<void(const std::string& label, const PageCall&)> listener);
  void on_destroyed(std::function<void(const std::string& label)> listener);
  // The next make_window fails with this text.
  void fail_next_window(std::string text);

  std::optional<FakeWindow> window(std::string_view label) const;
  std::vector<std::pair<std::string, PageCall>> page_calls() const;
  std::vector<std::string> destroyed() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::vector<std::pair<std::string, PageCall>> calls_;
  std::vector<std::string> destroyed_;
  std::string fail_next_;
  std::function<void(const std::string&, const PageCall&)> listener_;
  std::function<void(const std::string&)> destroyed_listener_;
};

}  // namespace orvan::shell
