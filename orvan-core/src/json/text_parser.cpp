// Our own pull parser of JSON text (RFC 8259). It hands out one value at a time, keeps
// members in text order with their repeats, checks UTF-8, limits nesting to
// `max_depth`, and words every syntax fault with the place it was noticed.

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/core.h>

#include "orvan/core/json/input.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::json {

// Reads by position, with no tree behind it. The caller drives it: next() reads a value or opens a
// container, then more() or key() must come before each element and reports the end. For [1,2] the
// calls are next, more, next, more, next, more, the last giving false. After a failure the
// position stays where the fault was noticed, for place() to report.
class TextParser {
 public:
  explicit TextParser(std::string_view src) : src_(src) {}

  // The first byte after white space decides the kind. Containers yield a token for their opening
  // bracket alone.
  Result<Token> next() {
    skip_space();
    if (at_end()) return fail("EOF while parsing a value");
    char c = src_[pos_];
    Token t;
    switch (c) {
      case 'n':
        if (auto r = literal("null"); !r) return std::unexpected(r.error());
        t.kind = Kind::Null;
        return t;
      case 't':
        if (auto r = literal("true"); !r) return std::unexpected(r.error());
        t.kind = Kind::Boolean;
        t.boolean = true;
        return t;
      case 'f':
        if (auto r = literal("false"); !r) return std::unexpected(r.error());
        t.kind = Kind::Boolean;
        return t;
      case '"': {
        ++pos_;
        auto s = string();
        if (!s) return std::unexpected(s.error());
        t.kind = Kind::String;
        t.text = *s;
        return t;
      }
      case '[':
      case '{':
        ++pos_;
        // Checked before the push, so at most max_depth levels are ever open.
        if (static_cast<int>(levels_.size()) >= max_depth) return fail("recursion limit exceeded");
        levels_.push_back(Level{c == '{', true});
        t.kind = c == '{' ? Kind::Object : Kind::Array;
        return t;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        // Steps over the offending byte so that place() counts it: a lone ? is reported at column
        // 1.
        ++pos_;
        return fail("expected value");
    }
  }

  // Needs an open object, since past_separator looks at the innermost level. An empty optional
  // means the closing brace was consumed; otherwise the colon is consumed too and next() reads the
  // member's value.
  Result<std::optional<std::string_view>> key() {
    auto closed = past_separator('}', "EOF while parsing an object", "expected `,` or `}`");
    if (!closed) return std::unexpected(closed.error());
    if (*closed) return std::optional<std::string_view>();
    if (src_[pos_] != '"') {
      ++pos_;
      return fail("key must be a string");
    }
    ++pos_;
    auto name = string();
    if (!name) return std::unexpected(name.error());
    skip_space();
    if (at_end()) return fail("EOF while parsing an object");
    if (src_[pos_] != ':') {
      ++pos_;
      return fail("expected `:`");
    }
    ++pos_;
    return std::optional<std::string_view>(*name);
  }

  // Needs an open array. False means the closing bracket was consumed and its level popped.
  Result<bool> more() {
    auto closed = past_separator(']', "EOF while parsing a list", "expected `,` or `]`");
    if (!closed) return std::unexpected(closed.error());
    return !*closed;
  }

  bool in_object() const { return !levels_.empty() && levels_.back().object; }
  bool in_container() const { return !levels_.empty(); }

  // Called after the outermost value: only white space may follow. For "1 2" the refusal points at
  // column 3.
  Read finish() {
    skip_space();
    if (!at_end()) {
      ++pos_;
      return fail("trailing characters");
    }
    return {};
  }

