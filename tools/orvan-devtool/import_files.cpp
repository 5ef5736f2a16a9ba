/*
 * Opens an import file and either returns its preview as JSON text or prints its rows to standard
 * output. Both ways open the source through the same helper, and the first step that fails ends
 * the work with its error. Printing rows takes a preview first, because the field types it
 * proposes are what the rows are read with.
 */
#include "import_files.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "orvan/core/json/writer.hpp"
#include "orvan/import/typed.hpp"

namespace orvan::devtool {

namespace {

using app::ImportServiceError;
using app::import::Source;

// Rows are handed over in batches of this many, so a file of any size is printed in
// bounded memory.
constexpr std::size_t batch_rows = 5000;

// One JSON array a line; a null value is written as JSON null.
std::expected<void, import::ImportError> print_batch(import::Batch& batch) {
  std::string out;
  for (const auto& row : batch.rows) {
    // One string serves the whole batch; without this, each row would be printed again with the
    // next.
    out.clear();
    json::Writer w(&out);
    w.begin_array();
    for (const auto& v : row) {
      if (v.is_null()) {
        w.null();
      } else {
        json::write(w, v);
      }
    }
    w.end_array();
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return {};
}

std::expected<Source, ImportServiceError> opened(const ImportOptions& options) {
  app::import::Readers readers;
  if (options.access_reader) readers.access = import::access::Reader::at(*options.access_reader);
  return Source::open(options.file, options.read, readers);
}

}  // namespace

std::expected<std::string, ImportServiceError> preview_text(const ImportOptions& options) {
  auto source = opened(options);
  if (!source) return std::unexpected(source.error());
  auto preview = source->preview();
  if (!preview) return std::unexpected(preview.error());
  return json::to_text(*preview);
}

std::expected<void, ImportServiceError> print_rows(const ImportOptions& options) {
  auto source = opened(options);
  if (!source) return std::unexpected(source.error());
  auto preview = source->preview();
  if (!preview) return std::unexpected(preview.error());
  // Types stay in the order of the preview's fields.
  std::vector<core::FieldType> types;
  for (const auto& f : preview->fields) types.push_back(f.field_type);
  auto read = source->rows_in_batches(types, print_batch, batch_rows);
  // Batches printed before a failure stay on standard output, so an error can follow some rows.
  if (!read) return std::unexpected(read.error());
  return {};
}

}  // namespace orvan::devtool
