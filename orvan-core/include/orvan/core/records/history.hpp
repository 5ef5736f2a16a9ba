#pragma once

// Who makes a change of record data, and the change history the record layer writes
// through the users module's one `Recorder`.

#include <cstdint>
#include <optional>
#include <string>

#include "orvan/core/users/history.hpp"

namespace orvan::core::records {

// Who makes a change: the name the stamps and history show, and the user when known.
struct Author {
  std::string name;
  std::optional<std::int64_t> user_id;
};

using core::carries_history;

// A recorder of the author's changes to `table`.
inline DbResult<core::Recorder> begin_recording(Database& db, const Identifier& table,
                                                const Author& by) {
  return core::Recorder::begin(db, table, by.user_id, by.name);
}

}  // namespace orvan::core::records
