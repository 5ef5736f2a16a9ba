/*
 * Finds the columns of a mapping whose field type is too narrow for the file's texts, and changes
 * those fields to a wider type. A scan keeps one running record per column that can be widened:
 * how many cells would gain and the largest size among them. Rows must reach it as text, so the
 * pass over a whole file reads every column as a memo. The resulting list is then applied through
 * the command handler, where each change is checked before it is made.
 */
#include "orvan/import/lib/widening.hpp"

#include <algorithm>
#include <bit>
#include <charconv>

#include "lib/scan.hpp"
#include "orvan/core/protocol/command.hpp"
#include "orvan/core/text/utf8.hpp"
#include "typed_internal.hpp"
#include "orvan/import/words.hpp"

namespace orvan::import {

namespace ft = core::field_type;

namespace {

constexpr std::uint64_t longest_text = 4096;
constexpr std::size_t most_places = 9;

// A text without a length limit and a decimal already at nine places have nowhere to go, so they
// are left out of the scan from the start.
bool can_widen(const core::FieldType& type) {
  if (const auto* t = std::get_if<ft::Text>(&type)) return t->max_len.has_value();
  if (const auto* d = std::get_if<ft::Decimal>(&type)) return d->scale < most_places;
  return std::holds_alternative<ft::Integer>(type);
}

// An optional sign, then ASCII digits, within the signed 64-bit range.
bool whole_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The negative side reaches one further: "-9223372036854775808" passes, while
  // "9223372036854775808" does not.
  const std::uint64_t most = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  return ec == std::errc{} && end == text.data() + text.size() && n <= most;
}

// `longest` is a length in characters for a text and a count of decimal places otherwise. A text
// limit is rounded up to a power of two, so 65 gives 128, and past 4096 the field becomes a memo.
// An integer whose cells need one place still becomes a decimal with two; a decimal gets just the
// places needed.
core::FieldType wider(const core::FieldType& from, std::uint64_t longest) {
  if (std::holds_alternative<ft::Text>(from)) {
    if (longest > longest_text) return ft::Memo{};
    return ft::Text{static_cast<std::uint32_t>(std::bit_ceil(longest))};
  }
  if (std::holds_alternative<ft::Integer>(from))
    return ft::Decimal{static_cast<std::uint8_t>(std::max<std::uint64_t>(longest, 2))};
  return ft::Decimal{static_cast<std::uint8_t>(longest)};
}

}  // namespace

