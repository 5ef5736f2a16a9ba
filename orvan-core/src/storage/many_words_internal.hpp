#pragma once

// The words a relationship's `Many` is written with, which its codec and the pages'
// declarations both take from here.

#include <array>

#include "orvan/core/json/codec.hpp"

namespace orvan::core {

inline constexpr std::array<json::Variant, 2> many_variants{
    {{"one", "One", true}, {"several", "Several", true}}};

}  // namespace orvan::core
