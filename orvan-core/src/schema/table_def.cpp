/*
 * Looks up fields in a table's definition, tells whether a set of fields picks out one record, and
 * recognises reserved column and table names without regard to ASCII case. Its JSON codecs read
 * and write a definition and the record rights as objects.
 */
#include "orvan/core/schema/table_def.hpp"

#include "orvan/core/schema/field_limit.hpp"
#include "orvan/core/text/utf8.hpp"

#include <algorithm>
#include <string>

namespace orvan::core {

// A system column's name gives null, just as an unknown one does. The pointer leads into `fields`,
// so it lasts only until that vector changes.
const FieldDef* TableDef::field(const Identifier& wanted) const {
  if (schema::system_columns::is_system(wanted.text())) return nullptr;
  for (const auto& f : fields) {
    if (f.ident == wanted) return &f;
  }
  return nullptr;
}

bool TableDef::identifies_one(const std::vector<Identifier>& idents) const {
  for (const auto& id : idents) {
    for (const auto& f : fields) {
      if (f.ident != id) continue;
      if (f.unique) return true;
      break;
    }
  }
  // With a group of a and b, the fields a, b and c cover it and a alone does not. Groups must have
  // members, as all_of is true for none.
  for (const auto& group : unique_together) {
    bool covered = std::all_of(group.begin(), group.end(), [&](const Identifier& member) {
      return std::find(idents.begin(), idents.end(), member) != idents.end();
    });
    if (covered) return true;
  }
  return false;
}

namespace schema {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_sql_name(text.substr(0, prefix.size()), prefix);
}

}  // namespace

bool same_sql_name(std::string_view a, std::string_view b) { return same_ignoring_ascii_case(a, b); }

// Adding a system column means lowering max_fields by one, or this stops compiling.
static_assert(max_fields + system_columns::names.size() == 2000);

bool system_columns::is_system(std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view n) { return same_sql_name(n, name); });
}

bool system_tables::is_system(std::string_view name) {
  return starts_with_ignoring_case(name, "_sys_") || starts_with_ignoring_case(name, "sqlite_");
}

}  // namespace schema

}  // namespace orvan::core

namespace orvan::json {

Read Codec<core::RecordRights>::read(Input& in, const Token& t, core::RecordRights& out) {
  return read_record(in, t, out);
}

void Codec<core::RecordRights>::write(Writer& w, const core::RecordRights& v) {
  w.begin_object();
  write_members(w, v);
  w.end_object();
}

Read Codec<core::TableDef>::read(Input& in, const Token& t, core::TableDef& out) {
  return read_record(in, t, out);
}

void Codec<core::TableDef>::write(Writer& w, const core::TableDef& v) {
  w.begin_object();
  write_members(w, v);
  w.end_object();
}

}  // namespace orvan::json
