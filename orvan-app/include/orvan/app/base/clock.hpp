#pragma once

// The wall clock and the time zone as this program and its pages see them. The local time
// is read here and nowhere else; the diagnostics report compares the window's zone with the
// program's own reading of the clock through SQLite.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/json/codec.hpp"

namespace orvan::app {

// The local date and time now, "%Y-%m-%d %H:%M:%S".
std::string local_now_text();

// Whole seconds since 1970-01-01 00:00:00 UTC; 0 for a clock set earlier.
std::uint64_t unix_seconds();

// The same followed by a blank and the local offset from UTC: "+05:30" (with ":SS" only
// for an offset that has seconds).
std::string local_now_with_offset();

// The offset part alone for an offset east of UTC in seconds: "+05:30", "-09:00".
std::string offset_suffix(long seconds_east);

// The page's view of its time zone, sent with a diagnostics request.
struct WindowClock {
  std::string zone;                 // may be empty
  std::int64_t offset_minutes = 0;  // local minus UTC, east positive
  bool operator==(const WindowClock&) const = default;
};

// What the program's time-zone line is made from; read by `read_app_zone`, passed in by
// tests.
struct AppZone {
  std::optional<std::int64_t> offset_minutes;  // SQLite's local minus UTC, none when unreadable
  std::optional<std::string> sqlite_local;     // SQLite's texts, none when the reading failed
  std::optional<std::string> sqlite_utc;
  std::optional<std::string> tz;  // the TZ variable, none when unset
  std::string localtime;          // the "/etc/localtime" part, ready
};

// Reads SQLite's clock, TZ and "/etc/localtime".
AppZone read_app_zone();

// The part naming "/etc/localtime" at `path`: "/etc/localtime → {target}",
// "/etc/localtime is a file, not a link" or "no /etc/localtime".
std::string localtime_part(const std::string& path);

// The two or three time-zone lines of the diagnostics report, without line feeds.
std::vector<std::string> time_zone_lines(const std::optional<WindowClock>& window,
                                         const AppZone& app);
std::vector<std::string> time_zone_lines(const std::optional<WindowClock>& window);

}  // namespace orvan::app

namespace orvan::json {

// {"zone":"…","offset_minutes":N}: both members required.
template <>
struct Describe<app::WindowClock> {
  static constexpr std::string_view expecting = "struct WindowClock";
  static constexpr auto members =
      std::make_tuple(required("zone", &app::WindowClock::zone),
                      required("offset_minutes", &app::WindowClock::offset_minutes));
};

}  // namespace orvan::json
