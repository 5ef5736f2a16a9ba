#pragma once

// What else in a database reads one field: the answer shown before the field is dropped,
// retyped or made calculated, and its two element records.
//
//   FieldUsage {"relationships":[…],"calculations":[…],"checks":[…],"unique_together":[[…]],
//               "saved_finds":[…],"forms":[…],"reports":[…],"worksheets":[…],
//               "highlights":[…],"roles":[…],"summaries":[SummaryUse…],"macros":[…],
//               "tests":[TestUse…]}
//   TestUse    {"form":"Card" or null,"name":…}
//   SummaryUse {"table":…,"field":…}
//
// Every member is always written. Reading takes any order, skips unknown members, refuses
// repeats and nulls in place of lists; of FieldUsage only relationships, saved_finds,
// forms and reports are required. All three also read from an array of their members in
// order (a FieldUsage array needs its first seven).

#include <optional>
#include <string>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/said.hpp"

namespace orvan::core::schema_ops {

// A button (on `form`) or a named macro (no form) with a test step reading the field.
struct TestUse {
  std::optional<std::string> form;
  std::string name;  // the button's label, or the macro's name

  // "the button '{label}' on the form '{form}'" or "the macro '{name}'", with its message.
  SaidItem part() const;

  bool operator==(const TestUse&) const = default;
};

// A summary field: identifiers inside the program, display names inside a FieldUsage.
struct SummaryUse {
  Identifier table;
  Identifier field;
  bool operator==(const SummaryUse&) const = default;
};

struct FieldUsage {
  std::vector<std::string> relationships;
  std::vector<std::string> calculations;
  std::vector<std::string> checks;
  std::vector<std::vector<std::string>> unique_together;
  std::vector<std::string> saved_finds;
  std::vector<std::string> forms;
  std::vector<std::string> reports;
  std::vector<std::string> worksheets;
  std::vector<std::string> highlights;
  std::vector<std::string> roles;
  std::vector<SummaryUse> summaries;
  std::vector<std::string> macros;
  std::vector<TestUse> tests;
  bool operator==(const FieldUsage&) const = default;
};

}  // namespace orvan::core::schema_ops

namespace orvan::json {

template <>
struct Describe<core::schema_ops::TestUse> {
  using T = core::schema_ops::TestUse;
  static constexpr std::string_view expecting = "struct TestUse";
  static constexpr bool array_form = true;
  static constexpr auto members =
      std::make_tuple(defaulted(
                          "form", &T::form, +[] { return std::optional<std::string>{}; }),
                      required("name", &T::name));
};

template <>
struct Describe<core::schema_ops::SummaryUse> {
  using S = core::schema_ops::SummaryUse;
  static constexpr std::string_view expecting = "struct SummaryUse";
  static constexpr bool array_form = true;
  static constexpr auto members =
      std::make_tuple(required("table", &S::table), required("field", &S::field));
};

template <>
struct Describe<core::schema_ops::FieldUsage> {
  using U = core::schema_ops::FieldUsage;
  using Texts = std::vector<std::string>;
  static Texts none() { return {}; }
  static std::vector<Texts> no_groups() { return {}; }
  static std::vector<core::schema_ops::SummaryUse> no_summaries() { return {}; }
  static std::vector<core::schema_ops::TestUse> no_tests() { return {}; }
  static constexpr std::string_view expecting = "struct FieldUsage";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(
      required("relationships", &U::relationships),
      defaulted("calculations", &U::calculations, &none), defaulted("checks", &U::checks, &none),
      defaulted("unique_together", &U::unique_together, &no_groups),
      required("saved_finds", &U::saved_finds), required("forms", &U::forms),
      required("reports", &U::reports), defaulted("worksheets", &U::worksheets, &none),
      defaulted("highlights", &U::highlights, &none), defaulted("roles", &U::roles, &none),
      defaulted("summaries", &U::summaries, &no_summaries), defaulted("macros", &U::macros, &none),
      defaulted("tests", &U::tests, &no_tests));
};

}  // namespace orvan::json
