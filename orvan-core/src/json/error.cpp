/*
 * Words the refusals that readers of typed values give. Each function formats one message and
 * passes it to fail, so its result can be returned directly as a failed read.
 */
#include "orvan/core/json/error.hpp"

#include <fmt/core.h>

namespace orvan::json {

std::unexpected<ReadError> missing_field(std::string_view name) {
  return fail(fmt::format("missing field `{}`", name));
}

std::unexpected<ReadError> duplicate_field(std::string_view name) {
  return fail(fmt::format("duplicate field `{}`", name));
}

// `expected` goes in without backquotes, since one_of already quotes each name.
std::unexpected<ReadError> unknown_variant(std::string_view given, std::string_view expected) {
  return fail(fmt::format("unknown variant `{}`, expected {}", given, expected));
}

std::unexpected<ReadError> invalid_type(std::string_view found, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

std::unexpected<ReadError> invalid_value(std::string_view found, std::string_view expected) {
  return fail(fmt::format("invalid value: {}, expected {}", found, expected));
}

std::unexpected<ReadError> invalid_length(std::size_t length, std::string_view expected) {
  return fail(fmt::format("invalid length {}, expected {}", length, expected));
}

// Two names a and b give "one of `a`, `b`"; an empty span gets its own sentence, as there is
// nothing to list.
std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

}  // namespace orvan::json