  std::string place() const {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < pos_ && i < src_.size(); ++i) {
      if (src_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return fmt::format(" at line {} column {}", line, pos_ - line_start);
  }

 private:
  // Steps past the comma before the next member or item of the innermost level; true
  // when `close` ends the level instead.
  Result<bool> past_separator(char close, const char* at_eof, const char* not_comma) {
    // The reference must not be used once the level is popped, which is why the closing branch
    // returns at once.
    Level& level = levels_.back();
    skip_space();
    if (at_end()) return fail(at_eof);
    if (src_[pos_] == close) {
      ++pos_;
      levels_.pop_back();
      return true;
    }
    // Before the first element no comma is taken, so in [,1] the comma is left for next() to
    // refuse as a value.
    if (!level.first) {
      if (src_[pos_] != ',') {
        ++pos_;
        return fail(not_comma);
      }
      ++pos_;
      skip_space();
      if (at_end()) return fail("EOF while parsing a value");
      // A close straight after a comma, as in [1,], is refused here; the check above accepts a
      // close only where a separator could stand.
      if (src_[pos_] == close) {
        ++pos_;
        return fail("trailing comma");
      }
    }
    // Both ways here have checked for the end of the text, so key() may read src_[pos_] without
    // testing again.
    level.first = false;
    return false;
  }

  // One open container: `object` tells braces from brackets, and `first` holds until its first
  // element is reached.
  struct Level {
    bool object;
    bool first;
  };

  bool at_end() const { return pos_ >= src_.size(); }

  void skip_space() {
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Matches byte by byte, so "nul" ends early and "nulx" fails at the x. What follows the word
  // isn't looked at: in "nullx" the x is left to the next call.
  Read literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (src_[pos_] != expected) {
        ++pos_;
        return fail("expected ident");
      }
      ++pos_;
    }
    return {};
  }

