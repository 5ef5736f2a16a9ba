// Any bytes as an OpenDocument content part and as an xlsx worksheet part, each read to
// its end by a sink that keeps nothing and never stops the reading: whatever the bytes
// claim (repeated rows and cells, far places, long texts), the readers refuse the sheet
// or deliver cells inside the largest sheet, never more of them than it may hold, in
// memory bounded by the bytes. The target sets its own limits, so that every run holds
// them: a reader that expands a claim in memory passes the malloc or RSS limit, and one
// that delivers a claim past the bound aborts below or runs past the timeout.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/import/workbook/number_format.hpp"
#include "orvan/import/workbook/ods_sheet.hpp"
#include "orvan/import/workbook/readers.hpp"
#include "orvan/import/workbook/xlsx_sheet.hpp"
#include "orvan/import/workbook/xml_stream.hpp"

namespace {

using namespace orvan::import::workbook;

class Counting : public CellSink {
 public:
  bool cell(std::uint32_t row, std::uint32_t column, const RawCell& value) override {
    if (row >= kMaxRows || column >= kMaxColumns || value.text.size() > kTextLimit) std::abort();
    if (++cells_ > kMaxCells) std::abort();
    return true;
  }

 private:
  std::uint64_t cells_ = 0;
};

}  // namespace

// The limits go first, so that limits given on the command line still win.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static char rss[] = "-rss_limit_mb=1024";
  static char malloc_limit[] = "-malloc_limit_mb=128";
  static char timeout[] = "-timeout=60";
  static std::vector<char*> args;
  args.assign(*argv, *argv + 1);
  args.insert(args.end(), {rss, malloc_limit, timeout});
  args.insert(args.end(), *argv + 1, *argv + *argc);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const XmlSource source = [&](XmlHandler& handler) { return scan_xml_bytes(bytes, handler); };
  if (auto tables = list_ods_tables(source)) {
    for (std::size_t i = 0; i < tables->size() && i < 4; ++i) {
      Counting ods;
      (void)read_ods_table(source, i, ods);
    }
  }
  // A shared string as long as the bytes: a sheet may give it in every cell.
  const std::vector<std::string> shared = {bytes, "b"};
  NumberFormats formats;
  formats.add_cell_format(0);
  formats.add_cell_format(14);
  Counting xlsx;
  (void)read_sheet_xml(source, shared, formats, xlsx);
  return 0;
}
