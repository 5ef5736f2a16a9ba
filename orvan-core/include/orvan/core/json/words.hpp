#pragma once

// Enumerations written as one of a fixed list of words, the enumerators in list order.

#include <array>
#include <string_view>
#include <type_traits>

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

namespace orvan::json {

// An enumeration described by its words: `Words<E>` gives `words` (in enumerator order),
// `expecting` (how a refusal names what it wanted) and `name` (the pages' name of it),
// and its codec reads and writes from them.
template <class E>
struct Words;

template <class E>
concept Worded = std::is_enum_v<E> && requires {
  Words<E>::words;
  Words<E>::name;
};

template <Worded E>
struct Codec<E> {
  static Read read(Input&, const Token& t, E& out) {
    return read_word(t, Words<E>::words, Words<E>::expecting, out);
  }
  static void write(Writer& w, E v) { write_word(w, Words<E>::words, v); }
};

}  // namespace orvan::json
