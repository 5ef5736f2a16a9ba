#include "orvan/core/text/joined.hpp"

namespace orvan {

std::string joined(const std::vector<std::string>& parts, std::string_view with) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += with;
    out += parts[i];
  }
  return out;
}

}  // namespace orvan
