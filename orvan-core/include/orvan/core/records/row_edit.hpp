#pragma once

// One edit of one record, tagged by the member "edit":
//
//   {"edit":"insert","values":{…}}
//   {"edit":"update","id":4,"version":2,"values":{…}}
//   {"edit":"delete","id":4,"version":2}
//
// `values` maps field identifiers to values and is written in identifier order. The tag
// may stand anywhere; every member a kind lists is required. Also read as an array: the
// tag, then the kind's members in the order above. Ids and versions are plain JSON
// integers. Whether the fields exist and the values fit is settled by the commit.

#include <cstdint>
#include <map>
#include <variant>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/json/tag_table.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {

using FieldValues = std::map<Identifier, Value>;

namespace row_edit {

struct Insert {
  FieldValues values;  // fields left out take their defaults
  bool operator==(const Insert&) const = default;
};
struct Update {
  std::int64_t id = 0;
  std::int64_t version = 0;  // the `_version` the sender read
  FieldValues values;        // the fields to change
  bool operator==(const Update&) const = default;
};
struct Delete {
  std::int64_t id = 0;
  std::int64_t version = 0;
  bool operator==(const Delete&) const = default;
};

}  // namespace row_edit

using RowEdit = std::variant<row_edit::Insert, row_edit::Update, row_edit::Delete>;

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::row_edit::Insert> {
  static constexpr std::string_view expecting = "struct variant RowEdit::Insert";
  static constexpr bool array_form = true;
  static constexpr auto members =
      std::make_tuple(required("values", &core::row_edit::Insert::values));
};

template <>
struct Describe<core::row_edit::Update> {
  static constexpr std::string_view expecting = "struct variant RowEdit::Update";
  static constexpr bool array_form = true;
  static constexpr auto members =
      std::make_tuple(required("id", &core::row_edit::Update::id),
                      required("version", &core::row_edit::Update::version),
                      required("values", &core::row_edit::Update::values));
};

template <>
struct Describe<core::row_edit::Delete> {
  static constexpr std::string_view expecting = "struct variant RowEdit::Delete";
  static constexpr bool array_form = true;
  static constexpr auto members =
      std::make_tuple(required("id", &core::row_edit::Delete::id),
                      required("version", &core::row_edit::Delete::version));
};

struct RowEditTagging {
  using Type = core::RowEdit;
  static constexpr std::string_view enum_name = "RowEdit";
  static constexpr std::string_view tag = "edit";
  static constexpr bool array_form = true;
  static constexpr std::array<Variant, 3> variants{{
      {"insert", "Insert", false},
      {"update", "Update", false},
      {"delete", "Delete", false},
  }};
  // What each kind carries, in the order of `variants`.
  using Contents =
      std::tuple<core::row_edit::Insert, core::row_edit::Update, core::row_edit::Delete>;
  static std::size_t index(const Type& v) { return v.index(); }
  static std::size_t arity(std::size_t i) { return i == 0 ? 1 : i == 1 ? 3 : 2; }
  static Read read_variant(std::size_t i, Input& in, const Token& t, Type& out) {
    return read_alternative(i, in, t, out);
  }
  static void write_members(Writer& w, const Type& v) { write_alternative_members(w, v); }
};

template <>
struct Codec<core::RowEdit> : Internal<RowEditTagging> {};

}  // namespace orvan::json
