/*
 * Checks a text style, tidying it in place, and maps alignment to and from its JSON words.
 * Style::check tests name, size and colour in that order and stops at the first failure, so a
 * style refused for its size has already had its name trimmed. Reading and writing an alignment
 * share one word list, align_words.
 */
#include "orvan/core/designs/styles.hpp"

#include <array>

#include "orvan/core/json/words.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

namespace {

// Both bounds are allowed: 6 and 96 pass, 5 and 97 do not. The refusal text in Style::check spells
// the numbers out and must change with them.
constexpr std::uint8_t least_size = 6;
constexpr std::uint8_t most_size = 96;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_colour(std::string_view c) {
  if (c.size() != 7 || c[0] != '#') return false;
  for (char d : c.substr(1)) {
    if (!is_hex(d)) return false;
  }
  return true;
}

}  // namespace

std::string black() { return "#000000"; }

DbResult<void> Style::check() {
  const std::string_view trimmed = trim(name);
  if (trimmed.empty()) {
    return std::unexpected(
        DbError::invalid("a style needs a name").said(Said("design.styleNeedsName")));
  }
  // `trimmed` views the old `name`, so it must not be read after this.
  name = std::string(trimmed);
  if (size_pt < least_size || size_pt > most_size) {
    return std::unexpected(
        DbError::invalid(
            "a style’s size must be between 6 and 96 points, the sizes that print well")
            .said(Said("style.size")));
  }
  if (!is_colour(color)) {
    return std::unexpected(DbError::invalid("a colour is six hex digits after a '#', like #1d4ed8")
                               .said(Said("style.colour")));
  }
  // #1D4ED8 becomes #1d4ed8, so one colour has one spelling.
  for (char& d : color) {
    if (d >= 'A' && d <= 'F') d = static_cast<char>(d - 'A' + 'a');
  }
  return {};
}

}  // namespace orvan::core

namespace orvan::json {

using core::align_words;

Read Codec<core::Align>::read(Input&, const Token& t, core::Align& out) {
  return read_word(t, align_words, "enum Align", out);
}

void Codec<core::Align>::write(Writer& w, core::Align v) { write_word(w, align_words, v); }

}  // namespace orvan::json
