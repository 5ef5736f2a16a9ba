#pragma once

// Refusals of the JSON readers. Every reader of every record words its refusals with
// these few shapes, so that pages and peers always see the same texts.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orvan::json {

struct ReadError {
  std::string message;
};

using Read = std::expected<void, ReadError>;

template <class T>
using Result = std::expected<T, ReadError>;

inline std::unexpected<ReadError> fail(std::string message) {
  return std::unexpected(ReadError{std::move(message)});
}

std::unexpected<ReadError> missing_field(std::string_view name);
std::unexpected<ReadError> duplicate_field(std::string_view name);
// `expected` is already worded, e.g. one_of(...) or "a string".
std::unexpected<ReadError> unknown_variant(std::string_view given, std::string_view expected);
std::unexpected<ReadError> invalid_type(std::string_view found, std::string_view expected);
std::unexpected<ReadError> invalid_value(std::string_view found, std::string_view expected);
std::unexpected<ReadError> invalid_length(std::size_t length, std::string_view expected);

// "one of `a`, `b`, `c`"; an empty list gives "there are no variants".
std::string one_of(std::span<const std::string_view> names);

}  // namespace orvan::json
