/*
 * Opens a file as a Source and gathers its kind, its preview, the plan drawn from that preview and
 * its delimiter into one answer, stopping at the first error.
 */
#include "orvan/app/import/preview.hpp"

#include "orvan/core/storage/paths.hpp"

namespace orvan::app::import {

std::string delimiter_text(char delimiter) {
  if (delimiter == '\t') return "\\t";
  return std::string(1, delimiter);
}

std::expected<ImportPreview, ImportServiceError> preview(const std::filesystem::path& path,
                                                         const ReadOptions& options,
                                                         const Readers& readers) {
  auto source = Source::open(path, options, readers);
  if (!source) return std::unexpected(std::move(source.error()));
  auto read = source->preview();
  if (!read) return std::unexpected(std::move(read.error()));
  ImportPreview answer{core::path_text(path), source->kind(), std::move(*read), {}, std::nullopt};
  // Drawn from the answer's own preview, because read has been moved from by now.
  answer.plan = answer.preview.plan();
  if (auto d = source->delimiter()) answer.delimiter = delimiter_text(*d);
  return answer;
}

}  // namespace orvan::app::import
