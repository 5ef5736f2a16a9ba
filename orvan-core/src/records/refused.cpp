/*
 * Reads the text of a SQLite constraint error, finds the field or fields it is about in the
 * table's definition and builds a refusal a user can read. The entry point picks a parser by the
 * message's opening words. A parser that cannot make sense of the rest gives back nothing, and the
 * SQLite error is then passed on as it came. Two definitions travel together: fields and rules are
 * looked up in the whole one, then checked against the one the caller is shown, so that a hidden
 * field is refused without its name.
 */
#include "records/refused.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

namespace {

// These are compared with the start of SQLite's own message text, trailing space included, so they
// have to match it exactly.
constexpr std::string_view check_failed = "CHECK constraint failed: ";
constexpr std::string_view not_null_failed = "NOT NULL constraint failed: ";
constexpr std::string_view unique_failed = "UNIQUE constraint failed: ";

// The column of "table.column" (the piece after the first point, up to any further one).
std::optional<std::string_view> column_of(std::string_view item) {
  auto dot = item.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  item.remove_prefix(dot + 1);
  // Without a further point, find gives npos and substr runs to the end: "orders.total" gives
  // "total", while "main.orders.total" gives "orders".
  return item.substr(0, item.find('.'));
}

// Digits with at most one leading "+", within 64 bits.
std::optional<std::uint64_t> position(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars stops at the first character it cannot use, so the end test is what turns away
  // "3x". A number past 64 bits sets ec, and so does "-1", as an unsigned target takes no minus
  // sign.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// A rule on a field kept from the caller: nothing says which.
DbError unseen_rule() {
  return DbError::invalid(
      "this record does not meet a rule on a field that your role does not show",
      Said("rule.unseenField"));
}

std::optional<DbError> check_refusal(const TableDef& table, const TableDef& shown,
                                     std::string_view name) {
  std::string prefix = fmt::format("chk_{}_", table.ident.text());
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  // A field name may itself contain underscores, so the split is at the last one: for table
  // "orders", "chk_orders_due_date_2" leaves "due_date_2", which gives field "due_date" and suffix
  // "2".
  auto last = name.rfind('_');
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view suffix = name.substr(last + 1);
  const FieldDef* f = table.field(Identifier(std::string(name.substr(0, last))));
  if (f == nullptr || suffix.empty()) return std::nullopt;
  // The whole definition identifies the field; the shown one decides whether it may be named.
  // Testing this before the suffix gives a hidden field the same answer for a type check as for a
  // rule.
  const FieldDef* seen = shown.field(f->ident);
  if (seen == nullptr) return unseen_rule();
  if (suffix == "type") {
    std::string words = holds_words(f->field_type);
    return DbError::invalid(
        fmt::format("'{}' cannot hold that: it holds {}.", f->display_name, words),
        Said("rule.cannotHold", {{"field", f->display_name}})
            .part("holds", words, holds_said(f->field_type)));
  }
  auto at = position(suffix);
  // The position counts from 0 in the whole field's rules, because the shown field may have fewer
  // and so number them differently. With two rules, 0 and 1 are usable and 2 falls back to the
  // SQLite error.
  if (!at || *at >= f->rules.size()) return std::nullopt;
  const Rule& rule = f->rules[*at];
  // A test the caller is not told of reads a field kept from them.
  if (std::ranges::find(seen->rules, rule) == seen->rules.end()) {
    return DbError::invalid(
        fmt::format("'{}' has to pass a test on fields that your role does not show",
                    f->display_name),
        Said("rule.mustBeTrueUnseen", {{"field", f->display_name}}));
  }
  return DbError::invalid(rule.describes(*f) + ".", rule.said(*f));
}

std::optional<DbError> not_null_refusal(const TableDef& table, const TableDef& shown,
                                        std::string_view rest) {
  auto column = column_of(rest);
  // A message without a point is taken as the bare column name.
  std::string_view name = column ? *column : rest;
  const FieldDef* f = table.field(Identifier(std::string(name)));
  if (f == nullptr) return std::nullopt;
  if (shown.field(f->ident) == nullptr) return unseen_rule();
  return DbError::invalid(fmt::format("'{}' has to have a value", f->display_name),
                          Said("rule.required", {{"field", f->display_name}}));
}

std::optional<DbError> unique_refusal(const TableDef& table, const TableDef& shown,
                                      std::string_view rest) {
  std::vector<std::string> names;
  while (true) {
    auto comma = rest.find(',');
    // When no comma is left, comma is npos and substr yields the whole remainder, so the last item
    // takes the same path before the loop ends.
    std::string_view item = trim(rest.substr(0, comma));
    if (auto column = column_of(item)) {
      const FieldDef* f = table.field(Identifier(std::string(*column)));
      // One hidden field drops the whole list, including names already gathered. A column the
      // definition does not know is kept under its raw name.
      if (f != nullptr && shown.field(f->ident) == nullptr) return unseen_rule();
      names.emplace_back(f != nullptr ? f->display_name : std::string(*column));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (names.empty()) return std::nullopt;
  std::string written = names.back();
  // One name stands alone, two give "A and B", three give "A, B and C".
  if (names.size() > 1) {
    std::string head;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) head += (i ? ", " : "") + names[i];
    written = fmt::format("{} and {}", head, names.back());
  }
  std::vector<SaidItem> items;
  for (auto& n : names) items.push_back(SaidItem{n, std::nullopt});
  return DbError::invalid(
      fmt::format("another record in '{}' already has that {}", table.display_name, written),
      Said("unique.clash", {{"table", table.display_name}}).list("fields", std::move(items)));
}

}  // namespace

std::string holds_words(const FieldType& type) {
  // std::visit needs an overload that accepts each alternative of FieldType, so a type added there
  // has to be given its words here.
  struct Words {
    std::string operator()(const field_type::Text& t) const {
      if (!t.max_len) return "text";
      if (*t.max_len == 1) return "text, up to 1 character";
      return fmt::format("text, up to {} characters", *t.max_len);
    }
    std::string operator()(const field_type::Memo&) const { return "long text"; }
    std::string operator()(const field_type::Integer&) const { return "whole numbers"; }
    std::string operator()(const field_type::Number&) const { return "numbers"; }
    std::string operator()(const field_type::Decimal& d) const {
      if (d.scale == 1) return "exact amounts to 1 decimal place";
      return fmt::format("exact amounts to {} decimal places", d.scale);
    }
    std::string operator()(const field_type::Boolean&) const { return "yes or no"; }
    std::string operator()(const field_type::Date&) const { return "a date"; }
    std::string operator()(const field_type::Time&) const { return "a time"; }
    std::string operator()(const field_type::Timestamp&) const { return "a date and time"; }
  };
  return std::visit(Words{}, type);
}

DbError refused(const TableDef& table, SqliteError error) {
  return refused(table, table, std::move(error));
}

DbError refused(const TableDef& table, const TableDef& shown, SqliteError error) {
  // The CHECK opening is the shortest of the three, so a message shorter than it can match none of
  // them.
  if (!error.message || error.message->size() < check_failed.size())
    return DbError(std::move(error));
  // This view points into error's message, so error may be moved from only after the parsers have
  // finished with it.
  std::string_view m = *error.message;
  std::optional<DbError> out;
  if (m.starts_with(check_failed)) {
    out = check_refusal(table, shown, trim(m.substr(check_failed.size())));
  } else if (m.starts_with(not_null_failed)) {
    out = not_null_refusal(table, shown, trim(m.substr(not_null_failed.size())));
  } else if (m.starts_with(unique_failed)) {
    out = unique_refusal(table, shown, m.substr(unique_failed.size()));
  }
  if (out) return std::move(*out);
  return DbError(std::move(error));
}

}  // namespace orvan::core
