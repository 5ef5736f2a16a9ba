/*
 * Works out label places and sheet counts by plain division, taking a sheet with no columns or
 * rows as having one so that nothing divides by zero.
 */
#include "reports/labels.hpp"

#include <algorithm>

namespace orvan::core {

LabelPlace label_place(const LabelSheet& sheet, std::uint64_t record) {
  const std::uint64_t columns = std::max<std::uint64_t>(sheet.columns, 1);
  const std::uint64_t rows = std::max<std::uint64_t>(sheet.rows, 1);
  // With 2 columns and 3 rows, record 7 is place 1 on sheet 1: row 0, column 1 across, or row 1,
  // column 0 down.
  const std::uint64_t place = record % (columns * rows);
  const bool across = sheet.order == FillOrder::across;
  return LabelPlace{record / (columns * rows),
                    static_cast<std::uint16_t>(across ? place / columns : place % rows),
                    static_cast<std::uint16_t>(across ? place % columns : place / rows)};
}

std::uint64_t label_sheets(const LabelSheet& sheet, std::uint64_t records) {
  const std::uint64_t per_sheet =
      std::max<std::uint64_t>(sheet.columns, 1) * std::max<std::uint64_t>(sheet.rows, 1);
  // Rounds up: 7 labels at 6 a sheet give 12 / 6 = 2.
  return (records + per_sheet - 1) / per_sheet;
}

}  // namespace orvan::core
