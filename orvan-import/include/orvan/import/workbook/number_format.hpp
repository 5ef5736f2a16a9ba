#pragma once

// Tells from a cell's number format whether its number is shown as a date (with or
// without a time), a time of day or an elapsed duration.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvan/import/workbook/workbook.hpp"

namespace orvan::import::workbook {

// The moment a format code shows, none for a plain number format. Only the first section
// counts; quoted text, escaped characters, colours and locales are skipped; [h], [m] and
// [s] make a duration.
std::optional<Moment> moment_of_code(std::string_view code);
// The moment of one of Excel's built-in format ids (14-22, 27-36, 45-47, 50-58).
std::optional<Moment> moment_of_builtin(std::uint32_t id);

// The formats of a workbook: format id to code, then the cell formats (xf) in order, each
// naming a format id. moment(style) is what a cell with that style index shows.
class NumberFormats {
 public:
  void add_format(std::uint32_t id, std::string_view code);
  void add_cell_format(std::uint32_t format_id);
  std::optional<Moment> moment(std::uint32_t style) const;

 private:
  std::unordered_map<std::uint32_t, std::optional<Moment>> custom_;
  std::vector<std::optional<Moment>> styles_;
};

}  // namespace orvan::import::workbook
