#pragma once

// The words of a union tagged by a member of its own ("kind", "default") and the record
// each of its variants carries: what its codec reads and writes, and what the pages'
// declaration generator writes out.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "json/codec.hpp"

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

}  // namespace orvan::json
