#include "orvan/import/plan.hpp"

namespace orvan::import {

std::vector<core::FieldType> ImportPlan::types() const {
  std::vector<core::FieldType> out;
  out.reserve(fields.size());
  for (const auto& f : fields) out.push_back(f.field_type);
  return out;
}

}  // namespace orvan::import

namespace orvan::json {

void Codec<import::Widening>::write(Writer& w, const import::Widening& v) {
  w.begin_object();
  w.key("field");
  json::write(w, v.field);
  w.key("display_name");
  w.string(v.display_name);
  w.key("from");
  json::write(w, v.from);
  w.key("to");
  json::write(w, v.to);
  w.key("saves");
  w.unsigned_integer(v.saves);
  write_members(w, v.sentence);
  w.end_object();
}

}  // namespace orvan::json
