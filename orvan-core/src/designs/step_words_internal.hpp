#pragma once

// The words a step's "which" record is written with ("first", "next", …), which its codec
// and the pages' declarations both take from here.

#include <array>

#include "orvan/core/json/codec.hpp"

namespace orvan::json {

inline constexpr std::array<Variant, 5> where_words{{
    {"first", "First", true},
    {"previous", "Previous", true},
    {"next", "Next", true},
    {"last", "Last", true},
    {"new", "New", true},
}};

}  // namespace orvan::json
