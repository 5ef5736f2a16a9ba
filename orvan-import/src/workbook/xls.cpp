// Excel 97-2003 workbooks (BIFF8 in a compound file, also BIFF5) through libfreexl. The
// library reads the whole sheet grid when a sheet is selected and gives dates already
// written as text; it does not tell sheet visibility, error values or formulas apart.

#include <freexl.h>

#include <string>
#include <vector>

#include "workbook/readers.hpp"

namespace orvan::import::workbook {
namespace {

std::string freexl_text(int code) {
  switch (code) {
    case FREEXL_FILE_NOT_FOUND:
      return "the file does not exist";
    case FREEXL_INSUFFICIENT_MEMORY:
      return "out of memory";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
      return "not an Excel 97-2003 workbook";
    case FREEXL_CRAFTED_FILE:
      return "the workbook is damaged";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return "the compound file holds no workbook";
    default:
      return "the workbook cannot be read (libfreexl error " + std::to_string(code) + ")";
  }
}

class XlsWorkbook : public Workbook {
 public:
  ~XlsWorkbook() override {
    if (handle_ != nullptr) freexl_close(handle_);
  }

  std::expected<void, WorkbookError> load(const std::filesystem::path& path) {
    if (const int code = freexl_open(path.c_str(), &handle_); code != FREEXL_OK) {
      return std::unexpected(WorkbookError{freexl_text(code)});
    }
    unsigned int value = 0;
    if (freexl_get_info(handle_, FREEXL_BIFF_PASSWORD, &value) == FREEXL_OK &&
        value == FREEXL_BIFF_OBFUSCATED) {
      return std::unexpected(WorkbookError{"the workbook is protected by a password"});
    }
    if (freexl_get_info(handle_, FREEXL_BIFF_DATEMODE, &value) == FREEXL_OK &&
        value == FREEXL_BIFF_DATEMODE_1904) {
      system_ = DateSystem::Days1904;
    }
    unsigned int count = 0;
    if (const int code = freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count);
        code != FREEXL_OK) {
      return std::unexpected(WorkbookError{freexl_text(code)});
    }
    for (unsigned short i = 0; i < count && i < 0xFFFF; ++i) {
      const char* name = nullptr;
      if (freexl_get_worksheet_name(handle_, i, &name) != FREEXL_OK || name == nullptr) {
        name = "";
      }
      sheets_.push_back(SheetEntry{name, SheetType::Worksheet, Visibility::Visible});
    }
    return {};
  }

  const std::vector<SheetEntry>& sheets() const override { return sheets_; }
  DateSystem date_system() const override { return system_; }

  std::expected<void, WorkbookError> read(std::size_t index, CellSink& sink) override {
    if (index >= sheets_.size()) return std::unexpected(WorkbookError{"no such sheet"});
    if (const int code =
            freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index));
        code != FREEXL_OK) {
      return std::unexpected(WorkbookError{freexl_text(code)});
    }
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (const int code = freexl_worksheet_dimensions(handle_, &rows, &columns); code != FREEXL_OK) {
      return std::unexpected(WorkbookError{freexl_text(code)});
    }
    std::string text;
    for (unsigned int row = 0; row < rows && row < kMaxRows; ++row) {
      for (unsigned short column = 0; column < columns; ++column) {
        FreeXL_CellValue value;
        if (freexl_get_cell_value(handle_, row, column, &value) != FREEXL_OK) continue;
        RawCell cell;
        using K = RawCell::Kind;
        switch (value.type) {
          case FREEXL_CELL_INT:
            cell.kind = K::Integer;
            cell.integer = value.value.int_value;
            break;
          case FREEXL_CELL_DOUBLE:
            cell.kind = K::Number;
            cell.number = value.value.double_value;
            break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
            cell.kind = K::Text;
            cell.text = value.value.text_value;
            break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_TIME:
            cell.kind = K::IsoDateTime;
            cell.text = value.value.text_value;
            break;
          case FREEXL_CELL_DATETIME:
            text = value.value.text_value;
            if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
            cell.kind = K::IsoDateTime;
            cell.text = text;
            break;
          default:
            continue;
        }
        if (!sink.cell(row, column, cell)) return {};
      }
    }
    return {};
  }

 private:
  const void* handle_ = nullptr;
  std::vector<SheetEntry> sheets_;
  DateSystem system_ = DateSystem::Days1900;
};

}  // namespace

Opened open_xls(const std::filesystem::path& path) {
  auto book = std::make_unique<XlsWorkbook>();
  if (auto loaded = book->load(path); !loaded) return std::unexpected(loaded.error());
  return book;
}

}  // namespace orvan::import::workbook
