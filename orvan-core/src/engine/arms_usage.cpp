// The step of the field usage command: what else reads a field, asked before it is
// dropped or retyped. Any caller who may read the table gets the same answer.

#include "engine/arms.hpp"
#include "schema_ops/field_usage.hpp"

namespace orvan::core {

Answer Arms::run(Engine& e, const Caller&, const command::FieldUsage& a) {
  auto usage = schema_ops::field_usage(e.db_, a.table, a.field);
  if (!usage) return failed(std::move(usage.error()));
  return Response(response::Usage{std::move(*usage)});
}

}  // namespace orvan::core
