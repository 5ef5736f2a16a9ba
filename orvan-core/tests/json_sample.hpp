/*
 * Defines plain value types first, then tells the JSON layer about them through specialisations of
 * Describe and Codec. A struct lists its members in a tuple; a union gets a tagging struct, which
 * is handed to Adjacent or Internal as the template argument. Names, member order and the
 * expecting texts reappear in the results that the record tests compare, so changing one here
 * changes those tables.
 */
#pragma once

// Small records that exercise every kind of member and union the JSON layer offers.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/json/tag_table.hpp"

namespace orvan::json::sample {

struct Item {
  std::string table;
  std::optional<std::int64_t> limit;
  // This starts at 0 while the description below supplies 1 for a missing "page", so a result of 1
  // proves that the reader applied the described default.
  std::uint32_t page = 0;
  std::vector<std::string> tags;
  std::int64_t id = 0;
  bool operator==(const Item&) const = default;
};

// A union of the "type"/"value" kind: Nothing carries nothing.
struct Nothing {
  bool operator==(const Nothing&) const = default;
};
using Shape = std::variant<Nothing, std::string, std::int64_t, Item>;

// A union of the "kind" kind.
struct Circle {
  double radius = 0;
  bool operator==(const Circle&) const = default;
};
struct Label {
  std::string text;
  std::optional<std::string> note;
  bool operator==(const Label&) const = default;
};
struct Blank {
  bool operator==(const Blank&) const = default;
};
using Figure = std::variant<Circle, Label, Blank>;

}  // namespace orvan::json::sample

namespace orvan::json {

template <>
struct Describe<sample::Item> {
  static constexpr std::string_view expecting = "struct Item";
  // Lets the record also be read from an array, with elements matched to members by position.
  static constexpr bool array_form = true;
  // The order is both the output order and the array positions. The unary plus turns a lambda into
  // a plain function pointer, called for a default when the member is absent. The id goes through
  // Whole, so it may arrive as a string and is written as one from 2^53 on.
  static constexpr auto members = std::make_tuple(
      required("table", &sample::Item::table), optional("limit", &sample::Item::limit),
      defaulted("page", &sample::Item::page, +[] { return std::uint32_t{1}; }),
      defaulted("tags", &sample::Item::tags, +[] { return std::vector<std::string>{}; }),
      defaulted<Whole>("id", &sample::Item::id, +[] { return std::int64_t{0}; }));
};

struct ShapeTagging {
  using Type = sample::Shape;
  static constexpr std::string_view enum_name = "Shape";
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view content = "value";
  // The order must match the alternatives of Shape, because index and read_content use the same
  // numbers. The first text is the tag in JSON, the second the name used in messages, and true
  // marks a variant without content.
  static constexpr std::array<Variant, 4> variants{{
      {"nothing", "Nothing", true},
      {"text", "Text", false},
      {"whole", "Whole", false},
      {"item", "Item", false},
  }};
  static std::size_t index(const Type& v) { return v.index(); }
  // The index can be ignored only while Nothing is the single variant marked true; a second one
  // would need a choice here.
  static void make_unit(std::size_t, Type& out) { out = sample::Nothing{}; }
  // Index 0 has no case because it carries no content; index 3, the item, is the default branch.
  // Values are read into a local and moved to out only on success, so a refused read leaves out as
  // it was.
  static Read read_content(std::size_t i, Input& in, const Token& t, Type& out) {
    switch (i) {
      case 1: {
        std::string s;
        if (Read r = Codec<std::string>::read(in, t, s); !r) return r;
        out = std::move(s);
        return {};
      }
      case 2: {
        std::int64_t n = 0;
        if (Read r = Whole::read(in, t, n); !r) return r;
        out = n;
        return {};
      }
      default: {
        sample::Item item;
        if (Read r = json::read(in, t, item); !r) return r;
        out = std::move(item);
        return {};
      }
    }
  }
  // For Nothing no branch matches and nothing is written.
  static void write_content(Writer& w, const Type& v) {
    if (auto* s = std::get_if<std::string>(&v)) w.string(*s);
    else if (auto* n = std::get_if<std::int64_t>(&v)) Whole::write(w, *n);
    else if (auto* item = std::get_if<sample::Item>(&v)) json::write(w, *item);
  }
};

template <>
struct Codec<sample::Shape> : Adjacent<ShapeTagging> {};

template <>
struct Describe<sample::Circle> {
  static constexpr std::string_view expecting = "struct variant Figure::Circle";
  static constexpr auto members = std::make_tuple(required("radius", &sample::Circle::radius));
};
template <>
struct Describe<sample::Label> {
  static constexpr std::string_view expecting = "struct variant Figure::Label";
  // With omitted an empty note is left out of the object, where optional would write null.
  static constexpr auto members = std::make_tuple(required("text", &sample::Label::text),
                                                  omitted("note", &sample::Label::note));
};
template <>
struct Describe<sample::Blank> {
  static constexpr std::string_view expecting = "struct variant Figure::Blank";
  // Even a type without members needs this empty tuple, as its description still supplies the
  // expecting text.
  static constexpr auto members = std::tuple<>();
};

struct FigureTagging {
  using Type = sample::Figure;
  static constexpr std::string_view enum_name = "Figure";
  static constexpr std::string_view tag = "kind";
  // As with Shape, the order must follow the alternatives of Figure, since the index picks the
  // type to read.
  static constexpr std::array<Variant, 3> variants{{
      {"circle", "Circle", false},
      {"label", "Label", false},
      {"blank", "Blank", true},
  }};
  static std::size_t index(const Type& v) { return v.index(); }
  static Read read_variant(std::size_t i, Input& in, const Token& t, Type& out) {
    return read_alternative(i, in, t, out);
  }
  // Handles only the members of the current alternative; the tag is no member of Circle, Label or
  // Blank.
  static void write_members(Writer& w, const Type& v) { write_alternative_members(w, v); }
};

template <>
struct Codec<sample::Figure> : Internal<FigureTagging> {};

}  // namespace orvan::json
