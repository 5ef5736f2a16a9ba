#pragma once

// What happens to a window around its life: its news pump, the nudge that arrivals are
// waiting, and the release of its state once it is gone.

#include <string>

namespace orvan::app {
struct OpenOptions;
}

namespace orvan::shell {

struct Shell;

// Opens the start database in window "main"; false when it did not open. The refusal is
// kept for the page (`start_refusal`) and written to the journal; a restore applied is too.
bool open_at_start(Shell& shell, const app::OpenOptions& options);

// Starts the window's news pump: every change of its latest notice number calls the
// page's `__orvanNews` with the number. Replaces (and so stops) the pump it had.
void start_news(Shell& shell, const std::string& label);

// Brings the window forward and tells its page to take what arrived.
void tell_page(Shell& shell, const std::string& label);

// After a window was destroyed: forgets its close state, stops its import work,
// unregisters it (stopping its pump), ends a wait on its host, and lets go of its state on
// a thread of its own, which closes its database.
void release_window(Shell& shell, const std::string& label);

}  // namespace orvan::shell
