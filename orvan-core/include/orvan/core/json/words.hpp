#pragma once

// Enumerations written as one of a fixed list of words, the enumerators in list order.

#include <array>
#include <string_view>

#include "orvan/core/json/codec.hpp"

namespace orvan::json {

template <class E, std::size_t N>
Read read_word(const Token& t, const std::array<std::string_view, N>& words,
               std::string_view enum_name, E& out) {
  if (t.kind != Kind::String) return invalid_type(describe(t), enum_name);
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == t.text) {
      out = static_cast<E>(i);
      return {};
    }
  }
  return unknown_variant(t.text, one_of(words));
}

template <class E, std::size_t N>
void write_word(Writer& w, const std::array<std::string_view, N>& words, E v) {
  w.string(words[static_cast<std::size_t>(v)]);
}

}  // namespace orvan::json
