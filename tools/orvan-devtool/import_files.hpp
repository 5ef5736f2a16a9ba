#pragma once
// The import readers from the command line, opened as the import service opens them (by
// the file's extension, with the reading options): a file's preview, and every data row
// converted to the types the preview proposes.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "orvan/app/import/source.hpp"

namespace orvan::devtool {

struct ImportOptions {
  std::filesystem::path file;
  app::import::ReadOptions read;
  // The Access reader program; the one beside this tool's program when none.
  std::optional<std::filesystem::path> access_reader;
};

// The preview as one line of JSON.
std::expected<std::string, app::ImportServiceError> preview_text(const ImportOptions& options);

// Every data row on standard output, one JSON array a line of typed values (null when
// empty), streamed in batches.
std::expected<void, app::ImportServiceError> print_rows(const ImportOptions& options);

}  // namespace orvan::devtool
