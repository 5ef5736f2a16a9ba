/*
 * Enforces the rule that lets a text field hold several listed entries, one on each line.
 * line_refused looks for the first line that is not an entry and words the refusal;
 * several_written runs it first and then rewrites the accepted text in one fixed form. Both find
 * the entries through several() and let everything else through unchanged. The JSON codec for
 * field definitions sits at the end.
 */
#include "orvan/core/schema/field_def.hpp"

#include <fmt/core.h>

#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

namespace {

// Cuts at every line feed: a final line feed leaves an empty last line, an empty text
// is one empty line, carriage returns stay in their lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    auto lf = text.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back(text);
      return lines;
    }
    lines.push_back(text.substr(0, lf));
    text.remove_prefix(lf + 1);
  }
}

}  // namespace

// The first matching rule decides. The pointer leads into this object's own rules, so it is valid
// only while they are left unchanged; null means the field does not take several entries.
const std::vector<Value>* FieldDef::several() const {
  for (const auto& r : rules) {
    if (const auto* one_of = std::get_if<rule::OneOf>(&r); one_of && one_of->several)
      return &one_of->values;
  }
  return nullptr;
}

std::optional<schema::Refusal> FieldDef::line_refused(const SqlValue& stored) const {
  const auto* entries = several();
  const auto* text = std::get_if<std::string>(&stored);
  // Only text is tested by line: NULL and numbers are passed here even when the field takes
  // several entries.
  if (!entries || !text) return std::nullopt;
  std::vector<std::string> allowed;
  allowed.reserve(entries->size());
  for (const auto& v : *entries) allowed.push_back(v.render());
  std::optional<std::string_view> refused;
  for (auto line : lines_of(*text)) {
    bool listed = false;
    // The comparison is exact, with nothing trimmed: "red " or a line ending in a carriage return
    // does not match "red". An empty text counts as one empty line, so it is refused unless an
    // entry renders as empty.
    for (const auto& a : allowed) listed = listed || a == line;
    if (!listed) {
      refused = line;
      break;
    }
  }
  if (!refused) return std::nullopt;
  const std::string list = schema::join_with_or(allowed);
  if (is_blank(*refused)) {
    return schema::Refusal{
        fmt::format("'{}' has an empty line: each line has to be one of {}.", display_name, list),
        Said("rule.emptyLine", {{"field", display_name}}).list("values", items_of(allowed))};
  }
  std::string line(*refused);
  return schema::Refusal{fmt::format("'{}' cannot hold '{}': each line has to be one of {}.",
                                     display_name, line, list),
                         Said("rule.lineNotOnList", {{"field", display_name}, {"line", line}})
                             .list("values", items_of(allowed))};
}

std::expected<SqlValue, schema::Refusal> FieldDef::several_written(SqlValue stored) const {
  // This has to come first, because the loop below looks up entries, not lines, and would silently
  // drop a line that matches none.
  if (auto refusal = line_refused(stored)) return std::unexpected(std::move(*refusal));
  const auto* entries = several();
  const auto* text = std::get_if<std::string>(&stored);
  if (!entries || !text) return stored;
  const auto lines = lines_of(*text);
  std::vector<std::string> chosen;
  // Going through the entries gives the rule's order and drops repeats: with red, green, blue
  // allowed, "blue, red, blue" on three lines becomes red, then blue.
  for (const auto& entry : *entries) {
    std::string t = entry.render();
    bool on_a_line = false;
    for (auto line : lines) on_a_line = on_a_line || line == t;
    bool already = false;
    for (const auto& c : chosen) already = already || c == t;
    if (on_a_line && !already) chosen.push_back(std::move(t));
  }
  std::string joined;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += chosen[i];
  }
  return SqlValue(std::move(joined));
}

}  // namespace orvan::core

namespace orvan::json {

Read Codec<core::FieldDef>::read(Input& in, const Token& t, core::FieldDef& out) {
  return read_record(in, t, out);
}

void Codec<core::FieldDef>::write(Writer& w, const core::FieldDef& v) {
  w.begin_object();
  write_members(w, v);
  w.end_object();
}

}  // namespace orvan::json
