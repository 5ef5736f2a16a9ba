#pragma once

// The file name a saved diagnostics report is proposed under.

#include <cstdint>
#include <string>

namespace orvan::shell {

// "YYYYMMDD": the UTC date of `unix_seconds` (1970-01-01 for any earlier time).
std::string utc_date_stamp(std::int64_t unix_seconds);

// "orvanta-diagnostics-YYYYMMDD.txt".
std::string diagnostics_file_name(std::int64_t unix_seconds);

}  // namespace orvan::shell
