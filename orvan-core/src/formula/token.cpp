/*
 * Turns the text of a formula into tokens: pieces of text, names, numbers and symbols. The text is
 * first decoded into characters, and one index then walks over them; the first character of a
 * token picks the branch, which moves the index past that token before the loop goes round again.
 * Positions in tokens and refusals therefore count characters, not bytes. The first refusal ends
 * the reading, so a caller gets the whole list or one error.
 */
#include "orvan/core/formula/token.hpp"

#include <fmt/core.h>

#include <array>

#include "orvan/core/formula/letters.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core::formula {

namespace {

constexpr std::array<std::string_view, 4> two_char_symbols{"<=", ">=", "<>", "!="};
constexpr std::string_view one_char_symbols = "&()*+,-/<=>";

// The shift is done unsigned because 1 << 127 does not fit the signed type; taking 1 away before
// the cast leaves the largest value that does.
constexpr Int128 int128_max = static_cast<Int128>((static_cast<unsigned __int128>(1) << 127) - 1);

// The characters of a formula with the byte offset of each, plus the text's length.
struct Chars {
  std::string_view text;
  std::vector<char32_t> codes;
  std::vector<std::size_t> offsets;

  explicit Chars(std::string_view t) : text(t) {
    for (std::size_t pos = 0; pos < t.size();) {
      Decoded d = decode_at(t, pos);
      codes.push_back(d.code);
      offsets.push_back(pos);
      pos += d.length;
    }
    offsets.push_back(t.size());
  }
  std::size_t size() const { return codes.size(); }
  // The bytes of the characters [from, to).
  std::string_view bytes(std::size_t from, std::size_t to) const {
    // The closing entry in offsets lets `to` equal size(), which is how the rest of the text is
    // taken.
    return text.substr(offsets[from], offsets[to] - offsets[from]);
  }
};

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string digits(Int128 v) {
  // Zero never enters the loop below and would come out as an empty string.
  if (v == 0) return "0";
  bool negative = v < 0;
  // Work on the magnitude as unsigned so that the smallest value has one too.
  unsigned __int128 m =
      negative ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  // Digits come out lowest first, so -120 is gathered as "021-" and turned round at the end.
  std::string out;
  while (m != 0) {
    out.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  if (negative) out.push_back('-');
  return std::string(out.rbegin(), out.rend());
}

std::string Token::text() const {
  struct Shown {
    std::string operator()(const token::Number& n) const {
      // The value has no point in it, so 1.50 is shown as 150e-2.
      return fmt::format("{}e-{}", digits(n.value), n.places);
    }
    std::string operator()(const token::Text& t) const { return "\"" + t.text + "\""; }
    std::string operator()(const token::Name& n) const { return n.name; }
    std::string operator()(const token::Symbol& s) const { return std::string(s.symbol); }
  };
  return std::visit(Shown{}, item);
}

bool Token::is_symbol(std::string_view spelling) const {
  const auto* s = symbol();
  return s != nullptr && s->symbol == spelling;
}

// The index stored beside each token is the one just after its last character, closing quote or
// bracket included.
std::expected<std::vector<Spanned>, FormulaError> tokenise_spanned(std::string_view text) {
  Chars chars(text);
  const std::size_t n = chars.size();
  std::vector<Spanned> out;
  std::size_t i = 0;
  while (true) {
    while (i < n && is_white_space(chars.codes[i])) ++i;
    if (i == n) break;
    const std::size_t start = i;
    const char32_t c = chars.codes[i];

    // Only the kind of quote that opened the text closes it; the other kind is plain content. Two
    // in a row stand for one, so 'it''s' gives it's.
    if (c == '"' || c == '\'') {
      std::string body;
      ++i;
      bool closed = false;
      while (i < n) {
        if (chars.codes[i] == c) {
          if (i + 1 < n && chars.codes[i + 1] == c) {
            body.push_back(static_cast<char>(c));
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        // A NUL would cut the SQL short wherever the text is pasted.
        if (chars.codes[i] == 0) {
          return refuse(i, "a piece of text cannot hold the character U+0000",
                        Said("formula.nulInText"));
        }
        body.append(chars.bytes(i, i + 1));
        ++i;
      }
      if (!closed) {
        // By now i is at the end of the text, so the refusal points at the opening quote instead.
        return refuse(start, "this piece of text has no closing quote",
                      Said("formula.unclosedText"));
      }
      out.push_back({Token{token::Text{std::move(body)}, start}, i});
      continue;
    }

    // A doubled ]] stands for one ], so [a]]b] gives a]b. The token is the same Name that an
    // unbracketed word gives.
    if (c == '[') {
      std::string name;
      ++i;
      bool closed = false;
      while (i < n) {
        if (chars.codes[i] == ']') {
          if (i + 1 < n && chars.codes[i + 1] == ']') {
            name.push_back(']');
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        name.append(chars.bytes(i, i + 1));
        ++i;
      }
      if (!closed) {
        return refuse(start, "this field name has no closing ']'", Said("formula.unclosedName"));
      }
      out.push_back({Token{token::Name{std::move(name)}, start}, i});
      continue;
    }

    // The digits are gathered as if there were no point, and places counts those after it: 12.50
    // becomes 1250 with 2 places. A second point ends the number.
    if (is_ascii_digit(c)) {
      Int128 value = 0;
      unsigned places = 0;
      bool point = false;
      while (i < n) {
        char32_t d = chars.codes[i];
        if (d == '.' && !point) {
          point = true;
          ++i;
          continue;
        }
        if (!is_ascii_digit(d)) break;
        if (point) {
          // places is stored in eight bits, which hold no more than 255.
          if (places == 255) {
            return refuse(start, "that number has too many decimal places",
                          Said("formula.tooManyPlaces"));
          }
          ++places;
        }
        int digit = static_cast<int>(d - '0');
        // Tested before multiplying, since signed overflow is undefined. The largest value ends in
        // 7, so after all its other digits a 7 still fits and an 8 is refused.
        if (value > (int128_max - digit) / 10) {
          return refuse(start, "that number is too big", Said("formula.numberTooBig"));
        }
        value = value * 10 + digit;
        ++i;
      }
      out.push_back({Token{token::Number{value, static_cast<std::uint8_t>(places)}, start}, i});
      continue;
    }

    if (starts_name(c)) {
      ++i;
      while (i < n && continues_name(chars.codes[i])) ++i;
      out.push_back({Token{token::Name{std::string(chars.bytes(start, i))}, start}, i});
      continue;
    }

    std::string_view rest = chars.bytes(start, n);
    std::string_view found;
    // The longer symbols are tried first, or <= would be read as < and then =.
    for (std::string_view s : two_char_symbols) {
      if (rest.starts_with(s)) {
        found = s;
        break;
      }
    }
    if (found.empty()) {
      // Without the range test the cast would drop the high bits, and U+0126 would pass for '&'
      // (0x26).
      auto p = c < 0x80 ? one_char_symbols.find(static_cast<char>(c)) : std::string_view::npos;
      if (p == std::string_view::npos) {
        const std::string character(chars.bytes(start, start + 1));
        return refuse(start, fmt::format("'{}' has no meaning here", character),
                      Said("formula.unknownCharacter", {{"character", character}}));
      }
      found = one_char_symbols.substr(p, 1);
    }
    // Symbols are ASCII, so their length in bytes is also their length in characters.
    i += found.size();
    out.push_back({Token{token::Symbol{found}, start}, i});
  }
  return out;
}

std::expected<std::vector<Token>, FormulaError> tokenise(std::string_view text) {
  auto spanned = tokenise_spanned(text);
  if (!spanned) return std::unexpected(std::move(spanned.error()));
  std::vector<Token> out;
  out.reserve(spanned->size());
  for (auto& [t, end] : *spanned) out.push_back(std::move(t));
  return out;
}

}  // namespace orvan::core::formula
