#pragma once

// What the delimited-text source works out about the numbers of a column, for the package
// and its tests only.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvan::import {

// Whether decimal columns store every number as it is written: no value loses digits at the
// column's places (1.10 at one place), and no two written forms give one amount (1.1 and
// 1.10 both stored as 1.10). The amounts seen are kept in one table of 64-bit entries, the
// high bits a hash of the column and the amount, the low ones a hash of the written form, at
// most `most` of them. A column whose amounts no longer fit is judged from then on by its
// forms: once it has one with fewer places than the column's and one with a zero at its end
// after the point, two of them may write one amount, and it changes.
class NumberForms {
 public:
  explicit NumberForms(std::size_t most = std::size_t(1) << 20);

  // Watches `column`, a decimal with `scale` places.
  void watch(std::size_t column, std::uint8_t scale);
  // One more value of a column; nothing for columns not watched, and for values that are no
  // numbers or have more places than the column (those are left empty and counted so).
  void add(std::size_t column, std::string_view value);
  // Whether a value of the column would be stored in another form than written.
  bool changes(std::size_t column) const;

 private:
  static constexpr std::uint64_t form_bits = 0xFFFF;
  struct Column {
    bool watched = false;
    std::uint8_t scale = 0;
    bool changes = false;
    bool overflowed = false;
    bool short_form = false;  // a form with fewer places than the column's
    bool zero_ended = false;  // a form with a zero at its end after the point
  };
  void grow();

  std::size_t most_;
  std::vector<Column> columns_;
  std::vector<std::uint64_t> slots_;  // 0: free
  std::size_t used_ = 0;
};

}  // namespace orvan::import
