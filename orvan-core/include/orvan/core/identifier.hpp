#pragma once

// The SQL name of a user table or field. An identifier is one text, compared exactly and
// ordered byte-wise; it tests nothing of what it holds, because identifiers read from the
// catalog or from JSON are used as they stand. New ones are made only from display names,
// when a table or field is created.

#include <fmt/core.h>

#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvan/core/json/codec.hpp"

namespace orvan::core {

class Identifier {
 public:
  Identifier() = default;
  explicit Identifier(std::string text) : text_(std::move(text)) {}

  // A new identifier for a display name: lower-cased, letters, digits and underscores
  // kept, other runs one "_", "f_" before a numeric start, at most 63 characters, a SQL
  // keyword gets "_" appended. `taken` (bool(std::string_view)) is asked about the plain
  // result, then about "_2", "_3", … candidates until one is free. Never empty.
  template <class Taken>
  static Identifier from_display_name(std::string_view display_name, std::string_view fallback,
                                      Taken&& taken) {
    auto ask = [&taken](std::string_view candidate) { return static_cast<bool>(taken(candidate)); };
    return make(display_name, fallback, &ask, [](void* a, std::string_view candidate) {
      return (*static_cast<decltype(ask)*>(a))(candidate);
    });
  }

  // Double quotes around the text, inner double quotes doubled: the one way built SQL
  // names a table or column.
  std::string quoted() const;

  // The text itself, as messages show it.
  const std::string& text() const { return text_; }
  explicit operator const std::string&() const { return text_; }

  bool operator==(const Identifier&) const = default;
  std::strong_ordering operator<=>(const Identifier&) const = default;

 private:
  using Asker = bool (*)(void*, std::string_view);
  static Identifier make(std::string_view display_name, std::string_view fallback, void* taken,
                         Asker ask);
  std::string text_;
};

// The cleaned lower-case form of a display name (may be empty).
std::string sanitise(std::string_view display_name);
// The first `n` characters (code points) of `text`; never splits a character.
std::string_view truncate_chars(std::string_view text, std::size_t n);
// Whether `text`, ASCII upper-cased, is one of SQLite's keywords.
bool is_reserved_word(std::string_view text);

// Whether `pairs` holds an element equal to (first, second) in both members.
bool contains_pair(const std::vector<std::pair<Identifier, Identifier>>& pairs,
                   const Identifier& first, const Identifier& second);

}  // namespace orvan::core

template <>
struct std::hash<orvan::core::Identifier> {
  std::size_t operator()(const orvan::core::Identifier& id) const noexcept {
    return std::hash<std::string>{}(id.text());
  }
};

// Formats as the plain text; takes no format options.
template <>
struct fmt::formatter<orvan::core::Identifier> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const orvan::core::Identifier& id, Context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", id.text());
  }
};

namespace orvan::json {

// A plain JSON string, read without any check.
template <>
struct Codec<core::Identifier> {
  static Read read(Input& in, const Token& t, core::Identifier& out) {
    std::string text;
    if (Read r = Codec<std::string>::read(in, t, text); !r) return r;
    out = core::Identifier(std::move(text));
    return {};
  }
  static void write(Writer& w, const core::Identifier& v) { w.string(v.text()); }
};

// A map keyed by identifiers: an object written in byte order of the names.
template <class T>
struct Codec<std::map<core::Identifier, T>> : MapOf<core::Identifier, T> {};

}  // namespace orvan::json
