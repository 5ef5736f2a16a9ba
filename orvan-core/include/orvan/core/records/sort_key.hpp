#pragma once

// One term of a record order: {"field":"name","descending":false}. Reading wants
// `field`; `descending` may be left out (ascending). A `sort` member is a list of them,
// the first key sorting first; ties always fall back to the record number.

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"

namespace orvan::core {

struct SortKey {
  Identifier field;
  bool descending = false;
  bool operator==(const SortKey&) const = default;
};

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::SortKey> {
  static constexpr std::string_view expecting = "struct SortKey";
  static constexpr auto members =
      std::make_tuple(required("field", &core::SortKey::field),
                      defaulted(
                          "descending", &core::SortKey::descending, +[] { return false; }));
};

}  // namespace orvan::json
