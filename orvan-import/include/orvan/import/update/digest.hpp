#pragma once

// The fingerprint of a file's rows as converted, so that a run can tell that it reads what
// the check read. SHA-256, taken as the rows stream by: over each run of 5000 rows (a
// part, which lets a commit test each part before it sends anything of it), then over the
// parts' digests and the number of rows.
//
// A row adds its number in the file and its number of values, then per value a kind byte
// (null 0, or 9 for a value the conversion could not read and left empty; text 1, integer
// 2, number 3, boolean 4, decimal 5, date 6, time 7, timestamp 8), the byte length of its
// rendered text and those bytes; counts as 8 bytes little-endian. So any converted value,
// its kind, a row number, the number of rows or columns and the set of emptied cells
// change it.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "orvan/core/value.hpp"

namespace orvan::import::update {

class Digester {
 public:
  static constexpr std::uint64_t rows_per_part = 5000;
  using Part = std::array<unsigned char, 32>;

  Digester();
  ~Digester();
  Digester(Digester&&) noexcept;
  Digester& operator=(Digester&&) noexcept;

  // The next row; `emptied` holds the columns of its emptied values, ascending.
  void row(std::uint64_t number, std::span<const core::Value> values,
           std::span<const std::uint32_t> emptied);
  // Closes the last part. No row may follow.
  void finish();

  // 64 lower-case hexadecimal digits; after `finish`.
  std::string file() const;
  // The digest of each part closed so far, in order.
  const std::vector<Part>& parts() const { return parts_; }
  std::uint64_t rows() const { return rows_; }

 private:
  struct Context;
  void close_part();

  std::unique_ptr<Context> part_;
  std::vector<Part> parts_;
  std::uint64_t rows_ = 0;
  std::string file_;
};

}  // namespace orvan::import::update
