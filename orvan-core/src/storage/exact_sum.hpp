#pragma once

// `orvan_sum(x)`: SQLite's sum() without its error when a running total of integers
// leaves the signed 64-bit range. Integers are added exactly (in 128 bits); a total that
// fits 64 bits comes back as an integer, one beyond as the text of its decimal digits
// ("-9223372036854775809"), which the function also takes back in, so totals of totals
// stay exact. Any real among the values makes the total a real, as sum() does; no value
// but NULLs gives NULL.

#include <expected>

#include "orvan/core/storage/sqlite_error.hpp"

struct sqlite3;

namespace orvan::core {

// Registers `orvan_sum` on `db`; every connection gets it before first use.
std::expected<void, SqliteError> register_exact_sum(sqlite3* db);

}  // namespace orvan::core
