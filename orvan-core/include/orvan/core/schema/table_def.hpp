#pragma once

// One user table as the catalog describes it: identifier, display name, fields in
// display order, groups of fields unique together, and what the asking user may do with
// its records. The six system columns are never among its fields.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/schema/field_def.hpp"

namespace orvan::core {

struct RecordRights {
  bool create = true;
  bool update = true;
  bool delete_ = true;  // "delete" in JSON
  // Whether a row filter limits the records the asking user sees; none when the
  // description speaks for no particular user.
  std::optional<bool> narrowed;
  bool operator==(const RecordRights&) const = default;
};

// A stored design that a change left exactly as stored because its JSON no longer reads:
// its kind ("find", "form", "macro", "report" or "worksheet") and its name.
struct UnreadableDesign {
  std::string kind;
  std::string name;
  bool operator==(const UnreadableDesign&) const = default;
};

struct TableDef {
  Identifier ident;
  std::string display_name;
  std::vector<FieldDef> fields;
  std::vector<std::vector<Identifier>> unique_together;
  RecordRights rights;
  // Only in the answer to a change that carries itself into the stored designs: those it
  // could not read and left as they were. Written only when there are some.
  std::vector<UnreadableDesign> unreadable;

  // The first field whose identifier equals `ident` exactly; system column names find
  // nothing. The pointer lives as long as `fields` is unchanged.
  const FieldDef* field(const Identifier& ident) const;

  // Whether records matching on these fields can be at most one: one of them is a
  // unique field, or they cover a group of `unique_together` (an empty group is
  // covered by any list, the empty list included).
  bool identifies_one(const std::vector<Identifier>& idents) const;

  bool operator==(const TableDef&) const = default;
};

namespace schema {

// The program's own columns of every user table.
namespace system_columns {

inline constexpr std::array<std::string_view, 6> names{"_id",         "_version",    "_created_at",
                                                       "_created_by", "_updated_at", "_updated_by"};

// True when `name` is one of the six, ignoring ASCII letter case: SQLite takes "_ID"
// and "_id" as the same column.
bool is_system(std::string_view name);

}  // namespace system_columns

// The program's own tables: names that begin with "_sys_" or "sqlite_", ignoring ASCII
// letter case (SQLite names are case-insensitive).
namespace system_tables {
bool is_system(std::string_view name);
}

// Whether two SQL names are the same to SQLite: equal ignoring ASCII letter case.
bool same_sql_name(std::string_view a, std::string_view b);

}  // namespace schema

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::RecordRights> {
  using R = core::RecordRights;
  static constexpr std::string_view expecting = "struct RecordRights";
  static constexpr auto members =
      std::make_tuple(required("create", &R::create), required("update", &R::update),
                      required("delete", &R::delete_), omitted("narrowed", &R::narrowed));
};

template <>
struct Describe<core::UnreadableDesign> {
  using U = core::UnreadableDesign;
  static constexpr std::string_view expecting = "struct UnreadableDesign";
  static constexpr auto members =
      std::make_tuple(required("kind", &U::kind), required("name", &U::name));
};

template <>
struct Describe<core::TableDef> {
  using T = core::TableDef;
  static constexpr std::string_view expecting = "struct TableDef";
  static constexpr auto members =
      std::make_tuple(required("ident", &T::ident), required("display_name", &T::display_name),
                      required("fields", &T::fields),
                      defaulted(
                          "unique_together", &T::unique_together,
                          +[] { return std::vector<std::vector<core::Identifier>>{}; }),
                      defaulted(
                          "rights", &T::rights, +[] { return core::RecordRights{}; }),
                      omitted("unreadable", &T::unreadable));
};

template <>
struct Codec<core::RecordRights> {
  static Read read(Input& in, const Token& t, core::RecordRights& out);
  static void write(Writer& w, const core::RecordRights& v);
};

template <>
struct Codec<core::TableDef> {
  static Read read(Input& in, const Token& t, core::TableDef& out);
  static void write(Writer& w, const core::TableDef& v);
};

}  // namespace orvan::json
