/*
 * Turns formula text into SQL for SQLite, with the kind of the result and a record of what was
 * read. compile checks the length, tokenises, and runs a recursive descent: expression handles
 * binary operators by precedence, unary handles signs and "not", and primary handles numbers,
 * texts, names, calls and brackets. They share one Parser, whose position moves forward as tokens
 * are consumed and which collects the fields used and the overflow flag. Each operand carries its
 * SQL and kind upwards, and the first refusal ends the parse.
 */
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <limits>

#include "formula/parser_internal.hpp"
#include "orvan/core/formula/letters.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core::formula {

namespace {

// Counts one level of nesting for as long as it lives.
class Deeper {
 public:
  // The level is given back in the destructor, so every early return on a refusal also restores
  // the count. Depth 100 is still accepted and 101 is refused.
  explicit Deeper(std::size_t& depth) : depth_(depth) { ++depth_; }
  ~Deeper() { --depth_; }
  Deeper(const Deeper&) = delete;
  Deeper& operator=(const Deeper&) = delete;
  bool too_deep() const { return depth_ > max_depth; }

 private:
  std::size_t& depth_;
};

FormulaError too_deep(std::size_t at) {
  return wrong(at,
               fmt::format("this formula nests brackets, calls or signs more than {} deep, "
                           "which is more than can be worked out",
                           max_depth),
               Said("formula.tooDeep", {{"most", std::to_string(max_depth)}}));
}

// Doubling each quote keeps it inside the SQL literal instead of ending it: it's becomes 'it''s'.
std::string quoted_text(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

// A number with places: its digits padded to at least places + 1, a point before the
// last `places` of them.
std::string decimal_numeral(Int128 value, std::uint8_t places) {
  // With 2 places, 5 is padded to 005 and becomes 0.05, while 1234 needs no padding and becomes
  // 12.34. The extra digit guarantees something before the point.
  std::string d = digits(value);
  if (d.size() < static_cast<std::size_t>(places) + 1) {
    d.insert(0, static_cast<std::size_t>(places) + 1 - d.size(), '0');
  }
  d.insert(d.size() - places, ".");
  return d;
}

// Held as Int128 so that a written value beyond 64 bits can be compared without being narrowed
// first.
constexpr Int128 int64_min = std::numeric_limits<std::int64_t>::min();
constexpr Int128 int64_max = std::numeric_limits<std::int64_t>::max();

// Unary minus, "not", written numbers and brackets are built here, out of the functions
// that the parse recurses through, so that each level of nesting costs a small frame.
[[gnu::noinline]] Operand negated(Value v, std::size_t at, bool& could_overflow) {
  if (!v.kind.is_numeric() && !v.kind.is(Kind::Sort::Amount)) {
    return refuse(at, fmt::format("'-' needs a number, and this is {}", v.kind.word()),
                  with_kind(Said("formula.minusNeedsNumber"), "kind", v.kind));
  }
  Value out{std::nullopt, fmt::format("-({})", v.sql), v.kind};
  out.spills = v.spills;
  // A written whole number is at most 9223372036854775807, whose negative also fits in 64 bits, so
  // a literal needs no overflow mark. Keeping the literal lets later steps still see its exact
  // value.
  if (v.literal) {
    out.literal = Value::Literal{-v.literal->value, v.literal->places};
  } else if (v.kind.is(Kind::Sort::Whole) || v.kind.is(Kind::Sort::Amount)) {
    // Negating the smallest 64-bit integer leaves the range. The parser's flag lasts for the whole
    // compilation, while spills travels with this value; compile looks at both.
    could_overflow = true;
    out.spills = true;
  }
  return out;
}

[[gnu::noinline]] Operand denied(Value v, std::size_t at) {
  if (!v.kind.is(Kind::Sort::YesNo)) {
    return refuse(at, fmt::format("'not' needs a yes-or-no test, and this is {}", v.kind.word()),
                  with_kind(Said("formula.notNeedsTest"), "kind", v.kind));
  }
  // Bracketed whole: SQLite's NOT binds looser than a comparison, the formula's tighter.
  return Value{std::nullopt, fmt::format("(NOT {})", v.sql), Kind::yes_no()};
}

[[gnu::noinline]] Operand written_number(const token::Number& n, std::size_t at) {
  if (n.places == 0) {
    // 9223372036854775808 is refused here even behind a minus sign, because unary applies the sign
    // only after this number has been accepted.
    if (n.value < int64_min || n.value > int64_max) {
      return refuse(at, "that number is too big to hold as a whole number",
                    Said("formula.wholeTooBig"));
    }
    return Value{Value::Literal{n.value, 0}, digits(n.value), Kind::whole()};
  }
  return Value{Value::Literal{n.value, n.places}, decimal_numeral(n.value, n.places),
               Kind::number()};
}

// The result has no literal, so (5) no longer counts as a written number. The overflow and null
// marks have to be carried over by hand, since a new Value is built.
[[gnu::noinline]] Operand bracketed(const Value& inner) {
  Value out{std::nullopt, fmt::format("({})", inner.sql), inner.kind};
  out.spills = inner.spills;
  out.never_null = inner.never_null;
  return out;
}

[[gnu::noinline]] FormulaError cannot_start(std::string_view symbol, std::size_t at) {
  return wrong(at, fmt::format("a formula cannot start with '{}'", symbol),
               Said("formula.cannotStart", {{"symbol", std::string(symbol)}}));
}

}  // namespace

FormulaError wrong(std::size_t at, std::string message, Said said) {
  return FormulaError{std::move(message), std::move(said), at};
}

Said with_kind(Said said, std::string_view name, Kind kind) {
  return std::move(said).part(name, std::string(kind.word()), Said(std::string(kind.key())));
}

// The word of each kind in English sentences and the key of that word, in the order of
// `Kind::Sort`.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kind_names{{
    {"text", "formula.kind.text"},
    {"a whole number", "formula.kind.whole"},
    {"a number", "formula.kind.number"},
    {"an amount", "formula.kind.amount"},
    {"yes or no", "formula.kind.yesNo"},
    {"a date", "formula.kind.date"},
    {"a time", "formula.kind.time"},
    {"a date and time", "formula.kind.timestamp"},
}};

