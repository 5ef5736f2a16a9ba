#pragma once

// A delimited text file for the import benchmarks: a header and rows of ten columns of the
// kinds files hold (whole numbers, texts, amounts, dates, yes/no, quoted texts with commas,
// quotes and line breaks, numbers), the same every run.

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvan::bench {

// Writes rows until the file has `rows` data rows or `bytes` bytes, whichever comes first;
// gives the number of data rows written.
inline std::uint64_t write_csv(const std::filesystem::path& file, std::uint64_t rows,
                               std::uint64_t bytes = UINT64_MAX) {
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::string out = "Id,Name,City,Price,Qty,Ordered,Paid,Note,Ratio,Code\r\n";
  static constexpr const char* names[] = {"Pen", "Ink", "Paper", "Stapler", "Crème", "Zoë"};
  static constexpr const char* cities[] = {"Genève", "Köln", "Lyon", "Oslo", "Cork"};
  std::uint64_t written = 0, size = 0;
  std::uint32_t x = 12345;
  for (; written < rows && size < bytes; ++written) {
    x = x * 1103515245u + 12345u;
    const std::uint32_t r = x >> 8;
    fmt::format_to(std::back_inserter(out), "{},{} {},{},{}.{:02},{},20{:02}-{:02}-{:02},{},",
                   written + 1, names[r % 6], r % 1000, cities[r % 5], r % 5000, r % 100, r % 37,
                   10 + r % 15, 1 + r % 12, 1 + r % 28, (r & 1) ? "yes" : "no");
    if (r % 10 == 0)
      out += "\"said \"\"fine\"\", then left, slowly\"";
    else if (r % 97 == 0)
      out += "\"two\nlines\"";
    else
      out += "plain note";
    fmt::format_to(std::back_inserter(out), ",{}.{:06}e-3,A{:05}\r\n", r % 9, r % 999999,
                   r % 100000);
    if (out.size() >= (1 << 20)) {
      size += out.size();
      std::fwrite(out.data(), 1, out.size(), f);
      out.clear();
    }
  }
  size += out.size();
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
  return written;
}

}  // namespace orvan::bench
