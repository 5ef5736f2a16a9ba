#pragma once

// Putting deleted records back exactly as they were stored: old ids, versions and audit
// stamps, in one transaction with their history rows; all or nothing.

#include <vector>

#include "orvan/core/records/edits.hpp"
#include "orvan/core/records/history.hpp"
#include "orvan/core/records/sight.hpp"

namespace orvan::core {

// The restored ids in `inserted`, in the order of `kept`.
DbResult<CommitOutcome> restore_rows(Database& db, const Identifier& table,
                                     const std::vector<Kept>& kept, const records::Sight& sight,
                                     const records::Author& by);

}  // namespace orvan::core
