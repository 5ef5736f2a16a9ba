#pragma once

// The cells of one xlsx worksheet part, streamed; apart from the package so that the
// fuzz target reaches it over bytes in memory.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "orvan/import/workbook/number_format.hpp"
#include "orvan/import/workbook/workbook.hpp"
#include "orvan/import/workbook/xml_stream.hpp"

namespace orvan::import::workbook {

using XmlSource = std::function<std::expected<void, WorkbookError>(XmlHandler&)>;

std::expected<void, WorkbookError> read_sheet_xml(const XmlSource& source,
                                                  const std::vector<std::string>& shared,
                                                  const NumberFormats& formats, CellSink& sink);

}  // namespace orvan::import::workbook
