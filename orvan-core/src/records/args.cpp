/*
 * Turns an unsigned offset and limit into a signed page window, clamping both rather than failing.
 */
#include "orvan/core/records/args.hpp"

#include <algorithm>
#include <limits>

namespace orvan::core {

PageWindow page_window(std::uint64_t offset, std::uint32_t limit) {
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  PageWindow w;
  w.limit = std::clamp<std::int64_t>(limit, 1, max_page_rows);
  w.past_end = offset > largest;
  w.offset = static_cast<std::int64_t>(std::min(offset, largest));
  const auto rows = static_cast<std::uint64_t>(w.limit);
  // Saturates instead of wrapping: offset 100 with 50 rows needs 150, but an overflowing sum stays
  // at the maximum.
  w.rows_needed = offset > std::numeric_limits<std::uint64_t>::max() - rows
                      ? std::numeric_limits<std::uint64_t>::max()
                      : offset + rows;
  return w;
}

}  // namespace orvan::core
