#pragma once

// Applying a list of record edits to one table as one all-or-nothing change: fresh ids
// from the id well, audit stamps, version checks (every stale record of the list is
// collected and the whole list refused), the caller's sight kept, and the change history
// written in the same transaction.

#include <utility>
#include <vector>

#include "orvan/core/records/edits.hpp"
#include "orvan/core/records/history.hpp"
#include "orvan/core/records/sight.hpp"

namespace orvan::core {

DbResult<std::pair<CommitOutcome, std::vector<Kept>>> commit_edits_keeping(
    Database& db, const Identifier& table, const std::vector<RowEdit>& edits,
    const records::Sight& sight, const records::Author& by);

}  // namespace orvan::core
