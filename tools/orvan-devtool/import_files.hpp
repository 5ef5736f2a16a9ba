#pragma once
// The import readers from the command line: a file's preview, and every data row
// converted to the types the preview proposes. The reader is chosen by the file's
// extension (csv, tsv, txt; dbf; xls, xlsx, xlsm, xlsb, ods; mdb, accdb).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "protocol/import_error.hpp"

namespace orvan::devtool {

struct ImportOptions {
  std::filesystem::path file;
  std::optional<std::string> encoding;  // a label, for delimited text and dBase tables
  std::optional<std::string> part;      // a worksheet or an Access table
  // The Access reader program; the one beside this tool's program when none.
  std::optional<std::filesystem::path> access_reader;
};

// The preview as one line of JSON.
std::expected<std::string, import::ImportError> preview_text(const ImportOptions& options);

// Every data row on standard output, one JSON array a line of typed values (null when
// empty), streamed in batches.
std::expected<void, import::ImportError> print_rows(const ImportOptions& options);

}  // namespace orvan::devtool
