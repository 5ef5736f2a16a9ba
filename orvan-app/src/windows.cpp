/*
 * Keeps the list of open windows, each with its own state, inbox and news pump, and sees to it
 * that a file or a host is not opened in two windows at once. Opening and connecting run without
 * the lock; a reservation made beforehand under the lock stands for the work until it ends. Links,
 * files and new databases that arrive from outside are put in the inbox of the window that suits
 * them, from which that window takes them. One mutex guards the windows and both lists of
 * reservations; the methods whose names end in locked expect the caller to hold it, while the
 * others take it themselves.
 */
#include "orvan/app/windows.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "orvan/app/base/file_paths.hpp"
#include "orvan/app/journal.hpp"
#include "orvan/app/pairings.hpp"

namespace orvan::app {

namespace fs = std::filesystem;

namespace {

// The label names the window that already holds the file; the other refusals made here carry none.
WindowRefusal elsewhere(std::string label) {
  return WindowRefusal{app_error::OpenElsewhere{}, std::move(label)};
}
WindowRefusal nothing_open() { return WindowRefusal{app_error::NothingOpen{}, std::nullopt}; }

void add_label(std::vector<std::string>& labels, const std::string& label) {
  if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
}

}  // namespace

Windows::Windows(std::shared_ptr<AppState> model) : model_(std::move(model)) {}

Windows::~Windows() = default;

// The pointer is good only while the lock is held, since adding or removing a window can move the
// others.
const Windows::Window* Windows::find_locked(const std::string& label) const {
  for (const Window& w : windows_) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::shared_ptr<AppState> Windows::add(const std::string& label) {
  std::lock_guard lock(mutex_);
  // Adding a label twice gives back the state it already has, so its inbox and pump stay as they
  // are.
  if (const Window* w = find_locked(label)) return w->state;
  auto state = model_->another_window();
  windows_.push_back(Window{label, state, std::make_shared<LinkInbox>(), nullptr});
  return state;
}

std::shared_ptr<AppState> Windows::state(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const Window* w = find_locked(label);
  return w ? w->state : nullptr;
}

std::shared_ptr<LinkInbox> Windows::inbox(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const Window* w = find_locked(label);
  return w ? w->inbox : nullptr;
}

std::optional<std::string> Windows::first() const {
  std::lock_guard lock(mutex_);
  if (windows_.empty()) return std::nullopt;
  return windows_.front().label;
}

std::shared_ptr<AppState> Windows::remove(const std::string& label) {
  std::optional<Window> gone;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const Window& w) { return w.label == label; });
    if (it == windows_.end()) return nullptr;
    // The window is moved out under the lock and destroyed after it, so stopping the pump can't
    // hold up other callers. The state is copied out first because the caller still gets it.
    gone.emplace(std::move(*it));
    windows_.erase(it);
  }
  std::shared_ptr<AppState> state = gone->state;
  gone.reset();  // stops its pump, outside the lock
  return state;
}

void Windows::keep_pump(const std::string& label, std::unique_ptr<NewsPump> pump) {
  std::unique_ptr<NewsPump> old;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const Window& w) { return w.label == label; });
    if (it == windows_.end()) {
      // With no such window the new pump itself is let go, in the same way as a replaced one:
      // after the lock is released.
      old = std::move(pump);
    } else {
      old = std::move(it->pump);
      it->pump = std::move(pump);
    }
  }
  old.reset();
}

// Answers the label of the window that has the file open or is just opening it. The window named
// in skip is passed over in both lists, so a window is not refused because of its own file.
std::optional<std::string> Windows::holding_locked(const fs::path& path,
                                                   const std::optional<std::string>& skip) const {
  for (const Window& w : windows_) {
    if (skip && w.label == *skip) continue;
    if (w.state->holds_file(path)) return w.label;
  }
  for (const Reservation& r : reserved_) {
    if (skip && r.label == *skip) continue;
    if (same_file(r.path, path)) return r.label;
  }
  return std::nullopt;
}

std::optional<std::string> Windows::holding_file(const fs::path& path,
                                                 const std::optional<std::string>& skip) const {
  std::lock_guard lock(mutex_);
  return holding_locked(path, skip);
}

std::optional<std::string> Windows::holding_host(const std::string& fingerprint,
                                                 const std::optional<std::string>& skip) const {
  std::lock_guard lock(mutex_);
  for (const Window& w : windows_) {
    if (skip && w.label == *skip) continue;
    if (w.state->host_fingerprint() == fingerprint) return w.label;
  }
  return std::nullopt;
}

