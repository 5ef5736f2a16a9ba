#pragma once

// Reading a user table back into a `TableDef`: SQLite's own schema gives the columns, NOT
// NULL flags, DEFAULT clauses, generated columns, unique indexes and the named CHECKs; the
// catalog gives display names, types, order, formulas, rules and highlights; a column the
// catalog does not know gets a type guessed from its declared type.

#include <string_view>

#include "orvan/core/field_type.hpp"

namespace orvan::core {

// INT anywhere: integer; REAL, FLOA or DOUB: number; anything else text without a limit.
FieldType field_type_from_affinity(std::string_view declared);

}  // namespace orvan::core
