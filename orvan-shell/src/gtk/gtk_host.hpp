#pragma once

// The windows of the program: GTK windows each holding one WebKit web view on the embedded
// pages, sharing one web context whose data (local storage) lives under the application's
// data folder. The pages' calls are requests of the pages' own scheme, so the window they
// come from is known by the web view that made them, without the page sending its label.

#include <functional>
#include <map>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "orvan/shell/window_host.hpp"

namespace orvan::shell {
struct Shell;
}

namespace orvan::shell::gtk {

struct WindowSlot;

class GtkHost final : public WindowHost {
 public:
  // `data_folder` holds the web view's own data; `shell` answers the pages' calls.
  GtkHost(GtkApplication* application, const std::string& data_folder);
  ~GtkHost() override;

  void attach(Shell& shell) { shell_ = &shell; }
  // Called on the main loop once a window has been destroyed.
  void on_destroyed(std::function<void(const std::string& label)> released) { released_ = std::move(released); }
  // Opens a window on the entry page; on the main loop, from any thread.
  std::expected<void, std::string> open_window(const std::string& label, const std::string& title, int width,
                                               int height, int min_width, int min_height);

  std::expected<void, std::string> set_title(std::string_view label, std::string_view title) override;
  std::expected<void, std::string> set_zoom(std::string_view label, double factor) override;
  std::expected<void, std::string> set_min_size(std::string_view label, int width, int height) override;
  std::expected<void, std::string> destroy(std::string_view label) override;
  void bring_forward(std::string_view label) override;
  void evaluate(std::string_view label, const PageCall& call) override;
  std::expected<void, std::string> make_window(std::string_view label, std::string_view title) override;
  std::expected<void, std::string> print_page(std::string_view label,
                                              const PrintPage& page) override;

  // Test builds: each print goes straight to a PDF file in this folder, without a dialog,
  // numbered in the order of the prints: 1.pdf, 2.pdf, …
  void print_to_folder(std::string folder) { print_folder_ = std::move(folder); }

  // Runs a script in the window and hands its result (or error) as text to `done`; for the
  // test-build self-check.
  void evaluate_script(std::string_view label, std::string script,
                       std::function<void(bool ok, std::string result)> done);

  // For the signal handlers.
  Shell* shell() const { return shell_; }
  // The label of the window showing `view`; empty when it has none (any more).
  std::string label_of(WebKitWebView* view) const;
  // Tells the page of that window, if it is still open, that its print is over.
  void print_over(const std::string& label);
  void close_requested(WindowSlot& slot, bool& stop);
  void destroyed(WindowSlot& slot);

 private:
  WindowSlot* slot(std::string_view label) const;

  GtkApplication* application_;
  WebKitWebContext* context_ = nullptr;
  Shell* shell_ = nullptr;
  std::function<void(const std::string&)> released_;
  std::map<std::string, WindowSlot*, std::less<>> windows_;
  std::string print_folder_;
  int prints_ = 0;
};

}  // namespace orvan::shell::gtk
