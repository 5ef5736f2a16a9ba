/*
 * Checks that a packed list of matched records returns just what was added, in the same order,
 * both all at once and through a reader, and that it stays small for a file in id order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orvan/import/update/matched.hpp"

namespace orvan::import::update {
namespace {

TEST(Matched, GivesBackEveryRecordInOrderWhateverTheJumpsBetweenThem) {
  // A record is an id, a version and a row. The step from INT64_MAX to INT64_MIN does not fit a
  // signed 64-bit number, and ids, versions and rows may also fall.
  const struct {
    const char* label;
    std::vector<ReadRecord> records;
  } cases[] = {
      {"none", {}},
      {"ids rising by one", {{1, 0, 2}, {2, 0, 3}, {3, 4, 4}}},
      {"ids falling", {{900, 1, 2}, {5, 0, 7}, {4, 3, 9}}},
      {"the extremes of an id and a version",
       {{INT64_MAX, INT64_MAX, 1}, {INT64_MIN, INT64_MIN, 2}, {0, -1, 3}, {INT64_MAX, 0, 4}}},
      {"rows far apart and the largest row", {{7, 0, 1}, {8, 0, 1'000'000'000}, {9, 0, UINT64_MAX}}},
      {"a row below the one before", {{1, 0, 50}, {2, 0, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Matched matched;
    for (const ReadRecord& r : c.records) matched.add(r);
    matched.shrink();
    EXPECT_EQ(matched.size(), c.records.size());
    EXPECT_EQ(matched.unpacked(), c.records);
    Matched::Reader reader = matched.reader();
    for (const ReadRecord& r : c.records) EXPECT_EQ(reader.next(), r);
    EXPECT_FALSE(reader.next()) << "nothing after the last";
  }
}

TEST(Matched, AFileInIdOrderTakesAFewBytesARecord) {
  Matched matched;
  const std::uint64_t n = 100'000;
  for (std::uint64_t i = 0; i < n; ++i)
    matched.add({std::int64_t(1000 + i), std::int64_t(i % 3), 2 + i});
  matched.shrink();
  EXPECT_EQ(matched.size(), n);
  // The spare 8 bytes allow for the first id, 1000, which does not fit one byte.
  EXPECT_LE(matched.bytes(), 3 * n + 8) << "a byte each for the row's rise, the id's and the version";
}

}  // namespace
}  // namespace orvan::import::update