  // Walks the JSON grammar first and converts afterwards. Without fraction or exponent the result
  // is an integer if 64 bits hold it, otherwise a float: 7 is Unsigned, -7 Signed, 7.0 and 7e0
  // Float.
  Result<Token> number() {
    std::size_t start = pos_;
    bool negative = false;
    if (src_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    auto digit = [&] { return !at_end() && src_[pos_] >= '0' && src_[pos_] <= '9'; };
    if (!digit()) {
      if (!at_end()) ++pos_;
      return fail("invalid number");
    }
    // A leading zero must stand alone, so 0 and 0.5 pass while 01 is refused.
    if (src_[pos_] == '0') {
      ++pos_;
      if (digit()) {
        ++pos_;
        return fail("invalid number");
      }
    } else {
      while (digit()) ++pos_;
    }
    bool integral = true;
    if (!at_end() && src_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (!digit()) {
        if (!at_end()) ++pos_;
        return fail("invalid number");
      }
      while (digit()) ++pos_;
    }
    if (!at_end() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (src_[pos_] == '+' || src_[pos_] == '-')) ++pos_;
      if (!digit()) {
        if (!at_end()) ++pos_;
        return fail("invalid number");
      }
      while (digit()) ++pos_;
    }
    std::string_view text = src_.substr(start, pos_ - start);
    Token t;
    if (integral) {
      std::string_view digits = negative ? text.substr(1) : text;
      std::uint64_t magnitude = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      // Digits beyond 64 bits fail here and fall through to the float conversion:
      // 18446744073709551616 becomes a float.
      if (ec == std::errc() && end == digits.data() + digits.size()) {
        if (!negative) {
          t.kind = Kind::Unsigned;
          t.unsigned_value = magnitude;
          return t;
        }
        // -0 has no integer of its own: it stays a float, as JSON readers commonly take it.
        if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
          t.kind = Kind::Signed;
          // Subtracting in unsigned arithmetic wraps instead of overflowing, so a magnitude of
          // 2^63 gives the lowest int64, whose positive counterpart no int64 holds.
          t.signed_value = static_cast<std::int64_t>(0 - magnitude);
          return t;
        }
      }
    }
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
      // Too small to hold rounds to zero; too large to hold is refused.
      std::size_t e = text.find_first_of("eE");
      bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
      if (!tiny) return fail("number out of range");
      // The sign survives the rounding: -1e-400 becomes -0.0.
      value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != text.data() + text.size()) {
      return fail("invalid number");
    }
    t.kind = Kind::Float;
    t.float_value = value;
    return t;
  }

  // Reads four hex digits of a \u escape.
  Result<unsigned> hex4() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      // Moves on before checking, so a bad digit is counted in the reported place.
      char c = src_[pos_++];
      // Each digit shifts the earlier ones up by four bits: 00e9 ends as 0xE9.
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return fail("invalid escape");
    }
    return v;
  }

  // Length of the well-formed UTF-8 sequence at pos_, or 0.
  std::size_t utf8_length() const {
    // Called past ASCII only: an ill-formed byte decodes as one byte.
    const Decoded d = decode_at(src_, pos_);
    return d.length > 1 ? d.length : 0;
  }

  // After the opening quote; leaves pos_ after the closing quote.
  Result<std::string_view> string() {
    // The first loop only scans, so a string without escapes is returned as a view into the
    // source, with no copy. At the first backslash the second loop takes over and builds the
    // decoded text in scratch_. Such a view lasts only until the next escaped string, so callers
    // must copy what they keep.
    std::size_t start = pos_;
    bool escaped = false;
    while (true) {
      if (at_end()) return fail("EOF while parsing a string");
      auto c = static_cast<unsigned char>(src_[pos_]);
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        break;
      }
      if (c < 0x20) {
        ++pos_;
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      std::size_t n = utf8_length();
      if (n == 0) {
        ++pos_;
        return fail("invalid unicode code point");
      }
      pos_ += n;
    }
    if (!escaped) {
      std::string_view s = src_.substr(start, pos_ - start);
      ++pos_;
      return s;
    }
    // Starts with the plain bytes already checked; pos_ still stands on the backslash, which the
    // loop below handles.
    scratch_.assign(src_.substr(start, pos_ - start));
    while (true) {
      if (at_end()) return fail("EOF while parsing a string");
      auto c = static_cast<unsigned char>(src_[pos_]);
      if (c == '"') {
        ++pos_;
        return std::string_view(scratch_);
      }
      if (c == '\\') {
        ++pos_;
        if (at_end()) return fail("EOF while parsing a string");
        char e = src_[pos_++];
        switch (e) {
          case '"': scratch_.push_back('"'); break;
          case '\\': scratch_.push_back('\\'); break;
          case '/': scratch_.push_back('/'); break;
          case 'b': scratch_.push_back('\b'); break;
          case 'f': scratch_.push_back('\f'); break;
          case 'n': scratch_.push_back('\n'); break;
          case 'r': scratch_.push_back('\r'); break;
          case 't': scratch_.push_back('\t'); break;
          case 'u': {
            auto cp = hex4();
            if (!cp) return std::unexpected(cp.error());
            unsigned code = *cp;
            // A low surrogate can't begin a pair, so it is refused before the high half is
            // considered.
            if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone leading surrogate in hex escape");
            if (code >= 0xD800 && code <= 0xDBFF) {
              // The length test comes first, so neither of the two bytes is read past the end.
              if (pos_ + 1 >= src_.size() || src_[pos_] != '\\' || src_[pos_ + 1] != 'u') {
                return fail("unexpected end of hex escape");
              }
              pos_ += 2;
              auto low = hex4();
              if (!low) return std::unexpected(low.error());
              if (*low < 0xDC00 || *low > 0xDFFF) return fail("lone leading surrogate in hex escape");
              code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            }
            append_utf8(scratch_, code);
            break;
          }
          default:
            return fail("invalid escape");
        }
        continue;
      }
      // Only raw control bytes are refused; the same characters written as escapes were decoded
      // above.
      if (c < 0x20) {
        ++pos_;
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c < 0x80) {
        scratch_.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      std::size_t n = utf8_length();
      if (n == 0) {
        ++pos_;
        return fail("invalid unicode code point");
      }
      scratch_.append(src_.substr(pos_, n));
      pos_ += n;
    }
  }

  // A view, not a copy: the text must outlive the parser and any unescaped string it returned.
  std::string_view src_;
  // Index of the next unread byte.
  std::size_t pos_ = 0;
  // Decoded text of the latest string that had escapes; overwritten by the next one.
  std::string scratch_;
  // Open containers, the innermost last.
  std::vector<Level> levels_;
};

TextInput::TextInput(std::string_view text) : parser_(std::make_unique<TextParser>(text)) {}
// Defined here because destroying the unique_ptr needs the full TextParser type.
TextInput::~TextInput() = default;

Result<Token> TextInput::next() { return parser_->next(); }
Result<std::optional<std::string_view>> TextInput::key() { return parser_->key(); }
Result<bool> TextInput::more() { return parser_->more(); }
Read TextInput::finish() { return parser_->finish(); }
std::string TextInput::place() const { return parser_->place(); }

// Reads up to and including the end of the innermost open container. Nested containers go through
// skip(), which comes back here, so the recursion is bounded by max_depth. Skipped text is still
// parsed, and its syntax faults are still reported.
Read TextInput::skip_rest() {
  if (!parser_->in_container()) return {};
  if (parser_->in_object()) {
    while (true) {
      auto k = parser_->key();
      if (!k) return std::unexpected(k.error());
      if (!*k) return {};
      if (auto r = skip(); !r) return r;
    }
  }
  while (true) {
    auto m = parser_->more();
    if (!m) return std::unexpected(m.error());
    if (!*m) return {};
    if (auto r = skip(); !r) return r;
  }
}

}  // namespace orvan::json
