#pragma once

// A form: one table's sheet of items placed on a grid of squares, and its JSON form.
//
//   Form  {"name":…,"width":96,"items":[Item…],"when_opened":null,"when_new":null}
//   Item  {"item":"field","field":…,"at":Rect,"label":null,"label_at":"above","style_name":null}
//         {"item":"text","text":…,"at":Rect,"style":"normal","style_name":null}
//         {"item":"box","at":Rect}
//         {"item":"related","relationship":…,"columns":[…],"at":Rect,"sort":null,"read_only":false}
//         {"item":"button","label":…,"at":Rect,"steps":[Step…]}
//   Rect  {"x":…,"y":…,"w":…,"h":…}
//   SavedForm  {"form":Form,"created_at":…,"updated_at":…}
//
// Every member is always written, in these orders; reading takes any order, skips members
// a record does not have, refuses repeats, and takes null only for the "or none" members.
// A stored definition is exactly the text of one Form; `when_opened` and `when_new` name
// macros of the same table.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvan/core/designs/steps.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/records/sort_key.hpp"
#include "orvan/core/schema/rule.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

struct TableDef;

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t w = 0;
  std::uint16_t h = 0;
  bool operator==(const Rect&) const = default;
};

enum class TextStyle : std::uint8_t { heading, subheading, normal };
inline constexpr std::array<std::string_view, 3> text_style_words{"heading", "subheading",
                                                                  "normal"};
enum class LabelAt : std::uint8_t { above, left, hidden };
inline constexpr std::array<std::string_view, 3> label_at_words{"above", "left", "hidden"};

namespace item {

struct Field {
  Identifier field;
  Rect at;
  std::optional<std::string> label;  // none shows the field's display name
  LabelAt label_at = LabelAt::above;
  std::optional<std::string> style_name;  // a named text style
  bool operator==(const Field&) const = default;
};
struct Text {
  std::string text;
  Rect at;
  TextStyle style = TextStyle::normal;    // the built-in look
  std::optional<std::string> style_name;  // a named text style, worn over the built-in look
  bool operator==(const Text&) const = default;
};
struct Box {
  Rect at;
  bool operator==(const Box&) const = default;
};
struct Related {
  std::string relationship;
  std::vector<Identifier> columns;  // of the related table; empty shows a default set
  Rect at;
  std::optional<SortKey> sort;
  bool read_only = false;
  bool operator==(const Related&) const = default;
};
struct Button {
  std::string label;
  Rect at;
  Steps steps;
  bool operator==(const Button&) const = default;
};

}  // namespace item

using Item = std::variant<item::Field, item::Text, item::Box, item::Related, item::Button>;

struct Form {
  std::string name;
  std::uint16_t width = 96;
  std::vector<Item> items;
  std::optional<std::string> when_opened;  // a macro of the same table
  std::optional<std::string> when_new;

  // Checks the form against its table and brings the width and every item's rectangle
  // into bounds (width 24..400; w 2..width, h 2..400, x 0..width−w, y 0..4000), in place.
  // Refuses a blank name ("design.formNeedsName", nothing changed), a field item naming no
  // field of the table exactly ("schema.noSuchField") and a button that `check_button`
  // refuses (a blank label, steps the table cannot run); items are taken in order and the
  // first refusal ends it, the items before it already in bounds. The name is left as it is.
  DbResult<void> check(const TableDef& table);

  bool operator==(const Form&) const = default;
};

// One stored form as a table's list shows it. A stored form whose JSON no longer reads is
// listed by its row's name alone, with "refused" (written only then) saying why.
struct SavedForm {
  Form form;
  std::string created_at;
  std::string updated_at;
  std::optional<schema::Refusal> refused;
  bool operator==(const SavedForm&) const = default;
};

// The place of any item.
Rect& place_of(Item& item);

// The style name an item wears: field and text items only.
const std::optional<std::string>* style_name_of(const Item& item);
std::optional<std::string>* style_name_of(Item& item);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::Rect> {
  static constexpr std::string_view expecting = "struct Rect";
  static constexpr auto members =
      std::make_tuple(required("x", &core::Rect::x), required("y", &core::Rect::y),
                      required("w", &core::Rect::w), required("h", &core::Rect::h));
};

