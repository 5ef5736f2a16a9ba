/*
 * Copies each planned field's type into a list, keeping plan order.
 */
#include "orvan/import/plan.hpp"

namespace orvan::import {

std::vector<core::FieldType> ImportPlan::types() const {
  std::vector<core::FieldType> out;
  out.reserve(fields.size());
  for (const auto& f : fields) out.push_back(f.field_type);
  return out;
}

}  // namespace orvan::import
