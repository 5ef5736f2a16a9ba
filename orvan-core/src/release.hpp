#pragma once

#include <string_view>

namespace orvan::core {

// The release of this program, as peers and pages see it.
std::string_view release_text();

}  // namespace orvan::core
