/*
 * Words a field rule as an English sentence and as a keyed message, refuses several-value lists
 * that could not be kept one value to a line, and names and finds the CHECK constraints behind
 * rules. A rule's position in its list is part of its constraint's name, so the rules that stand
 * can be told from the table's SQL. The JSON half keeps rules in a nullable column, with
 * RuleTagging carrying each tagged variant to and from its alternative in core::Rule.
 */
#include "orvan/core/schema/rule.hpp"

#include <fmt/core.h>

#include "orvan/core/overload.hpp"
#include "orvan/core/schema/field_def.hpp"
#include "orvan/core/text/utf8.hpp"
#include "schema/rule_internal.hpp"

namespace orvan::core {

namespace {

// The test is strictly greater, so a list of 200 passes and one of 201 is refused.
constexpr std::size_t several_limit = 200;

// Keeps the order of the values, which refused_for relies on when it pairs texts[i] with
// values[i].
std::vector<std::string> rendered(const std::vector<Value>& values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(v.render());
  return out;
}

// The text up to its first line feed, less a carriage return right before it.
std::string_view first_line(std::string_view text) {
  // A lone carriage return does not end the line here: "a\r\nb" gives "a", while "a\rb" comes back
  // whole.
  auto lf = text.find('\n');
  if (lf == std::string_view::npos) return text;
  std::string_view line = text.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// Visits the rule's own alternative, so a new kind of rule needs a lambda here before this
// compiles. `said` branches the same way and has to change along with it.
std::string Rule::describes(const FieldDef& field) const {
  const std::string& name = field.display_name;
  return std::visit(
      Overload{[&](const rule::OneOf& r) {
                 auto list = schema::join_with_or(rendered(r.values));
                 if (r.several)
                   return fmt::format("Each line of '{}' has to be one of {}", name, list);
                 return fmt::format("'{}' has to be one of {}", name, list);
               },
               [&](const rule::Between& r) {
                 // Both ends have to be tested before either one alone; otherwise a range of 1 to
                 // 10 would be worded only as "cannot be less than 1".
                 if (r.from && r.to) {
                   return fmt::format("'{}' has to be between {} and {}", name, r.from->render(),
                                      r.to->render());
                 }
                 if (r.from)
                   return fmt::format("'{}' cannot be less than {}", name, r.from->render());
                 if (r.to) return fmt::format("'{}' cannot be more than {}", name, r.to->render());
                 return fmt::format("'{}' has no range", name);
               },
               [&](const rule::MustBeTrue& r) {
                 return fmt::format("'{}' has to satisfy {}", name, r.formula);
               }},
      *this);
}

// Makes the same choices as `describes`, but gives a message key with named parts. The values go
// in as separate items, not joined with "or".
Said Rule::said(const FieldDef& field) const {
  const std::string& name = field.display_name;
  return std::visit(
      Overload{[&](const rule::OneOf& r) {
                 return Said(r.several ? "rule.severalOf" : "rule.oneOf", {{"field", name}})
                     .list("values", items_of(rendered(r.values)));
               },
               [&](const rule::Between& r) {
                 if (r.from && r.to) {
                   return Said(
                       "rule.between",
                       {{"field", name}, {"low", r.from->render()}, {"high", r.to->render()}});
                 }
                 if (r.from)
                   return Said("rule.atLeast", {{"field", name}, {"low", r.from->render()}});
                 if (r.to) return Said("rule.atMost", {{"field", name}, {"high", r.to->render()}});
                 return Said("rule.noRange", {{"field", name}});
               },
               [&](const rule::MustBeTrue& r) {
                 return Said("rule.mustBeTrue", {{"field", name}, {"formula", r.formula}});
               }},
      *this);
}

// Rules other than a several-value list pass at once. The first failed test gives the refusal, and
// the count is tested before the contents, so the loops below run over at most 200 values.
std::optional<schema::Refusal> Rule::refused_for(const FieldDef& field) const {
  const auto* one_of = std::get_if<rule::OneOf>(this);
  if (!one_of || !one_of->several) return std::nullopt;
  const FieldType& type = field.field_type;
  if (!std::holds_alternative<field_type::Text>(type) &&
      !std::holds_alternative<field_type::Memo>(type)) {
    std::string words(schema::type_words(type));
    return schema::Refusal{
        fmt::format("only a text or long text field can hold several values, and '{}' holds {}",
                    field.display_name, words),
        Said("rules.severalNotText", {{"field", field.display_name}})
            .part("holds", words, holds_said(type))};
  }
  const std::size_t count = one_of->values.size();
  if (count > several_limit) {
    return schema::Refusal{
        fmt::format("a list that can hold several values can have up to {} values, and this has {}",
                    several_limit, count),
        Said("rules.severalTooMany",
             {{"max", std::to_string(several_limit)}, {"count", std::to_string(count)}})};
  }
  // A list without values is let through, and join_with_or words it as "nothing".
  if (count == 0) return std::nullopt;
  const auto texts = rendered(one_of->values);
  for (std::size_t i = 0; i < count; ++i) {
    // Looks at the rendered text as well as at null, so a value that only shows as blank is
    // refused too. This loop covers the whole list before line breaks are looked for, so an empty
    // value anywhere is reported ahead of them.
    if (one_of->values[i].is_null() || is_blank(texts[i])) {
      return schema::Refusal{"a list that can hold several values cannot have an empty value on it",
                             Said("rules.severalEmptyValue")};
    }
  }
  for (const auto& text : texts) {
    // Either character alone is enough to refuse, since a line of the field stands for one value.
    // For "red\r\nblue" the refusal quotes "red".
    if (text.find_first_of("\r\n") == std::string::npos) continue;
    std::string line(first_line(text));
    return schema::Refusal{
        fmt::format(
            "'{}' runs onto another line, and a list that can hold several values keeps one value "
            "on each line",
            line),
        Said("rules.severalLineBreak", {{"value", line}})};
  }
  return std::nullopt;
}

namespace schema {

// Positions count from 0, so the second rule on field price of table items is chk_items_price_1.
// Moving a rule within its list changes the name looked for.
Identifier rule_constraint_name(const Identifier& table, const Identifier& field,
                                std::size_t position) {
  return Identifier(fmt::format("chk_{}_{}_{}", table.text(), field.text(), position));
}

std::string constraint_clause(const Identifier& name, std::string_view check) {
  return fmt::format("CONSTRAINT {} CHECK ({})", name.quoted(), check);
}

// `catalogued` has to be the full list in its stored order, as the index gives the name. A result
// with rules left out has closed up its positions and cannot be passed in again.
std::vector<Rule> enforced_rules(const std::vector<Rule>& catalogued, const Identifier& table,
                                 const Identifier& field, std::string_view create_sql) {
  std::vector<Rule> kept;
  for (std::size_t n = 0; n < catalogued.size(); ++n) {
    // Searches for the quoted name because its closing quote ends the match; the bare
    // chk_items_price_1 would also be found inside chk_items_price_10.
    if (create_sql.find(rule_constraint_name(table, field, n).quoted()) != std::string_view::npos) {
      kept.push_back(catalogued[n]);
    }
  }
  return kept;
}

std::optional<std::string> rules_column(const std::vector<Rule>& rules) {
  if (rules.empty()) return std::nullopt;
  return json::to_text(rules);
}

// Text that cannot be read gives an empty list, just as a null column does.
std::vector<Rule> rules_from_column(const std::optional<std::string>& column) {
  if (!column) return {};
  auto read = json::from_text<std::vector<Rule>>(*column);
  if (!read) return {};
  return std::move(*read);
}

std::string join_with_or(const std::vector<std::string>& texts) {
  if (texts.empty()) return "nothing";
  std::string out = texts[0];
  // Stops before the last text, which "or" joins on: a, b, c becomes "a, b or c", and a single
  // text stays as it is.
  for (std::size_t i = 1; i + 1 < texts.size(); ++i) out += ", " + texts[i];
  if (texts.size() > 1) out += " or " + texts.back();
  return out;
}

}  // namespace schema

}  // namespace orvan::core

// ---- JSON ----

namespace orvan::json {

namespace rl = core::rule;
using namespace rule_json;

namespace {

struct RuleTagging {
  using Type = core::Rule;
  static constexpr std::string_view enum_name = RuleShape::enum_name;
  static constexpr std::string_view tag = RuleShape::tag;
  static constexpr auto variants = RuleShape::variants;

