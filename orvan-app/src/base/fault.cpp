/*
 * Turns failures into Panic records and hands them to one replaceable, process-wide hook. The
 * panic functions throw a PanicUnwind; run_guarded, or on_terminate for an exception nobody
 * caught, rebuilds the record with from_exception and passes it to report_panic. Work started by
 * spawn goes through run_guarded, with `root` as its fallback location. The hook slot is shared
 * between threads and is reached only under hook_mutex.
 */
#include "orvan/app/base/fault.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <exception>
#include <mutex>

namespace orvan::app {

namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

PanicHook& hook_slot() {
  static PanicHook hook = standard_report;
  return hook;
}

Panic at(std::source_location where, std::string message, bool has_message) {
  return Panic{where.file_name(), static_cast<unsigned>(where.line()),
               static_cast<unsigned>(where.column()), std::move(message), has_message};
}

// The fault an exception stands for: a panic's own, or one described at `where`.
Panic from_exception(std::exception_ptr error, std::source_location where) {
  try {
    std::rethrow_exception(error);
  } catch (const PanicUnwind& unwind) {
    return unwind.panic;
  } catch (const std::exception& e) {
    return at(where, e.what(), true);
  } catch (...) {
    return at(where, "an exception of an unknown kind", true);
  }
}

std::terminate_handler previous_terminate = nullptr;

void on_terminate() {
  // Null when terminate was called with no exception in flight; then nothing is reported here.
  if (std::exception_ptr error = std::current_exception()) {
    report_panic(from_exception(error, std::source_location::current()));
  }
  if (previous_terminate) previous_terminate();
  // A terminate handler must not return, so this covers a previous handler that is null or comes
  // back.
  std::abort();
}

}  // namespace

std::string describe(const Panic& panic) {
  std::string text = fmt::format("panicked at {}:{}:{}", panic.file, panic.line, panic.column);
  if (panic.has_message) text += ":\n" + panic.message;
  return text;
}

void panic(std::string message, std::source_location where) {
  throw PanicUnwind{at(where, std::move(message), true)};
}

void panic_without_message(std::source_location where) { throw PanicUnwind{at(where, {}, false)}; }

void standard_report(const Panic& panic) {
  const std::string text = "thread " + describe(panic) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  // The moved-from slot is refilled before the lock is released, so no report sees it in between.
  PanicHook old = std::move(hook_slot());
  hook_slot() = std::move(hook);
  return old;
}

void report_panic(const Panic& panic) {
  // Copied under the lock but called after its release: a hook that itself calls set_panic_hook
  // would otherwise deadlock.
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) hook(panic);
}

bool run_guarded(const std::function<void()>& work, std::source_location root) {
  try {
    work();
    return true;
  } catch (...) {
    report_panic(from_exception(std::current_exception(), root));
    return false;
  }
}

std::thread spawn(std::function<void()> work, std::source_location root) {
  return std::thread([work = std::move(work), root] { run_guarded(work, root); });
}

void install_terminate_handler() {
  // A second installation would save on_terminate as its own predecessor, and it would then call
  // itself without end.
  static std::once_flag once;
  std::call_once(once, [] { previous_terminate = std::set_terminate(on_terminate); });
}

}  // namespace orvan::app
