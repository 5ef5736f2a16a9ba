#pragma once

// Names in XML read without resolving namespaces: an element or attribute is known by its
// local part, whatever prefix the writer chose.

#include <cstddef>
#include <string_view>

namespace orvan {

// What follows the name's prefix and colon ("x:row" is "row"); the name when it has none.
constexpr std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace orvan
