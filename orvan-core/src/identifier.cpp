/*
 * Makes SQL identifiers out of display names. A name is lowered one character at a time, with
 * letters, numbers and underscores kept and other characters turned into separating underscores;
 * the result is trimmed, kept from starting with a number and cut to length. Identifier::make
 * builds on that with a fallback, a step away from SQLite's keywords, and a numbered suffix chosen
 * by asking the caller which names are taken. Text is handled as UTF-8, and lengths are counted
 * and cut in whole characters.
 */
#include "orvan/core/identifier.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

namespace {

// Counted in characters, so a name in a non-Latin script can take more than 63 bytes.
constexpr std::size_t max_chars = 63;

// SQLite's keywords, fixed here in ascending byte order so that lookups bisect and the
// answer never changes with the linked library.
constexpr std::array<std::string_view, 147> keywords{"ABORT",
                                                     "ACTION",
                                                     "ADD",
                                                     "AFTER",
                                                     "ALL",
                                                     "ALTER",
                                                     "ALWAYS",
                                                     "ANALYZE",
                                                     "AND",
                                                     "AS",
                                                     "ASC",
                                                     "ATTACH",
                                                     "AUTOINCREMENT",
                                                     "BEFORE",
                                                     "BEGIN",
                                                     "BETWEEN",
                                                     "BY",
                                                     "CASCADE",
                                                     "CASE",
                                                     "CAST",
                                                     "CHECK",
                                                     "COLLATE",
                                                     "COLUMN",
                                                     "COMMIT",
                                                     "CONFLICT",
                                                     "CONSTRAINT",
                                                     "CREATE",
                                                     "CROSS",
                                                     "CURRENT",
                                                     "CURRENT_DATE",
                                                     "CURRENT_TIME",
                                                     "CURRENT_TIMESTAMP",
                                                     "DATABASE",
                                                     "DEFAULT",
                                                     "DEFERRABLE",
                                                     "DEFERRED",
                                                     "DELETE",
                                                     "DESC",
                                                     "DETACH",
                                                     "DISTINCT",
                                                     "DO",
                                                     "DROP",
                                                     "EACH",
                                                     "ELSE",
                                                     "END",
                                                     "ESCAPE",
                                                     "EXCEPT",
                                                     "EXCLUDE",
                                                     "EXCLUSIVE",
                                                     "EXISTS",
                                                     "EXPLAIN",
                                                     "FAIL",
                                                     "FILTER",
                                                     "FIRST",
                                                     "FOLLOWING",
                                                     "FOR",
                                                     "FOREIGN",
                                                     "FROM",
                                                     "FULL",
                                                     "GENERATED",
                                                     "GLOB",
                                                     "GROUP",
                                                     "GROUPS",
                                                     "HAVING",
                                                     "IF",
                                                     "IGNORE",
                                                     "IMMEDIATE",
                                                     "IN",
                                                     "INDEX",
                                                     "INDEXED",
                                                     "INITIALLY",
                                                     "INNER",
                                                     "INSERT",
                                                     "INSTEAD",
                                                     "INTERSECT",
                                                     "INTO",
                                                     "IS",
                                                     "ISNULL",
                                                     "JOIN",
                                                     "KEY",
                                                     "LAST",
                                                     "LEFT",
                                                     "LIKE",
                                                     "LIMIT",
                                                     "MATCH",
                                                     "MATERIALIZED",
                                                     "NATURAL",
                                                     "NO",
                                                     "NOT",
                                                     "NOTHING",
                                                     "NOTNULL",
                                                     "NULL",
                                                     "NULLS",
                                                     "OF",
                                                     "OFFSET",
                                                     "ON",
                                                     "OR",
                                                     "ORDER",
                                                     "OTHERS",
                                                     "OUTER",
                                                     "OVER",
                                                     "PARTITION",
                                                     "PLAN",
                                                     "PRAGMA",
                                                     "PRECEDING",
                                                     "PRIMARY",
                                                     "QUERY",
                                                     "RAISE",
                                                     "RANGE",
                                                     "RECURSIVE",
                                                     "REFERENCES",
                                                     "REGEXP",
                                                     "REINDEX",
                                                     "RELEASE",
                                                     "RENAME",
                                                     "REPLACE",
                                                     "RESTRICT",
                                                     "RETURNING",
                                                     "RIGHT",
                                                     "ROLLBACK",
                                                     "ROW",
                                                     "ROWS",
                                                     "SAVEPOINT",
                                                     "SELECT",
                                                     "SET",
                                                     "TABLE",
                                                     "TEMP",
                                                     "TEMPORARY",
                                                     "THEN",
                                                     "TIES",
                                                     "TO",
                                                     "TRANSACTION",
                                                     "TRIGGER",
                                                     "UNBOUNDED",
                                                     "UNION",
                                                     "UNIQUE",
                                                     "UPDATE",
                                                     "USING",
                                                     "VACUUM",
                                                     "VALUES",
                                                     "VIEW",
                                                     "VIRTUAL",
                                                     "WHEN",
                                                     "WHERE",
                                                     "WINDOW",
                                                     "WITH",
                                                     "WITHOUT"};

// The binary search in is_reserved_word gives wrong answers on an unsorted list, so a word added
// out of place stops the build. An array size larger than the number of words is caught too,
// because the empty entries left at the end sort before the rest.
static_assert(std::ranges::is_sorted(keywords));

// Wider than the digits 0 to 9: it takes in the decimal digits of other scripts, letter-like
// numbers such as Roman numerals, and others such as ² and ½.
bool is_numeric(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// The alphabetic property does not cover decimal digits, so numbers are asked for separately. A
// double quote, a space and punctuation other than the underscore all fail here, and sanitise
// turns them into separators.
bool is_kept(char32_t c) {
  return c == U'_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         is_numeric(c);
}


// The full lower-case mapping of one character, taken alone so that no context rule
// (such as the final sigma) applies; the root locale keeps language rules out.
template <class F>
void for_each_lowered(char32_t c, F&& each) {
  // ICU works in UTF-16, where a character above U+FFFF takes two units, so two are enough for any
  // single character.
  UChar in[2];
  int32_t in_len = 0;
  UBool bad = false;
  U16_APPEND(in, in_len, 2, static_cast<UChar32>(c), bad);
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t out_len = u_strToLower(out, 8, in, in_len, "", &status);
  // A code that cannot be written as UTF-16, or that ICU fails to lower, is passed on unchanged,
  // so the callback still sees it and can judge it.
  if (bad || U_FAILURE(status)) {
    each(c);
    return;
  }
  // U16_NEXT moves i itself, by one unit or by two for a surrogate pair, so the loop header has no
  // step.
  for (int32_t i = 0; i < out_len;) {
    UChar32 lowered;
    U16_NEXT(out, i, out_len, lowered);
    each(static_cast<char32_t>(lowered));
  }
}

}  // namespace

// Walks whole characters and returns a view of the same bytes, so a multi-byte character is never
// split. Text of n characters or fewer comes back whole. The view is only good for as long as the
// text it was given.
std::string_view truncate_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < text.size(); ++count)
    pos += decode_at(text, pos).length;
  return text.substr(0, pos);
}

