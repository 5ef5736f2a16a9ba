#pragma once

// What a role's grant says of one field, and the map of it by field that a grant holds
// (stored as compact JSON text in the `field_access` column of `_sys_permissions`).

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "identifier.hpp"
#include "json/codec.hpp"

namespace orvan::core {

enum class FieldAccess : std::uint8_t { read_only, hidden };

using FieldAccessMap = std::map<Identifier, FieldAccess>;

}  // namespace orvan::core

namespace orvan::json {

// The plain strings "read_only" and "hidden"; anything else is refused.
template <>
struct Codec<core::FieldAccess> {
  static Read read(Input&, const Token& t, core::FieldAccess& out) {
    static constexpr std::array<std::string_view, 2> words{"read_only", "hidden"};
    if (t.kind != Kind::String) return invalid_type(describe(t), "enum FieldAccess");
    if (t.text == words[0])
      out = core::FieldAccess::read_only;
    else if (t.text == words[1])
      out = core::FieldAccess::hidden;
    else
      return unknown_variant(t.text, one_of(words));
    return {};
  }
  static void write(Writer& w, core::FieldAccess v) {
    w.string(v == core::FieldAccess::read_only ? "read_only" : "hidden");
  }
};

}  // namespace orvan::json
