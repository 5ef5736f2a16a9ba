/*
 * Turns a rule on a field into an SQL condition, or into a sentence saying why it cannot be one.
 * rule_check picks a handler by the rule's type: ranges and lists are built from literals made by
 * literal_for, while a formula rule goes through the formula compiler. In each form a NULL result
 * or an empty field passes, so a rule limits what may be entered without requiring an entry.
 */
#include "formula/rule_check.hpp"

#include <fmt/core.h>

#include <variant>
#include <vector>

#include "orvan/core/formula/formula.hpp"
#include "orvan/core/overload.hpp"
#include "orvan/core/schema/field_def.hpp"

namespace orvan::core::formula {

namespace {

// The SQL literal of a bound or listed value, through its stored form for the field.
std::expected<std::string, std::string> literal_for(const core::Value& value,
                                                    const FieldDef& field) {
  // Going through the field's stored form makes the literal match what the column holds, and a
  // value that does not suit the field type is refused here with the conversion's own message.
  auto stored = value.to_storage(field.field_type, field.display_name);
  if (!stored) return std::unexpected(stored.error().message());
  return schema::literal(*stored);
}

std::string_view kind_words(const Kind& kind) {
  using S = Kind::Sort;
  switch (kind.sort) {
    case S::Text:
      return "text";
    case S::Whole:
      return "a whole number";
    case S::Number:
      return "a number";
    case S::Amount:
      return "an amount";
    case S::YesNo:
      return "yes or no";
    case S::Date:
      return "a date";
    case S::Time:
      return "a time";
    case S::Timestamp:
      return "a date and time";
  }
  return "text";
}

}  // namespace

std::expected<std::string, std::string> rule_check(const Rule& rule, const FieldDef& field,
                                                   const Around& around) {
  using Out = std::expected<std::string, std::string>;
  const std::string q = field.ident.quoted();
  const std::string& name = field.display_name;
  // Each handler spells out Out as its return type, because std::visit needs the same type from
  // all of them and their branches return both plain strings and refusals. A new rule type without
  // a handler does not compile.
  return std::visit(
      Overload{[&](const rule::Between& r) -> Out {
                 if (std::holds_alternative<field_type::Boolean>(field.field_type)) {
                   return std::unexpected(
                       fmt::format("'{}' is a yes-or-no field, so it has no range.", name));
                 }
                 // Holds one or two comparisons, the lower bound first. Both bounds are inclusive.
                 std::vector<std::string> pieces;
                 if (r.from) {
                   auto lit = literal_for(*r.from, field);
                   if (!lit) return std::unexpected(lit.error());
                   pieces.push_back(fmt::format("{} >= {}", q, *lit));
                 }
                 if (r.to) {
                   auto lit = literal_for(*r.to, field);
                   if (!lit) return std::unexpected(lit.error());
                   pieces.push_back(fmt::format("{} <= {}", q, *lit));
                 }
                 if (pieces.empty()) {
                   return std::unexpected(
                       fmt::format("a range for '{}' needs a bottom, a top, or both.", name));
                 }
                 std::string joined = pieces[0];
                 if (pieces.size() > 1) joined += " AND " + pieces[1];
                 // With bounds 1 and 10 on a field n this gives "n" IS NULL OR ("n" >= 1 AND "n"
                 // <= 10). The brackets keep the pair together as one alternative to NULL.
                 return fmt::format("{} IS NULL OR ({})", q, joined);
               },
               [&](const rule::OneOf& r) -> Out {
                 if (r.values.empty()) {
                   return std::unexpected(
                       fmt::format("a list for '{}' needs something in it.", name));
                 }
                 std::vector<std::string> literals;
                 // One value that cannot be converted refuses the whole rule. If every value is
                 // NULL, the list ends up empty; SQLite accepts IN () as false, so just NULL
                 // passes.
                 for (const auto& v : r.values) {
                   auto lit = literal_for(v, field);
                   if (!lit) return std::unexpected(lit.error());
                   // NULL is let through on its own; inside the list it would make every
                   // test of a value not listed NULL, and so let every value through.
                   if (*lit == "NULL") continue;
                   literals.push_back(std::move(*lit));
                 }
                 // Without several, the field holds a single value and a plain IN test is enough.
                 // Otherwise its text is a set of lines, each of which must be listed.
                 if (!r.several) {
                   std::string joined;
                   for (std::size_t i = 0; i < literals.size(); ++i) {
                     if (i > 0) joined += ", ";
                     joined += literals[i];
                   }
                   return fmt::format("{0} IS NULL OR {0} IN ({1})", q, joined);
                 }
                 // Every line L stands as LF, L, LF once line feeds are doubled and one is added
                 // at each end; removing each listed value as a whole line must leave nothing.
                 constexpr std::string_view lf = "char(10)";
                 std::string e = fmt::format("{0} || replace({1}, {0}, {0} || {0}) || {0}", lf, q);
                 // The calls nest, one for each listed value. Take a field holding a and b on two
                 // lines, with both listed: the text starts as LF a LF LF b LF, the first replace
                 // leaves LF b LF, and the second leaves ''. A line ab would stay, since neither
                 // value matches it with a line feed on both sides. Without the doubling, a and b
                 // would share one line feed, and removing a would take away the one b needs.
                 for (const auto& lit : literals)
                   e = fmt::format("replace({0}, {1} || {2} || {1}, '')", e, lf, lit);
                 return fmt::format("{} IS NULL OR {} = ''", q, e);
               },
               [&](const rule::MustBeTrue& r) -> Out {
                 auto compiled = compile(r.formula, around);
                 // Only the message is passed on; the position and the translatable form of the
                 // refusal are dropped.
                 if (!compiled) return std::unexpected(compiled.error().message);
                 if (!compiled->summarises.empty()) {
                   std::string names;
                   for (std::size_t i = 0; i < compiled->summarises.size(); ++i) {
                     // The sentence below supplies the outer quotes, so this separator closes one
                     // name and opens the next: two names read 'Orders', 'Visits'.
                     if (i > 0) names += "', '";
                     names += compiled->summarises[i];
                   }
                   return std::unexpected(
                       fmt::format("a rule cannot summarise other records: '{}' is worked out from "
                                   "the records at the "
                                   "other end of a join, and the file can only hold a rule about "
                                   "the record in front "
                                   "of you.",
                                   names));
                 }
                 // Without this check a number would be accepted as a test, with every value
                 // except 0 passing.
                 if (!compiled->kind.is(Kind::Sort::YesNo)) {
                   return std::unexpected(
                       fmt::format("a rule has to be a yes-or-no test, and this works out to {}. "
                                   "Try something like {} > 0.",
                                   kind_words(compiled->kind), name));
                 }
                 // IS NOT gives a definite answer even for NULL: 1 and NULL pass and 0 fails. A
                 // formula that reads an empty field and works out to NULL therefore does not
                 // block the record.
                 return fmt::format("({}) IS NOT 0", compiled->sql);
               }},
      rule);
}

}  // namespace orvan::core::formula
