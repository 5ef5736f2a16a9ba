/*
 * Validates relationships between two tables, describes them for display and reads the described
 * form from JSON. Each Side holds a table and a list of fields, and the two lists are matched by
 * position. check() tests a relationship against both table definitions, while listed() adds the
 * display names and how many rows each end can contribute. The record number "_id" is handled
 * separately throughout, because it is recognised by its name and not looked up among the table's
 * fields.
 */
#include "orvan/core/storage/relationship.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <variant>

#include "orvan/core/text/utf8.hpp"
#include "storage/many_words_internal.hpp"

namespace orvan::core {

namespace {

bool is_record_number(const Identifier& field) { return field.text() == "_id"; }

// The pairing family of a type: values of one family can meet in a join.
enum class Family { Text, Numeric, YesNo, Date, Time, Timestamp };

// Switches on the position of the type within the variant, as join_word() does. Reordering or
// adding alternatives means updating both, since an index above 7 falls into the default as a
// timestamp.
Family family(const FieldType& type) {
  switch (type.index()) {
    case 0:
    case 1:
      return Family::Text;
    case 2:
    case 3:
    case 4:
      return Family::Numeric;
    case 5:
      return Family::YesNo;
    case 6:
      return Family::Date;
    case 7:
      return Family::Time;
    default:
      return Family::Timestamp;
  }
}

std::string_view join_word(const FieldType& type) {
  switch (type.index()) {
    case 0:
      return "text";
    case 1:
      return "long text";
    case 2:
      return "whole numbers";
    case 3:
      return "numbers";
    case 4:
      return "exact amounts";
    case 5:
      return "yes or no";
    case 6:
      return "dates";
    case 7:
      return "times";
    default:
      return "dates and times";
  }
}

// Amounts are stored as minor units, so 5 (a whole number) and 5.00 (stored 500) would
// never meet: numeric fields pair only when they keep the same number of decimal places,
// whole numbers, numbers and the record number keeping none.
unsigned places(const FieldType& type) {
  const auto* d = std::get_if<field_type::Decimal>(&type);
  return d == nullptr ? 0u : d->scale;
}

}  // namespace

// None means either that the position is past the end or that the table has no such field; check()
// compares the counts first, so there it can only mean a missing field.
std::optional<FieldType> Side::field_type(const TableDef& def, std::size_t position) const {
  if (position >= fields.size()) return std::nullopt;
  if (is_record_number(fields[position])) return field_type::Integer{};
  const FieldDef* f = def.field(fields[position]);
  if (f == nullptr) return std::nullopt;
  return f->field_type;
}

// Tells whether the fields pick out at most one row. The record number settles it alone, whatever
// fields accompany it; otherwise the table definition decides.
bool Side::is_unique(const TableDef& def) const {
  for (const auto& f : fields) {
    if (is_record_number(f)) return true;
  }
  return def.identifies_one(fields);
}

// Returns exactly one name per field, in order, so check() can index the result with the field's
// position. An unknown field falls back to its own identifier and does not fail.
std::vector<std::string> Side::field_names(const TableDef& def) const {
  std::vector<std::string> out;
  for (const auto& f : fields) {
    if (is_record_number(f)) {
      out.emplace_back("Record number");
    } else if (const FieldDef* d = def.field(f)) {
      out.push_back(d->display_name);
    } else {
      out.push_back(f.text());
    }
  }
  return out;
}

// The alias goes into the SQL unquoted, so the caller must pass one that is valid as it stands.
// Field names are quoted here.
std::vector<std::string> Side::columns(std::string_view alias) const {
  std::vector<std::string> out;
  for (const auto& f : fields) {
    out.push_back(is_record_number(f) ? fmt::format("{}.\"_id\"", alias)
                                      : fmt::format("{}.{}", alias, f.quoted()));
  }
  return out;
}

// Stops at the first problem and returns it with both an English text and a translatable message.
// The name is trimmed in place, and stays trimmed even when a later test fails.
DbResult<void> Relationship::check(const TableDef& from_table, const TableDef& to_table) {
  name = std::string(trim(name));
  if (name.empty()) {
    return std::unexpected(
        DbError::invalid("a relationship needs a name").said(Said("join.needsName")));
  }
  if (from.fields.empty() || to.fields.empty()) {
    return std::unexpected(DbError::invalid("a relationship needs a field on each side")
                               .said(Said("join.needsFields")));
  }
  // Everything below walks both lists with one index, so the counts must agree first; after this,
  // testing one side against the maximum covers both.
  if (from.fields.size() != to.fields.size()) {
    auto fc = std::to_string(from.fields.size());
    auto tc = std::to_string(to.fields.size());
    return std::unexpected(
        DbError::invalid(fmt::format("the fields are matched in pairs, and this has {} on the "
                                     "'{}' side and {} on the '{}' side",
                                     fc, from_table.display_name, tc, to_table.display_name))
            .said(Said("join.unpaired", {{"fromCount", fc},
                                         {"from", from_table.display_name},
                                         {"toCount", tc},
                                         {"to", to_table.display_name}})));
  }
  if (from.fields.size() > MAX_JOIN_PAIRS) {
    return std::unexpected(
        DbError::invalid(
            fmt::format("a relationship can match on at most {} fields a side", MAX_JOIN_PAIRS))
            .said(Said("join.tooMany", {{"max", std::to_string(MAX_JOIN_PAIRS)}})));
  }
  auto from_names = from.field_names(from_table);
  auto to_names = to.field_names(to_table);
  auto missing = [](const Identifier& field, const TableDef& table) {
    return std::unexpected(DbError::invalid(fmt::format("there is no field '{}' in '{}'",
                                                        field.text(), table.display_name))
                               .said(Said("schema.noSuchField", {{"field", field.text()},
                                                                 {"table", table.display_name}})));
  };
  for (std::size_t i = 0; i < from.fields.size(); ++i) {
    auto a = from.field_type(from_table, i);
    if (!a) return missing(from.fields[i], from_table);
    auto b = to.field_type(to_table, i);
    if (!b) return missing(to.fields[i], to_table);
    // Text pairs with long text, and whole numbers with numbers. An amount of scale 2 against a
    // whole number shares the numeric family, but 2 and 0 places differ, so the pair is refused.
    if (family(*a) == family(*b) && places(*a) == places(*b)) continue;
    Said said("join.incomparable", {{"fromField", from_names[i]},
                                    {"from", from_table.display_name},
                                    {"toField", to_names[i]},
                                    {"to", to_table.display_name}});
    said = std::move(said)
               .part("fromHolds", std::string(join_word(*a)), holds_said(*a))
               .part("toHolds", std::string(join_word(*b)), holds_said(*b));
    std::string text =
        fmt::format("'{}' in '{}' holds {}, and '{}' in '{}' holds {} — their values cannot match",
                    from_names[i], from_table.display_name, join_word(*a), to_names[i],
                    to_table.display_name, join_word(*b));
    // With the families equal, only the decimal places can have caused the refusal, so the text
    // adds that reason.
    if (family(*a) == family(*b)) {
      text += ", since exact amounts only meet values with the same number of decimal places";
    }
    return std::unexpected(DbError::invalid(std::move(text)).said(std::move(said)));
  }
  return {};
}

bool Side::found_in(const TableDef& def) const {
  for (const auto& f : fields) {
    if (!is_record_number(f) && def.field(f) == nullptr) return false;
  }
  return true;
}

// Returns the side of the given table first and the opposite side second. When a table is related
// to itself both sides match, and the stored from-to order is returned.
std::optional<std::pair<Side, Side>> Relationship::other_end(std::string_view table) const {
  if (from.table.text() == table) return std::pair{from, to};
  if (to.table.text() == table) return std::pair{to, from};
  return std::nullopt;
}

// Direction and name do not matter: A to B equals B to A.
bool Relationship::joins_as(const Relationship& other) const {
  return (from == other.from && to == other.to) || (from == other.to && to == other.from);
}

Related Relationship::listed(const TableDef& from_table, const TableDef& to_table) const {
  Related out;
  out.name = name;
  out.from = from;
  out.to = to;
  out.from_table_name = from_table.display_name;
  out.to_table_name = to_table.display_name;
  out.from_field_names = from.field_names(from_table);
  out.to_field_names = to.field_names(to_table);
  // Each end's count comes from the uniqueness of its own fields. If orders.customer points to
  // customers._id, the to side is One; the from side is Several unless the customer field is
  // itself unique.
  out.to_many = to.is_unique(to_table) ? Many::One : Many::Several;
  out.from_many = from.is_unique(from_table) ? Many::One : Many::Several;
  return out;
}

// The pointer refers into the given vector, as does the one from twin_of(), and is valid only
// while that vector is unchanged.
const Related* named(const std::vector<Related>& listed, std::string_view name) {
  for (const auto& r : listed) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

const Related* twin_of(const std::vector<Related>& listed, const Relationship& r) {
  for (const auto& other : listed) {
    // The entry bearing the same name is skipped, so a relationship already in the list is not
    // reported as its own twin.
    if (other.name != r.name && r.joins_as(other.relationship())) return &other;
  }
  return nullptr;
}

}  // namespace orvan::core

namespace orvan::json {

Read Codec<core::Many>::read(Input& in, const Token& t, core::Many& out) {
  auto i = detail::read_tag(in, t, core::many_variants, words_of(core::many_variants));
  if (!i) return std::unexpected(i.error());
  // Position 0 of many_variants is One here and in write(); the two must agree with the order of
  // that table.
  out = *i == 0 ? core::Many::One : core::Many::Several;
  return {};
}

void Codec<core::Many>::write(Writer& w, core::Many v) {
  w.string(core::many_variants[v == core::Many::One ? 0 : 1].word);
}

// The six display members are read as they come; everything else is set aside and
// read as the relationship once the object has ended, so a missing display member is
// named before a missing relationship member.
Read Codec<core::Related>::read(Input& in, const Token& t, core::Related& out) {
  if (t.kind != Kind::Object) {
    // The rest of the array is consumed before the type error is returned, and a failure while
    // skipping does not replace that error.
    if (t.kind == Kind::Array) (void)in.skip_rest();
    return invalid_type(describe(t), Describe<core::Related>::expecting);
  }
  // The position of a name here selects both its flag in seen and its case in the switch below, so
  // all three must change together.
  constexpr std::array<std::string_view, 6> display{"from_table_name",  "to_table_name",
                                                    "from_field_names", "to_field_names",
                                                    "to_many",          "from_many"};
  std::array<bool, 6> seen{};
  Content rest;
  rest.kind = Kind::Object;
  while (true) {
    auto k = in.key();
    if (!k) return std::unexpected(k.error());
    if (!*k) break;
    std::string name(**k);
    auto at = std::find(display.begin(), display.end(), name);
    if (at == display.end()) {
      auto v = in.next();
      if (!v) return std::unexpected(v.error());
      auto kept = in.capture_rest(*v);
      if (!kept) return std::unexpected(kept.error());
      rest.members.push_back(Member{std::move(name), std::move(*kept)});
      continue;
    }
    auto i = static_cast<std::size_t>(at - display.begin());
    // Only repeated display members are caught here. Other repeats are kept in rest in the order
    // they came, for the relationship's own reader to deal with.
    if (seen[i]) return duplicate_field(display[i]);
    seen[i] = true;
    Read r;
    switch (i) {
      case 0:
        r = json::read(in, out.from_table_name);
        break;
      case 1:
        r = json::read(in, out.to_table_name);
        break;
      case 2:
        r = json::read(in, out.from_field_names);
        break;
      case 3:
        r = json::read(in, out.to_field_names);
        break;
      case 4:
        r = json::read(in, out.to_many);
        break;
      default:
        r = json::read(in, out.from_many);
        break;
    }
    // Display members are read straight into out, so after a failure it may be partly filled.
    if (!r) return r;
  }
  for (std::size_t i = 0; i < display.size(); ++i) {
    // With several members absent, the first in the order of display is the one named.
    if (!seen[i]) return missing_field(display[i]);
  }
  ContentInput kept(rest);
  auto first = kept.next();
  if (!first) return std::unexpected(first.error());
  // The relationship is read whole into a local value, then its name and sides are moved into out.
  core::Relationship relationship;
  if (Read r = json::read(kept, *first, relationship); !r) return r;
  out.name = std::move(relationship.name);
  out.from = std::move(relationship.from);
  out.to = std::move(relationship.to);
  return {};
}

}  // namespace orvan::json
