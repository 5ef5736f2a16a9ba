#pragma once

// The JSON shape of a field rule: its tag, its kinds' words and what each kind carries.
// Only the rule module and the pages' declaration generator include this.

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "orvan/core/schema/rule.hpp"
#include "orvan/core/value.hpp"

namespace orvan::json {

namespace rule_json {

struct BetweenContent {
  std::optional<core::Value> from;
  std::optional<core::Value> to;
};
struct OneOfContent {
  std::vector<core::Value> values;
  bool several = false;
};
struct MustBeTrueContent {
  std::string formula;
};

}  // namespace rule_json

template <>
struct Describe<rule_json::BetweenContent> {
  using C = rule_json::BetweenContent;
  static constexpr std::string_view expecting = "struct variant Rule::Between";
  static constexpr auto members =
      std::make_tuple(optional("from", &C::from), optional("to", &C::to));
};
template <>
struct Describe<rule_json::OneOfContent> {
  using C = rule_json::OneOfContent;
  static constexpr std::string_view expecting = "struct variant Rule::OneOf";
  // "several" is left out when false, so older readers see the list they know.
  static constexpr auto members = std::make_tuple(
      required("values", &C::values), defaulted_omitted(
                                          "several", &C::several, +[] { return false; }));
};
template <>
struct Describe<rule_json::MustBeTrueContent> {
  using C = rule_json::MustBeTrueContent;
  static constexpr std::string_view expecting = "struct variant Rule::MustBeTrue";
  static constexpr auto members = std::make_tuple(required("formula", &C::formula));
};

namespace rule_json {

struct RuleShape {
  static constexpr std::string_view enum_name = "Rule";
  static constexpr std::string_view tag = "rule";
  static constexpr std::array<Variant, 3> variants{{
      {"between", "Between", false},
      {"one_of", "OneOf", false},
      {"must_be_true", "MustBeTrue", false},
  }};
  // What each kind carries, in the order of `variants`.
  using Contents = std::tuple<BetweenContent, OneOfContent, MustBeTrueContent>;
};

}  // namespace rule_json

}  // namespace orvan::json