// The sort is used as an index into kind_names, so the table's order must follow the enumerators.
// at() throws for a sort beyond the eight entries instead of reading past them.
std::string_view Kind::word() const { return kind_names.at(static_cast<std::size_t>(sort)).first; }

std::string_view Kind::key() const { return kind_names.at(static_cast<std::size_t>(sort)).second; }

Kind Kind::of(const FieldType& type) {
  struct Of {
    Kind operator()(const field_type::Text&) const { return text(); }
    Kind operator()(const field_type::Memo&) const { return text(); }
    Kind operator()(const field_type::Integer&) const { return whole(); }
    Kind operator()(const field_type::Number&) const { return number(); }
    Kind operator()(const field_type::Decimal& d) const { return amount(d.scale); }
    Kind operator()(const field_type::Boolean&) const { return yes_no(); }
    Kind operator()(const field_type::Date&) const { return date(); }
    Kind operator()(const field_type::Time&) const { return Kind::time(); }
    Kind operator()(const field_type::Timestamp&) const { return timestamp(); }
  };
  // A field type added to the variant without an overload in Of fails to compile here, which
  // forces a decision about its kind.
  return std::visit(Of{}, type);
}

// All display names are tried before any identifier. If one field is displayed as "Total" and an
// earlier one has the identifier "total", the name finds the displayed one.
const FieldDef* field_named(const std::vector<FieldDef>& fields, std::string_view name) {
  for (const auto& f : fields) {
    if (ascii_same(f.display_name, name)) return &f;
  }
  for (const auto& f : fields) {
    if (ascii_same(f.ident.text(), name)) return &f;
  }
  return nullptr;
}

FormulaError no_such_field(std::size_t at, std::string_view name, std::string_view table) {
  return FormulaError{
      fmt::format("there is no field called '{}' in '{}'", name, table),
      Said("formula.noSuchField", {{"field", std::string(name)}, {"table", std::string(table)}}),
      at};
}

