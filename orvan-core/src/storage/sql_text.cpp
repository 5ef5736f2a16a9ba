/*
 * Breaks SQL text into tokens and reads the parts of a CREATE TABLE statement from them. tokens
 * drops blanks and comments and takes the quotes off names and strings; statements cuts its result
 * at semicolons. read_table then finds the bracketed body of one statement, has split_items cut it
 * at its commas and item_of sort each piece into column or constraint. shown goes the other way
 * and makes a short text for display. Only the shape is checked, not whether the SQL is valid.
 */
#include "storage/sql_text.hpp"

#include <algorithm>
#include <array>

namespace orvan::core::sql_text {

namespace {

// The range from tab to carriage return also takes in newline, vertical tab and form feed.
bool blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
// SQLite takes every byte past ASCII as part of a name.
bool name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool name_part(unsigned char c) { return name_start(c) || digit(c) || c == '$'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_word(const Token& t, std::string_view word) {
  return t.kind == Kind::word && folded(t.text) == folded(word);
}

// The end of a quoted piece opened at `at` and closed by `close`, which doubled stands for
// itself when `doubled`; npos when it never closes.
std::size_t quoted_end(std::string_view sql, std::size_t at, char close, bool doubled) {
  for (std::size_t i = at + 1; i < sql.size(); ++i) {
    if (sql[i] != close) continue;
    // In 'it''s' the two inner quotes are stepped over as a pair and the last one is returned.
    if (doubled && i + 1 < sql.size() && sql[i + 1] == close) {
      ++i;
      continue;
    }
    return i;
  }
  return std::string_view::npos;
}

std::string unquoted(std::string_view inner, char close, bool doubled) {
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    // The first quote of a pair has been copied already; stepping over the second turns it''s into
    // it's.
    if (doubled && inner[i] == close && i + 1 < inner.size() && inner[i + 1] == close) ++i;
  }
  return out;
}

// The first match wins, so a longer operator must stand before its own beginning: with "->" ahead
// of "->>", the latter would be read as "->" and ">".
constexpr std::array<std::string_view, 10> operators{
    "->>", "||", "<=", ">=", "==", "!=", "<>", "<<", ">>", "->"};

}  // namespace

// Bare words are equal whatever their ASCII letter case, other kinds only to the letter. The kind
// counts too, so the word orders differs from the quoted name "orders".
bool Token::operator==(const Token& other) const {
  if (kind != other.kind) return false;
  if (kind == Kind::word) return folded(text) == folded(other.text);
  return text == other.text;
}

std::string folded(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), upper);
  return out;
}

std::optional<Tokens> tokens(std::string_view sql) {
  // The order of the tests below matters, since several kinds can begin with the same character.
  // The result is none only when a quoted piece never closes.
  Tokens out;
  std::size_t i = 0;
  while (i < sql.size()) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    const std::string_view next = sql.substr(i);
    if (blank(c)) {
      ++i;
    } else if (next.starts_with("--")) {
      const std::size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (next.starts_with("/*")) {
      const std::size_t end = sql.find("*/", i + 2);
      // An unclosed block comment runs to the end of the text, as it does in SQLite.
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : static_cast<char>(c);
      // Square brackets have no doubled form: the first ] closes the name.
      const bool doubled = c != '[';
      const std::size_t end = quoted_end(sql, i, close, doubled);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string inner = unquoted(sql.substr(i + 1, end - i - 1), close, doubled);
      out.push_back({c == '\'' ? Kind::string : Kind::name, inner});
      i = end + 1;
    } else if ((c == 'x' || c == 'X') && i + 1 < sql.size() && sql[i + 1] == '\'') {
      // Tested before names, because x also starts a word: x'ab' would otherwise become the word x
      // and the string ab. The digits are put in capitals so that x'ab' and X'AB' compare equal.
      const std::size_t end = quoted_end(sql, i + 1, '\'', false);
      if (end == std::string_view::npos) return std::nullopt;
      out.push_back({Kind::blob, folded(sql.substr(i + 2, end - i - 2))});
      i = end + 1;
    } else if (digit(c) || (c == '.' && i + 1 < sql.size() && digit(sql[i + 1]))) {
      std::size_t end = i;
      while (end < sql.size()) {
        const unsigned char d = static_cast<unsigned char>(sql[end]);
        // A sign belongs to the number only right after an exponent's e: 1e-5 is one token, 1-5 is
        // three. In hexadecimal e is a digit, so 0x1e-5 gives 0x1e, - and 5.
        const bool sign = (d == '+' || d == '-') && end > i &&
                          (sql[end - 1] == 'e' || sql[end - 1] == 'E') &&
                          !(sql.substr(i).starts_with("0x") || sql.substr(i).starts_with("0X"));
        if (!name_part(d) && d != '.' && !sign) break;
        ++end;
      }
      out.push_back({Kind::number, std::string(sql.substr(i, end - i))});
      i = end;
    } else if (name_start(c)) {
      std::size_t end = i;
      while (end < sql.size() && name_part(static_cast<unsigned char>(sql[end]))) ++end;
      out.push_back({Kind::word, std::string(sql.substr(i, end - i))});
      i = end;
    } else {
      std::size_t length = 1;
      for (std::string_view op : operators) {
        if (next.starts_with(op)) {
          length = op.size();
          break;
        }
      }
      out.push_back({Kind::other, std::string(sql.substr(i, length))});
      i += length;
    }
  }
  return out;
}