  // The alternative's position serves as the variant number, so core::Rule has to keep the order
  // of `variants`: Between 0, OneOf 1, MustBeTrue 2, as read_variant expects.
  static std::size_t index(const Type& v) { return v.index(); }

  // Reads into a content struct first and assigns `out` only after that succeeds, so a failed read
  // leaves `out` as it was.
  static Read read_variant(std::size_t i, Input& in, const Token& t, Type& out) {
    switch (i) {
      case 0: {
        BetweenContent c;
        if (Read r = json::read(in, t, c); !r) return r;
        out = rl::Between{std::move(c.from), std::move(c.to)};
        return {};
      }
      case 1: {
        OneOfContent c;
        if (Read r = json::read(in, t, c); !r) return r;
        out = rl::OneOf{std::move(c.values), c.several};
        return {};
      }
      // Stands for variant 2; a fourth variant would also land here until it has a case of its
      // own.
      default: {
        MustBeTrueContent c;
        if (Read r = json::read(in, t, c); !r) return r;
        out = rl::MustBeTrue{std::move(c.formula)};
        return {};
      }
    }
  }

  static void write_members(Writer& w, const Type& v) {
    if (const auto* b = std::get_if<rl::Between>(&v)) {
      w.key("from");
      json::write(w, b->from);
      w.key("to");
      json::write(w, b->to);
    } else if (const auto* o = std::get_if<rl::OneOf>(&v)) {
      w.key("values");
      json::write(w, o->values);
      // Left out when false, so older readers see the list they know.
      if (o->several) {
        w.key("several");
        w.boolean(true);
      }
    } else if (const auto* m = std::get_if<rl::MustBeTrue>(&v)) {
      w.key("formula");
      w.string(m->formula);
    }
  }
};

}  // namespace

Read Codec<core::Rule>::read(Input& in, const Token& t, core::Rule& out) {
  return Internal<RuleTagging>::read(in, t, out);
}

void Codec<core::Rule>::write(Writer& w, const core::Rule& v) {
  Internal<RuleTagging>::write(w, v);
}

}  // namespace orvan::json
