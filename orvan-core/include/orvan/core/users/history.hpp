#pragma once

// The change history: rows of `_sys_history` written inside the transaction of every
// change of record data, so that a change and its history commit or roll back together.
// A `Recorder` buffers the rows of one change and writes them 100 to a statement.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/statement.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {

enum class HistoryKind : std::uint8_t { added, changed, deleted, restored };

std::string_view history_word(HistoryKind kind);

// One history row as handed to the pages and to other computers.
struct HistoryEntry {
  Identifier table;
  std::int64_t row_id = 0;
  std::optional<Identifier> field;
  std::optional<std::string> field_name;
  std::string at;
  std::string by;
  std::optional<std::int64_t> by_user_id;
  Value old;
  Value new_;
  HistoryKind kind = HistoryKind::changed;
  bool operator==(const HistoryEntry&) const = default;
};

// Whether this file has the history table.
DbResult<bool> carries_history(Database& db);

// A stored cell as its field's value.
Value logical(const FieldType& type, const SqlValue& stored);

class Recorder {
 public:
  static constexpr std::size_t CHUNK = 100;

  static DbResult<Recorder> begin(Database& db, const Identifier& table,
                                  std::optional<std::int64_t> by_user_id, std::string_view by);

  DbResult<void> write(std::int64_t row_id, std::optional<std::string_view> field,
                       const std::optional<Value>& old, const std::optional<Value>& now,
                       HistoryKind kind);
  // The rows of a whole record added, deleted or restored: one per field with a value, or
  // one without a field when none has.
  DbResult<void> whole(std::int64_t row_id,
                       const std::vector<std::pair<Identifier, Value>>& fields,
                       HistoryKind kind);
  // Writes what is still pending.
  DbResult<void> finish() &&;

  const std::string& at() const { return at_; }

 private:
  struct Pending {
    std::optional<std::string> field;
    std::optional<std::string> old;
    std::optional<std::string> now;
    std::string_view kind;
    std::int64_t row_id = 0;
  };

  Recorder(Database& db, Statement one, std::string table, std::string at, std::string by,
           std::optional<std::int64_t> by_user_id);
  DbResult<void> flush_chunk();
  void bind_shared(Statement& st);
  int bind_row(Statement& st, int first, const Pending& row);

  Database* db_;
  Statement one_;
  std::optional<Statement> chunk_;
  std::string table_;
  std::string at_;
  std::string by_;
  std::optional<std::int64_t> by_user_id_;
  std::vector<Pending> pending_;
};

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Codec<core::HistoryKind> {
  static Read read(Input&, const Token& t, core::HistoryKind& out) {
    static constexpr std::array<std::string_view, 4> words{"added", "changed", "deleted",
                                                           "restored"};
    if (t.kind != Kind::String) return invalid_type(describe(t), "enum HistoryKind");
    for (std::size_t i = 0; i < words.size(); ++i)
      if (t.text == words[i]) {
        out = static_cast<core::HistoryKind>(i);
        return {};
      }
    return unknown_variant(t.text, one_of(words));
  }
  static void write(Writer& w, core::HistoryKind v) { w.string(core::history_word(v)); }
};

template <>
struct Describe<core::HistoryEntry> {
  static constexpr std::string_view expecting = "struct HistoryEntry";
  static constexpr auto members = std::make_tuple(
      required("table", &core::HistoryEntry::table),
      required("row_id", &core::HistoryEntry::row_id),
      optional("field", &core::HistoryEntry::field),
      optional("field_name", &core::HistoryEntry::field_name),
      required("at", &core::HistoryEntry::at), required("by", &core::HistoryEntry::by),
      optional("by_user_id", &core::HistoryEntry::by_user_id),
      required("old", &core::HistoryEntry::old), required("new", &core::HistoryEntry::new_),
      required("kind", &core::HistoryEntry::kind));
};

}  // namespace orvan::json
