/*
 * Implements the SQL aggregate orvan_sum on SQLite's C interface. SQLite calls step for each row
 * and finish once per group, and the two share a Running kept in the aggregate's own memory.
 * Integers go into an exact 128-bit total and, alongside it, into a floating one, so that a real
 * met at any row can switch the result without rereading earlier rows.
 */
#include "storage/exact_sum.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace orvan::core {

namespace {

using Whole = __int128;

// Held in SQLite's aggregate memory, which is aligned for 8 bytes only: the 128-bit total
// is kept as its two halves.
struct Running {
  // SQLite hands this memory out filled with zeros and runs no constructor, so every member's
  // starting value must be the all-zero one.
  std::int64_t high = 0;
  std::uint64_t low = 0;
  double real = 0;
  bool any = false;
  bool is_real = false;
  bool lost = false;  // past 128 bits, which no table can reach

  Whole whole() const {
    // The high half is made unsigned before the shift, so a negative total keeps its bit pattern:
    // -1 is stored as high -1 and low 2^64 - 1, and joins back to -1.
    return static_cast<Whole>((static_cast<unsigned __int128>(high) << 64) | low);
  }
  void set(Whole w) {
    high = static_cast<std::int64_t>(w >> 64);
    low = static_cast<std::uint64_t>(w);
  }
};

// An optional "-" and 1 to 39 digits, as `orvan_sum` writes a total beyond 64 bits.
std::optional<Whole> whole_of(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  // The largest 128-bit value has 39 digits, so longer text cannot fit. Some 39-digit texts do not
  // fit either, and the overflow checks below catch those.
  if (text.empty() || text.size() > 39) return std::nullopt;
  Whole out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(out, 10, &out) || __builtin_add_overflow(out, c - '0', &out))
      return std::nullopt;
  }
  return negative ? -out : out;
}

std::string digits_of(Whole value) {
  const bool negative = value < 0;
  std::string out;
  do {
    const int digit = static_cast<int>(value % 10);
    // Digits are negated one by one because the lowest 128-bit value has no positive counterpart.
    // For -120 the loop yields 0, 2, 1, then the sign is added and the reversal gives "-120".
    out.push_back(static_cast<char>('0' + (negative ? -digit : digit)));
    value /= 10;
  } while (value != 0);
  if (negative) out.push_back('-');
  std::reverse(out.begin(), out.end());
  return out;
}

void add_whole(Running& r, Whole w) {
  Whole sum = 0;
  // After an overflow the exact total is meaningless, so it is only flagged; the floating total
  // goes on and still serves if a real turns up.
  if (__builtin_add_overflow(r.whole(), w, &sum)) r.lost = true;
  r.set(sum);
  r.real += static_cast<double>(w);
}

void step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* r = static_cast<Running*>(sqlite3_aggregate_context(ctx, sizeof(Running)));
  if (r == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  sqlite3_value* v = argv[0];
  // NULL leaves any unset, so a group of nothing but NULLs ends as NULL and not 0.
  if (sqlite3_value_type(v) == SQLITE_NULL) return;
  r->any = true;
  if (sqlite3_value_type(v) == SQLITE_TEXT) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
    if (auto w = whole_of({text, static_cast<std::size_t>(sqlite3_value_bytes(v))})) {
      add_whole(*r, *w);
      return;
    }
  }
  // Other texts and blobs count as sum() takes them: by their numeric reading.
  if (sqlite3_value_numeric_type(v) == SQLITE_INTEGER) {
    add_whole(*r, sqlite3_value_int64(v));
  } else {
    r->is_real = true;
    r->real += sqlite3_value_double(v);
  }
}

void finish(sqlite3_context* ctx) {
  // Asking for 0 bytes allocates nothing, so the pointer is null when step never ran, as for an
  // empty table.
  auto* r = static_cast<Running*>(sqlite3_aggregate_context(ctx, 0));
  if (r == nullptr || !r->any || (r->lost && !r->is_real)) {
    sqlite3_result_null(ctx);
  } else if (r->is_real) {
    sqlite3_result_double(ctx, r->real);
  } else if (const Whole w = r->whole(); w >= std::numeric_limits<sqlite3_int64>::min() &&
                                         w <= std::numeric_limits<sqlite3_int64>::max()) {
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(w));
  } else {
    const std::string text = digits_of(w);
    // SQLITE_TRANSIENT makes SQLite copy the digits, which is needed because the string ends with
    // this block.
    sqlite3_result_text(ctx, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
}

}  // namespace

std::expected<void, SqliteError> register_exact_sum(sqlite3* db) {
  // SQLITE_INNOCUOUS lets the function be used from views and other schema objects even where the
  // schema is untrusted.
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function_v2(db, "orvan_sum", 1, flags, nullptr, nullptr, step, finish,
                                      nullptr);
  if (rc != SQLITE_OK) return std::unexpected(SqliteError::engine(db, rc));
  return {};
}

}  // namespace orvan::core
