#pragma once

// Small helpers over UTF-8 text shared by every module that trims or measures user text.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvan {

// Unicode White_Space.
bool is_white_space(char32_t c);

// The code point at `pos` and its length in bytes; an ill-formed byte reads as U+FFFD
// of length 1, so a walk over any bytes always moves on.
struct Decoded {
  char32_t code;
  std::size_t length;
};
Decoded decode_at(std::string_view text, std::size_t pos);

// What a UTF-8 lead byte needs after it: `follow` continuation bytes, the first within
// [lo, hi] (which rules out overlong forms, surrogates and code points past U+10FFFF), the
// rest within 80..BF. `follow` is 0 for ASCII and for a byte that cannot lead (`lo` > `hi`).
struct Lead {
  std::size_t follow;
  unsigned char lo, hi;
};
Lead lead_of(unsigned char byte);

// Appends the UTF-8 form of the code point `c`, which must be a scalar value (not a
// surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// Whether `text` is well-formed UTF-8: what a repair would leave as it is.
bool is_utf8(std::string_view text);

// `text` without Unicode white space at either end.
std::string_view trim(std::string_view text);

// Equal when ASCII letters are compared without case (as SQLite compares names).
bool same_ignoring_ascii_case(std::string_view a, std::string_view b);

// `text` with its ASCII letters in lower case; every other byte as it is.
std::string ascii_lower(std::string_view text);

// Whether two display names of tables or fields are one name: trimmed and in Unicode's
// composed form (NFC), equal with ASCII letters compared without case. So "é" typed as one
// character and as "e" with a combining accent is one name, as the pages take it.
bool same_display_name(std::string_view a, std::string_view b);

// True when `text` is empty once trimmed.
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

}  // namespace orvan
