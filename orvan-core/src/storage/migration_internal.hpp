#pragma once

// The step table of the format migrations, open to the tests: they build files of every
// older format from these same steps.

#include <cstdint>
#include <string>

#include "orvan/core/storage/statement.hpp"

struct sqlite3;

namespace orvan::core::migration {

inline constexpr std::int32_t first_target = 2;

// The SQL that turns a file of format `target` - 1 into format `target`, without the
// transaction and the format stamp around it; some steps look at the file to build it.
// A target without a step gives the access failure "no migration defined".
SqlResult<std::string> step_sql(sqlite3* db, std::int32_t target);
bool has_step(std::int32_t target);

}  // namespace orvan::core::migration
