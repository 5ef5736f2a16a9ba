#pragma once

// The lexical layer of the formula language. Positions are character indexes (Unicode
// scalar values) into the formula text, counted from 0, never byte offsets.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvan/core/formula/error.hpp"

namespace orvan::core::formula {

namespace token {
struct Number {
  Int128 value = 0;         // every digit, the decimal point left out
  std::uint8_t places = 0;  // digits after the point
};
struct Text {
  std::string text;  // doubled quotes already made single
};
struct Name {
  std::string name;  // as written; a bracketed name without its brackets
};
struct Symbol {
  std::string_view symbol;  // one of the fifteen fixed spellings
};
}  // namespace token

struct Token {
  std::variant<token::Number, token::Text, token::Name, token::Symbol> item;
  std::size_t at = 0;  // position of the first character

  // The token as messages show it: a name as written, a symbol's spelling, text between
  // double quotes, a number as "{value}e-{places}".
  std::string text() const;

  bool is_symbol(std::string_view spelling) const;
  const token::Number* number() const { return std::get_if<token::Number>(&item); }
  const token::Text* text_token() const { return std::get_if<token::Text>(&item); }
  const token::Name* name() const { return std::get_if<token::Name>(&item); }
  const token::Symbol* symbol() const { return std::get_if<token::Symbol>(&item); }
};

// A token and the position just after its last character.
using Spanned = std::pair<Token, std::size_t>;

// The tokens of `text`, or the first refusal. An empty or all-blank text gives none.
std::expected<std::vector<Spanned>, FormulaError> tokenise_spanned(std::string_view text);
std::expected<std::vector<Token>, FormulaError> tokenise(std::string_view text);

}  // namespace orvan::core::formula