std::optional<std::string> Windows::holding_link(const std::string& link,
                                                 const std::optional<std::string>& skip) const {
  const auto id = database_of(link);
  // A link that names no database belongs to no window.
  if (!id) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const Window& w : windows_) {
    if (skip && w.label == *skip) continue;
    const auto window_id = w.state->database_id();
    if (!window_id) continue;
    if (normalise_database_id(*window_id) == id) return w.label;
  }
  return std::nullopt;
}

// Reserved labels count as used, because a window being opened is not in the list yet. With main
// and window-3 taken, the answer is window-2.
std::string Windows::free_label_locked() const {
  auto used = [&](const std::string& label) {
    return find_locked(label) ||
           std::any_of(reserved_.begin(), reserved_.end(),
                       [&](const Reservation& r) { return r.label == label; });
  };
  if (!used("main")) return "main";
  for (int n = 2;; ++n) {
    std::string label = fmt::format("window-{}", n);
    if (!used(label)) return label;
  }
}

// Checks and reserves the path in one hold of the lock, then runs the opening without it. If main
// is still opening a file when window-2 asks for the same one, window-2 finds the reservation and
// is refused with the label main. The reservation goes whether the opening worked or not; on
// success the window's own state answers for the file from then on.
template <class F>
std::expected<OpenReport, WindowRefusal> Windows::reserving(const std::string& label,
                                                            const fs::path& path, F&& run) {
  {
    std::lock_guard lock(mutex_);
    if (auto holder = holding_locked(path, label)) return std::unexpected(elsewhere(*holder));
    reserved_.push_back(Reservation{path, label});
  }
  auto result = run();
  {
    std::lock_guard lock(mutex_);
    std::erase_if(reserved_, [&](const Reservation& r) {
      return r.label == label && same_components(r.path, path);
    });
  }
  if (!result) return std::unexpected(WindowRefusal{std::move(result.error()), std::nullopt});
  return std::move(*result);
}

std::expected<OpenReport, WindowRefusal> Windows::open(const std::string& label,
                                                       const OpenOptions& options) {
  auto window = state(label);
  if (!window) return std::unexpected(nothing_open());
  return reserving(label, options.path, [&] { return window->open(options); });
}

std::expected<OpenReport, WindowRefusal> Windows::create(const std::string& label,
                                                         const fs::path& path,
                                                         const std::string& display_name) {
  auto window = state(label);
  if (!window) return std::unexpected(nothing_open());
  return reserving(label, path, [&] { return window->create(path, display_name); });
}

std::expected<std::optional<std::pair<std::string, OpenReport>>, WindowRefusal> Windows::open_new(
    const std::string& label, const OpenOptions& options) {
  // An empty answer that is not an error means the asking window already has this file, so no
  // window is made.
  if (auto asking = state(label); asking && asking->holds_file(options.path)) {
    return std::optional<std::pair<std::string, OpenReport>>{};
  }
  std::string fresh;
  {
    std::lock_guard lock(mutex_);
    if (auto holder = holding_locked(options.path, label))
      return std::unexpected(elsewhere(*holder));
    // The label is chosen and reserved under the same lock as the check, so two calls at once
    // can't pick the same one.
    fresh = free_label_locked();
    reserved_.push_back(Reservation{options.path, fresh});
  }
  auto window = model_->another_window();
  auto opened = window->open(options);
  std::shared_ptr<AppState> dropped;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(reserved_, [&](const Reservation& r) { return r.label == fresh; });
    // The window joins the list in the same hold of the lock that ends its reservation, so the
    // file is never seen as free in between. A failed opening never shows up as a window.
    if (opened)
      windows_.push_back(Window{fresh, window, std::make_shared<LinkInbox>(), nullptr});
    else
      dropped = std::move(window);
  }
  // A state that failed to open is let go outside the lock.
  dropped.reset();
  if (!opened) return std::unexpected(WindowRefusal{std::move(opened.error()), std::nullopt});
  return std::optional<std::pair<std::string, OpenReport>>(std::pair(fresh, std::move(*opened)));
}

