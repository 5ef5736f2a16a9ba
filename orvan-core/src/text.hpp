#pragma once

// Small helpers over UTF-8 text shared by every module that trims or measures user text.

#include <cstddef>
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

// `text` without Unicode white space at either end.
std::string_view trim(std::string_view text);

// Equal when ASCII letters are compared without case (as SQLite compares names).
bool same_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether two display names of tables or fields are one name: trimmed and in Unicode's
// composed form (NFC), equal with ASCII letters compared without case. So "é" typed as one
// character and as "e" with a combining accent is one name, as the pages take it.
bool same_display_name(std::string_view a, std::string_view b);

// True when `text` is empty once trimmed.
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

}  // namespace orvan
