#pragma once

// The parser and the typing helpers of the formula compiler; only the compiler's own
// modules include this.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvan/core/formula/formula.hpp"
#include "orvan/core/formula/token.hpp"

namespace orvan::core::formula {

using Operand = std::expected<Value, FormulaError>;

// How deeply brackets, calls and signs may nest: a formula from anywhere must not be able
// to exhaust the stack of the thread compiling it.
inline constexpr std::size_t max_depth = 100;
// How long the SQL of one operand may grow. Some operations repeat their operands in the
// SQL, so a short formula could otherwise ask for an enormous expression.
inline constexpr std::size_t max_sql = std::size_t{1} << 20;

// What a name argument of a summary should name, in English and as its refusal's key.
struct Sought {
  std::string_view english;
  std::string_view key;
};
inline constexpr Sought a_relationship{"a relationship", "formula.needsRelationship"};
inline constexpr Sought a_summarised_field{"a field to summarise", "formula.needsSummarisedField"};

// The state of one compilation; it only moves forward.
struct Parser {
  std::vector<Token> tokens;
  std::size_t pos = 0;
  std::vector<Identifier> uses;
  std::vector<std::string> summarises;
  std::vector<std::pair<Identifier, Identifier>> reads_far;
  const Around& around;
  bool could_overflow = false;
  std::size_t depth = 0;

  Parser(std::vector<Token> t, const Around& a) : tokens(std::move(t)), around(a) {}

  Operand expression(int min_level);
  Operand unary();
  Operand primary();
  // A name that is not a call: true, false, or a field of the own table.
  [[gnu::noinline]] Operand named(const std::string& name, std::size_t at);
  std::expected<void, FormulaError> expect(std::string_view symbol);

  Operand combine(std::string_view op, Value left, Value right, std::size_t at);
  Operand add(std::string_view op, Value left, Value right, std::size_t at);
  Operand multiply(Value left, Value right, std::size_t at);
  Operand divide(Value left, Value right, std::size_t at);

  Operand call(std::string_view name, std::size_t at);
  Operand summary(std::string_view upper, std::size_t at);
  std::expected<std::pair<std::string, std::size_t>, FormulaError> name_argument(
      std::string_view upper, Sought what, std::size_t at);

  const Token* peek() const { return pos < tokens.size() ? &tokens[pos] : nullptr; }
  // Where a refusal points when it has no token of its own.
  std::size_t position() const;
  // Refuses an operand whose SQL has grown past `max_sql`.
  Operand fits(Value v, std::size_t at) const;
};

// Precedence of a binary operator spelling (a symbol, or a lower-cased name), 1 loosest.
std::optional<int> binding(std::string_view spelling);

// Whether SQLite compares values of these kinds as they are written (amounts aside).
bool comparable(Kind a, Kind b);
// The SQL of two operands brought to a form in which SQLite compares them, or none.
std::optional<std::pair<std::string, std::string>> level(const Value& a, const Value& b);
// An operand as text SQL; `name` is the operator or function that wants the text.
std::expected<std::string, FormulaError> as_text(const Value& v, std::size_t at,
                                                 std::string_view name);
// The SQL of a whole-number operand; refuses other kinds in the name of `function`.
std::expected<std::string, FormulaError> whole(const Value& v, std::string_view function,
                                               std::size_t at);
// The kind two operands combine to, or none.
std::optional<Kind> together(Kind a, Kind b);
// An amount's SQL in minor units of a scale not below its own.
std::string rescale(std::string_view sql, std::uint8_t from, std::uint8_t to);
// A written number as minor units of `scale`, in decimal digits; none when not exact.
std::optional<std::string> minor_units(Int128 value, std::uint8_t places, std::uint8_t scale);
// SQL dividing integer `a` by integer `b`, rounding half away from zero.
std::string round_divide(std::string_view a, std::string_view b);
// A date moved by a whole number of days.
Value days_on(std::string_view date, std::string_view days, bool minus);
// The SQL of a column of an aliased table.
std::string qualified(const Identifier& alias, const Identifier& field);
// 10 to the power `n` in decimal digits.
std::string power_of_ten(unsigned n);
// Integer SQL that is NULL whenever SQLite gives a value that is not an integer, as it
// does when integer arithmetic leaves the signed 64-bit range.
std::string guarded(std::string_view sql);
// The result of a binary operator written "(l op r)", or appended flat to `left` when
// `left` is already a bracketed run of `run`; the result is a run of `run`. Takes over the
// text of `left` rather than copying it.
Value in_run(Value::Run run, Value left, std::string_view op, std::string_view right, Kind kind);

}  // namespace orvan::core::formula