// The list is in capitals, so the text is raised to match, which makes the answer the same for
// "order" and "Order". Only ASCII letters are raised, which is enough because the keywords are
// plain ASCII.
bool is_reserved_word(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return std::ranges::binary_search(keywords, std::string_view(upper));
}

// Gives an empty string when nothing usable is left, and the caller must deal with that. For
// example "Unit Price (€)" becomes "unit_price_" in the loop, where the bracket and the euro sign
// add nothing after the underscore already there, and the trim then leaves "unit_price".
std::string sanitise(std::string_view display_name) {
  std::string out;
  for (std::size_t pos = 0; pos < display_name.size();) {
    Decoded d = decode_at(display_name, pos);
    pos += d.length;
    // Each lowered character is judged on its own, since one character of the name may give
    // several. A dropped character leaves an underscore only after something other than an
    // underscore, so a run of them makes one separator and none at the start.
    for_each_lowered(d.code, [&](char32_t c) {
      if (is_kept(c))
        append_utf8(out, c);
      else if (!out.empty() && out.back() != '_')
        out += '_';
    });
  }
  // Finds no position both for an empty string and for one made only of underscores. Searching for
  // the byte is sound in UTF-8, where an ASCII byte never occurs inside a longer character.
  std::size_t end = out.find_last_not_of('_');
  if (end == std::string::npos) return {};
  out.erase(end + 1);
  // Separators are never put first, but underscores typed in the name are kept, so "_total" still
  // needs its front trimmed to "total".
  out.erase(0, out.find_first_not_of('_'));
  // An identifier starting with a number would need quoting in SQL, so "2nd visit" becomes
  // "f_2nd_visit". The string is known not to be empty here, so there is a first character to
  // decode.
  if (is_numeric(decode_at(out, 0).code)) out.insert(0, "f_");
  // The cut comes after the prefix so that the two added characters count towards the limit. Only
  // the size of the view is used, and resize needs it in bytes.
  out.resize(truncate_chars(out, max_chars).size());
  return out;
}

