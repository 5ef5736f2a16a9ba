#pragma once

// The tables of an OpenDocument spreadsheet's content.xml, streamed: the listing of its
// tables and the cells of one of them. Repeated rows and cells are expanded only where
// they hold something, and never past the largest sheet.

#include <expected>
#include <string>
#include <vector>

#include "workbook/readers.hpp"
#include "workbook/workbook.hpp"
#include "workbook/xlsx_sheet.hpp"

namespace orvan::import::workbook {

// The tables of a content part, given both as XML and as its bytes.
std::expected<std::vector<SheetEntry>, WorkbookError> list_ods_tables(const XmlSource& source,
                                                                      const ChunkSource& bytes);
std::expected<void, WorkbookError> read_ods_table(const XmlSource& source, std::size_t index,
                                                  CellSink& sink);

}  // namespace orvan::import::workbook