// Text that cannot be read gives an empty list, which a caller cannot tell from blank text.
Tokens tokens_of(std::string_view sql) { return tokens(sql).value_or(Tokens{}); }

std::vector<Tokens> statements(const Tokens& all) {
  std::vector<Tokens> out(1);
  for (const Token& t : all) {
    if (t.kind == Kind::other && t.text == ";") {
      // A new list is opened only after a filled one, so empty statements vanish: "a;;b;" gives a
      // and b, and the list opened by the last semicolon is removed below.
      if (!out.back().empty()) out.emplace_back();
      continue;
    }
    out.back().push_back(t);
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

std::vector<Tokens> split_items(std::span<const Token> list) {
  std::vector<Tokens> out(1);
  int depth = 0;
  for (const Token& t : list) {
    if (t.kind == Kind::other && t.text == "(") ++depth;
    if (t.kind == Kind::other && t.text == ")") --depth;
    // Commas inside brackets do not cut: "a DECIMAL(10, 2), b" gives two pieces. An empty list
    // gives one empty piece, which item_of turns into an item without a name.
    if (depth == 0 && t.kind == Kind::other && t.text == ",") {
      out.emplace_back();
      continue;
    }
    out.back().push_back(t);
  }
  return out;
}

Item item_of(std::span<const Token> tokens) {
  Item item;
  if (tokens.empty()) return item;
  const Token& first = tokens.front();
  // Only a bare word opens a constraint; a quoted "check" is a column's name. A constraint keeps
  // its first word in `rest`, while a column's `rest` starts after the name.
  for (std::string_view word : {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"}) {
    if (is_word(first, word)) {
      item.constraint = true;
      item.rest.assign(tokens.begin(), tokens.end());
      return item;
    }
  }
  item.name = first.text;
  item.rest.assign(tokens.begin() + 1, tokens.end());
  return item;
}

std::optional<TableDeclaration> read_table(const Tokens& statement) {
  std::size_t i = 0;
  // Steps forward only on a match, so a failed try leaves the position for the next one.
  auto word = [&](std::string_view w) {
    if (i < statement.size() && is_word(statement[i], w)) {
      ++i;
      return true;
    }
    return false;
  };
  if (!word("CREATE")) return std::nullopt;
  if (!word("TEMP")) (void)word("TEMPORARY");
  if (!word("TABLE")) return std::nullopt;
  if (word("IF") && !(word("NOT") && word("EXISTS"))) return std::nullopt;
  auto is_name = [&](std::size_t at) {
    return at < statement.size() &&
           (statement[at].kind == Kind::word || statement[at].kind == Kind::name ||
            statement[at].kind == Kind::string);
  };
  if (!is_name(i)) return std::nullopt;
  TableDeclaration out;
  out.name = statement[i++].text;
  // Of a qualified name only the last part is kept: main.orders gives orders.
  if (i < statement.size() && statement[i].text == "." && statement[i].kind == Kind::other &&
      is_name(i + 1)) {
    out.name = statement[i + 1].text;
    i += 2;
  }
  // A form without a column list, such as CREATE TABLE t AS SELECT, ends here.
  if (i >= statement.size() || statement[i].kind != Kind::other || statement[i].text != "(")
    return std::nullopt;
  const std::size_t open = i;
  int depth = 0;
  std::size_t close = statement.size();
  for (; i < statement.size(); ++i) {
    // Brackets count only as tokens of their own; one inside a string or quoted name must not
    // change the depth.
    if (statement[i].kind != Kind::other) continue;
    if (statement[i].text == "(") ++depth;
    // The depth returns to 0 at the partner of the opening bracket: in (a DECIMAL(10, 2), b) the
    // bracket after 2 only brings it from 2 to 1.
    if (statement[i].text == ")" && --depth == 0) {
      close = i;
      break;
    }
  }
  if (close == statement.size()) return std::nullopt;
  const std::span<const Token> inside(statement.data() + open + 1, close - open - 1);
  for (const Tokens& piece : split_items(inside)) out.items.push_back(item_of(piece));
  // What follows the closing bracket, such as WITHOUT ROWID, goes here.
  out.options.assign(statement.begin() + static_cast<std::ptrdiff_t>(close) + 1, statement.end());
  return out;
}

std::string shown(std::span<const Token> tokens, std::size_t most) {
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ' ';
    switch (t.kind) {
      case Kind::name:
        out += '"' + t.text + '"';
        break;
      case Kind::string:
        out += '\'' + t.text + '\'';
        break;
      case Kind::blob:
        out += "X'" + t.text + '\'';
        break;
      default:
        out += t.text;
    }
    // Sizes are in bytes: with `most` 5, the tokens ab and cdef make "ab cdef", which is cut to
    // "ab cd" and gets the ellipsis on top.
    if (out.size() > most) {
      // Cut between characters, never inside one.
      std::size_t cut = most;
      while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut has moved back to where
      // that character starts and the result may be a little shorter than `most`.
      out.resize(cut);
      return out + "…";
    }
  }
  return out;
}

}  // namespace orvan::core::sql_text
