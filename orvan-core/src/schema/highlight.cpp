/*
 * Turns a list of highlights into the nullable JSON text of a column and back, an empty list being
 * kept as null and a null column read as an empty list.
 */
#include "orvan/core/schema/highlight.hpp"

namespace orvan::core::schema {

std::optional<std::string> formatting_column(const std::vector<Highlight>& highlights) {
  if (highlights.empty()) return std::nullopt;
  return json::to_text(highlights);
}

std::expected<std::vector<Highlight>, std::string> formatting_from_column(
    const std::optional<std::string>& column) {
  if (!column) return std::vector<Highlight>{};
  auto read = json::from_text<std::vector<Highlight>>(*column);
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

}  // namespace orvan::core::schema
