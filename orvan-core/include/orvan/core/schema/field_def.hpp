#pragma once

// One field of a user table as every layer sees it. The storage layer builds it when it
// describes a table; the engine cuts it to a caller (`read_only`). Its JSON form always
// holds all thirteen members in declared order.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/field_type.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/schema/field_default.hpp"
#include "orvan/core/schema/highlight.hpp"
#include "orvan/core/schema/rule.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {

struct FieldDef {
  Identifier ident;          // the column's name, by which designs and commands name it
  std::string display_name;  // the name users see
  FieldType field_type;
  bool required = false;  // NOT NULL
  bool unique = false;    // a unique index covers this field alone
  std::int64_t display_order = 0;
  bool calculated = false;  // worked out from `formula`, never entered
  std::optional<std::string> formula;
  bool summarises = false;  // the formula summarises other records: no column of its own
  std::optional<FieldDefault> default_value;
  std::vector<Rule> rules;
  std::vector<Highlight> formatting;
  bool read_only = false;  // the caller may read the field but not change it

  // A several-values field holds, per record, chosen entries of its first one-of rule
  // with `several` set, one per line in list order, each once.

  // The entries of that rule, or null when the field has none.
  const std::vector<Value>* several() const;
  // Nothing when a stored TEXT holds only listed lines (or the field is not a
  // several-values field, or the value is not TEXT); else the first refused line.
  std::optional<schema::Refusal> line_refused(const SqlValue& stored) const;
  // The stored value to write: a several-values text brought to its normal form (each
  // chosen entry once, in list order), anything else unchanged; or the refusal.
  std::expected<SqlValue, schema::Refusal> several_written(SqlValue stored) const;

  bool operator==(const FieldDef&) const = default;
};

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::FieldDef> {
  using F = core::FieldDef;
  static constexpr std::string_view expecting = "struct FieldDef";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(
      required("ident", &F::ident), required("display_name", &F::display_name),
      required("field_type", &F::field_type), required("required", &F::required),
      required("unique", &F::unique), required("display_order", &F::display_order),
      defaulted(
          "calculated", &F::calculated, +[] { return false; }),
      defaulted(
          "formula", &F::formula, +[] { return std::optional<std::string>{}; }),
      defaulted(
          "summarises", &F::summarises, +[] { return false; }),
      defaulted(
          "default_value", &F::default_value, +[] { return std::optional<core::FieldDefault>{}; }),
      defaulted(
          "rules", &F::rules, +[] { return std::vector<core::Rule>{}; }),
      defaulted(
          "formatting", &F::formatting, +[] { return std::vector<core::Highlight>{}; }),
      defaulted(
          "read_only", &F::read_only, +[] { return false; }));
};

template <>
struct Codec<core::FieldDef> {
  static Read read(Input& in, const Token& t, core::FieldDef& out);
  static void write(Writer& w, const core::FieldDef& v);
};

}  // namespace orvan::json
