/*
 * Builds a message as a key with named text parameters, and prints it in quoted form for logs.
 * Nested messages and lists are flattened into the same parameters under derived names, so a
 * reader needs no tree. The builder calls chain: on a temporary they move its contents along, on a
 * named object they work on a copy.
 */
#include "orvan/core/said.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace orvan::core {

Said::Said(std::string key_text, Params pairs) : key(std::move(key_text)) {
  // A stable sort keeps the given order within one name, so the last given wins.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // With a=1, b=2, a=3 the sorted order is a=1, a=3, b=2, so a ends as 3.
  for (auto& [name, value] : pairs) params.insert_or_assign(std::move(name), std::move(value));
}

// A nested message with key "k" and n=3 under the name "value" adds valueKey="k" and "value.n"="3"
// beside value itself. Names already present are overwritten.
Said Said::part(std::string_view name, std::string text, std::optional<Said> nested) && {
  params.insert_or_assign(std::string(name), std::move(text));
  if (nested) {
    params.insert_or_assign(fmt::format("{}Key", name), std::move(nested->key));
    for (auto& [n, v] : nested->params) {
      params.insert_or_assign(fmt::format("{}.{}", name, n), std::move(v));
    }
  }
  return std::move(*this);
}

Said Said::part(std::string_view name, std::string text, std::optional<Said> nested) const& {
  // The explicit copy is a temporary, which selects the moving overload; calling part on *this
  // directly would recurse into this one.
  return Said(*this).part(name, std::move(text), std::move(nested));
}

Said Said::list(std::string_view name, std::vector<SaidItem> items) && {
  // Items are numbered from 1, as in "values.1" and "values.2". An empty list still sets the count
  // to 0, and a second list on the same message replaces the count of the first.
  params.insert_or_assign("count", std::to_string(items.size()));
  Said out = std::move(*this);
  for (std::size_t i = 0; i < items.size(); ++i) {
    out = std::move(out).part(fmt::format("{}.{}", name, i + 1), std::move(items[i].text),
                              std::move(items[i].nested));
  }
  return out;
}

Said Said::list(std::string_view name, std::vector<SaidItem> items) const& {
  return Said(*this).list(name, std::move(items));
}

std::string quoted_for_logs(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the control
    // character test below; as unsigned they are copied unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += ch;
    }
  }
  out += '"';
  return out;
}

std::string Said::debug_text() const {
  std::string out = fmt::format("Said {{ key: {}, params: {{", quoted_for_logs(key));
  bool first = true;
  for (const auto& [n, v] : params) {
    out += first ? "" : ", ";
    first = false;
    out += fmt::format("{}: {}", quoted_for_logs(n), quoted_for_logs(v));
  }
  out += "} }";
  return out;
}

std::vector<SaidItem> items_of(std::vector<std::string> texts) {
  std::vector<SaidItem> items;
  items.reserve(texts.size());
  for (auto& t : texts) items.push_back(SaidItem{std::move(t), std::nullopt});
  return items;
}

}  // namespace orvan::core
