#pragma once

// The unions tagged by a member of its own ("kind", "default", "item"): the words and the
// record each variant carries, as their codecs read and write them and the pages'
// declaration generator writes them out, and the reading and writing of a std::variant
// whose variants are described records.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "orvan/core/json/codec.hpp"

namespace orvan::json {

// The record of a variant that carries nothing: members that come are skipped. A refusal
// names it as `Shape::unit_expecting` says.
template <class Shape>
struct UnitContent {};

template <class Shape>
struct Describe<UnitContent<Shape>> {
  static constexpr std::string_view expecting = Shape::unit_expecting;
  static constexpr auto members = std::tuple<>();
};

// The table of a union: `Shape` (deriving from it) gives `enum_name`, `tag`,
// `unit_expecting` and `variants`; variant i carries the i-th of `Carried`.
template <class... Carried>
struct TagTable {
  using Contents = std::tuple<Carried...>;
  static constexpr std::size_t size = sizeof...(Carried);
};

// The part of a codec's description of `T` (for Internal) that its table settles: the
// words, and which variant a value holds.
template <class Shape, class T>
struct Tagged {
  using Type = T;
  static constexpr std::string_view enum_name = Shape::enum_name;
  static constexpr std::string_view tag = Shape::tag;
  static constexpr auto variants = Shape::variants;
  static_assert(Shape::size == Shape::variants.size(), "one record for every variant");

  static std::size_t index(const Type& v) { return v.index(); }
};

namespace detail {
template <std::size_t I, class V>
Read read_held(Input& in, const Token& t, V& out) {
  std::variant_alternative_t<I, V> value{};
  if (Read r = json::read(in, t, value); !r) return r;
  out.template emplace<I>(std::move(value));
  return {};
}
}  // namespace detail

// Reads variant `i` of the std::variant `V` into `out` as its own codec reads it (an index
// past the end reads the last variant): the `read_variant` of a union whose variants are
// described records, in the order of `variants`.
template <class V>
Read read_alternative(std::size_t i, Input& in, const Token& t, V& out) {
  constexpr std::size_t count = std::variant_size_v<V>;
  const std::size_t at = i < count ? i : count - 1;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    Read read;
    (void)((I == at ? (read = detail::read_held<I>(in, t, out), true) : false) || ...);
    return read;
  }
  (std::make_index_sequence<count>{});
}

// A union written as the record its variant holds, nothing but the members telling the
// variants apart; written only. D gives `Type` (a std::variant of described records) and
// `name` (the pages' name of it).
template <class D>
struct Untagged {
  static void write(Writer& w, const typename D::Type& v) {
    std::visit([&](const auto& x) { json::write(w, x); }, v);
  }
};

// The members of whichever variant `v` holds, as its own record writes them.
template <class V>
void write_alternative_members(Writer& w, const V& v) {
  std::visit([&](const auto& x) { write_members(w, x); }, v);
}

}  // namespace orvan::json
