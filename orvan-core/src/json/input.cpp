/*
 * Supplies what the token sources share: wording a token for a refusal, skipping a value and
 * capturing one as a Content. skip and capture are built on next(), key(), more() and skip_rest(),
 * so they work for text and for stored trees alike.
 */
#include "orvan/core/json/input.hpp"

#include <charconv>

#include <fmt/core.h>

namespace orvan::json {

namespace {

// A float as refusals show it: the shortest text that reads back, never in exponent
// form, and always with a fraction ("1.0", "-0.0", "1000.0").
std::string float_text(double v) {
  // Fixed form can be long: 5e-324 takes 326 characters.
  char buf[400];
  auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr;
  std::string s(buf, end);
  // The letters n and i mark "nan" and "inf", which must not get a fraction.
  if (s.find('.') == std::string::npos && s.find_first_of("ni") == std::string::npos) s += ".0";
  return s;
}

// A text between double quotes, its quotes, backslashes and control characters escaped.
std::string debug_text(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(ch);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe(const Token& t) {
  switch (t.kind) {
    case Kind::Null: return "null";
    case Kind::Boolean: return t.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Signed: return fmt::format("integer `{}`", t.signed_value);
    case Kind::Unsigned: return fmt::format("integer `{}`", t.unsigned_value);
    case Kind::Float: return fmt::format("floating point `{}`", float_text(t.float_value));
    case Kind::String: return "string " + debug_text(t.text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

Read Input::skip() {
  auto t = next();
  if (!t) return std::unexpected(t.error());
  // next() has already opened the container, so only its contents and its end remain.
  if (t->kind == Kind::Array || t->kind == Kind::Object) return skip_rest();
  return {};
}

// Finishes a value whose token was already taken by next(); for a container, its level must still
// be the innermost. Members keep their order and repeats.
Result<Content> Input::capture_rest(const Token& t) {
  Content c;
  c.kind = t.kind;
  c.boolean = t.boolean;
  c.signed_value = t.signed_value;
  c.unsigned_value = t.unsigned_value;
  c.float_value = t.float_value;
  if (t.kind == Kind::String) c.text = std::string(t.text);
  if (t.kind == Kind::Array) {
    while (true) {
      auto m = more();
      if (!m) return std::unexpected(m.error());
      if (!*m) break;
      auto item = capture();
      if (!item) return item;
      c.items.push_back(std::move(*item));
    }
  } else if (t.kind == Kind::Object) {
    while (true) {
      auto k = key();
      if (!k) return std::unexpected(k.error());
      if (!*k) break;
      // Copied before capture(), because the key's view may lie in a buffer that the next string
      // overwrites.
      std::string name(**k);
      auto value = capture();
      if (!value) return value;
      c.members.push_back(Member{std::move(name), std::move(*value)});
    }
  }
  return c;
}

Result<Content> Input::capture() {
  auto t = next();
  if (!t) return std::unexpected(t.error());
  return capture_rest(*t);
}

}  // namespace orvan::json
