#pragma once

// What the typed-cell modules share inside the package.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvan::import {

// The length of a UTF-8 text in characters (Unicode scalar values); an ill-formed byte
// counts as one.
std::size_t characters(std::string_view text);

// Appends the decimal digits of `value`, with zeros before them to at least `width`
// (dates and times are written for every row of a file, without a format string).
void append_padded(std::string& out, std::uint64_t value, int width);

}  // namespace orvan::import
