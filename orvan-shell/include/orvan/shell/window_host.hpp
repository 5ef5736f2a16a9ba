#pragma once

// What the IPC commands and the window lifecycle ask of the windows, behind one small
// interface: the GTK shell in the program, a recording host in the test bridge and tests.
// Every operation may be called from any thread; the GTK host carries it to the main loop.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvan::shell {

// A call of one of the page globals. The program never pushes records into a page: it
// calls a global, guarded by its presence, with at most two numbers, and the page fetches
// what changed.
struct PageCall {
  enum class Global : std::uint8_t { news, arrivals, closing, import_progress, restore_progress };
  Global global;
  // The latest notice number, for news; the rows done, for an import's progress; the bytes
  // done, for a restore's.
  std::optional<std::uint64_t> argument;
  // The rows in all, for an import's progress when they are known; the bytes in all, for a
  // restore's.
  std::optional<std::uint64_t> total = std::nullopt;
  bool operator==(const PageCall&) const = default;
};

// What a window prints on: the paper by its name ("a4", "letter", "legal"), turned on its
// side or not, with the same margin on every side.
struct PrintPage {
  enum class Paper : std::uint8_t { a4, letter, legal };
  Paper paper = Paper::a4;
  bool landscape = false;
  double margin_mm = 15;
  bool operator==(const PrintPage&) const = default;
};

// The global's name: "__orvanNews", "__orvanArrivals", "__orvanClosing", "__orvanImport",
// "__orvanRestore".
std::string_view global_name(PageCall::Global global);

// The script a window evaluates for the call:
//   window.__orvanNews && window.__orvanNews(7)
//   window.__orvanArrivals && window.__orvanArrivals()
//   window.__orvanImport && window.__orvanImport(5000, 120000)   (rows done, of rows or null)
//   window.__orvanRestore && window.__orvanRestore(4096, 65536)  (bytes done, of bytes)
//   a closing call that, without the page's global, asks the program to close the window.
std::string page_script(const PageCall& call);

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Window operations; a failure is the window system's text.
  virtual std::expected<void, std::string> set_title(std::string_view label, std::string_view title) = 0;
  virtual std::expected<void, std::string> set_zoom(std::string_view label, double factor) = 0;
  virtual std::expected<void, std::string> set_min_size(std::string_view label, int width, int height) = 0;
  // Destroys the window without a close request; its release follows.
  virtual std::expected<void, std::string> destroy(std::string_view label) = 0;
  // Unminimise, show, focus; failures and unknown labels are ignored.
  virtual void bring_forward(std::string_view label) = 0;
  // Evaluates the call's script in the window's page; failures are ignored.
  virtual void evaluate(std::string_view label, const PageCall& call) = 0;
  // Starts printing what the window's page shows, on that paper, and answers at once: the
  // print's own dialog and the printing run on without holding the window or the page.
  virtual std::expected<void, std::string> print_page(std::string_view label,
                                                      const PrintPage& page) = 0;
  // Creates one more window on the entry page, titled `title`.
  virtual std::expected<void, std::string> make_window(std::string_view label, std::string_view title) = 0;
};

}  // namespace orvan::shell
