#pragma once

// Reading a statement's rows to the end, each failure a storage error.

#include "storage/db_error.hpp"
#include "storage/statement.hpp"

namespace orvan::core {

// Calls `each(statement)` for every row; the first failure of stepping or of `each`
// ends the reading with its error.
template <class F>
DbResult<void> each_row(Statement& st, F&& each) {
  while (true) {
    auto more = st.step();
    if (!more) return std::unexpected(DbError(more.error()));
    if (!*more) return {};
    if (DbResult<void> r = each(st); !r) return r;
  }
}

}  // namespace orvan::core
