#pragma once

// Internal faults ("panics"): a broken invariant or a failed internal check ends the work
// of the thread it happens on. It is raised by `check` or `panic`, caught at the root of
// every thread the program starts (`spawn` / `run_guarded`), and an exception that escapes
// anywhere else ends in the terminate handler. Each place hands the fault to the panic
// hook, which `journal::note_panics` makes write "panic: {description}" into the journal
// before the standard report goes to the error stream.

#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

namespace orvan::app {

struct Panic {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::string message;  // empty when the fault carries none
  bool has_message = false;
};

// "panicked at file:line:column", then ":", a line break and the message when it has one.
std::string describe(const Panic& panic);

// The exception that carries a fault up to the root of its thread. Only `fault.cpp` and
// thread roots catch it.
struct PanicUnwind {
  Panic panic;
};

[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());
[[noreturn]] void panic_without_message(
    std::source_location where = std::source_location::current());

// Raises a panic with `message` unless `holds`.
inline void check(bool holds, std::string_view message,
                  std::source_location where = std::source_location::current()) {
  if (!holds) panic(std::string(message), where);
}

using PanicHook = std::function<void(const Panic&)>;

// The standard report: "thread panicked at …" and a line break on the error stream.
void standard_report(const Panic& panic);

// Replaces the hook; answers the one it replaced. The first hook is `standard_report`.
PanicHook set_panic_hook(PanicHook hook);

// Hands `panic` to the current hook.
void report_panic(const Panic& panic);

// Runs `work`; a panic or any exception leaving it is reported (an exception that is no
// panic is described at `root`, with its own text as the message) and swallowed.
// Answers false when the work ended that way.
bool run_guarded(const std::function<void()>& work,
                 std::source_location root = std::source_location::current());

// A thread whose root runs `work` guarded.
std::thread spawn(std::function<void()> work,
                  std::source_location root = std::source_location::current());

// Installs the terminate handler that reports an escaped exception before the previous
// handler runs. Safe to call more than once.
void install_terminate_handler();

}  // namespace orvan::app