// An empty result means the spelling is no binary operator, which is how expression knows where an
// operand ends. Names must arrive in lower case, as the comparison is exact.
std::optional<int> binding(std::string_view spelling) {
  if (spelling == "or") return 1;
  if (spelling == "and") return 2;
  if (spelling == "=" || spelling == "<>" || spelling == "!=" || spelling == "<" ||
      spelling == ">" || spelling == "<=" || spelling == ">=") {
    return 3;
  }
  if (spelling == "&") return 4;
  if (spelling == "+" || spelling == "-") return 5;
  if (spelling == "*" || spelling == "/") return 6;
  return std::nullopt;
}

// Past the last token this points at that token, and at 0 when there are none.
std::size_t Parser::position() const {
  if (pos < tokens.size()) return tokens[pos].at;
  if (!tokens.empty()) return tokens.back().at;
  return 0;
}

// The size is checked after each step has built its SQL, so an oversized operand is stopped before
// another operator can repeat it.
Operand Parser::fits(Value v, std::size_t at) const {
  if (v.sql.size() > max_sql) {
    return refuse(at, "this formula would make a calculation too long to work out",
                  Said("formula.tooLongSql"));
  }
  return v;
}

// Reads an operand, then folds in operators that bind at least as tightly as min_level. Every
// operand to the right of an operator is a nested call, so it counts as a level of depth as well.
Operand Parser::expression(int min_level) {
  Deeper deeper(depth);
  if (deeper.too_deep()) return std::unexpected(too_deep(position()));
  auto left = unary();
  if (!left) return left;
  while (const Token* t = peek()) {
    std::string spelling;
    if (const auto* s = t->symbol()) {
      spelling = s->symbol;
    } else if (const auto* n = t->name()) {
      spelling = lowered(n->name);
    } else {
      // A number or text cannot join two operands. It is left unconsumed for the caller, where
      // expect or compile refuses it.
      break;
    }
    auto lvl = binding(spelling);
    if (!lvl || *lvl < min_level) break;
    std::size_t at = t->at;
    ++pos;
    // Asking for one level more makes equal operators group to the left. In 10 - 4 - 3 the right
    // side is read at level 6, stops before the second minus at level 5, and gives (10 - 4) - 3.
    // In 1 + 2 * 3 the product binds at 6 and is taken into the right side.
    auto right = expression(*lvl + 1);
    if (!right) return right;
    left = combine(spelling, std::move(*left), std::move(*right), at);
    if (!left) return left;
    left = fits(std::move(*left), at);
    if (!left) return left;
  }
  return left;
}

Operand Parser::unary() {
  const Token* t = peek();
  const bool minus = t != nullptr && t->is_symbol("-");
  const bool negation =
      !minus && t != nullptr && t->name() != nullptr && ascii_same(t->name()->name, "not");
  // Signs bind tighter than any binary operator, so "not a = b" tests (not a) = b.
  if (!minus && !negation) return primary();
  // A chain of signs recurses through unary without passing through expression, so it needs its
  // own count.
  Deeper deeper(depth);
  const std::size_t at = t->at;
  if (deeper.too_deep()) return std::unexpected(too_deep(at));
  ++pos;
  auto v = unary();
  if (!v) return v;
  v = minus ? negated(std::move(*v), at, could_overflow) : denied(std::move(*v), at);
  if (!v) return v;
  return fits(std::move(*v), at);
}

Operand Parser::primary() {
  const Token* t = peek();
  if (t == nullptr) {
    return refuse(position(), "the formula stops before it says anything",
                  Said("formula.stopsEarly"));
  }
  const std::size_t at = t->at;
  if (const auto* n = t->number()) {
    ++pos;
    return written_number(*n, at);
  }
  if (const auto* text = t->text_token()) {
    ++pos;
    return fits(Value{std::nullopt, quoted_text(text->text), Kind::text()}, at);
  }
  if (const auto* n = t->name()) {
    ++pos;
    // A name directly followed by an opening bracket is a call even if a field has that name. The
    // bracket is consumed here, so call starts at the first argument.
    if (const Token* next = peek(); next != nullptr && next->is_symbol("(")) {
      ++pos;
      auto v = call(n->name, at);
      if (!v) return v;
      return fits(std::move(*v), at);
    }
    return named(n->name, at);
  }
  // Numbers, texts and names have been dealt with above, so the token is taken to be a symbol and
  // the pointer is not tested.
  const auto* s = t->symbol();
  if (s->symbol == "(") {
    ++pos;
    auto inner = expression(0);
    if (!inner) return inner;
    if (auto e = expect(")"); !e) return std::unexpected(std::move(e.error()));
    // bracketed has no refusal of its own, so its result can be unwrapped directly.
    return fits(*bracketed(*inner), at);
  }
  return std::unexpected(cannot_start(s->symbol, at));
}

