/*
 * Decides whether records of two tables can be matched on paired fields, and gives the type,
 * display name and SQL text of each field on a side. Relationship::check asks both sides for names
 * and types, then compares each pair by family and, for exact amounts, by scale. A Side holds only
 * identifiers, so callers pass in the definition of the table that side stands on. The record
 * number is tested for before any field lookup, because it is answered without the definition.
 */
#include "schema_changes/relationship.hpp"

#include <fmt/core.h>

#include "text.hpp"

namespace orvan::core {

namespace {

bool is_record_number(const Identifier& field) { return field.text() == "_id"; }

// The pairing family of a type: values of one family can meet in a join.
enum class Family { Text, Numeric, YesNo, Date, Time, Timestamp };

// The cases are positions in the FieldType variant, so reordering its alternatives changes the
// answers without a compile error, and a type appended at the end falls into Timestamp. join_word
// depends on the same order.
Family family(const FieldType& type) {
  switch (type.index()) {
    case 0:
    case 1: return Family::Text;
    case 2:
    case 3:
    case 4: return Family::Numeric;
    case 5: return Family::YesNo;
    case 6: return Family::Date;
    case 7: return Family::Time;
    default: return Family::Timestamp;
  }
}

std::string_view join_word(const FieldType& type) {
  switch (type.index()) {
    case 0: return "text";
    case 1: return "long text";
    case 2: return "whole numbers";
    case 3: return "numbers";
    case 4: return "exact amounts";
    case 5: return "yes or no";
    case 6: return "dates";
    case 7: return "times";
    default: return "dates and times";
  }
}

// Amounts are stored as minor units, so an amount meets only an amount of the same
// scale: 5 (integer) and 5.00 (stored 500) would otherwise never match.
bool amounts_meet(const FieldType& a, const FieldType& b) {
  const auto* x = std::get_if<field_type::Decimal>(&a);
  const auto* y = std::get_if<field_type::Decimal>(&b);
  if (x == nullptr && y == nullptr) return true;
  return x != nullptr && y != nullptr && x->scale == y->scale;
}

}  // namespace

// Empty has two causes, but check never asks past the end, so there it can only mean an unknown
// field.
std::optional<FieldType> Side::field_type(const TableDef& def, std::size_t position) const {
  if (position >= fields.size()) return std::nullopt;
  if (is_record_number(fields[position])) return field_type::Integer{};
  const FieldDef* f = def.field(fields[position]);
  if (f == nullptr) return std::nullopt;
  return f->field_type;
}

bool Side::is_unique(const TableDef& def) const {
  for (const auto& f : fields) {
    // One record number is enough whatever else is paired, since further fields can only narrow
    // the match.
    if (is_record_number(f)) return true;
  }
  return def.identifies_one(fields);
}

// Gives exactly one name per field, unknown ones included, so check can index the result by pair.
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

// One entry per field in pair order, so the lists of two sides line up by index. With alias `a`,
// the record number becomes a."_id".
std::vector<std::string> Side::columns(std::string_view alias) const {
  std::vector<std::string> out;
  for (const auto& f : fields) {
    out.push_back(is_record_number(f) ? fmt::format("{}.\"_id\"", alias)
                                      : fmt::format("{}.{}", alias, f.quoted()));
  }
  return out;
}

DbResult<void> Relationship::check(const TableDef& from_table, const TableDef& to_table) {
  // The trimmed name stays in place even when a later test refuses the relationship.
  name = std::string(trim(name));
  if (name.empty()) {
    return std::unexpected(
        DbError::invalid("a relationship needs a name").said(Said("join.needsName")));
  }
  if (from.fields.empty() || to.fields.empty()) {
    return std::unexpected(DbError::invalid("a relationship needs a field on each side")
                               .said(Said("join.needsFields")));
  }
  // Equal lengths let the loop below index both sides with one counter, and let the limit be
  // tested on the from side alone.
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
        DbError::invalid(fmt::format("a relationship can match on at most {} fields a side",
                                     MAX_JOIN_PAIRS))
            .said(Said("join.tooMany", {{"max", std::to_string(MAX_JOIN_PAIRS)}})));
  }
  auto from_names = from.field_names(from_table);
  auto to_names = to.field_names(to_table);
  auto missing = [](const Identifier& field, const TableDef& table) {
    return std::unexpected(
        DbError::invalid(fmt::format("no field '{}' in '{}'", field.text(), table.display_name))
            .said(Said("schema.noSuchField",
                       {{"field", field.text()}, {"table", table.display_name}})));
  };
  for (std::size_t i = 0; i < from.fields.size(); ++i) {
    auto a = from.field_type(from_table, i);
    if (!a) return missing(from.fields[i], from_table);
    auto b = to.field_type(to_table, i);
    if (!b) return missing(to.fields[i], to_table);
    // Text meets long text, and whole numbers meet numbers. Dates against dates and times fail on
    // family; whole numbers against exact amounts share a family and fail in amounts_meet.
    if (family(*a) == family(*b) && amounts_meet(*a, *b)) continue;
    Said said("join.incomparable", {{"fromField", from_names[i]},
                                    {"from", from_table.display_name},
                                    {"toField", to_names[i]},
                                    {"to", to_table.display_name}});
    said = std::move(said)
               .part("fromHolds", std::string(join_word(*a)), holds_said(*a))
               .part("toHolds", std::string(join_word(*b)), holds_said(*b));
    std::string text = fmt::format(
        "'{}' in '{}' holds {}, and '{}' in '{}' holds {} — their values cannot match",
        from_names[i], from_table.display_name, join_word(*a), to_names[i],
        to_table.display_name, join_word(*b));
    // Reaching this point with equal families means the amounts did not meet. Without the extra
    // clause, two amounts of different scale would be refused with a message naming the same kind
    // on both sides.
    if (family(*a) == family(*b)) {
      text += ", since exact amounts only meet exact amounts with the same number of places";
    }
    return std::unexpected(DbError::invalid(std::move(text)).said(std::move(said)));
  }
  return {};
}

// The pair holds copies, so changing it does not touch the relationship. Empty means the table is
// at neither end.
std::optional<std::pair<Side, Side>> Relationship::other_end(std::string_view table) const {
  if (from.table.text() == table) return std::pair{from, to};
  if (to.table.text() == table) return std::pair{to, from};
  return std::nullopt;
}

}  // namespace orvan::core
