#pragma once

// The records an update check matched, kept between the check and the run: per record its
// id and version as read and the number of the row that matched it, in file order.
//
// Packed as three varints per record: the row number's rise from the one before, the id's
// difference from the one before (zigzag, so a file in id order costs a byte or two) and
// the version (zigzag). Differences wrap modulo 2^64, so any sequence reads back exactly;
// a file's rows rise and a table's ids mostly do, so a record takes a few bytes, not 24.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvan/import/plan.hpp"

namespace orvan::import::update {

class Matched {
 public:
  // The next record, in file order.
  void add(const ReadRecord& record);
  std::size_t size() const { return count_; }
  std::size_t bytes() const { return packed_.capacity(); }
  // Trims what `add` reserved ahead.
  void shrink() { packed_.shrink_to_fit(); }

  // Reads the records back in file order.
  class Reader {
   public:
    explicit Reader(const Matched& matched) : matched_(&matched) {}
    std::optional<ReadRecord> next();

   private:
    const Matched* matched_;
    std::size_t at_ = 0;
    ReadRecord last_;
  };
  Reader reader() const { return Reader(*this); }
  std::vector<ReadRecord> unpacked() const;

 private:
  std::string packed_;
  std::size_t count_ = 0;
  ReadRecord last_;
};

}  // namespace orvan::import::update
