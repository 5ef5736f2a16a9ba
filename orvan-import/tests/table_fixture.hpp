#pragma once

// Table and field definitions as a command handler would describe them, for the planning
// tests.

#include <string>

#include "orvan/core/schema/table_def.hpp"

namespace orvan::import::testing {

inline core::FieldDef field(std::string ident, std::string name, core::FieldType type) {
  core::FieldDef f;
  f.ident = core::Identifier(std::move(ident));
  f.display_name = std::move(name);
  f.field_type = std::move(type);
  return f;
}

}  // namespace orvan::import::testing