// Tries the display name, then the fallback, then a fixed word, and returns the first form of it
// that `ask` does not report as taken. `taken` is handed to `ask` untouched, so what it points to
// is a matter between the caller and that function. Nothing is recorded here: a caller making
// several names must add each one before asking for the next.
Identifier Identifier::make(std::string_view display_name, std::string_view fallback, void* taken,
                            Asker ask) {
  std::string base = sanitise(display_name);
  if (base.empty()) base = sanitise(fallback);
  if (base.empty()) base = "field";
  if (is_reserved_word(base)) {
    // Makes room for the underscore within the limit. "Order" has become "order" by now, and
    // leaves here as "order_".
    base.resize(truncate_chars(base, max_chars - 1).size());
    base += '_';
  }
  // Asked after the keyword step, so that the name tested is exactly the one returned.
  if (!ask(taken, base)) return Identifier(std::move(base));
  // Numbering starts at 2 because the plain name counts as the first: order_date, order_date_2,
  // order_date_3. The loop ends only when `ask` answers no, so it must do so for some number. No
  // keyword holds a digit, so these names need no second keyword test.
  for (std::uint64_t n = 2;; ++n) {
    std::string suffix = "_" + std::to_string(n);
    // The suffix is ASCII, so its size is also its count of characters. A base of 63 characters is
    // cut to 61 for "_2" and to 60 for "_10". The test for a long suffix keeps the unsigned
    // subtraction from wrapping round.
    std::size_t room = suffix.size() >= max_chars ? 0 : max_chars - suffix.size();
    // Each candidate is cut afresh from the untouched base, so suffixes do not pile up.
    std::string candidate(truncate_chars(base, room));
    candidate += suffix;
    if (!ask(taken, candidate)) return Identifier(std::move(candidate));
  }
}

// The result carries its surrounding quotes and goes into SQL as it is. Quoting also lets a name
// be a keyword or start with a number.
std::string Identifier::quoted() const {
  std::string out = "\"";
  for (char c : text_) {
    // SQL writes a quote inside a quoted name as two, so a"b becomes "a""b". Names from make hold
    // no quotes, but an Identifier can also be built directly from a string.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The order within a pair counts: (a, b) does not match (b, a). An empty list gives false.
bool contains_pair(const std::vector<std::pair<Identifier, Identifier>>& pairs,
                   const Identifier& first, const Identifier& second) {
  return std::ranges::any_of(pairs,
                             [&](const auto& p) { return p.first == first && p.second == second; });
}

}  // namespace orvan::core
