#pragma once

// A grant's four record rights, what it says of one field, and the map of that by field
// (stored as compact JSON text in the `field_access` column of `_sys_permissions`).

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"

namespace orvan::core {

// In this order.
enum class FieldAccess : std::uint8_t { read_only, hidden };

inline constexpr std::array<std::string_view, 2> field_access_words{"read_only", "hidden"};

using FieldAccessMap = std::map<Identifier, FieldAccess>;

struct TablePermissions {
  bool read = false;
  bool create = false;
  bool update = false;
  bool delete_ = false;
  bool operator==(const TablePermissions&) const = default;
};

}  // namespace orvan::core

namespace orvan::json {

// The plain strings "read_only" and "hidden"; anything else is refused.
template <>
struct Codec<core::FieldAccess> {
  static Read read(Input&, const Token& t, core::FieldAccess& out) {
    if (t.kind != Kind::String) return invalid_type(describe(t), "enum FieldAccess");
    const auto& words = core::field_access_words;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (t.text == words[i]) {
        out = static_cast<core::FieldAccess>(i);
        return {};
      }
    }
    return unknown_variant(t.text, "`read_only` or `hidden`");
  }
  static void write(Writer& w, core::FieldAccess v) {
    w.string(core::field_access_words[static_cast<std::size_t>(v)]);
  }
};

template <>
struct Describe<core::TablePermissions> {
  static constexpr std::string_view expecting = "struct TablePermissions";
  static constexpr auto members =
      std::make_tuple(required("read", &core::TablePermissions::read),
                      required("create", &core::TablePermissions::create),
                      required("update", &core::TablePermissions::update),
                      required("delete", &core::TablePermissions::delete_));
};

namespace detail {
struct PermissionsList : core::TablePermissions {};
}  // namespace detail

template <>
struct Describe<detail::PermissionsList> {
  static constexpr std::string_view expecting = Describe<core::TablePermissions>::expecting;
  static constexpr bool array_form = true;
  static constexpr auto members = Describe<core::TablePermissions>::members;
};

// In command arguments the four rights may also come as an array of four booleans in
// their order; everywhere else only the object form is read.
struct PermissionsInArgs {
  static Read read(Input& in, const Token& t, core::TablePermissions& out) {
    if (t.kind != Kind::Array) return Codec<core::TablePermissions>::read(in, t, out);
    detail::PermissionsList list;
    if (Read r = Codec<detail::PermissionsList>::read(in, t, list); !r) return r;
    out = list;
    return {};
  }
  static void write(Writer& w, const core::TablePermissions& v) {
    Codec<core::TablePermissions>::write(w, v);
  }
};

}  // namespace orvan::json
