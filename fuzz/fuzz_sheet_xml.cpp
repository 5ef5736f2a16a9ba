// Any bytes as a worksheet's XML, read as an xlsx sheet and as an OpenDocument content
// part: the readers either refuse them or deliver cells inside the largest sheet, and a
// repeated row or cell never makes them deliver more than the sheet can hold. The sheet
// parts' own tokenizer, given the bytes whole and in pieces, gives the events expat gives
// whenever both read the bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvan/import/workbook/number_format.hpp"
#include "orvan/import/workbook/ods_sheet.hpp"
#include "orvan/import/workbook/readers.hpp"
#include "orvan/import/workbook/xlsx_sheet.hpp"
#include "orvan/import/workbook/xml_stream.hpp"
#include "orvan/import/workbook/xml_expat.hpp"

namespace {

using namespace orvan::import::workbook;

class Checked : public CellSink {
 public:
  bool cell(std::uint32_t row, std::uint32_t column, const RawCell&) override {
    if (row >= kMaxRows || column >= kMaxColumns) std::abort();
    return ++cells < 200000;  // a repeated row is bounded by the sink, as a preview is
  }
  std::size_t cells = 0;
};

// Every event as text, adjacent texts joined (expat splits them where it likes).
class Events : public XmlHandler {
 public:
  void start(std::string_view local, const XmlAttributes& attributes) override {
    in_text_ = false;
    out += "<";
    out += local;
    attributes.each([&](std::string_view name, std::string_view value) {
      out += " ";
      out += name;
      out += "=";
      out += std::to_string(value.size());
      out += ":";
      out += value;
    });
    out += ">";
  }
  void end(std::string_view local) override {
    in_text_ = false;
    out += "</";
    out += local;
    out += ">";
  }
  void text(std::string_view data) override {
    if (!std::exchange(in_text_, true)) out += "'";
    for (char c : data) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
  }
  std::string out;

 private:
  bool in_text_ = false;
};

// The same bytes fed to the tokenizer in pieces of the given size.
std::expected<void, WorkbookError> scan_in_pieces(std::string_view bytes, std::size_t size,
                                                  XmlHandler& handler) {
  return scan_xml_pieces(
      [&](const std::function<bool(std::string_view)>& chunk)
          -> std::expected<void, WorkbookError> {
        for (std::size_t at = 0; at < bytes.size(); at += size) {
          if (!chunk(bytes.substr(at, size))) break;
        }
        return {};
      },
      handler);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    Events expat, whole, pieces;
    const bool by_expat = expat_xml_bytes(bytes, expat).has_value();
    const bool by_scan = scan_xml_bytes(bytes, whole).has_value();
    const bool by_pieces = scan_in_pieces(bytes, 1 + size % 7, pieces).has_value();
    if (by_scan != by_pieces || (by_scan && whole.out != pieces.out)) std::abort();
    if (by_expat && by_scan && expat.out != whole.out) std::abort();
  }
  const XmlSource source = [&](XmlHandler& handler) { return scan_xml_bytes(bytes, handler); };
  const std::vector<std::string> shared = {"a", "b", ""};
  NumberFormats formats;
  formats.add_format(164, "yyyy-mm-dd hh:mm");
  formats.add_cell_format(0);
  formats.add_cell_format(164);
  formats.add_cell_format(46);
  for (std::string_view code : {std::string_view(bytes).substr(0, 64)}) (void)moment_of_code(code);
  Checked xlsx;
  (void)read_sheet_xml(source, shared, formats, xlsx);
  if (auto tables = list_ods_tables(source)) {
    for (std::size_t i = 0; i < tables->size() && i < 4; ++i) {
      Checked ods;
      (void)read_ods_table(source, i, ods);
    }
  }
  return 0;
}
