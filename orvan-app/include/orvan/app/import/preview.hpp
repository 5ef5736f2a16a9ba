#pragma once

// The preview of an import file as the page receives it: what the reader found, the plan
// the program proposes for it, and the delimiter in use for delimited text. A preview
// needs no database and takes no lock; it only reads the file.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "orvan/app/import/source.hpp"
#include "orvan/import/plan.hpp"
#include "orvan/import/typed.hpp"

namespace orvan::app::import {

struct ImportPreview {
  std::string path;  // as the page sent it
  SourceKind kind = SourceKind::delimited;
  lib::Preview preview;
  lib::ImportPlan plan;
  // For delimited text: the delimiter as one character, a tab as the two characters \t,
  // so that the page can send it back as a reading option.
  std::optional<std::string> delimiter;
  bool operator==(const ImportPreview&) const = default;
};

// Opens the file with the options, reads its preview and proposes a plan.
std::expected<ImportPreview, ImportServiceError> preview(const std::filesystem::path& path,
                                                         const ReadOptions& options,
                                                         const Readers& readers = {});

// A delimiter byte as the page reads it: "\\t" for a tab, else the one character.
std::string delimiter_text(char delimiter);

}  // namespace orvan::app::import

namespace orvan::json {

template <>
struct Describe<app::import::ImportPreview> {
  static constexpr std::string_view expecting = "struct ImportPreview";
  static constexpr auto members =
      std::make_tuple(required("path", &app::import::ImportPreview::path),
                      required("kind", &app::import::ImportPreview::kind),
                      required("preview", &app::import::ImportPreview::preview),
                      required("plan", &app::import::ImportPreview::plan),
                      optional("delimiter", &app::import::ImportPreview::delimiter));
};

}  // namespace orvan::json
