#pragma once

// A relationship joins records of a from table to records of a to table (possibly the
// same table) by pairs of fields; "_id" may stand on either side as the record number.
// Everything here is plain computation on values; storing and listing are in
// relationships.hpp.
//
// JSON (members in this order when written; read in any order, unknown ones skipped):
//   Side          {"table":"orders","fields":["customer"]}            or ["orders",[…]]
//   Relationship  {"name":"buyer","from":Side,"to":Side}              or ["buyer",Side,Side]
//   Related       the three members of Relationship, then "from_table_name",
//                 "to_table_name", "from_field_names", "to_field_names", "to_many",
//                 "from_many" — one flat object, never an array
//   Many          "one" or "several" (also {"one":null})

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

struct Side {
  Identifier table;
  std::vector<Identifier> fields;  // 1 to 8, in pair order

  // The type of the field at `position`: integer for "_id"; none past the end or for a
  // field the table lacks.
  std::optional<FieldType> field_type(const TableDef& def, std::size_t position) const;
  // Whether the fields identify at most one record: "_id" among them, or the table says so.
  bool is_unique(const TableDef& def) const;
  // Display names in order: "Record number" for "_id", the identifier for an unknown field.
  std::vector<std::string> field_names(const TableDef& def) const;
  // "{alias}.{quoted field}" per field; `alias` is written as given.
  std::vector<std::string> columns(std::string_view alias) const;
  // Whether every field is "_id" or a field of `def`.
  bool found_in(const TableDef& def) const;

  bool operator==(const Side&) const = default;
};

enum class Many : unsigned char { One, Several };

struct Related;

struct Relationship {
  std::string name;
  Side from;
  Side to;

  // Trims the name in place, then refuses in a fixed order: no name, a side without
  // fields, unequal sides, more than 8 pairs, and pair by pair an unknown field or two
  // fields whose values cannot match. Each refusal carries its `Said`.
  DbResult<void> check(const TableDef& from_table, const TableDef& to_table);
  // (near, far) for `table`: (from, to) when the from side is at it, else (to, from).
  std::optional<std::pair<Side, Side>> other_end(std::string_view table) const;
  // Whether `other` joins exactly these sides, in this direction or the opposite one.
  bool joins_as(const Relationship& other) const;
  // The listed form, with the names and one/several verdicts of the two descriptions.
  Related listed(const TableDef& from_table, const TableDef& to_table) const;

  bool operator==(const Relationship&) const = default;
};

// A relationship as listed, with the names the pages show.
struct Related {
  std::string name;
  Side from;
  Side to;
  std::string from_table_name;
  std::string to_table_name;
  std::vector<std::string> from_field_names;
  std::vector<std::string> to_field_names;
  Many to_many = Many::Several;
  Many from_many = Many::Several;

  // The saved definition: the name and both sides, without the display members.
  Relationship relationship() const { return Relationship{name, from, to}; }

  bool operator==(const Related&) const = default;
};

inline constexpr std::size_t MAX_JOIN_PAIRS = 8;

// The first listed relationship named exactly `name` (case counts), or null.
const Related* named(const std::vector<Related>& listed, std::string_view name);
// The first listed relationship under another name that joins the same sides as `r`,
// in either direction, or null: saving `r` then would make a second, needless join.
const Related* twin_of(const std::vector<Related>& listed, const Relationship& r);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Codec<core::Many> {
  static Read read(Input& in, const Token& t, core::Many& out);
  static void write(Writer& w, core::Many v);
};

template <>
struct Describe<core::Side> {
  static constexpr std::string_view expecting = "struct Side";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(required("table", &core::Side::table),
                                                  required("fields", &core::Side::fields));
};

template <>
struct Describe<core::Relationship> {
  static constexpr std::string_view expecting = "struct Relationship";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(required("name", &core::Relationship::name),
                                                  required("from", &core::Relationship::from),
                                                  required("to", &core::Relationship::to));
};

// Written from this description; read by `Codec<Related>` below, which takes the six
// display members first and then the relationship out of what is left.
template <>
struct Describe<core::Related> {
  using R = core::Related;
  static constexpr std::string_view expecting = "struct Related";
  static constexpr auto members =
      std::make_tuple(required("name", &R::name), required("from", &R::from),
                      required("to", &R::to), required("from_table_name", &R::from_table_name),
                      required("to_table_name", &R::to_table_name),
                      required("from_field_names", &R::from_field_names),
                      required("to_field_names", &R::to_field_names),
                      required("to_many", &R::to_many), required("from_many", &R::from_many));
};

template <>
struct Codec<core::Related> {
  static Read read(Input& in, const Token& t, core::Related& out);
  static void write(Writer& w, const core::Related& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
};

}  // namespace orvan::json
