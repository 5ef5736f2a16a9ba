#pragma once

// The registry of the program's windows, one per process. The shell finds each window's
// state here by its label, and opens, creates and disconnects through it, so that one
// database file is never worked on in two windows at once: while an open runs outside
// the registry lock, its file is reserved. The registry also hands out labels ("main",
// then "window-2", "window-3", … reusing freed numbers), keeps each window's news pump and
// link inbox, and routes arriving links, files and new databases.
//
// Lock order: the registry lock before any window's locks; it is never held while an
// open runs, a pump is stopped or an inbox's own lock is taken.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvan/app/links.hpp"
#include "orvan/app/news.hpp"
#include "orvan/app/session.hpp"

namespace orvan::app {

// A refusal of the registry. With `OpenElsewhere` it names the window that holds the
// file, which the shell brings to the front before it answers the page.
struct WindowRefusal {
  AppError error;
  std::optional<std::string> holder;
};

// A refusal of connecting a window to a host; with `OpenElsewhere` it names the window that
// already works with that host.
struct HostRefusal {
  SharingError error;
  std::optional<std::string> holder;
};

class Windows {
 public:
  // `model` is never a window itself: every window's state is made from it.
  explicit Windows(std::shared_ptr<AppState> model);
  ~Windows();

  const std::shared_ptr<AppState>& model() const { return model_; }

  // The window's state, registering the label first when it is new.
  std::shared_ptr<AppState> add(const std::string& label);
  std::shared_ptr<AppState> state(const std::string& label) const;
  std::shared_ptr<LinkInbox> inbox(const std::string& label) const;
  std::optional<std::string> first() const;
  // Unregisters the window; its pump is stopped after the registry lock is let go.
  std::shared_ptr<AppState> remove(const std::string& label);
  // The window's pump from now on; the one it had (or, for an unknown label, the one
  // given) is stopped.
  void keep_pump(const std::string& label, std::unique_ptr<NewsPump> pump);

  std::expected<OpenReport, WindowRefusal> open(const std::string& label,
                                                const OpenOptions& options);
  std::expected<OpenReport, WindowRefusal> create(const std::string& label,
                                                  const std::filesystem::path& path,
                                                  const std::string& display_name);
  // Nothing when the asking window holds the file already; else the new window's label
  // and report (the window is registered only once its database opened).
  std::expected<std::optional<std::pair<std::string, OpenReport>>, WindowRefusal> open_new(
      const std::string& label, const OpenOptions& options);
  std::expected<OpenReport, WindowRefusal> disconnect(const std::string& label);
  // Refused when another window works in a database of the host, shares it, or is being
  // connected to it; otherwise the window connects (`AppState::connect_to_host`).
  std::expected<RemoteOpen, HostRefusal> connect(const std::string& label, const NearbyHost& host,
                                                 const std::string& login,
                                                 const std::string& password);

  // The other window that works in the link's database, given the link; or none.
  std::optional<std::string> hand_over(const std::string& label, const std::string& link);
  // To the window of the link's database, else the first window.
  std::optional<std::string> deliver_link(const std::string& link);
  // The labels given something, each once, in the order they first were.
  std::vector<std::string> deliver_all(const Arrivals& arrivals);
  Arrivals take_arrivals(const std::string& label);

  std::optional<std::string> holding_file(const std::filesystem::path& path,
                                          const std::optional<std::string>& skip) const;
  std::optional<std::string> holding_host(const std::string& fingerprint,
                                          const std::optional<std::string>& skip) const;
  std::optional<std::string> holding_link(const std::string& link,
                                          const std::optional<std::string>& skip) const;

 private:
  struct Window {
    std::string label;
    std::shared_ptr<AppState> state;
    std::shared_ptr<LinkInbox> inbox;
    std::unique_ptr<NewsPump> pump;
  };
  struct Reservation {
    std::filesystem::path path;
    std::string label;
  };

  // The caller holds the lock.
  std::optional<std::string> holding_locked(const std::filesystem::path& path,
                                            const std::optional<std::string>& skip) const;
  std::string free_label_locked() const;
  const Window* find_locked(const std::string& label) const;
  std::optional<std::string> target_for(const std::string& link) const;

  template <class F>
  std::expected<OpenReport, WindowRefusal> reserving(const std::string& label,
                                                     const std::filesystem::path& path, F&& run);

  std::shared_ptr<AppState> model_;
  mutable std::mutex mutex_;
  std::vector<Window> windows_;
  std::vector<Reservation> reserved_;
  // The hosts windows are being connected to: fingerprint and label.
  std::vector<std::pair<std::string, std::string>> connecting_;
};

}  // namespace orvan::app
