#include "orvan/import/workbook/workbook.hpp"

#include "orvan/import/workbook/readers.hpp"

namespace orvan::import::workbook {

std::expected<std::unique_ptr<Workbook>, WorkbookError> open_workbook(
    const std::filesystem::path& path, Format format) {
  switch (format) {
    case Format::Xls:
      return open_xls(path);
    case Format::Xlsx:
      return open_xlsx(path);
    case Format::Xlsb:
      return open_xlsb(path);
    case Format::Ods:
      return open_ods(path);
  }
  return std::unexpected(WorkbookError{"unknown format"});
}

}  // namespace orvan::import::workbook
