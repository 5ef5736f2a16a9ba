#pragma once

// One pull interface over the two roads JSON arrives by: text (our own parser; members in
// text order, repeats seen, positions in refusals) and an owned tree (members as the tree
// holds them, no positions). Readers of records are written once against `Input`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/json/content.hpp"
#include "orvan/core/json/error.hpp"

namespace orvan::json {

// One value as `Input::next` hands it over. For Array and Object the container has been
// entered; its elements follow through `more`/`key`. `text` lives until the next call.
struct Token {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  double float_value = 0;
  std::string_view text;
};

// How a refusal names the value met: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe(const Token& token);

class Input {
 public:
  virtual ~Input() = default;

  // The next value.
  virtual Result<Token> next() = 0;
  // Inside an object: the next member's name, or nullopt once the object has ended.
  virtual Result<std::optional<std::string_view>> key() = 0;
  // Inside an array: whether another element follows; false once the array has ended.
  virtual Result<bool> more() = 0;
  // Skips what is left of the innermost container entered.
  virtual Read skip_rest() = 0;
  // True on the text road, where refusals carry a place and member order is the text's.
  virtual bool from_text() const = 0;

  // Skips one whole value.
  Read skip();
  // Takes what is left of the value begun by `token` into an owned tree.
  Result<Content> capture_rest(const Token& token);
  Result<Content> capture();
};

// Reads an owned tree.
class ContentInput final : public Input {
 public:
  explicit ContentInput(const Content& root);
  Result<Token> next() override;
  Result<std::optional<std::string_view>> key() override;
  Result<bool> more() override;
  Read skip_rest() override;
  bool from_text() const override { return false; }

 private:
  struct Frame {
    const Content* node;
    std::size_t index;
  };
  const Content* pending_;  // the value `next` hands over
  std::vector<Frame> frames_;
};

class TextParser;

// Reads JSON text with our own parser: UTF-8 checked, nesting limited to `max_depth`.
class TextInput final : public Input {
 public:
  explicit TextInput(std::string_view text);
  ~TextInput() override;
  Result<Token> next() override;
  Result<std::optional<std::string_view>> key() override;
  Result<bool> more() override;
  Read skip_rest() override;
  bool from_text() const override { return true; }

  // Only white space may follow the value; otherwise "trailing characters".
  Read finish();
  // " at line L column C" for the place the parser has reached.
  std::string place() const;

 private:
  std::unique_ptr<TextParser> parser_;
};

}  // namespace orvan::json
