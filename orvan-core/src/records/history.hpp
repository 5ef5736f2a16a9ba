#pragma once

// Who makes a change of record data, and the change history the record layer writes
// through the users module's one `Recorder`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "users/history.hpp"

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

// The older calling form (kinds as words, no result per row) that some callers still
// use: it writes through the one `core::Recorder` and reports its first failure at
// `finish`, after which nothing more is written.
class Recorder {
 public:
  static DbResult<Recorder> begin(Database& db, const Identifier& table, const Author& by) {
    auto r = begin_recording(db, table, by);
    if (!r) return std::unexpected(r.error());
    return Recorder(std::move(*r));
  }
  void write(std::int64_t row, const std::optional<Identifier>& field,
             const std::optional<Value>& old_value, const std::optional<Value>& new_value,
             std::string_view kind) {
    if (failed_) return;
    std::optional<std::string_view> name;
    if (field) name = field->text();
    if (auto r = inner_.write(row, name, old_value, new_value, kind_of(kind)); !r)
      failed_ = r.error();
  }
  void whole(std::int64_t row, const std::vector<std::pair<Identifier, Value>>& fields,
             std::string_view kind) {
    if (failed_) return;
    if (auto r = inner_.whole(row, fields, kind_of(kind)); !r) failed_ = r.error();
  }
  DbResult<void> finish(Database&) {
    if (failed_) return std::unexpected(*failed_);
    return std::move(inner_).finish();
  }

 private:
  explicit Recorder(core::Recorder inner) : inner_(std::move(inner)) {}
  static HistoryKind kind_of(std::string_view word) {
    for (auto k : {HistoryKind::added, HistoryKind::deleted, HistoryKind::restored})
      if (history_word(k) == word) return k;
    return HistoryKind::changed;
  }
  core::Recorder inner_;
  std::optional<DbError> failed_;
};

}  // namespace orvan::core::records
