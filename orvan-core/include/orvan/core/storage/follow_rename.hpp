#pragma once

// What the save of a renamed design carries into the other designs that name it. The
// saves of finds, queries, forms, macros and reports stand below some of the designs that
// can name them (a certificate report holds a form whose buttons name macros and finds),
// so each save takes the follow-up from its caller, which builds it from
// upkeep/renames.hpp, the floor that sees every design.

#include <functional>
#include <string_view>

#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

// Run inside the save's transaction with the old and the new name, only when they differ;
// its failure rolls the save back.
using FollowRename = std::function<DbResult<void>(std::string_view from, std::string_view to)>;

}  // namespace orvan::core
