/*
 * Checks a form's layout against its table and carries its items and enums to and from JSON.
 * Form::check silently corrects sizes and positions but refuses a blank name, an unknown field or
 * a button that check_button turns down, so it both edits and judges the form. The accessors hide
 * which alternative an Item holds, and check uses one to reach the rectangle it clamps.
 */
#include "orvan/core/designs/forms.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "orvan/core/json/tag_table.hpp"
#include "orvan/core/json/words.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

namespace {

constexpr std::uint16_t least_width = 24;
constexpr std::uint16_t most_width = 400;
constexpr std::uint16_t least_side = 2;
constexpr std::uint16_t most_height = 400;
constexpr std::uint16_t lowest_top = 4000;

// Size is settled before position, because the limit for x comes from the clamped w: with width
// 400, x 390 and w 50, x becomes 350. The width has to be at least least_side, or std::clamp would
// get its bounds reversed; check sees to that by first raising the width to 24 or more.
void bring_into_bounds(Rect& at, std::uint16_t width) {
  at.w = std::clamp(at.w, least_side, width);
  at.h = std::clamp(at.h, least_side, most_height);
  at.x = std::min<std::uint16_t>(at.x, width - at.w);
  at.y = std::min(at.y, lowest_top);
}

}  // namespace

// A refusal can leave the width and earlier items already clamped, so save_form runs this on a
// copy.
DbResult<void> Form::check(const TableDef& table) {
  if (is_blank(name)) {
    return std::unexpected(
        DbError::invalid("a form needs a name").said(Said("design.formNeedsName")));
  }
  width = std::clamp(width, least_width, most_width);
  for (Item& it : items) {
    if (const auto* f = std::get_if<item::Field>(&it); f && !table.field(f->field)) {
      return std::unexpected(
          DbError::invalid(
              fmt::format("there is no field '{}' in '{}'", f->field.text(), table.display_name))
              .said(Said("schema.noSuchField",
                         {{"field", f->field.text()}, {"table", table.display_name}})));
    }
    if (const auto* b = std::get_if<item::Button>(&it)) {
      if (auto r = check_button(b->label, b->steps, table); !r) return r;
    }
    bring_into_bounds(place_of(it), width);
  }
  return {};
}

Rect& place_of(Item& it) {
  return std::visit([](auto& i) -> Rect& { return i.at; }, it);
}

// Null for items other than Field and Text, so callers test the pointer before the optional, which
// can itself be empty.
std::optional<std::string>* style_name_of(Item& it) {
  if (auto* f = std::get_if<item::Field>(&it)) return &f->style_name;
  if (auto* t = std::get_if<item::Text>(&it)) return &t->style_name;
  return nullptr;
}

// The other overload only reads the variant, and the return type puts const back on the result.
const std::optional<std::string>* style_name_of(const Item& it) {
  return style_name_of(const_cast<Item&>(it));
}

}  // namespace orvan::core

namespace orvan::json {

using core::label_at_words;
using core::text_style_words;

Read Codec<core::TextStyle>::read(Input&, const Token& t, core::TextStyle& out) {
  return read_word(t, text_style_words, "enum TextStyle", out);
}
void Codec<core::TextStyle>::write(Writer& w, core::TextStyle v) {
  write_word(w, text_style_words, v);
}

Read Codec<core::LabelAt>::read(Input&, const Token& t, core::LabelAt& out) {
  return read_word(t, label_at_words, "enum LabelAt", out);
}
void Codec<core::LabelAt>::write(Writer& w, core::LabelAt v) { write_word(w, label_at_words, v); }

Read ItemTagging::read_variant(std::size_t i, Input& in, const Token& t, Type& out) {
  return read_alternative(i, in, t, out);
}

void ItemTagging::write_members(Writer& w, const Type& v) { write_alternative_members(w, v); }

}  // namespace orvan::json
