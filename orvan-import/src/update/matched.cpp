/*
 * Packs matched records into one string and reads them back in the order added. The row and the id
 * are kept as differences from the record before, the version as itself, so small steps take few
 * bytes. A record can therefore be read only by going forward from the first.
 */
#include "orvan/import/update/matched.hpp"

namespace orvan::import::update {

namespace {

// Seven bits a byte, lowest first, with the high bit set on all but the last: 300 gives 0xAC 0x02.
void put(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

std::uint64_t get(const std::string& in, std::size_t& at) {
  std::uint64_t v = 0;
  for (int shift = 0; at < in.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(in[at++]);
    v |= std::uint64_t(byte & 0x7f) << shift;
    if (byte < 0x80) break;
  }
  return v;
}

// Small negative numbers stay short: 0, -1, 1, -2 become 0, 1, 2, 3.
std::uint64_t zigzag(std::int64_t v) {
  return (std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63);
}
std::int64_t unzigzag(std::uint64_t v) { return std::int64_t(v >> 1) ^ -std::int64_t(v & 1); }

}  // namespace

void Matched::add(const ReadRecord& record) {
  put(packed_, record.row - last_.row);
  // Subtracted unsigned, so that ids far apart wrap instead of overflowing; next() adds the same
  // way.
  put(packed_, zigzag(std::int64_t(std::uint64_t(record.id) - std::uint64_t(last_.id))));
  put(packed_, zigzag(record.version));
  last_ = record;
  ++count_;
}

std::optional<ReadRecord> Matched::Reader::next() {
  if (at_ >= matched_->packed_.size()) return std::nullopt;
  const std::string& in = matched_->packed_;
  last_.row += get(in, at_);
  last_.id = std::int64_t(std::uint64_t(last_.id) + std::uint64_t(unzigzag(get(in, at_))));
  last_.version = unzigzag(get(in, at_));
  return last_;
}

std::vector<ReadRecord> Matched::unpacked() const {
  std::vector<ReadRecord> out;
  out.reserve(count_);
  for (Reader r = reader(); auto record = r.next();) out.push_back(*record);
  return out;
}

}  // namespace orvan::import::update
