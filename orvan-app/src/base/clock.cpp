/*
 * Reads the clock and the time zone and puts them into text. The first functions give the current
 * time in local form, with its offset, or as seconds. The rest collect what the app knows of its
 * zone from SQLite, the TZ variable and /etc/localtime, and set it beside what the window
 * reported, so that a disagreement shows.
 */
#include "orvan/app/base/clock.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "orvan/core/storage/clock.hpp"

namespace orvan::app {

namespace {

// localtime_r fills the caller's own struct, so threads do not share a buffer. The offset is in
// seconds east of UTC and includes daylight saving.
std::tm local_now(long& gmtoff) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  gmtoff = tm.tm_gmtoff;
  return tm;
}

std::string stamp(const std::tm& tm) {
  char buffer[32];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buffer, n);
}

}  // namespace

std::string local_now_text() {
  long gmtoff = 0;
  return stamp(local_now(gmtoff));
}

// A clock set before 1970 gives 0; the cast would otherwise turn a negative count into a huge
// number.
std::uint64_t unix_seconds() {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

std::string offset_suffix(long seconds_east) {
  const char sign = seconds_east < 0 ? '-' : '+';
  // The sign is taken off first because division and remainder of a negative number would be
  // negative too: -12600 becomes 12600, then 3 hours and 30 minutes, so -03:30.
  const long magnitude = seconds_east < 0 ? -seconds_east : seconds_east;
  const long hours = magnitude / 3600;
  const long minutes = magnitude % 3600 / 60;
  const long seconds = magnitude % 60;
  // Seconds appear only when there are some, so 19800 gives +05:30 and 1172 gives +00:19:32.
  if (seconds != 0) return fmt::format("{}{:02}:{:02}:{:02}", sign, hours, minutes, seconds);
  return fmt::format("{}{:02}:{:02}", sign, hours, minutes);
}

std::string local_now_with_offset() {
  long gmtoff = 0;
  // Time and offset come from one reading, so they agree even when daylight saving changes just
  // then.
  const std::tm tm = local_now(gmtoff);
  return stamp(tm) + " " + offset_suffix(gmtoff);
}

std::string localtime_part(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Looks at the link itself, so one with a missing target is still reported with that target.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return "no /etc/localtime";
  if (fs::is_symlink(status)) {
    const fs::path target = fs::read_symlink(path, ec);
    if (!ec) return fmt::format("/etc/localtime → {}", target.string());
  }
  return "/etc/localtime is a file, not a link";
}

// Parts that cannot be read stay empty, and time_zone_lines puts that into words.
AppZone read_app_zone() {
  AppZone zone;
  if (auto now = core::SqliteNow::read()) {
    zone.offset_minutes = now->offset_minutes();
    zone.sqlite_local = now->local;
    zone.sqlite_utc = now->utc;
  }
  // A TZ that is set but empty is kept, and shows as "TZ=" instead of "TZ not set".
  if (const char* tz = std::getenv("TZ")) zone.tz = tz;
  zone.localtime = localtime_part("/etc/localtime");
  return zone;
}

// Gives two lines, and a third if the offsets differ. It reads nothing itself; both sides come in
// as arguments.
std::vector<std::string> time_zone_lines(const std::optional<WindowClock>& window,
                                         const AppZone& app) {
  std::vector<std::string> lines;
  if (window) {
    lines.push_back(fmt::format("Time zone, as the window sees it: {}, {}",
                                window->zone.empty() ? "(no name)" : window->zone,
                                core::offset_text(window->offset_minutes)));
  } else {
    lines.emplace_back("Time zone, as the window sees it: not said");
  }
  const std::string app_offset =
      app.offset_minutes ? core::offset_text(*app.offset_minutes) : "could not be read";
  const std::string tz = app.tz ? fmt::format("TZ={}", *app.tz) : "TZ not set";
  std::string sqlite;
  if (app.sqlite_local && app.sqlite_utc) {
    sqlite =
        fmt::format(", SQLite's local time {} against UTC {}", *app.sqlite_local, *app.sqlite_utc);
  }
  lines.push_back(fmt::format("Time zone, as the app sees it: {}, {}, {}{}", app_offset, tz,
                              app.localtime, sqlite));
  // Only offsets are compared, so two zone names with the same offset do not count as a
  // disagreement.
  if (window && app.offset_minutes && window->offset_minutes != *app.offset_minutes) {
    lines.push_back(fmt::format(
        "The window and the app disagree about the time zone ({} against {}): a new record takes "
        "the window's "
        "time; a record made without a new row, such as an import, takes the app's.",
        core::offset_text(window->offset_minutes), core::offset_text(*app.offset_minutes)));
  }
  return lines;
}

std::vector<std::string> time_zone_lines(const std::optional<WindowClock>& window) {
  return time_zone_lines(window, read_app_zone());
}

}  // namespace orvan::app
