/*
 * Gives each field type its wording, its SQL column type and check, and its JSON form. Several
 * functions depend on the position of an alternative inside the FieldType variant: `kind_word`,
 * `type_words` and `read_variant` go by that number, so the `variants` table, the word list and
 * the switch have to keep the variant's order. The others visit the variant and go by type, so a
 * reordering does not affect them.
 */
#include "orvan/core/field_type.hpp"

#include <fmt/core.h>

#include "field_type_internal.hpp"
#include "orvan/core/overload.hpp"

namespace orvan::core {

namespace {

namespace ft = field_type;

}  // namespace

// Takes the word from the table that also serves the JSON tag, so the two cannot drift apart: a
// decimal has index 4 and gives "decimal".
std::string_view kind_word(const FieldType& type) {
  return json::field_type_json::FieldTypeShape::variants[type.index()].word;
}

// An amount is kept as a whole number of its smallest unit, 1.50 at two places as 150, hence
// INTEGER and not REAL. The last arm catches every kind not listed, so a new kind becomes TEXT
// unless it gets an arm here.
std::string_view sql_type(const FieldType& type) {
  return std::visit(Overload{[](const ft::Integer&) { return std::string_view("INTEGER"); },
                             [](const ft::Decimal&) { return std::string_view("INTEGER"); },
                             [](const ft::Boolean&) { return std::string_view("INTEGER"); },
                             [](const ft::Number&) { return std::string_view("REAL"); },
                             [](const auto&) { return std::string_view("TEXT"); }},
                    type);
}

// Builds the condition a stored value must meet, or nothing for kinds without one. Each condition
// lets NULL through explicitly, so whether a field may be empty is not decided here. A text field
// `code` of at most 5 characters gives `"code" IS NULL OR length("code") <= 5`.
std::optional<std::string> check_expr(const FieldType& type, const Identifier& field) {
  const std::string q = field.quoted();
  return std::visit(
      Overload{[&](const ft::Text& t) -> std::optional<std::string> {
                 if (!t.max_len) return std::nullopt;
                 return fmt::format("{0} IS NULL OR length({0}) <= {1}", q, *t.max_len);
               },
               [&](const ft::Boolean&) -> std::optional<std::string> {
                 return fmt::format("{0} IS NULL OR {0} IN (0, 1)", q);
               },
               [&](const ft::Date&) -> std::optional<std::string> {
                 // SQLite's date() returns NULL for text it cannot read as a date, so a non-NULL
                 // result is the test; time() and datetime() below work the same way.
                 return fmt::format("{0} IS NULL OR date({0}) IS NOT NULL", q);
               },
               [&](const ft::Time&) -> std::optional<std::string> {
                 return fmt::format("{0} IS NULL OR time({0}) IS NOT NULL", q);
               },
               [&](const ft::Timestamp&) -> std::optional<std::string> {
                 return fmt::format("{0} IS NULL OR datetime({0}) IS NOT NULL", q);
               },
               [](const auto&) -> std::optional<std::string> { return std::nullopt; }},
      type);
}

// There is no catch-all arm, so a new kind does not compile until it has a message here; the same
// holds for `describes`.
Said holds_said(const FieldType& type) {
  return std::visit(Overload{[](const ft::Text& t) {
                               if (!t.max_len) return Said("holds.text");
                               auto n = std::to_string(*t.max_len);
                               return Said("holds.textUpTo", {{"n", n}, {"count", n}});
                             },
                             [](const ft::Memo&) { return Said("holds.memo"); },
                             [](const ft::Integer&) { return Said("holds.integer"); },
                             [](const ft::Number&) { return Said("holds.number"); },
                             [](const ft::Decimal& d) {
                               auto s = std::to_string(d.scale);
                               return Said("holds.decimal", {{"scale", s}, {"count", s}});
                             },
                             [](const ft::Boolean&) { return Said("holds.boolean"); },
                             [](const ft::Date&) { return Said("holds.date"); },
                             [](const ft::Time&) { return Said("holds.time"); },
                             [](const ft::Timestamp&) { return Said("holds.timestamp"); }},
                    type);
}

std::string describes(const FieldType& type) {
  return std::visit(Overload{[](const ft::Text& t) -> std::string {
                               if (!t.max_len) return "text";
                               // One is singled out for the singular "character", as a scale of 1
                               // is below for "place".
                               if (*t.max_len == 1) return "text of up to 1 character";
                               return fmt::format("text of up to {} characters", *t.max_len);
                             },
                             [](const ft::Memo&) -> std::string { return "long text"; },
                             [](const ft::Integer&) -> std::string { return "whole numbers"; },
                             [](const ft::Number&) -> std::string { return "numbers"; },
                             [](const ft::Decimal& d) -> std::string {
                               if (d.scale == 1) return "exact amounts with 1 decimal place";
                               return fmt::format("exact amounts with {} decimal places", d.scale);
                             },
                             [](const ft::Boolean&) -> std::string { return "true or false"; },
                             [](const ft::Date&) -> std::string { return "dates"; },
                             [](const ft::Time&) -> std::string { return "times"; },
                             [](const ft::Timestamp&) -> std::string { return "dates and times"; }},
                    type);
}

std::string type_json(const FieldType& type) { return json::to_text(type); }

// Only the message of a JSON error is passed on; the rest of the error is dropped.
std::expected<FieldType, std::string> read_type_json(std::string_view text) {
  auto read = json::from_text<FieldType>(text);
  if (!read) return std::unexpected(std::move(read.error().message));
  return *read;
}

namespace schema {

// Table `orders` and field `paid` give `chk_orders_paid_type`. The name is derived from both, so
// renaming either changes what this returns.
Identifier type_check_name(const Identifier& table, const Identifier& field) {
  return Identifier(fmt::format("chk_{}_{}_type", table.text(), field.text()));
}

std::string_view type_words(const FieldType& type) {
  // In the order of the variant's alternatives: index 4, a decimal, reads "amounts". The views
  // point at literals, so they stay valid after the return.
  static constexpr std::array<std::string_view, 9> words{"text",    "long text", "whole numbers",
                                                         "numbers", "amounts",   "yes or no",
                                                         "a date",  "a time",    "a date and time"};
  return words[type.index()];
}

}  // namespace schema

}  // namespace orvan::core

