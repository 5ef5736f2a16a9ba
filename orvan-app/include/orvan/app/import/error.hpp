#pragma once

// The import service's error: it finds the file and the database, then hands the work
// to the importer, whose error it carries. It becomes the command protocol's
// `CommandError` here, at the package's edge.

#include <optional>
#include <string>
#include <variant>

#include "orvan/core/protocol/command_error.hpp"
#include "orvan/core/said.hpp"
#include "orvan/import/import_error.hpp"

namespace orvan::app {

namespace import_service_error {
struct Importer {
  orvan::import::ImportError error;
  bool operator==(const Importer&) const = default;
};
struct NothingOpen {
  bool operator==(const NothingOpen&) const = default;
};
// `extension` holds a dot and the file's extension in lower case: ".xyz".
struct UnknownKind {
  std::string extension;
  bool operator==(const UnknownKind&) const = default;
};
// A file of another product: ".fp7 files: " and the advice what to do instead, with the
// advice's words for the pages.
struct OtherProduct {
  std::string text;
  std::optional<core::Said> said;
  bool operator==(const OtherProduct&) const = default;
};
struct NoExtension {
  std::string path;
  bool operator==(const NoExtension&) const = default;
};
}  // namespace import_service_error

// The import service's error.
struct ImportServiceError
    : std::variant<import_service_error::Importer, import_service_error::NothingOpen,
                   import_service_error::UnknownKind, import_service_error::OtherProduct,
                   import_service_error::NoExtension> {
  using variant::variant;

  // The importer's text, "no database is open", "Orvanta does not know how to read {}
  // files", the advice, "{} has no file extension, so there is no telling what is in it".
  std::string text() const;

  bool operator==(const ImportServiceError&) const = default;
};

// For the import IPC commands: always Invalid without a key, except the advice on another
// product's file, which keeps its key, and a refused command met while importing, which
// passes unchanged.
core::CommandError to_command_error(ImportServiceError error);

}  // namespace orvan::app
