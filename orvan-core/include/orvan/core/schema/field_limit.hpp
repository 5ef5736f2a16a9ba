#pragma once

// How many fields a table can hold: SQLite keeps at most 2,000 columns in a table (as
// Debian builds it), and six of them are the system columns every table has.

#include <cstddef>

namespace orvan::core::schema {

inline constexpr std::size_t max_fields = 1994;

}  // namespace orvan::core::schema