template <>
struct Codec<core::TextStyle> {
  static Read read(Input& in, const Token& t, core::TextStyle& out);
  static void write(Writer& w, core::TextStyle v);
};

template <>
struct Codec<core::LabelAt> {
  static Read read(Input& in, const Token& t, core::LabelAt& out);
  static void write(Writer& w, core::LabelAt v);
};

template <>
struct Describe<core::item::Field> {
  static constexpr std::string_view expecting = "struct variant Item::Field";
  static constexpr auto members = std::make_tuple(
      required("field", &core::item::Field::field), required("at", &core::item::Field::at),
      optional("label", &core::item::Field::label),
      defaulted(
          "label_at", &core::item::Field::label_at, +[] { return core::LabelAt::above; }),
      optional("style_name", &core::item::Field::style_name));
};

template <>
struct Describe<core::item::Text> {
  static constexpr std::string_view expecting = "struct variant Item::Text";
  static constexpr auto members = std::make_tuple(
      required("text", &core::item::Text::text), required("at", &core::item::Text::at),
      defaulted(
          "style", &core::item::Text::style, +[] { return core::TextStyle::normal; }),
      optional("style_name", &core::item::Text::style_name));
};

template <>
struct Describe<core::item::Box> {
  static constexpr std::string_view expecting = "struct variant Item::Box";
  static constexpr auto members = std::make_tuple(required("at", &core::item::Box::at));
};

template <>
struct Describe<core::item::Related> {
  static constexpr std::string_view expecting = "struct variant Item::Related";
  static constexpr auto members = std::make_tuple(
      required("relationship", &core::item::Related::relationship),
      defaulted(
          "columns", &core::item::Related::columns,
          +[] { return std::vector<core::Identifier>{}; }),
      required("at", &core::item::Related::at), optional("sort", &core::item::Related::sort),
      defaulted(
          "read_only", &core::item::Related::read_only, +[] { return false; }));
};

template <>
struct Describe<core::item::Button> {
  static constexpr std::string_view expecting = "struct variant Item::Button";
  static constexpr auto members = std::make_tuple(
      required("label", &core::item::Button::label), required("at", &core::item::Button::at),
      defaulted(
          "steps", &core::item::Button::steps, +[] { return core::Steps{}; }));
};

struct ItemTagging {
  using Type = core::Item;
  static constexpr std::string_view enum_name = "Item";
  static constexpr std::string_view tag = "item";
  static constexpr std::array<Variant, 5> variants{{
      {"field", "Field", false},
      {"text", "Text", false},
      {"box", "Box", false},
      {"related", "Related", false},
      {"button", "Button", false},
  }};
  static std::size_t index(const Type& v) { return v.index(); }
  static Read read_variant(std::size_t i, Input& in, const Token& t, Type& out);
  static void write_members(Writer& w, const Type& v);
};

template <>
struct Codec<core::Item> : Internal<ItemTagging> {};

template <>
struct Describe<core::Form> {
  static constexpr std::string_view expecting = "struct Form";
  static constexpr auto members =
      std::make_tuple(required("name", &core::Form::name),
                      defaulted(
                          "width", &core::Form::width, +[] { return std::uint16_t{96}; }),
                      defaulted(
                          "items", &core::Form::items, +[] { return std::vector<core::Item>{}; }),
                      optional("when_opened", &core::Form::when_opened),
                      optional("when_new", &core::Form::when_new));
};

template <>
struct Describe<core::SavedForm> {
  static constexpr std::string_view expecting = "struct SavedForm";
  static constexpr auto members =
      std::make_tuple(required("form", &core::SavedForm::form),
                      required("created_at", &core::SavedForm::created_at),
                      required("updated_at", &core::SavedForm::updated_at),
                      omitted("refused", &core::SavedForm::refused));
};

}  // namespace orvan::json
