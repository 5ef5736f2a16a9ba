#pragma once

// Change notices and the catch_up answer. The engine numbers the notices it raises; a
// notice carries no number of its own: within `News` they stand oldest first and `high`
// is the number the asker passes as `seen` next time.
//
// A notice is one object tagged by "notice": {"notice":"record_busy","table":"t","id":4,
// "holder":"Ann"}; a kind without fields is {"notice":"schema_changed"}. It is also read
// from ["record_busy","t",4,"Ann"]. News: {"high":N,"start_over":false,"notices":[…]},
// also read from [N,false,[…]].

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"

namespace orvan::core {

namespace notice {
struct RowChanged {
  Identifier table;
  std::int64_t id = 0;
  bool operator==(const RowChanged&) const = default;
};
struct RowDeleted {
  Identifier table;
  std::int64_t id = 0;
  bool operator==(const RowDeleted&) const = default;
};
struct SchemaChanged {
  bool operator==(const SchemaChanged&) const = default;
};
struct RecordBusy {
  Identifier table;
  std::int64_t id = 0;
  std::string holder;
  bool operator==(const RecordBusy&) const = default;
};
struct RecordFreed {
  Identifier table;
  std::int64_t id = 0;
  bool operator==(const RecordFreed&) const = default;
};
struct MaintenanceOn {
  std::string holder;
  bool operator==(const MaintenanceOn&) const = default;
};
struct MaintenanceOff {
  bool operator==(const MaintenanceOff&) const = default;
};
struct PeopleChanged {
  bool operator==(const PeopleChanged&) const = default;
};
struct DatabaseRenamed {
  std::string display_name;
  bool operator==(const DatabaseRenamed&) const = default;
};
}  // namespace notice

// The nine kinds in their fixed order; the index is the kind's number (0 to 8).
struct Notice
    : std::variant<notice::RowChanged, notice::RowDeleted, notice::SchemaChanged,
                   notice::RecordBusy, notice::RecordFreed, notice::MaintenanceOn,
                   notice::MaintenanceOff, notice::PeopleChanged, notice::DatabaseRenamed> {
  using variant::variant;

  // "row_changed", "row_deleted", …
  std::string_view kind_name() const;

  bool operator==(const Notice&) const = default;
};

struct News {
  std::uint64_t high = 0;       // the latest notice number raised
  bool start_over = false;      // the notices after `seen` can no longer all be given
  std::vector<Notice> notices;  // after `seen`, oldest first; empty when start_over
  bool operator==(const News&) const = default;
};

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Codec<core::Notice> {
  static Read read(Input& in, const Token& t, core::Notice& out);
  static void write(Writer& w, const core::Notice& v);
};

template <>
struct Describe<core::News> {
  static constexpr std::string_view expecting = "struct News";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(required("high", &core::News::high),
                                                  required("start_over", &core::News::start_over),
                                                  required("notices", &core::News::notices));
};

}  // namespace orvan::json
