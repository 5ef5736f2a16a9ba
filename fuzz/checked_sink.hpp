#pragma once

// A sink for the spreadsheet readers' fuzz targets: it aborts on a cell outside the largest
// sheet or a text longer than any record can make, and stops the read after `limit` cells.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "orvan/import/workbook/readers.hpp"

namespace orvan::fuzz {

class CheckedSink : public import::workbook::CellSink {
 public:
  explicit CheckedSink(std::size_t limit) : limit_(limit) {}
  bool cell(std::uint32_t row, std::uint32_t column,
            const import::workbook::RawCell& value) override {
    if (row >= import::workbook::kMaxRows || column >= import::workbook::kMaxColumns) {
      std::abort();
    }
    if (value.text.size() > (std::size_t{1} << 25)) std::abort();
    return ++cells_ < limit_;
  }

 private:
  std::size_t limit_;
  std::size_t cells_ = 0;
};

}  // namespace orvan::fuzz
