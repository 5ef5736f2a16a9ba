#pragma once

// The adjacently tagged form of a response, for the response module's files only: its
// reading (response_read.cpp) and writing (response_write.cpp) each instantiate every
// kind's record code, and apart they compile side by side.

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <variant>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/protocol/response.hpp"

namespace orvan::json {

#define ORVAN_RESPONSE_VARIANT(word, Name) \
  Variant{#word, #Name, std::is_empty_v<core::response::Name>},

struct ResponseTagging {
  using Type = core::Response;
  static constexpr std::string_view enum_name = "Response";
  static constexpr std::string_view tag = "response";
  static constexpr std::string_view content = "data";
  static constexpr std::array<Variant, core::response_kind_count> variants{
      {ORVAN_RESPONSE_TABLE(ORVAN_RESPONSE_VARIANT)}};

  static std::size_t index(const Type& v) { return v.index(); }
  static Read read_content(std::size_t i, Input& in, const Token& t, Type& out);
  static void make_unit(std::size_t i, Type& out);
  static void write_content(Writer& w, const Type& v);
};

#undef ORVAN_RESPONSE_VARIANT

// A kind whose payload is a type of its own holds it in `data`.
template <class A>
concept WrappedPayload = requires(A a) {
  a.data;
};

}  // namespace orvan::json
