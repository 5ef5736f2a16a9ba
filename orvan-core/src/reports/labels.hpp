#pragma once

// Where the labels of a labels report go on their sheets.

#include <cstdint>

#include "orvan/core/reports/report.hpp"

namespace orvan::core {

// Where one record's label goes: which sheet, counted from 0, and the row and column on it.
struct LabelPlace {
  std::uint64_t sheet = 0;
  std::uint16_t row = 0;
  std::uint16_t column = 0;
  bool operator==(const LabelPlace&) const = default;
};

// The place of the record numbered `record` (from 0, in the report's order) on a sheet that
// passed the report check: the records fill one sheet before the next, across fills each
// row left to right before the row below, down each column top to bottom before the next.
LabelPlace label_place(const LabelSheet& sheet, std::uint64_t record);
// The sheets that `records` labels fill; none for no record.
std::uint64_t label_sheets(const LabelSheet& sheet, std::uint64_t records);

}  // namespace orvan::core