Operand Parser::named(const std::string& name, std::size_t at) {
  std::string low = lowered(name);
  // Both words are tested before the fields, so a field named true or false is not reached by that
  // name. SQLite holds yes and no as 1 and 0.
  if (low == "true") return Value{std::nullopt, "1", Kind::yes_no()};
  if (low == "false") return Value{std::nullopt, "0", Kind::yes_no()};
  const FieldDef* field = field_named(around.table.fields, name);
  if (field == nullptr) {
    return std::unexpected(no_such_field(at, name, around.table.display_name));
  }
  if ((field->formula.has_value() || field->calculated) && !around.reads_worked_out) {
    return std::unexpected(FormulaError{
        fmt::format("'{}' is worked out from other fields, so a formula cannot use it. Write out "
                    "its formula instead.",
                    field->display_name),
        Said("formula.workedOut", {{"field", field->display_name}}), at});
  }
  // Each field is listed once, in order of first use, however often the formula names it.
  if (std::find(uses.begin(), uses.end(), field->ident) == uses.end()) {
    uses.push_back(field->ident);
  }
  return Value{std::nullopt, field->ident.quoted(), Kind::of(field->field_type)};
}

std::expected<void, FormulaError> Parser::expect(std::string_view symbol) {
  const Token* t = peek();
  if (t == nullptr) {
    std::size_t at = tokens.empty() ? 0 : tokens.back().at;
    return refuse(at, fmt::format("this needs a '{}' after it", symbol),
                  Said("formula.needsAfter", {{"symbol", std::string(symbol)}}));
  }
  // The token is consumed before it is compared, so a refusal leaves the position past it; that
  // does no harm because a refusal ends the parse.
  ++pos;
  if (t->is_symbol(symbol)) return {};
  return refuse(t->at, fmt::format("this needs a '{}' here, not '{}'", symbol, t->text()),
                Said("formula.expected", {{"symbol", std::string(symbol)}, {"found", t->text()}}));
}

std::expected<Compiled, FormulaError> compile(std::string_view text, const Around& around) {
  // Text never has more characters than bytes, so a short byte count settles the matter and the
  // characters are counted only for longer text. Accented text may therefore exceed the limit in
  // bytes and still pass.
  if (text.size() > max_formula_length) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); at += decode_at(text, at).length) ++characters;
    if (characters > max_formula_length) {
      const std::string most = std::to_string(max_formula_length);
      return std::unexpected(FormulaError{
          fmt::format("this formula is {} characters long, and a formula can be at most {} "
                      "characters long. Write it shorter.",
                      characters, most),
          Said("formula.tooLong", {{"length", std::to_string(characters)}, {"most", most}}),
          max_formula_length});
    }
  }
  auto tokens = tokenise(text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  Parser p(std::move(*tokens), around);
  auto v = p.expression(0);
  if (!v) return std::unexpected(std::move(v.error()));
  // expression stops quietly at a token it cannot use, so anything left over is refused here: in
  // "1 2" it is the 2.
  if (const Token* left = p.peek()) {
    return refuse(left->at, fmt::format("'{}' does not belong here", left->text()),
                  Said("formula.leftOver", {{"token", left->text()}}));
  }
  std::string sql = std::move(v->sql);
  // The guard is put once around the finished SQL, and only for whole numbers and amounts, which
  // are computed as integers. The parser's flag still counts when an outer step has not passed
  // spills on.
  if ((p.could_overflow || v->spills) &&
      (v->kind.is(Kind::Sort::Whole) || v->kind.is(Kind::Sort::Amount))) {
    sql = guarded(sql);
  }
  return Compiled{std::move(sql), std::move(p.uses), std::move(p.summarises),
                  std::move(p.reads_far), v->kind};
}

}  // namespace orvan::core::formula
