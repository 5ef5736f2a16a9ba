#pragma once

// The tables of an OpenDocument spreadsheet's content.xml, streamed: the listing of its
// tables and the cells of one of them, both from the same XML events. A repeated row or
// cell is held once and counted; it is delivered cell by cell only once the whole of
// it is known to fit the largest sheet, and a repeat of empty cells costs nothing.

#include <expected>
#include <string>
#include <vector>

#include "orvan/import/workbook/readers.hpp"
#include "orvan/import/workbook/workbook.hpp"
#include "orvan/import/workbook/xlsx_sheet.hpp"

namespace orvan::import::workbook {

// The tables of a content part, in document order.
std::expected<std::vector<SheetEntry>, WorkbookError> list_ods_tables(const XmlSource& source);
std::expected<void, WorkbookError> read_ods_table(const XmlSource& source, std::size_t index,
                                                  CellSink& sink);

}  // namespace orvan::import::workbook
