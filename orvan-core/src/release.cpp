/*
 * Gives the release as a view of a string literal, which stays valid for the whole run.
 */
#include "release.hpp"

namespace orvan::core {

std::string_view release_text() { return "1.6.0"; }

}  // namespace orvan::core
