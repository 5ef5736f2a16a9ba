/*
 * Hashes the rows of an import into one hex digest. Rows go through row() in file order, and each
 * full run of rows_per_part rows is closed into a part sum. finish() closes the last part and
 * hashes the part sums with the row count; file() has the result only after that.
 */
#include "orvan/import/update/digest.hpp"

#include "orvan/core/base/hex.hpp"
#include "orvan/core/base/sha256.hpp"

namespace orvan::import::update {

struct Digester::Context {
  core::Sha256 sum;
  void add(const void* bytes, std::size_t n) { sum.add(bytes, n); }
  void count(std::uint64_t n) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(n >> (8 * i));
    add(b, 8);
  }
  Part close() { return sum.finish(); }
};

Digester::Digester() : part_(std::make_unique<Context>()) {}
Digester::~Digester() = default;
Digester::Digester(Digester&&) noexcept = default;
Digester& Digester::operator=(Digester&&) noexcept = default;

// `emptied` must be in rising order, because `e` only moves forward over it.
void Digester::row(std::uint64_t number, std::span<const core::Value> values,
                   std::span<const std::uint32_t> emptied) {
  Context& c = *part_;
  c.count(number);
  c.count(values.size());
  std::size_t e = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    while (e < emptied.size() && emptied[e] < i) ++e;
    const bool was_emptied = e < emptied.size() && emptied[e] == i;
    // the kind bytes 0 to 8 are the value's own kind numbers
    auto kind = static_cast<unsigned char>(values[i].index());
    // A null listed in `emptied` hashes as 9, apart from a plain null.
    if (values[i].is_null() && was_emptied) kind = 9;
    c.add(&kind, 1);
    const std::string text = values[i].render();
    // The length goes first, so that "ab", "c" and "a", "bc" hash differently.
    c.count(text.size());
    c.add(text.data(), text.size());
  }
  if (++rows_ % rows_per_part == 0) close_part();
}

void Digester::close_part() { parts_.push_back(part_->close()); }

void Digester::finish() {
  // A last part that is exactly full was closed by row() already.
  if (rows_ % rows_per_part != 0) close_part();
  Context whole;
  for (const Part& p : parts_) whole.add(p.data(), p.size());
  whole.count(rows_);
  const Part sum = whole.close();
  file_ = core::hex_encode(sum);
}

std::string Digester::file() const { return file_; }

}  // namespace orvan::import::update
