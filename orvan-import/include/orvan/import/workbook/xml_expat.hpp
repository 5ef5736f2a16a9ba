#pragma once

// Expat alone over a document in memory, with the same events and failures as the one
// path of xml_stream.hpp: the reference the tokenizer is checked against in the tests and
// under the fuzzer. The readers themselves never call it.

#include <expected>
#include <string_view>

#include "orvan/import/workbook/workbook.hpp"
#include "orvan/import/workbook/xml_stream.hpp"

namespace orvan::import::workbook {

std::expected<void, WorkbookError> expat_xml_bytes(std::string_view bytes, XmlHandler& handler);

}  // namespace orvan::import::workbook
