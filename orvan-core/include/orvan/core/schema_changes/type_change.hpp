#pragma once

// The records that pass between planning a change of a field's type or formula, showing
// it to the user, and carrying it out: the request (`FieldTarget`), the preview sent to
// the pages (`TypeChange`, JSON below), the plan kept inside the program
// (`TypeChangePlan`), the values prepared for the rebuilt table (`Converted`) and who the
// change is made for (`ChangeAuthor`).
//
// A refused plan is a result, not a failure: its preview carries `blocked` and
// `blocked_said`, and only applying it turns them into an error.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/records/history.hpp"
#include "orvan/core/said.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/schema_ops/usage.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core::schema_changes {

// What the caller asks for: a type, or a formula that makes the field calculated.
namespace field_target {
struct Type {
  FieldType field_type;
  bool keep_values = false;  // matters only for a calculated or summarising field
  bool operator==(const Type&) const = default;
};
struct Formula {
  std::string text;
  bool operator==(const Formula&) const = default;
};
}  // namespace field_target
using FieldTarget = std::variant<field_target::Type, field_target::Formula>;

// One record whose value the change alters.
struct Difference {
  std::int64_t id = 0;
  Value held;
  Value works_out;
  bool operator==(const Difference&) const = default;
};

// The preview. Every member but `unreadable` is always written, absent optional ones as
// null.
struct TypeChange {
  std::string field;  // display name
  FieldType from;
  FieldType to;
  std::uint64_t records = 0;
  std::uint64_t kept = 0;             // non-empty values the new type holds
  std::uint64_t lost = 0;             // non-empty values it cannot hold (left empty)
  std::vector<std::string> examples;  // at most five lost values, as plain text
  std::optional<std::string> blocked;
  std::optional<Said> blocked_said;
  schema_ops::FieldUsage usage;
  std::optional<std::string> formula;
  std::uint64_t differ = 0;
  std::uint64_t filled = 0;
  std::vector<Difference> differences;  // the first five
  std::vector<std::string> hidden_from;
  // The stored designs the change leaves as they are because they no longer read; written
  // only when there are some.
  std::vector<UnreadableDesign> unreadable;
  bool operator==(const TypeChange&) const = default;
};

// Values for the rebuilt table's column `field`.
struct Converted {
  struct Change {
    std::int64_t id = 0;
    Value held;
    Value after;
    bool operator==(const Change&) const = default;
  };
  Identifier field;
  // Every record read, in reading order, with the stored value its column will hold.
  std::vector<std::pair<std::int64_t, SqlValue>> staged;
  // The records whose value changes beyond the change of type; they are stamped and get
  // a history row.
  std::vector<Change> changed;
  bool operator==(const Converted&) const = default;
};

// Who a change is made for: written to `_updated_by` and the history's `by`.
using ChangeAuthor = records::Author;

struct TypeChangePlan {
  TypeChange change;
  TableDef table;                 // as described before the change
  std::optional<FieldDef> field;  // the new definition; none when refused or unchanged
  std::optional<Converted> converted;
};

// Ends planning with a refusal: the preview as filled so far, the reason set, no field and
// no converted values.
TypeChangePlan refused(TypeChange change, TableDef table, std::string sentence, Said said);

}  // namespace orvan::core::schema_changes

namespace orvan::json {

template <>
struct Describe<core::schema_changes::Difference> {
  using D = core::schema_changes::Difference;
  static constexpr std::string_view expecting = "struct Difference";
  static constexpr auto members = std::make_tuple(
      required("id", &D::id), required("held", &D::held), required("works_out", &D::works_out));
};

template <>
struct Describe<core::schema_changes::TypeChange> {
  using T = core::schema_changes::TypeChange;
  static constexpr std::string_view expecting = "struct TypeChange";
  static std::uint64_t zero() { return 0; }
  static constexpr auto members = std::make_tuple(
      required("field", &T::field), required("from", &T::from), required("to", &T::to),
      required("records", &T::records), required("kept", &T::kept), required("lost", &T::lost),
      required("examples", &T::examples), optional("blocked", &T::blocked),
      optional("blocked_said", &T::blocked_said), required("usage", &T::usage),
      optional("formula", &T::formula), defaulted("differ", &T::differ, &zero),
      defaulted("filled", &T::filled, &zero), optional("differences", &T::differences),
      optional("hidden_from", &T::hidden_from), omitted("unreadable", &T::unreadable));
};

}  // namespace orvan::json
