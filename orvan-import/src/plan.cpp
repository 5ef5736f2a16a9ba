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

Read Codec<import::update::ReadRecord>::read(Input& in, const Token& t,
                                             import::update::ReadRecord& out) {
  if (t.kind != Kind::Array) return invalid_type(describe(t), "a tuple of size 3");
  std::size_t n = 0;
  Read r = read_elements(in, [&](const Token& e) -> Read {
    ++n;
    if (n == 1) return Codec<std::int64_t>::read(in, e, out.id);
    if (n == 2) return Codec<std::int64_t>::read(in, e, out.version);
    if (n == 3) return Codec<std::uint64_t>::read(in, e, out.row);
    return invalid_length(n, "fewer elements in array");
  });
  if (!r) return r;
  if (n < 3) return invalid_length(n, "a tuple of size 3");
  return {};
}

void Codec<import::update::ReadRecord>::write(Writer& w, const import::update::ReadRecord& v) {
  w.begin_array();
  w.integer(v.id);
  w.integer(v.version);
  w.unsigned_integer(v.row);
  w.end_array();
}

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
