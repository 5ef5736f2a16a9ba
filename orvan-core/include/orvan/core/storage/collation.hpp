#pragma once

// How this program orders and matches text: the collation `orvan_text` (the CLDR root
// collation with numeric ordering, so "Item 9" sorts before "Item 10"), `orvan_fold` (the
// lower-cased form, for matching without regard to case) and `orvan_key` (a sort key whose
// bytes order exactly as the collation does, ties included); `orvan_like(pattern, x)` and
// `orvan_same(x, y)` answer as `orvan_fold(x) LIKE pattern ESCAPE '\'` (a folded pattern)
// and `orvan_fold(x) = orvan_fold(y)` do, without a folded copy of ASCII text.
//
// One collator serves the whole process; it is built on first use and never changes, so
// any number of connections and threads use it at once.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/storage/sqlite_error.hpp"

struct sqlite3;
struct sqlite3_value;

namespace orvan::core {

// Registers the collation `orvan_text` and the functions `orvan_fold`, `orvan_key`,
// `orvan_like` and `orvan_same` on `db`, in that order; the first refusal is returned. Every connection gets them before
// first use, read-only ones included.
std::expected<void, SqliteError> register_collation(sqlite3* db);

// Lower-cased text for matching: ASCII by a byte loop, anything else by the full Unicode
// lower-case mapping, every sigma as U+03C3. Invalid UTF-8 becomes U+FFFD.
std::string fold(std::string_view text);

// The sort key of `text`: comparing two keys byte by byte (a prefix first) orders the
// texts as `compare_text` does, and keys are equal exactly when the texts collate equal.
std::vector<std::uint8_t> sort_key(std::string_view text);

// The collation itself: negative, zero or positive.
int compare_text(std::string_view a, std::string_view b);

// The text form of a non-NULL SQL value, as the functions see it: integers in decimal,
// reals in their shortest plain decimal form (3.0 is "3", 1e-7 is "0.0000001"), texts and
// blobs as UTF-8 with invalid bytes replaced.
std::string as_text(sqlite3_value* value);
// The plain decimal form of a real, as `as_text` writes it.
std::string real_text(double value);

}  // namespace orvan::core
