#pragma once

// SQL text read as SQLite reads it, far enough to compare two declarations: the tokens of a
// statement without blanks and comments, and a CREATE TABLE statement split into its
// columns, its table constraints and the options after it. Words compare without regard to
// ASCII case, as SQLite's keywords and names do; quoted names, strings and numbers compare
// exactly. Storage-internal.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvan::core::sql_text {

enum class Kind : std::uint8_t { word, name, string, number, blob, other };

struct Token {
  Kind kind = Kind::other;
  std::string text;  // as written, a quoted name without its quotes
  bool operator==(const Token& other) const;
};

using Tokens = std::vector<Token>;

// None for text SQLite could not read either: a quote or bracket left open.
std::optional<Tokens> tokens(std::string_view sql);

// The tokens of a piece of text the program writes itself, which always reads.
Tokens tokens_of(std::string_view sql);

// The statements of a text of several, split at the semicolons between them.
std::vector<Tokens> statements(const Tokens& all);

// A name as SQLite compares it: its text with ASCII letters folded.
std::string folded(std::string_view name);

// One item between the parentheses of a declaration.
struct Item {
  bool constraint = false;  // a table constraint, else a column
  std::string name;         // the column's name; empty for a constraint
  Tokens rest;              // after the column's name, or the whole constraint
};

struct TableDeclaration {
  std::string name;
  std::vector<Item> items;
  Tokens options;  // after the closing parenthesis (STRICT, WITHOUT ROWID)
};

// Splits a comma-separated list of tokens at its top-level commas.
std::vector<Tokens> split_items(std::span<const Token> list);
// The item a column or constraint text is.
Item item_of(std::span<const Token> tokens);

// None unless the tokens are one CREATE TABLE statement with a column list.
std::optional<TableDeclaration> read_table(const Tokens& statement);

// The tokens written out again with single blanks, for a person to read.
std::string shown(std::span<const Token> tokens, std::size_t most = 120);

}  // namespace orvan::core::sql_text
