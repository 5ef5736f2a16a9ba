#include "folder_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvan::app {

namespace fs = std::filesystem;

namespace {

// A rename onto the name or off it, a removal, a new file under it, a write of it, and
// the folder itself going.
constexpr std::uint32_t watched = IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CREATE | IN_MODIFY |
                                  IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

std::unique_ptr<FolderWatch> FolderWatch::start(const fs::path& database,
                                                std::function<void()> look) {
  const fs::path name = database.filename();
  if (name.empty()) return nullptr;
  fs::path folder = database.parent_path();
  if (folder.empty()) folder = ".";
  const int news = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (news < 0) return nullptr;
  const int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0 || ::inotify_add_watch(news, folder.c_str(), watched) < 0) {
    if (stop >= 0) ::close(stop);
    ::close(news);
    return nullptr;
  }
  std::unique_ptr<FolderWatch> made(new FolderWatch(news, stop, name.native(), std::move(look)));
  try {
    made->thread_ = std::thread([w = made.get()] { w->run(); });
  } catch (const std::system_error&) {
    // Without its thread the folder is not watched; the next command still looks.
    return nullptr;
  }
  return made;
}

FolderWatch::FolderWatch(int news, int stop, std::string name, std::function<void()> look)
    : news_(news), stop_(stop), name_(std::move(name)), look_(std::move(look)) {}

FolderWatch::~FolderWatch() {
  const std::uint64_t one = 1;
  (void)::write(stop_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(stop_);
  ::close(news_);
}

void FolderWatch::run() {
  for (;;) {
    pollfd ends[2] = {{news_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(ends, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((ends[1].revents & POLLIN) != 0) return;
    if (of_the_file()) look_();
  }
}

bool FolderWatch::of_the_file() {
  bool hit = false;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(news_, buffer, sizeof buffer);
    if (got <= 0) return hit;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // News dropped for too much of it, or of the folder itself, may be of the file.
      if ((event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0 ||
          (event->len > 0 && name_ == event->name))
        hit = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace orvan::app
