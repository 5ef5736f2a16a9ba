#pragma once

// A relationship joins records of a from table to records of a to table (possibly the
// same table) by pairs of fields; "_id" may stand on either side as the record number.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "identifier.hpp"
#include "schema/table_def.hpp"
#include "storage/db_error.hpp"

namespace orvan::core {

struct Side {
  Identifier table;
  std::vector<Identifier> fields;  // 1 to 8, in pair order

  // The type of the field at `position`: integer for "_id"; none past the end or for a
  // field the table lacks.
  std::optional<FieldType> field_type(const TableDef& def, std::size_t position) const;
  // Whether the fields identify at most one record: "_id" among them, or the table says so.
  bool is_unique(const TableDef& def) const;
  // Display names in order: "Record number" for "_id", the identifier for an unknown field.
  std::vector<std::string> field_names(const TableDef& def) const;
  // "{alias}.{quoted field}" per field; `alias` is written as given.
  std::vector<std::string> columns(std::string_view alias) const;

  bool operator==(const Side&) const = default;
};

enum class Many : unsigned char { One, Several };

struct Relationship {
  std::string name;
  Side from;
  Side to;

  // Trims the name in place, then refuses in a fixed order: no name, a side without
  // fields, unequal sides, more than 8 pairs, and pair by pair an unknown field or two
  // fields whose values cannot match.
  DbResult<void> check(const TableDef& from_table, const TableDef& to_table);
  // (near, far) for `table`: (from, to) when the from side is at it, else (to, from).
  std::optional<std::pair<Side, Side>> other_end(std::string_view table) const;

  bool operator==(const Relationship&) const = default;
};

// A relationship as listed, with the names the pages show.
struct Related {
  std::string name;
  Side from;
  Side to;
  std::string from_table_name;
  std::string to_table_name;
  std::vector<std::string> from_field_names;
  std::vector<std::string> to_field_names;
  Many to_many = Many::Several;
  Many from_many = Many::Several;

  bool operator==(const Related&) const = default;
};

inline constexpr std::size_t MAX_JOIN_PAIRS = 8;

}  // namespace orvan::core
