#pragma once

// How many fields a table can hold: SQLite keeps at most 2,000 columns in a table (as
// Debian builds it), and six of them are the system columns every table has.

#include <cstddef>
#include <string_view>

#include "orvan/core/storage/db_error.hpp"

namespace orvan::core::schema {

inline constexpr std::size_t max_fields = 1994;

// "'{table}' would have {count} fields, more than the 1,994 a table can hold."
// ("schema.tooManyFields", table, count, limit): an invalid error.
DbError too_many_fields(std::string_view table, std::size_t count);

}  // namespace orvan::core::schema
