/*
 * Reads the current local and UTC time from SQLite and works out the offset between them.
 * `SqliteNow::read` fetches both as text, `offset_minutes` turns each into a minute count through
 * `minutes_since_epoch` and subtracts, and `offset_text` formats a count of minutes for display.
 * Text that does not parse gives an empty optional rather than an error.
 */
#include "orvan/core/storage/clock.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "orvan/core/base/civil_date.hpp"
#include "orvan/core/storage/statement.hpp"

namespace orvan::core {

namespace {

// An optional sign then at least one digit, fitting 64 bits.
std::optional<std::int64_t> number_in(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    // Stops before the multiplication can wrap: at the limit, 1844674407370955160, ten times the
    // value plus a digit of 9 still fits 64 unsigned bits.
    if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (negative) {
    // The negative side reaches one further than the positive: a magnitude of 2^63 is accepted,
    // and subtracting from zero in unsigned arithmetic gives the minimum without signed overflow.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
      return std::nullopt;
    return static_cast<std::int64_t>(0 - value);
  }
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::expected<SqliteNow, SqliteError> SqliteNow::read() {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      ":memory:", &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // The error is taken from the handle before it is closed; SQLite may hand back a handle even
    // when opening fails.
    SqliteError e = SqliteError::engine(db, rc);
    sqlite3_close(db);
    return std::unexpected(e);
  }
  std::expected<SqliteNow, SqliteError> out = std::unexpected(SqliteError::no_rows());
  {
    // One statement asks for both, since SQLite holds 'now' fixed within a step; two could
    // straddle a minute.
    auto st = Statement::prepare(db, "SELECT datetime('now','localtime'), datetime('now')");
    if (!st) {
      out = std::unexpected(st.error());
    } else if (auto r = st->row(); !r) {
      out = std::unexpected(r.error());
    } else {
      auto local = st->text(0);
      auto utc = st->text(1);
      if (!local)
        out = std::unexpected(local.error());
      else if (!utc)
        out = std::unexpected(utc.error());
      else
        out = SqliteNow{std::move(*local), std::move(*utc)};
    }
  }
  // The block above has ended, so the statement is gone by now; `sqlite3_close` refuses a
  // connection with unfinalized statements.
  sqlite3_close(db);
  return out;
}

std::optional<std::int64_t> minutes_since_epoch(std::string_view text) {
  auto blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view date = text.substr(0, blank);
  std::string_view time = text.substr(blank + 1);
  auto h1 = date.find('-');
  if (h1 == std::string_view::npos) return std::nullopt;
  auto h2 = date.find('-', h1 + 1);
  if (h2 == std::string_view::npos) return std::nullopt;
  auto year = number_in(date.substr(0, h1));
  auto month = number_in(date.substr(h1 + 1, h2 - h1 - 1));
  auto day = number_in(date.substr(h2 + 1));
  if (!year || !month || !day) return std::nullopt;
  auto c1 = time.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  auto c2 = time.find(':', c1 + 1);
  auto hours = number_in(time.substr(0, c1));
  // Seconds are optional and dropped unread: "14:30" and "14:30:59" both give 30 minutes.
  auto minutes = number_in(c2 == std::string_view::npos ? time.substr(c1 + 1)
                                                        : time.substr(c1 + 1, c2 - c1 - 1));
  if (!hours || !minutes) return std::nullopt;

  // Checked before the casts to unsigned, which would turn a month of 4294967297 into 1.
  if (*month < 1 || *month > 12 || *day < 0 || *day > 31) return std::nullopt;
  const auto days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  if (!days) return std::nullopt;
  // Wrapping arithmetic: absurd hours and minutes give absurd counts, never undefined
  // behaviour.
  auto w = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
  std::uint64_t total = w(*days) * 1440u + w(*hours) * 60u + w(*minutes);
  return static_cast<std::int64_t>(total);
}

std::optional<std::int64_t> SqliteNow::offset_minutes() const {
  auto l = minutes_since_epoch(local);
  auto u = minutes_since_epoch(utc);
  if (!l || !u) return std::nullopt;
  double d = static_cast<double>(*l - *u);
  // Rounds to the nearest quarter hour: 330 stays 330, while 338 / 15 is 22.53, so 23 quarters,
  // 345.
  return static_cast<std::int64_t>(std::round(d / 15.0)) * 15;
}

std::string offset_text(std::int64_t m) {
  // The magnitude is taken unsigned so that the smallest value can be negated too; -210 becomes
  // 210 and prints as UTC-03:30.
  std::uint64_t a = m < 0 ? 0 - static_cast<std::uint64_t>(m) : static_cast<std::uint64_t>(m);
  return fmt::format("UTC{}{:02}:{:02}", m < 0 ? '-' : '+', a / 60, a % 60);
}

}  // namespace orvan::core
