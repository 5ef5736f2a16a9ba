// Any bytes as a dBase table: opening, previewing and converting it either refuses the file
// with the unreadable sentence or gives a preview and rows that agree with each other; it
// never crashes, hangs or reads past the file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvan/import/dbf.hpp"
#include "scratch_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvan::import;
  const auto path = orvan::fuzz::scratch_file("t.dbf", data, size);
  auto source = DbfSource::open(path);
  if (!source) return 0;
  auto preview = source->preview(5);
  std::vector<orvan::core::FieldType> types;
  for (const DbfField& f : source->header().descriptors) types.push_back(proposed_type(f));
  std::uint64_t rows = 0;
  auto read = source->rows_in_batches(types, 7, [&](Batch& b) -> std::expected<void, ImportError> {
    if (b.first != rows || b.rows.size() != b.lines.size()) std::abort();
    for (const auto& row : b.rows) {
      if (row.size() != types.size()) std::abort();
    }
    rows += b.rows.size();
    return {};
  });
  if (preview.has_value() != read.has_value()) std::abort();
  if (!read) return 0;
  if (read->rows != rows || preview->rows != rows) std::abort();
  for (const auto& f : preview->fields) {
    if (f.samples.size() != std::min<std::uint64_t>(rows, 5)) std::abort();
  }
  for (const Spot& s : read->tally.spots) {
    if (s.row >= rows || s.column >= types.size()) std::abort();
  }
  return 0;
}
