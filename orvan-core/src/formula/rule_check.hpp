#pragma once

// The CHECK expression a field rule becomes on its column. A must-be-true rule is a
// formula, so the expression is made on the floor that compiles formulas.

#include <expected>
#include <string>

#include "orvan/core/schema/rule.hpp"

namespace orvan::core {

struct FieldDef;

namespace formula {

struct Around;

// The CHECK expression of `rule` on `field` (its ident, display name and type), or the
// English refusal of a rule that cannot become one. A must-be-true rule is compiled
// against `around`, which is read for nothing else.
std::expected<std::string, std::string> rule_check(const Rule& rule, const FieldDef& field,
                                                   const Around& around);

}  // namespace formula

}  // namespace orvan::core