std::expected<OpenReport, WindowRefusal> Windows::disconnect(const std::string& label) {
  auto window = state(label);
  if (!window) return std::unexpected(nothing_open());
  // Where disconnecting would lead back to a file, that file must not be held by another window;
  // this is checked before the connection is given up.
  if (auto back = window->way_back()) {
    if (auto holder = holding_file(*back, label)) return std::unexpected(elsewhere(*holder));
  }
  auto result = window->disconnect();
  if (!result) return std::unexpected(WindowRefusal{std::move(result.error()), std::nullopt});
  return std::move(*result);
}

std::expected<RemoteOpen, HostRefusal> Windows::connect(const std::string& label,
                                                        const NearbyHost& host,
                                                        const std::string& login,
                                                        const std::string& password) {
  auto window = state(label);
  if (!window) return std::unexpected(HostRefusal{sharing_error::NothingOpen{}, std::nullopt});
  const std::string& fingerprint = host.fingerprint;
  {
    std::lock_guard lock(mutex_);
    std::optional<std::string> holder;
    // Attempts still under way count as well as finished connections, so two windows can't both
    // start on one host. An attempt by this same window doesn't stand in the way.
    for (const auto& [host_print, by] : connecting_) {
      if (host_print == fingerprint && by != label) holder = by;
    }
    for (const Window& w : windows_) {
      if (!holder && w.label != label && w.state->host_fingerprint() == fingerprint) holder = w.label;
    }
    if (holder) return std::unexpected(HostRefusal{sharing_error::OpenElsewhere{}, holder});
    connecting_.emplace_back(fingerprint, label);
  }
  auto result = window->connect_to_host(host, login, password);
  {
    std::lock_guard lock(mutex_);
    // Only one pair is taken out, so if this window has a second attempt at the same host running,
    // that one keeps its entry.
    const auto mine = std::find(connecting_.begin(), connecting_.end(), std::pair(fingerprint, label));
    if (mine != connecting_.end()) connecting_.erase(mine);
  }
  if (!result) return std::unexpected(HostRefusal{std::move(result.error()), std::nullopt});
  return std::move(*result);
}

// The window showing the link's database comes first, then the first window in the list; there is
// no target only when no window is open.
std::optional<std::string> Windows::target_for(const std::string& link) const {
  if (auto holder = holding_link(link, std::nullopt)) return holder;
  return first();
}

std::optional<std::string> Windows::deliver_link(const std::string& link) {
  const auto target = target_for(link);
  if (!target) return std::nullopt;
  // The journal gets its note only when the inbox answers true, but the target is returned either
  // way.
  if (auto box = inbox(*target); box && box->deliver(link))
    Journal::global().note("a link arrived");
  return target;
}

// Unlike target_for, this doesn't fall back to the first window: no answer means that no other
// window shows the database and the link was not passed on.
std::optional<std::string> Windows::hand_over(const std::string& label, const std::string& link) {
  const auto target = holding_link(link, label);
  if (!target) return std::nullopt;
  auto box = inbox(*target);
  if (!box) return std::nullopt;
  box->deliver(link);
  return target;
}

// Returns the labels of the windows concerned, each once, in the order they were first met.
std::vector<std::string> Windows::deliver_all(const Arrivals& arrivals) {
  std::vector<std::string> given;
  if (!arrivals.links.empty()) Journal::global().note("a link arrived");
  for (const std::string& link : arrivals.links) {
    const auto target = target_for(link);
    if (!target) continue;
    if (auto box = inbox(*target)) box->deliver(link);
    add_label(given, *target);
  }
  const auto front = first();
  for (const std::string& file : arrivals.files) {
    // A file that is already open is not delivered again; its window is only named in the answer.
    // With a file held by window-2 and another held by none, the first adds window-2 and the
    // second goes to the front window's inbox.
    if (auto holder = holding_file(file, std::nullopt)) {
      add_label(given, *holder);
    } else if (front) {
      if (auto box = inbox(*front)) box->deliver_file(file);
      add_label(given, *front);
    }
  }
  for (const NewDatabase& database : arrivals.new_databases) {
    // New databases have no holder to look for, so they go to the front window, or nowhere when no
    // window is open.
    if (!front) continue;
    if (auto box = inbox(*front)) box->deliver_new(database);
    add_label(given, *front);
  }
  return given;
}

Arrivals Windows::take_arrivals(const std::string& label) {
  auto box = inbox(label);
  if (!box) return {};
  return box->take();
}

}  // namespace orvan::app
