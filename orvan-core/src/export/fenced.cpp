/*
 * Writes CSV cells, quoting a cell only when a character in it would otherwise end it or be
 * misread.
 */
#include "export/fenced.hpp"

#include <algorithm>

namespace orvan::core::export_ {

namespace {

bool needs_fence(std::string_view text) {
  return std::ranges::any_of(text,
                             [](char c) { return c == ',' || c == '"' || c == '\n' || c == '\r'; });
}

}  // namespace

std::string fenced(std::string_view text) {
  std::string out;
  append_fenced(out, {}, text);
  return out;
}

void append_fenced(std::string& out, std::string_view lead, std::string_view text) {
  // Both parts are tested before anything is written, since one pair of quotes must enclose them
  // together.
  if (!needs_fence(lead) && !needs_fence(text)) {
    out.append(lead);
    out.append(text);
    return;
  }
  out += '"';
  for (std::string_view part : {lead, text}) {
    // Each run up to and with a double quote, then that quote once more.
    for (std::size_t at = part.find('"'); at != std::string_view::npos; at = part.find('"')) {
      out.append(part.substr(0, at + 1));
      out += '"';
      part.remove_prefix(at + 1);
    }
    out.append(part);
  }
  out += '"';
}

}  // namespace orvan::core::export_
