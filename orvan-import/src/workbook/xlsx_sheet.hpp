#pragma once

// The cells of one xlsx worksheet part, streamed; apart from the package so that the
// fuzz target reaches it over bytes in memory.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "workbook/number_format.hpp"
#include "workbook/workbook.hpp"
#include "workbook/xml_stream.hpp"

namespace orvan::import::workbook {

using XmlSource = std::function<std::expected<void, WorkbookError>(XmlHandler&)>;

std::expected<void, WorkbookError> read_sheet_xml(const XmlSource& source,
                                                  const std::vector<std::string>& shared,
                                                  const NumberFormats& formats, CellSink& sink);

}  // namespace orvan::import::workbook
