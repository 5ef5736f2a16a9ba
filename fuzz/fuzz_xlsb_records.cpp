// Any bytes as an xlsb sheet part, its shared strings and its styles: the record reader
// either refuses them or delivers cells inside the largest sheet, in rows that never go
// back, whatever the split of the bytes into pieces.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "checked_sink.hpp"
#include "orvan/import/workbook/readers.hpp"
#include "orvan/import/workbook/xlsb_records.hpp"

using namespace orvan::import::workbook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 64;  // the first byte chooses the pieces' size
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const ChunkSource source = [&](const std::function<bool(std::string_view)>& chunk)
      -> std::expected<void, WorkbookError> {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      if (!chunk(bytes.substr(at, piece))) break;
    }
    return {};
  };
  // The same bytes as shared strings and formats, then as the sheet.
  std::vector<std::string> shared;
  NumberFormats formats;
  (void)each_record(source, [&](const Record& record) {
    RecordData fields(record.data);
    if (record.type == 0x0013 && fields.u8()) {
      if (auto text = fields.wide()) shared.push_back(*text);
    } else if (record.type == 0x002C) {
      const auto id = fields.u16();
      const auto code = fields.wide();
      if (id && code) formats.add_format(*id, *code);
    } else if (record.type == 0x002F) {
      fields.u16();
      formats.add_cell_format(fields.u16().value_or(0));
    }
    return shared.size() < 1000;
  });
  orvan::fuzz::CheckedSink sink(100000);
  (void)read_xlsb_sheet(source, shared, formats, sink);
  return 0;
}
