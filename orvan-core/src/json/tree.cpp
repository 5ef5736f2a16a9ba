/*
 * Parses JSON text into an nlohmann tree; malformed text gives a discarded value, not an
 * exception.
 */
#include "orvan/core/json/tree.hpp"

namespace orvan::json {

nlohmann::json tree_of_text(std::string_view compact) {
  return nlohmann::json::parse(compact.begin(), compact.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace orvan::json
