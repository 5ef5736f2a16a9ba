#pragma once

// The time as the database engine sees it. SQLite turns 'now' into local time with its own
// view of the time zone, and every datetime('now', 'localtime') of the program depends on
// that view; the diagnostics compare it with the time zone seen elsewhere.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvan/core/storage/sqlite_error.hpp"

namespace orvan::core {

struct SqliteNow {
  std::string local;  // datetime('now','localtime')
  std::string utc;    // datetime('now'), the same instant

  // Read on a private in-memory connection; touches no database file.
  static std::expected<SqliteNow, SqliteError> read();
  // local - utc in minutes, rounded to the nearest quarter hour; none for unreadable texts.
  std::optional<std::int64_t> offset_minutes() const;
};

// "UTC+05:30", "UTC-09:30", "UTC+100:00".
std::string offset_text(std::int64_t minutes);
// Minutes since 1970-01-01 00:00 of "YYYY-MM-DD HH:MM[:SS]" (proleptic Gregorian, a day
// up to 31 past its month's end counting on); none when the shape is wrong or the month
// is not one.
std::optional<std::int64_t> minutes_since_epoch(std::string_view text);

}  // namespace orvan::core
