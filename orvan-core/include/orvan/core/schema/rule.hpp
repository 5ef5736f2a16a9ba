#pragma once

// One condition every record must meet in one field: a range, a list of allowed values
// or a yes-or-no formula. SQLite enforces each rule of a field as a named CHECK
// constraint "chk_{table}_{field}_{position}", so a failed write can be traced back to
// its rule and a described table keeps only the rules its table really holds.
//
// JSON: {"rule":"between","from":V|null,"to":V|null}, {"rule":"one_of","values":[…]}
// ("several":true only when set), {"rule":"must_be_true","formula":"…"}. A field's list
// is a JSON array; the catalog's `rules` column holds it, or NULL when it is empty.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/said.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {

struct FieldDef;

namespace schema {

// A refusal worded for the user: the English sentence and its message.
struct Refusal {
  std::string message;
  Said said;
  bool operator==(const Refusal&) const = default;
};

}  // namespace schema

namespace rule {

// An absent end sets no bound on that side; a present null is a bound.
struct Between {
  std::optional<Value> from;
  std::optional<Value> to;
  bool operator==(const Between&) const = default;
};
// `several`: the field's text holds several of the values, one per line.
struct OneOf {
  std::vector<Value> values;
  bool several = false;
  bool operator==(const OneOf&) const = default;
};
// The formula as the user wrote it; compiled only when the rule becomes SQL.
struct MustBeTrue {
  std::string formula;
  bool operator==(const MustBeTrue&) const = default;
};

}  // namespace rule

struct Rule : std::variant<rule::Between, rule::OneOf, rule::MustBeTrue> {
  using variant::variant;

  // Its CHECK expression on a column: `formula::rule_check` (formula/rule_check.hpp).

  // The rule as an English phrase without a full stop: "'Size' has to be one of S, M or L".
  std::string describes(const FieldDef& field) const;
  // The rule for the pages: "rule.oneOf", "rule.between", … with "field" and the bounds.
  Said said(const FieldDef& field) const;

  // Whether a one-of rule with several values may be set on `field`: text or long text
  // only, at most 200 entries, none empty, none running onto a second line. Every other
  // rule gives nothing.
  std::optional<schema::Refusal> refused_for(const FieldDef& field) const;

  bool operator==(const Rule&) const = default;
};

namespace schema {

// The constraint name of the rule at `position` of a field (unquoted):
// "chk_{table}_{field}_{position}".
Identifier rule_constraint_name(const Identifier& table, const Identifier& field,
                                std::size_t position);

// The clause for a CREATE TABLE statement: CONSTRAINT "name" CHECK (check).
std::string constraint_clause(const Identifier& name, std::string_view check);

// The rules of a catalogued list that the table's CREATE TABLE statement `create_sql`
// really holds: the rule at position n stays only when the quoted name of its
// constraint occurs in the statement. Kept rules stay in their order.
std::vector<Rule> enforced_rules(const std::vector<Rule>& catalogued, const Identifier& table,
                                 const Identifier& field, std::string_view create_sql);

// The catalog column form of a field's rules: the compact JSON list, or none (NULL)
// when there are none. Reading gives an empty list for NULL and for any text that does
// not read as a list of rules.
std::optional<std::string> rules_column(const std::vector<Rule>& rules);
std::vector<Rule> rules_from_column(const std::optional<std::string>& column);

// The English list joiner: "nothing", "a", "a or b", "a, b or c".
std::string join_with_or(const std::vector<std::string>& texts);

}  // namespace schema

}  // namespace orvan::core

namespace orvan::json {

// {"message":"…","said":{"key":…,"params":{…}}}
template <>
struct Describe<core::schema::Refusal> {
  static constexpr std::string_view expecting = "struct Refusal";
  static constexpr auto members =
      std::make_tuple(required("message", &core::schema::Refusal::message),
                      required("said", &core::schema::Refusal::said));
};

template <>
struct Codec<core::Rule> {
  static Read read(Input& in, const Token& t, core::Rule& out);
  static void write(Writer& w, const core::Rule& v);
};

}  // namespace orvan::json