// Counts the digits after the point as written, trailing zeros included: "1.50" gives 2 and ".5"
// gives 1. A text without a point, with nothing after it ("5.") or with other characters gives
// none.
std::optional<std::size_t> decimal_places(std::string_view text) {
  text = trim(text);
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  auto point = text.find('.');
  if (text.empty() || point == std::string_view::npos) return std::nullopt;
  auto digits = [](std::string_view s) {
    return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string_view after = text.substr(point + 1);
  if (!digits(text.substr(0, point)) || after.empty() || after.size() > 255 || !digits(after))
    return std::nullopt;
  return after.size();
}

WideningScan::WideningScan(const Mapping& mapping) : mapping_(mapping) {
  // Bounded by the shorter list, so an index kept here is valid in both `types` and `targets`.
  const std::size_t n = std::min(mapping.types.size(), mapping.targets.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (mapping.targets[i] && can_widen(mapping.types[i]))
      columns_.push_back({i, mapping.types[i], 0, 0});
  }
}

// Counts the cell only if the present type is too small and a wider one would help. With a decimal
// of scale 2, "1.25" fits and is passed over, "1.255" counts with measure 3, and a number with ten
// places is passed over because no wider type would hold it.
void WideningScan::count(Column& column, std::string_view text) const {
  std::uint64_t measure = 0;
  if (const auto* t = std::get_if<ft::Text>(&column.type)) {
    measure = characters(text);
    if (measure <= *t->max_len) return;
  } else {
    if (std::holds_alternative<ft::Integer>(column.type) && whole_number(trim(text))) return;
    auto places = decimal_places(text);
    if (!places || *places > most_places) return;
    if (const auto* d = std::get_if<ft::Decimal>(&column.type); d && *places <= d->scale) return;
    measure = *places;
  }
  ++column.saves;
  column.longest = std::max(column.longest, measure);
}

void WideningScan::add(std::span<const std::vector<core::Value>> rows) {
  for (const auto& row : rows) {
    for (auto& column : columns_) {
      if (column.index >= row.size()) continue;
      // Values that are not text, nulls among them, are not measured, so rows already converted to
      // numbers would yield no widenings.
      if (const auto* text = row[column.index].get_if<core::Value::Text>())
        count(column, text->text);
    }
  }
}

std::vector<Widening> WideningScan::widenings() const {
  std::vector<Widening> out;
  for (const auto& column : columns_) {
    if (column.saves == 0) continue;
    // The constructor took only columns with a target, so this dereference always has a value.
    const core::Identifier& field = *mapping_.targets[column.index];
    const core::FieldDef* def = mapping_.table.field(field);
    std::string name = def != nullptr ? def->display_name : field.text();
    core::FieldType to = wider(column.type, column.longest);
    // The sentence is built before `name` and `to` are moved into the result below.
    words::Sentence sentence = words::widen(name, to, column.saves);
    out.push_back(
        {field, std::move(name), column.type, std::move(to), column.saves, std::move(sentence)});
  }
  return out;
}

std::vector<Widening> Mapping::widenings(std::span<const std::vector<core::Value>> rows) const {
  WideningScan scan(*this);
  scan.add(rows);
  return scan.widenings();
}

std::expected<std::vector<Widening>, ImportError> widenings_in(const Mapping& mapping,
                                                               const RowFeed& feed,
                                                               const Progress& progress) {
  WideningScan widths(mapping);
  // As memos the cells arrive as text, not yet shaped by the types under test; converted to those
  // types, the cells that do not fit could not be measured.
  const std::vector<core::FieldType> memo(mapping.types.size(), ft::Memo{});
  auto read = scan(feed, memo, progress, [&](auto rows) { widths.add(rows); });
  if (!read) return std::unexpected(std::move(read.error()));
  return widths.widenings();
}

namespace {

// Why a checked change is refused, or none when it may be made.
std::optional<core::CommandError> why_not(const core::schema_changes::TypeChange& report) {
  if (report.blocked) return core::CommandError::invalid(*report.blocked, report.blocked_said);
  if (report.lost == 0) return std::nullopt;
  return words::invalid(words::would_empty(report.field, report.lost));
}

}  // namespace

// Three outcomes: an error when the check answers with something other than a conversion report, a
// sentence when the change is refused, and none when it may go ahead. A failure of the check
// command itself counts as a refusal.
std::expected<std::optional<words::Sentence>, ImportError> widening_refused(
    core::CommandHandler& handler, const core::Caller& caller, const core::Identifier& table,
    const Widening& w) {
  auto refused = [&](const core::CommandError& why) {
    return std::optional(words::widen_refused(w.display_name, w.to, why));
  };
  core::Answer checked = handler.execute(
      caller, core::command::CheckFieldType{table, w.field, w.to, std::nullopt, false});
  if (!checked) return refused(checked.error());
  const auto* report = checked->get_if<core::response::Conversion>();
  if (report == nullptr) return std::unexpected(import_error::Message{"unexpected response"});
  if (auto why = why_not(*report->data)) return refused(*why);
  return std::nullopt;
}

std::expected<void, ImportError> apply_widenings(core::CommandHandler& handler,
                                                 const core::Caller& caller,
                                                 const core::Identifier& table,
                                                 std::span<const Widening> widenings) {
  // Each change is checked just before it is made, and the first refusal ends the loop. Changes
  // earlier in the list have been executed by then, and this loop does not undo them.
  for (const auto& w : widenings) {
    auto refused = widening_refused(handler, caller, table, w);
    if (!refused) return std::unexpected(std::move(refused.error()));
    if (*refused) return std::unexpected(words::refusal(**refused));
    core::Answer changed = handler.execute(
        caller, core::command::ChangeFieldType{table, w.field, w.to, std::nullopt, false});
    if (!changed)
      return std::unexpected(
          words::refusal(words::widen_refused(w.display_name, w.to, changed.error())));
  }
  return {};
}

}  // namespace orvan::import
