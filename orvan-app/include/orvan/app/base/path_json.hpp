#pragma once

// Paths in the JSON records the pages receive.

#include <filesystem>

#include "orvan/core/json/codec.hpp"

namespace orvan::json {

// A path as a JSON string: its bytes as UTF-8, anything else replaced.
struct PathText {
  static Read read(Input& in, const Token& t, std::filesystem::path& out);
  static void write(Writer& w, const std::filesystem::path& v);
};

}  // namespace orvan::json
