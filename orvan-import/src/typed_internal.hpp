#pragma once

// What the typed-cell modules share inside the package.

#include <cstddef>
#include <string_view>

namespace orvan::import {

// The length of a UTF-8 text in characters (Unicode scalar values); an ill-formed byte
// counts as one.
std::size_t characters(std::string_view text);

}  // namespace orvan::import
