#pragma once

// Writing a described value as a parsed document, for answers handed over as trees (the
// pages' IPC results). It brings in nlohmann/json, so include it only where a tree is
// built.

#include <nlohmann/json.hpp>
#include <string_view>

#include "orvan/core/json/codec.hpp"

namespace orvan::json {

// The document of a compact JSON text that our writer made. Integers stay integer nodes
// and the large ones that the text carries as strings stay strings. Never throws: text
// that is not JSON (only possible when a written string held bytes that are not UTF-8)
// gives a discarded value.
nlohmann::json tree_of_text(std::string_view compact);

// The tree of `to_text(value)`: the same members, read back as a document.
template <class T>
nlohmann::json to_tree(const T& value) {
  return tree_of_text(to_text(value));
}

}  // namespace orvan::json
