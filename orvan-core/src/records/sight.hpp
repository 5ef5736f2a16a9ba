#pragma once

// What one caller may see and change of one table: the records (a row filter, an SQL
// condition over the table's columns; none means every record), the fields they may read
// but not change, and the fields kept from them. The record layer takes it from its
// caller and never works it out itself.

#include <optional>
#include <set>
#include <string>

#include "identifier.hpp"
#include "schema/table_def.hpp"

namespace orvan::core::records {

struct Sight {
  std::optional<std::string> row_filter;
  std::set<Identifier> read_only;
  std::set<Identifier> hidden;

  // `table` without the hidden fields, the others in their order.
  TableDef veiled(TableDef table) const {
    if (hidden.empty()) return table;
    std::erase_if(table.fields, [&](const FieldDef& f) { return hidden.contains(f.ident); });
    return table;
  }
};

}  // namespace orvan::core::records
