// Any bytes as an Excel 97-2003 or Excel 95 workbook: the compound file and the record
// reader either refuse them or list sheets and deliver cells inside the largest sheet,
// in time bounded by the size of the bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "checked_sink.hpp"
#include "orvan/import/workbook/compound_file.hpp"
#include "orvan/import/workbook/readers.hpp"

using namespace orvan::import::workbook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto book = open_xls(memory_bytes(bytes));
  if (!book) return 0;
  const auto& sheets = (*book)->sheets();
  for (std::size_t i = 0; i < sheets.size() && i < 8; ++i) {
    orvan::fuzz::CheckedSink sink(100000);
    (void)(*book)->read(i, sink);
  }
  return 0;
}
