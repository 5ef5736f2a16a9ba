#pragma once

// The formula compiler: one formula text, compiled against one table, becomes one SQLite
// expression over that table's columns, with the kind of value it yields and what it
// reads. Nothing is kept between calls; the same text and inputs always give the same
// result.
//
// Amounts travel in the SQL as integer counts of minor units (the amount times 10 to the
// power of its scale), yes or no as 1 or 0, dates and times as text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvan/core/formula/error.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/schema/table_def.hpp"

namespace orvan::core::formula {

// One compiled operand.
struct Value {
  // A number written into the formula, kept exactly (value and places as in its token);
  // unary minus keeps it negated, everything else drops it.
  struct Literal {
    Int128 value = 0;
    std::uint8_t places = 0;
    bool operator==(const Literal&) const = default;
  };
  std::optional<Literal> literal;
  std::string sql;
  Kind kind;
  // The SQL may give a floating number where a whole number or an amount is meant: 64-bit
  // integer arithmetic that SQLite carried on in floating point.
  bool spills = false;
  // Text that is never NULL (already joined or converted), so it needs no coalesce.
  bool never_null = false;
  // A run of one operator written flat, "(a + b + c)" or "CASE WHEN … END", that one more
  // term may extend without nesting, which would deepen SQLite's parser stack per term,
  // and in place, without copying what the run holds already.
  enum class Run : std::uint8_t { None, Join, Sum, Product, Case, And, Or, Equal, Order };
  Run run = Run::None;
};

// One relationship as seen from the formula's table.
struct Reach {
  std::string name;
  std::vector<Identifier> near;  // join fields on this table's side, in pair order
  TableDef table;                // the table at the other end
  std::vector<Identifier> far;   // join fields on the far side, in pair order
};

// What a formula is compiled against.
struct Around {
  TableDef table;                 // its fields are what a name in the formula refers to
  std::vector<Reach> reaches;     // one per relationship touching the table
  bool reads_worked_out = false;  // whether calculated fields may be read
};

// A compiled formula.
struct Compiled {
  std::string sql;                      // a complete SQLite expression
  std::vector<Identifier> uses;         // fields of the own table read, first use first, no repeats
  std::vector<std::string> summarises;  // relationships summarised across, no repeats
  std::vector<std::pair<Identifier, Identifier>> reads_far;  // (far table, far field) read
  Kind kind;
};

// The most characters a formula may have; a longer one is refused before it is read
// ("formula.tooLong"), so that no formula can hold the engine for long.
inline constexpr std::size_t max_formula_length = 30000;

// Compiles `text` against `around`; gives the first refusal when it does not compile.
// Takes time in proportion to the length of `text`.
std::expected<Compiled, FormulaError> compile(std::string_view text, const Around& around);

// The field that a name as written means among `fields` (display names first, then
// identifiers; ASCII letters without regard to case), or null.
const FieldDef* field_named(const std::vector<FieldDef>& fields, std::string_view name);

// The refusal of a name that finds no field in the table shown as `table`.
FormulaError no_such_field(std::size_t at, std::string_view name, std::string_view table);

}  // namespace orvan::core::formula
