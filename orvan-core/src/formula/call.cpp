/*
 * Reads the arguments of a function call in a formula and compiles the call to SQL text.
 * Parser::call hands summary functions to summary; for the rest it reads up to the closing bracket
 * and passes the compiled arguments to applied. That checks the name, then the number of
 * arguments, then their kinds, and returns a Value holding the SQL, its kind and flags such as
 * never_null and spills that later steps rely on. A mistake in the formula comes back as a refusal
 * carrying a position, and could_overflow is parser state that applied sets through a reference.
 */
#include <fmt/core.h>

#include <array>

#include "formula/parser_internal.hpp"
#include "orvan/core/formula/letters.hpp"

namespace orvan::core::formula {

namespace {

using Sort = Kind::Sort;

// The record-level functions and how many arguments each takes (ROUND takes one or two).
struct Function {
  std::string_view name;
  std::size_t arguments;
};
// The 0 beside ROUND is not compared with anything, as applied checks its count separately. A name
// added here also needs its own branch in applied, or it would fall through to the last return and
// be compiled as DAY. The messages list known_functions instead, so the two lists have to be kept
// in step.
constexpr std::array<Function, 18> functions{{
    {"IF", 3},
    {"ISBLANK", 1},
    {"UPPER", 1},
    {"LOWER", 1},
    {"TRIM", 1},
    {"LEFT", 2},
    {"RIGHT", 2},
    {"MID", 3},
    {"LENGTH", 1},
    {"REPLACE", 3},
    {"TEXT", 1},
    {"ROUND", 0},
    {"ABS", 1},
    {"MIN", 2},
    {"MAX", 2},
    {"YEAR", 1},
    {"MONTH", 1},
    {"DAY", 1},
}};

std::string known_list() {
  std::string out;
  for (std::string_view n : known_functions) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

std::vector<SaidItem> known_items() {
  std::vector<SaidItem> out;
  for (std::string_view n : known_functions) out.push_back(SaidItem{std::string(n), std::nullopt});
  return out;
}

// `said` naming the function it is about.
Said about(std::string_view key, std::string_view function, Said::Params more = {}) {
  more.emplace_back("function", std::string(function));
  return Said(std::string(key), std::move(more));
}

// A date part of a text, a date or a date and time. strftime reads the clock for the
// text 'now' (and never settles in a generated column), so text reaches it only when it
// is shaped like a date.
Operand date_part(std::string_view fn, std::string_view format, const Value& x, std::size_t at) {
  if (!x.kind.is(Sort::Text) && !x.kind.is(Sort::Date) && !x.kind.is(Sort::Timestamp)) {
    return refuse(at, fmt::format("{} needs a date, and this is {}", fn, x.kind.word()),
                  with_kind(about("formula.needsDate", fn), "kind", x.kind));
  }
  std::string arg = x.sql;
  if (x.kind.is(Sort::Text)) {
    // The trailing * lets a time follow the date, so '2024-03-05 10:00' passes. Text of another
    // shape, such as 'now', matches no WHEN and gives NULL, which strftime passes on as NULL.
    arg = fmt::format(
        "CASE WHEN {0} GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*' THEN {0} END", x.sql);
  }
  // strftime gives text such as '03', and the cast makes it the whole number 3.
  return Value{std::nullopt, fmt::format("CAST(strftime('{}', {}) AS INTEGER)", format, arg),
               Kind::whole()};
}

}  // namespace

// Builds a call once its arguments are compiled. Kept out of `Parser::call`, which the
// parse recurses through, so that nesting costs only the small frame of reading.
[[gnu::noinline]] static Operand applied(const std::string& upper, std::vector<Value> args,
                                         std::size_t at, bool& could_overflow);

// Expects the opening bracket to have been read already, so that pos stands on the first argument
// or on ')'. The name is matched in capitals, which makes "if" and "IF" the same function.
Operand Parser::call(std::string_view name, std::size_t at) {
  const std::string upper = uppered(name);
  // This comes before any argument is read, because summary is given only the name and position
  // and has to find pos still at the start of the arguments.
  for (std::string_view s : summary_functions) {
    if (upper == s) return summary(upper, at);
  }

  std::vector<Value> args;
  // Empty brackets are settled here because the loop below begins by reading an expression.
  if (const Token* t = peek(); t != nullptr && t->is_symbol(")")) {
    ++pos;
  } else {
    while (true) {
      auto arg = expression(0);
      if (!arg) return arg;
      args.push_back(std::move(*arg));
      const Token* next = peek();
      // The tokens ran out after an argument. There is no token left to point at, so the refusal
      // points at the call itself.
      if (next == nullptr) {
        return refuse(at, fmt::format("{} has no closing ')'", upper),
                      about("formula.callUnclosed", upper));
      }
      // The separator is stepped over before it is examined, so after the break pos is already
      // past the closing bracket.
      ++pos;
      if (next->is_symbol(",")) continue;
      if (next->is_symbol(")")) break;
      return refuse(next->at,
                    fmt::format("{} needs ',' or ')' here, not '{}'", upper, next->text()),
                    about("formula.callExpected", upper, {{"found", next->text()}}));
    }
  }
  return applied(upper, std::move(args), at, could_overflow);
}

static Operand applied(const std::string& upper, std::vector<Value> args, std::size_t at,
                       bool& could_overflow) {
  // Refused before the table is searched and the arguments are counted, so NOW() is answered with
  // this reason and not as an unknown function.
  if (upper == "TODAY" || upper == "NOW") {
    return refuse(at,
                  "a calculation cannot use today's date: it would have to be worked out afresh "
                  "every day, and a report printed last week would no longer say what it said. "
                  "Put the date in a field instead — a field can start out holding the day the "
                  "record was made.",
                  Said("formula.today"));
  }
  const Function* fn = nullptr;
  for (const auto& f : functions) {
    if (f.name.size() == upper.size() && f.name == upper) fn = &f;
  }
  if (fn == nullptr) {
    return refuse(
        at,
        fmt::format("there is no function called '{}'. These are the functions: {}.", upper,
                    known_list()),
        Said("formula.unknownFunction", {{"name", upper}}).list("functions", known_items()));
  }
  const std::string_view fname = fn->name;
  // ROUND is the one function with an optional argument, so the table's single count cannot
  // describe it.
  if (fname == "ROUND") {
    if (args.empty() || args.size() > 2) {
      return refuse(at, "ROUND takes a number, and optionally how many places",
                    Said("formula.roundTakes"));
    }
  } else if (args.size() != fn->arguments) {
    return refuse(
        at,
        fn->arguments == 1
            ? fmt::format("{} takes 1 thing between its brackets, and this has {}", fname,
                          args.size())
            : fmt::format("{} takes {} things between its brackets, and this has {}", fname,
                          fn->arguments, args.size()),
        about("formula.takes", fname,
              {{"count", std::to_string(fn->arguments)}, {"given", std::to_string(args.size())}}));
  }

  // Converts an argument only when a branch asks for it, since some functions need the original
  // kind. as_text turns a null into '', which is why the text functions below can promise
  // never_null.
  auto text_arg = [&](std::size_t i) { return as_text(args[i], at, fname); };
  auto text_call = [&](std::string_view sql_name) -> Operand {
    auto t = text_arg(0);
    if (!t) return std::unexpected(std::move(t.error()));
    Value out{std::nullopt, fmt::format("{}({})", sql_name, *t), Kind::text()};
    out.never_null = true;
    return out;
  };

  if (fname == "IF") {
    const Value& test = args[0];
    if (!test.kind.is(Sort::YesNo)) {
      return refuse(at,
                    fmt::format("the first thing in IF is a test, like ACTIVE = \"Y\", and "
                                "this is {}",
                                test.kind.word()),
                    with_kind(Said("formula.ifTest"), "kind", test.kind));
    }
    // together settles the kind of the answer, and level then rewrites the branches' SQL to suit
    // it. Amounts of scale 2 and 3 give an amount of scale 3, with the first branch multiplied by
    // 10.
    auto kind = together(args[1].kind, args[2].kind);
    if (!kind) {
      return refuse(at,
                    fmt::format("IF has to give the same sort of answer either way, and these "
                                "are {} and {}",
                                args[1].kind.word(), args[2].kind.word()),
                    with_kind(with_kind(Said("formula.ifBranches"), "left", args[1].kind), "right",
                              args[2].kind));
    }
    // Kinds that combine can always be leveled.
    auto branches = level(args[1], args[2]).value_or(std::pair{args[1].sql, args[2].sql});
    Value out{std::nullopt, "", *kind};
    // An IF in the else branch joins this CASE as one more WHEN instead of nesting in it.
    if (args[2].run == Value::Run::Case && branches.second == args[2].sql) {
      out.sql = fmt::format("CASE WHEN {} THEN {} {}", test.sql, branches.first,
                            std::string_view(branches.second).substr(5));
    } else {
      // A test that is null counts as not met in SQL, so the answer is then the ELSE branch.
      out.sql = fmt::format("CASE WHEN {} THEN {} ELSE {} END", test.sql, branches.first,
                            branches.second);
    }
    // Promises that the text starts with "CASE " and ends with END, with no brackets around it. An
    // outer IF relies on that to splice it in.
    out.run = Value::Run::Case;
    out.spills = args[1].spills || args[2].spills || branches.first != args[1].sql ||
                 branches.second != args[2].sql;
    out.never_null = args[1].never_null && args[2].never_null;
    return out;
  }
  if (fname == "ISBLANK") {
    const Value& x = args[0];
    // Text made up only of spaces counts as blank, as does empty text. Other kinds are blank only
    // when null, so a 0 is not blank.
    if (x.kind.is(Sort::Text) || x.kind.is_temporal()) {
      return Value{std::nullopt, fmt::format("({0} IS NULL OR trim({0}) = '')", x.sql),
                   Kind::yes_no()};
    }
    return Value{std::nullopt, fmt::format("({} IS NULL)", x.sql), Kind::yes_no()};
  }
  if (fname == "UPPER") return text_call("upper");
  if (fname == "LOWER") return text_call("lower");
  if (fname == "TRIM") return text_call("trim");
  if (fname == "LENGTH") {
    auto t = text_arg(0);
    if (!t) return std::unexpected(std::move(t.error()));
    // A null has become '' by now, so its length is 0. A number is measured as it would be
    // written: 12.0 is written 12 and has length 2.
    return Value{std::nullopt, fmt::format("length({})", *t), Kind::whole()};
  }
  if (fname == "TEXT") {
    auto t = text_arg(0);
    if (!t) return std::unexpected(std::move(t.error()));
    Value out{std::nullopt, std::move(*t), Kind::text()};
    out.never_null = true;
    return out;
  }
  if (fname == "LEFT" || fname == "RIGHT") {
    auto t = text_arg(0);
    if (!t) return std::unexpected(std::move(t.error()));
    // The count may be null, and substr then gives null, so the result is not marked never_null
    // even though the text itself cannot be null.
    auto n = whole(args[1], fname, at);
    if (!n) return std::unexpected(std::move(n.error()));
    if (fname == "LEFT") {
      return Value{std::nullopt, fmt::format("substr({}, 1, {})", *t, *n), Kind::text()};
    }
    // For 'abcde' and 2 the start is 5 - 2 + 1 = 4, giving 'de'. For 9 it would be -3, which
    // SQLite counts from the end, giving 'cde'; max holds the start at 1 so that the whole text
    // comes back. The brackets around the count keep the subtraction right when it is an
    // expression.
    return Value{std::nullopt,
                 fmt::format("substr({0}, max(length({0}) - ({1}) + 1, 1), {1})", *t, *n),
                 Kind::text()};
  }
  if (fname == "MID") {
    auto t = text_arg(0);
    if (!t) return std::unexpected(std::move(t.error()));
    auto s = whole(args[1], fname, at);
    if (!s) return std::unexpected(std::move(s.error()));
    auto n = whole(args[2], fname, at);
    if (!n) return std::unexpected(std::move(n.error()));
    // Positions count from 1, so MID of 'abcdef' with 2 and 3 gives 'bcd'.
    return Value{std::nullopt, fmt::format("substr({}, {}, {})", *t, *s, *n), Kind::text()};
  }
  if (fname == "REPLACE") {
    std::array<std::string, 3> t;
    // All three are converted, so a null among them acts as empty text. SQLite's replace returns
    // its text unchanged when the text to look for is empty.
    for (std::size_t i = 0; i < 3; ++i) {
      auto x = text_arg(i);
      if (!x) return std::unexpected(std::move(x.error()));
      t[i] = std::move(*x);
    }
    Value out{std::nullopt, fmt::format("replace({}, {}, {})", t[0], t[1], t[2]), Kind::text()};
    out.never_null = true;
    return out;
  }
  if (fname == "ROUND") {
    unsigned places = 0;
    if (args.size() == 2) {
      // The number of places has to be known while compiling, because the divisor is written into
      // the SQL as a power of ten. A literal such as 1.5 has places 1 and is refused, as is a
      // field.
      const auto& lit = args[1].literal;
      if (!lit || lit->places != 0 || lit->value < 0 || lit->value > 9) {
        return refuse(at,
                      "how many places to round to has to be a small whole number written "
                      "into the formula",
                      Said("formula.roundPlaces"));
      }
      places = static_cast<unsigned>(lit->value);
    }
    Value& x = args[0];
    switch (x.kind.sort) {
      case Sort::Whole:
        return std::move(x);
      case Sort::Number:
        return Value{std::nullopt, fmt::format("round({}, {})", x.sql, places), Kind::number()};
      case Sort::Amount: {
        // An amount with no more decimals than asked for has nothing to round away.
        if (x.kind.scale <= places) return std::move(x);
        // The rounding doubles the value, and the multiplication back can overflow too.
        could_overflow = true;
        // With scale 3 and one place, f is 100. The amount 12.350 is held as 12350, round_divide
        // gives 124, and multiplying back gives 12400, which is 12.400. Multiplying back keeps the
        // amount at its original scale, so its kind is unchanged.
        std::string f = power_of_ten(x.kind.scale - places);
        Value out{std::nullopt, fmt::format("({} * {})", round_divide(x.sql, f), f), x.kind};
        out.spills = true;
        return out;
      }
      default:
        return refuse(at, fmt::format("{} needs a number, and this is {}", "ROUND", x.kind.word()),
                      with_kind(about("formula.needsNumber", "ROUND"), "kind", x.kind));
    }
  }
  if (fname == "ABS") {
    const Value& x = args[0];
    if (!x.kind.is_numeric() && !x.kind.is(Sort::Amount)) {
      return refuse(at, fmt::format("{} needs a number, and this is {}", "ABS", x.kind.word()),
                    with_kind(about("formula.needsNumber", "ABS"), "kind", x.kind));
    }
    // SQLite raises an error for the abs of the least 64-bit integer, which would leave
    // every record of a table unreadable; that one value has no abs here.
    Value out{std::nullopt, fmt::format("abs(nullif({}, -9223372036854775808))", x.sql), x.kind};
    // never_null is not carried over from the argument, because nullif can itself produce a null.
    out.spills = x.spills;
    return out;
  }
  if (fname == "MIN" || fname == "MAX") {
    auto leveled = level(args[0], args[1]);
    if (!leveled) {
      return refuse(
          at,
          fmt::format("{} compares two things of the same sort, and these are {} "
                      "and {}",
                      fname, args[0].kind.word(), args[1].kind.word()),
          with_kind(with_kind(about("formula.comparesSameSort", fname), "left", args[0].kind),
                    "right", args[1].kind));
    }
    auto kind = together(args[0].kind, args[1].kind);
    // level also accepts an amount beside a literal number, but together has no shared kind for
    // that pair, so it is refused here.
    if (!kind) {
      return refuse(at, fmt::format("{} needs two things of the same sort", fname),
                    about("formula.needsSameSort", fname));
    }
    Value out{
        std::nullopt,
        fmt::format("{}({}, {})", fname == "MIN" ? "min" : "max", leveled->first, leveled->second),
        *kind};
    // Raising an amount to a larger scale can leave the 64-bit range.
    out.spills = args[0].spills || args[1].spills || leveled->first != args[0].sql ||
                 leveled->second != args[1].sql;
    // SQLite's two-argument min and max give null when either side is null, so both sides have to
    // be free of nulls.
    out.never_null = args[0].never_null && args[1].never_null;
    if (out.spills) could_overflow = true;
    return out;
  }
  // The argument count was checked above, so args[0] exists. DAY has no test of its own and is
  // what remains at the end.
  if (fname == "YEAR") return date_part(fname, "%Y", args[0], at);
  if (fname == "MONTH") return date_part(fname, "%m", args[0], at);
  return date_part(fname, "%d", args[0], at);
}

// Reads one token as a name, either quoted text or a bare name, and returns it with its own
// position so that later refusals can point at it. The closing bracket is not read here, so that
// is left to the caller.
std::expected<std::pair<std::string, std::size_t>, FormulaError> Parser::name_argument(
    std::string_view upper, Sought what, std::size_t at) {
  const Token* t = peek();
  if (t == nullptr) {
    return refuse(at, fmt::format("{} has no closing ')'", upper),
                  about("formula.callUnclosed", upper));
  }
  ++pos;
  if (const auto* text = t->text_token()) return std::pair{text->text, t->at};
  if (const auto* n = t->name()) return std::pair{n->name, t->at};
  return refuse(
      t->at,
      fmt::format("{} needs the name of {}, and this is '{}'", upper, what.english, t->text()),
      about(what.key, upper, {{"found", t->text()}}));
}

}  // namespace orvan::core::formula