namespace orvan::json {

namespace ft = core::field_type;
using namespace field_type_json;

namespace {

// Supplies the part of the tagged JSON form that differs by kind: reading the content for a kind's
// index, and writing the members that stand beside the tag.
struct FieldTypeTagging : Tagged<FieldTypeShape, core::FieldType> {
  static Read read_variant(std::size_t i, Input& in, const Token& t, Type& out) {
    // Indexes 0 and 4 are the kinds with members of their own, text and decimal. Each is read into
    // its content record first, so `out` is not assigned when reading fails.
    if (i == 0) {
      TextContent c;
      if (Read r = json::read(in, t, c); !r) return r;
      out = ft::Text{c.max_len};
      return {};
    }
    if (i == 4) {
      DecimalContent c;
      if (Read r = json::read(in, t, c); !r) return r;
      out = ft::Decimal{c.scale};
      return {};
    }
    // The content is read even though it holds nothing, because this consumes the rest of the
    // object and reports malformed input before a type is chosen.
    NoContent c;
    if (Read r = json::read(in, t, c); !r) return r;
    switch (i) {
      case 1:
        out = ft::Memo{};
        break;
      case 2:
        out = ft::Integer{};
        break;
      case 3:
        out = ft::Number{};
        break;
      case 5:
        out = ft::Boolean{};
        break;
      case 6:
        out = ft::Date{};
        break;
      case 7:
        out = ft::Time{};
        break;
      // Stands for index 8, timestamp. An index past the table would end up here too, so `i` must
      // come from a lookup in `variants`.
      default:
        out = ft::Timestamp{};
        break;
    }
    return {};
  }

  // A text type writes its `max_len` key even when no limit is set. Kinds without members write
  // nothing here.
  static void write_members(Writer& w, const Type& v) {
    if (const auto* t = std::get_if<ft::Text>(&v)) {
      w.key("max_len");
      json::write(w, t->max_len);
    } else if (const auto* d = std::get_if<ft::Decimal>(&v)) {
      w.key("scale");
      json::write(w, d->scale);
    }
  }
};

}  // namespace

Read Codec<core::FieldType>::read(Input& in, const Token& t, core::FieldType& out) {
  return Internal<FieldTypeTagging>::read(in, t, out);
}

void Codec<core::FieldType>::write(Writer& w, const core::FieldType& v) {
  Internal<FieldTypeTagging>::write(w, v);
}

}  // namespace orvan::json
