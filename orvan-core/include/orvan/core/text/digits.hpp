#pragma once

// Whether a text is ASCII digits only (the empty text is).

#include <algorithm>
#include <string_view>

namespace orvan {

inline bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace orvan
