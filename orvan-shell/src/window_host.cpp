/*
 * Builds the JavaScript a window runs in its page for a PageCall. The news, arrivals and progress
 * scripts test their global first, so a page that has not defined it ignores the call. The closing
 * script falls back to posting close_window, so a page without a handler can still be closed.
 */
#include "orvan/shell/window_host.hpp"

#include <fmt/core.h>

namespace orvan::shell {

std::string_view global_name(PageCall::Global global) {
  switch (global) {
    case PageCall::Global::news:
      return "__orvanNews";
    case PageCall::Global::arrivals:
      return "__orvanArrivals";
    case PageCall::Global::closing:
      return "__orvanClosing";
    case PageCall::Global::import_progress:
      return "__orvanImport";
    case PageCall::Global::restore_progress:
      return "__orvanRestore";
  }
  // Reached only by a value outside the enumerators listed above.
  return "";
}

std::string page_script(const PageCall& call) {
  switch (call.global) {
    case PageCall::Global::news:
      return fmt::format("window.__orvanNews && window.__orvanNews({})", call.argument.value_or(0));
    case PageCall::Global::arrivals:
      return "window.__orvanArrivals && window.__orvanArrivals()";
    case PageCall::Global::closing:
      // `void` keeps the page's promise out of the evaluation's result.
      return "void (window.__orvanClosing ? window.__orvanClosing() : "
             "window.webkit.messageHandlers.orvan.postMessage({command: 'close_window', args: {}}))";
    case PageCall::Global::import_progress:
      // An absent total becomes JavaScript null, as in `__orvanImport(3, null)`; the restore call
      // sends 0 instead.
      return fmt::format("window.__orvanImport && window.__orvanImport({}, {})", call.argument.value_or(0),
                         call.total ? std::to_string(*call.total) : std::string("null"));
    case PageCall::Global::restore_progress:
      return fmt::format("window.__orvanRestore && window.__orvanRestore({}, {})", call.argument.value_or(0),
                         call.total.value_or(0));
  }
  return "";
}

}  // namespace orvan::shell
