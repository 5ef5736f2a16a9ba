/*
 * Builds the SQL for an operator between two compiled operands. Parser::combine handles joins,
 * comparisons and tests itself and sends arithmetic to add, multiply and divide, which decide by
 * the kinds of the two sides. Amounts are integers in their smallest units with a scale, so the
 * helpers rescale and round them without floating point. Chained operators grow one bracketed text
 * through in_run, guided by the run of the left operand. Integer steps that can leave 64 bits set
 * could_overflow on the parser and spills on the value, and as_text uses spills to decide when to
 * guard.
 */
#include <fmt/core.h>

#include <algorithm>

#include "formula/parser_internal.hpp"

namespace orvan::core::formula {

namespace {

using Sort = Kind::Sort;

std::unexpected<FormulaError> works_on_numbers(std::size_t at, std::string_view op, Kind a,
                                               Kind b) {
  return refuse(
      at, fmt::format("'{}' works on numbers, and this is {} and {}", op, a.word(), b.word()),
      with_kind(
          with_kind(Said("formula.worksOnNumbers", {{"operator", std::string(op)}}), "left", a),
          "right", b));
}

bool is_amount(const Value& v) { return v.kind.is(Sort::Amount); }

// 10^n when it fits a signed 128-bit integer.
std::optional<Int128> power(unsigned n) {
  Int128 p = 1;
  for (unsigned i = 0; i < n; ++i) {
    // 2^126 / 5 stands for 2^127 / 10, since 2^127 itself does not fit. Any p up to this bound can
    // be multiplied by 10 and still stay below 2^127.
    if (p > (static_cast<Int128>(1) << 126) / 5) return std::nullopt;
    p *= 10;
  }
  return p;
}

}  // namespace

// Written as text, so it has no integer limit of its own; 0 gives "1".
std::string power_of_ten(unsigned n) { return "1" + std::string(n, '0'); }

// SQLite turns integer arithmetic that overflows into a real. typeof then no longer says
// 'integer', and the CASE without an ELSE gives NULL instead of an inexact number.
std::string guarded(std::string_view sql) {
  return fmt::format("(CASE WHEN typeof({0}) = 'integer' THEN {0} END)", sql);
}

// SQLite reads "a + b + c" as "((a + b) + c)", so a flat run means the same as the nested
// one; only its parse needs no deeper stack for each term. A term joins the run in place,
// so a run of n terms is written in time in proportion to its length, not to n times it.
Value in_run(Value::Run run, Value left, std::string_view op, std::string_view right, Kind kind) {
  // Starts with no literal, so a computed result is not mistaken for a number written into the
  // formula. Flags such as spills and never_null are not copied from left either; the caller sets
  // them where they apply.
  Value out{std::nullopt, std::move(left.sql), kind};
  // With left "(a + b)" in the same run, adding c gives "(a + b + c)". From a different run it
  // becomes "((a * b) + c)". Only the left side is extended: a right operand keeps its brackets,
  // so a - (b - c) keeps its meaning.
  if (left.run == run) {
    out.sql.pop_back();  // the run's closing bracket, put back after the new term
  } else {
    out.sql.insert(out.sql.begin(), '(');
  }
  out.sql.append(" ").append(op).append(" ").append(right).push_back(')');
  out.run = run;
  return out;
}

// The target scale must not be below the current one, as the difference is used as a count of
// zeros; callers pass the larger of two scales. From 1 to 3 gives "(x * 100)". Equal scales return
// the text untouched, which callers use to tell whether an amount was raised.
std::string rescale(std::string_view sql, std::uint8_t from, std::uint8_t to) {
  if (from == to) return std::string(sql);
  return fmt::format("({} * {})", sql, power_of_ten(to - from));
}

// Turns a literal, held as its digits and a count of decimal places, into units of an amount's
// scale. 1.5 is 15 with 1 place, so at scale 2 it becomes 15 * 10 = 150. There is no rounding: a
// literal that does not fit the scale exactly gives nullopt.
std::optional<std::string> minor_units(Int128 value, std::uint8_t places, std::uint8_t scale) {
  if (scale >= places) {
    auto p = power(scale - places);
    if (!p) return std::nullopt;
    // This is 2^127 - 1, the largest signed 128-bit value, built in steps that do not overflow.
    // Comparing by division below avoids forming a product that might.
    Int128 limit = ((static_cast<Int128>(1) << 126) - 1) * 2 + 1;
    Int128 magnitude = value < 0 ? -value : value;
    if (magnitude > limit / *p) return std::nullopt;
    return digits(value * *p);
  }
  auto p = power(places - scale);
  // Going to fewer decimals works only if the dropped digits are zeros: 1.50 at scale 1 is 150 /
  // 10 = 15, while 1.55 leaves a remainder of 5.
  if (!p || value % *p != 0) return std::nullopt;
  return digits(value / *p);
}

// Doubling the dividend and adding the divisor's magnitude in the direction of the
// dividend's sign moves the dividend half a divisor away from zero; SQLite's division
// then truncates toward zero, which rounds half away from zero whatever the signs.
std::string round_divide(std::string_view a, std::string_view b) {
  // For 7 and 2 this is (14 + 2) / 4 = 4, and for -7 and 2 it is (-14 - 2) / 4 = -4. The dividend
  // is written out twice, so long operands make the text grow quickly.
  return fmt::format("(({0} * 2 + (CASE WHEN {0} < 0 THEN -1 ELSE 1 END) * abs({1})) / ({1} * 2))",
                     a, b);
}

Value days_on(std::string_view date, std::string_view days, bool minus) {
  // The inner brackets make the minus sign apply to the whole expression for the days, not just
  // its first term.
  std::string m = minus ? fmt::format("(-({}))", days) : fmt::format("({})", days);
  std::string d = fmt::format("date({}, {} || ' days')", date, m);
  // The bounds are compared as text. A year before 0 is written with a leading '-', which sorts
  // before '0', so such a date becomes NULL.
  return Value{std::nullopt,
               fmt::format("(CASE WHEN {0} BETWEEN '0000-01-01' AND '9999-12-31' THEN {0} END)", d),
               Kind::date()};
}

std::string qualified(const Identifier& alias, const Identifier& field) {
  return fmt::format("{}.{}", alias.quoted(), field.quoted());
}

// Gives the kind that can hold either value, or nullopt if there is none. Two amounts take the
// larger scale, a whole number beside a number gives a number, and text beside a date or time
// gives text. An amount beside a plain number has no shared kind.
std::optional<Kind> together(Kind a, Kind b) {
  if (a.sort == b.sort) {
    if (a.sort == Sort::Amount) return Kind::amount(std::max(a.scale, b.scale));
    return a;
  }
  if (a.is_numeric() && b.is_numeric()) return Kind::number();
  if ((a.is(Sort::Text) && b.is_temporal()) || (b.is(Sort::Text) && a.is_temporal())) {
    return Kind::text();
  }
  return std::nullopt;
}

// Amounts of different scales pass here because their sort is equal, yet their units cannot be
// compared as they stand. Callers have to go through level for those.
bool comparable(Kind a, Kind b) {
  return (a.is_numeric() && b.is_numeric()) || a.sort == b.sort ||
         (a.is(Sort::Text) && b.is_temporal()) || (b.is(Sort::Text) && a.is_temporal());
}

// Returns the SQL of both sides, in the order given, in a form that can be compared directly. An
// amount of scale 2 beside the literal 1.5 gets "150" as its partner. It fails when the literal
// has more decimals than the amount can hold, or when the plain number is not a literal.
std::optional<std::pair<std::string, std::string>> level(const Value& a, const Value& b) {
  auto amount_beside = [](const Value& amount, const Value& number) -> std::optional<std::string> {
    if (!number.literal) return std::nullopt;
    return minor_units(number.literal->value, number.literal->places, amount.kind.scale);
  };
  if (is_amount(a) && b.kind.is_numeric()) {
    auto units = amount_beside(a, b);
    if (!units) return std::nullopt;
    return std::pair{a.sql, *units};
  }
  if (is_amount(a) && is_amount(b)) {
    std::uint8_t s = std::max(a.kind.scale, b.kind.scale);
    return std::pair{rescale(a.sql, a.kind.scale, s), rescale(b.sql, b.kind.scale, s)};
  }
  if (is_amount(b) && a.kind.is_numeric()) {
    auto units = amount_beside(b, a);
    if (!units) return std::nullopt;
    return std::pair{*units, b.sql};
  }
  if (comparable(a.kind, b.kind)) return std::pair{a.sql, b.sql};
  return std::nullopt;
}

// Gives SQL for the written form of a value, with a null written as ''. Yes-or-no values are
// refused.
std::expected<std::string, FormulaError> as_text(const Value& v, std::size_t at,
                                                 std::string_view name) {
  // A whole number or amount past the 64-bit range has no written form: it is NULL.
  const std::string x =
      v.spills && (v.kind.is(Sort::Whole) || v.kind.is(Sort::Amount)) ? guarded(v.sql) : v.sql;
  switch (v.kind.sort) {
    case Sort::Text:
      if (v.never_null) return v.sql;
      return fmt::format("coalesce({}, '')", v.sql);
    case Sort::Date:
    case Sort::Time:
    case Sort::Timestamp:
      return fmt::format("coalesce({}, '')", v.sql);
    case Sort::Whole:
      return fmt::format("coalesce(CAST({} AS TEXT), '')", x);
    case Sort::Number:
      // A number without a fraction is written without one, so 12.0 gives '12' and not '12.0',
      // while 2.5 stays '2.5'. From 1e15 upwards the number keeps the form SQLite gives a real.
      return fmt::format(
          "coalesce(CASE WHEN {0} = CAST({0} AS INTEGER) AND abs({0}) < 1e15 THEN "
          "CAST(CAST({0} AS INTEGER) AS TEXT) ELSE CAST({0} AS TEXT) END, '')",
          v.sql);
    case Sort::Amount: {
      unsigned s = v.kind.scale;
      // Without decimals there is no point to write and no remainder to pad, so the amount is cast
      // like a whole number.
      if (s == 0) return fmt::format("coalesce(CAST({} AS TEXT), '')", x);
      // Dividing before abs keeps the least 64-bit integer, whose abs SQLite refuses.
      return fmt::format(
          "CASE WHEN {0} IS NULL THEN '' ELSE (CASE WHEN {0} < 0 THEN '-' ELSE '' END) || "
          "CAST(abs({0} / {1}) AS TEXT) || '.' || substr('{2}' || CAST(abs({0} % {1}) AS TEXT), "
          "-{3}) END",
          x, power_of_ten(s), std::string(s, '0'), s);
    }
    case Sort::YesNo:
      break;
  }
  return refuse(at,
                fmt::format("'{}' joins text, and a yes-or-no answer is not text yet. Try IF(this, "
                            "\"Yes\", \"No\").",
                            name),
                Said("formula.yesNoNotText", {{"name", std::string(name)}}));
}

// Judges by kind and not by value: an expression of decimals is refused even if its result would
// happen to be whole. The SQL is passed on unchanged and may still give null.
std::expected<std::string, FormulaError> whole(const Value& v, std::string_view function,
                                               std::size_t at) {
  if (v.kind.is(Sort::Whole)) return v.sql;
  return refuse(
      at,
      fmt::format("{} needs a whole number of letters, and this is {}", function, v.kind.word()),
      with_kind(Said("formula.needsWholeCount", {{"function", std::string(function)}}), "kind",
                v.kind));
}

Operand Parser::combine(std::string_view op, Value left, Value right, std::size_t at) {
  if (op == "&") {
    // A run of joins is text already; only its new term needs converting.
    if (left.run != Value::Run::Join) {
      auto l = as_text(left, at, "&");
      if (!l) return std::unexpected(std::move(l.error()));
      left.sql = std::move(*l);
      left.run = Value::Run::None;
    }
    // A right side that is itself a join is already free of nulls, so as_text returns it as it is,
    // brackets included.
    auto r = as_text(right, at, "&");
    if (!r) return std::unexpected(std::move(r.error()));
    Value joined = in_run(Value::Run::Join, std::move(left), "||", *r, Kind::text());
    // In SQL a null term would make the whole join null, but each term here has had its nulls
    // replaced by ''.
    joined.never_null = true;
    return joined;
  }
  if (op == "+" || op == "-") return add(op, std::move(left), std::move(right), at);
  if (op == "*") return multiply(std::move(left), std::move(right), at);
  if (op == "/") return divide(std::move(left), std::move(right), at);
  if (op == "=" || op == "<>" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=") {
    std::string_view written = op == "!=" ? std::string_view("<>") : op;
    // Only amounts are brought to one scale; anything else is compared as written, so a
    // run of comparisons grows in place. SQLite's "<" binds tighter than its "=", so
    // each run keeps to operators of one of the two strengths.
    if (!is_amount(left) && !is_amount(right) && comparable(left.kind, right.kind)) {
      // In a < b = c the left side is an Order run and "=" starts an Equal run, giving "((a < b) =
      // c)". Equality between more terms stays flat, as in "(a = b = c)".
      const bool equality = written == "=" || written == "<>";
      return in_run(equality ? Value::Run::Equal : Value::Run::Order, std::move(left), written,
                    right.sql, Kind::yes_no());
    }
    auto leveled = level(left, right);
    if (!leveled) {
      return refuse(
          at, fmt::format("{} cannot be compared with {}", left.kind.word(), right.kind.word()),
          with_kind(with_kind(Said("formula.cannotCompare"), "left", left.kind), "right",
                    right.kind));
    }
    return Value{std::nullopt, fmt::format("({} {} {})", leveled->first, written, leveled->second),
                 Kind::yes_no()};
  }
  if (op == "and" || op == "or") {
    if (!left.kind.is(Sort::YesNo) || !right.kind.is(Sort::YesNo)) {
      // Names the side that is not a test; if neither is, the left one is reported.
      Kind odd = left.kind.is(Sort::YesNo) ? right.kind : left.kind;
      return refuse(
          at, fmt::format("'{}' joins two yes-or-no tests, and this is {}", op, odd.word()),
          with_kind(Said("formula.joinsTests", {{"operator", std::string(op)}}), "kind", odd));
    }
    const bool both = op == "and";
    return in_run(both ? Value::Run::And : Value::Run::Or, std::move(left), both ? "AND" : "OR",
                  right.sql, Kind::yes_no());
  }
  return refuse(at, fmt::format("there is no operator '{}'", op),
                Said("formula.unknownOperator", {{"operator", std::string(op)}}));
}

Operand Parser::add(std::string_view op, Value left, Value right, std::size_t at) {
  // The kinds are copied first because left and right are moved from further down.
  const Kind l = left.kind;
  const Kind r = right.kind;
  if (l.is(Sort::Text) || r.is(Sort::Text)) {
    return refuse(at, fmt::format("use '&' to join text together, not '{}'", op),
                  Said("formula.joinWithAmpersand", {{"operator", std::string(op)}}));
  }
  // A whole number of days may stand on either side of "+", but taking a date away from a number
  // has no meaning.
  if (l.is(Sort::Whole) && r.is(Sort::Date)) {
    if (op == "-") return works_on_numbers(at, op, l, r);
    return days_on(right.sql, left.sql, false);
  }
  if (l.is(Sort::Date)) {
    if (!r.is(Sort::Whole)) return works_on_numbers(at, op, l, r);
    return days_on(left.sql, right.sql, op == "-");
  }
  if (l.is(Sort::Amount) && r.is(Sort::Amount)) {
    std::uint8_t s = std::max(l.scale, r.scale);
    could_overflow = true;
    // If the left side already has the larger scale, its run can take another term: scales 3 and 2
    // give "(a + (b * 10))". Otherwise the whole left side has to be multiplied first, so new
    // brackets are written: scales 2 and 3 give "((a * 10) + b)".
    Value out = l.scale == s
                    ? in_run(Value::Run::Sum, std::move(left), op, rescale(right.sql, r.scale, s),
                             Kind::amount(s))
                    : Value{std::nullopt,
                            fmt::format("({} {} {})", rescale(left.sql, l.scale, s), op, right.sql),
                            Kind::amount(s)};
    out.spills = true;
    return out;
  }
  if ((l.is(Sort::Amount) && r.is_numeric()) || (r.is(Sort::Amount) && l.is_numeric())) {
    return refuse(at,
                  "an amount can only be added to another amount. To take a share of it, "
                  "multiply by a number instead.",
                  Said("formula.amountPlusNumber"));
  }
  if (l.is_numeric() && r.is_numeric()) {
    bool whole_numbers = l.is(Sort::Whole) && r.is(Sort::Whole);
    if (whole_numbers) could_overflow = true;
    Value out = in_run(Value::Run::Sum, std::move(left), op, right.sql,
                       whole_numbers ? Kind::whole() : Kind::number());
    // Only integer sums can spill; a sum with a decimal number is already floating point.
    out.spills = whole_numbers;
    return out;
  }
  return works_on_numbers(at, op, l, r);
}

Operand Parser::multiply(Value left, Value right, std::size_t at) {
  const Kind l = left.kind;
  const Kind r = right.kind;
  if (l.is(Sort::Amount) && r.is(Sort::Amount)) {
    return refuse(at, "an amount cannot be multiplied by another amount. Multiply it by a number.",
                  Said("formula.amountTimesAmount"));
  }
  if ((l.is(Sort::Amount) && r.is_numeric()) || (r.is(Sort::Amount) && l.is_numeric())) {
    // The amount is written first whichever side it was on, so 3 * price becomes "(price * 3)".
    Value& a = l.is(Sort::Amount) ? left : right;
    const Value& f = l.is(Sort::Amount) ? right : left;
    const Kind amount = a.kind;
    could_overflow = true;
    Value out{std::nullopt, "", amount};
    if (f.literal && f.literal->places == 0) {
      out = in_run(Value::Run::Product, std::move(a), "*", digits(f.literal->value), amount);
    } else if (f.literal) {
      // 1.075 is 1075 with 3 places. An amount of 10.00 is 1000 units, so 1000 * 1075 = 1075000,
      // and dividing by 1000 with rounding gives 1075 units, or 10.75.
      out.sql = round_divide(fmt::format("({} * {})", a.sql, digits(f.literal->value)),
                             power_of_ten(f.literal->places));
    } else if (f.kind.is(Sort::Whole)) {
      out = in_run(Value::Run::Product, std::move(a), "*", f.sql, amount);
    } else {
      return refuse(at,
                    "an amount can be multiplied by a whole number or by a rate written into the "
                    "formula, like 1.075 — not by a field of decimals.",
                    Said("formula.amountTimesDecimals"));
    }
    out.spills = true;
    return out;
  }
  if (l.is_numeric() && r.is_numeric()) {
    bool whole_numbers = l.is(Sort::Whole) && r.is(Sort::Whole);
    if (whole_numbers) could_overflow = true;
    Value out = in_run(Value::Run::Product, std::move(left), "*", right.sql,
                       whole_numbers ? Kind::whole() : Kind::number());
    out.spills = whole_numbers;
    return out;
  }
  return works_on_numbers(at, "*", l, r);
}

Operand Parser::divide(Value left, Value right, std::size_t at) {
  const Kind l = left.kind;
  const Kind r = right.kind;
  // "(a * 1.0 / b)" is read as "((a * 1.0) / b)": a division in floating point that
  // joins a run of products in place, as one more product may join it.
  if ((l.is_numeric() && (r.is_numeric() || r.is(Sort::Amount))) ||
      (l.is(Sort::Amount) && r.is(Sort::Amount))) {
    // The 1.0 keeps SQLite from dividing integers: 7 / 2 becomes "(7 * 1.0 / 2)", which is 3.5 and
    // not 3. A divisor that turns out to be zero gives NULL in SQLite.
    return in_run(Value::Run::Product, std::move(left), "*", "1.0 / " + right.sql, Kind::number());
  }
  if (l.is(Sort::Amount) && r.is_numeric()) {
    if (!right.literal) {
      return refuse(at,
                    "an amount can be divided by a number written into the formula, like 2 or "
                    "1.5, but not by another field.",
                    Said("formula.amountByField"));
    }
    // Tests the digits without their places, so 0 and 0.00 are both caught.
    if (right.literal->value == 0) {
      return refuse(at, "nothing can be divided by zero", Said("formula.divideByZero"));
    }
    // Doubling the dividend inside the rounding can leave the 64-bit range.
    could_overflow = true;
    // The amount is multiplied by the divisor's power of ten so that both are integers. For 10.00
    // / 1.5 that is 1000 * 10 = 10000 over 15, and (20000 + 15) / 30 gives 667 units, or 6.67.
    std::string n = fmt::format("({} * {})", left.sql, power_of_ten(right.literal->places));
    Value out{std::nullopt, round_divide(n, digits(right.literal->value)), l};
    out.spills = true;
    return out;
  }
  return works_on_numbers(at, "/", l, r);
}

}  // namespace orvan::core::formula
