#pragma once

// The two import errors, as far as the command layer needs them: the importer's (it
// reads and plans) and the import application's (it finds the file and the database).
// The import packages will own these types; they live here until they are built.

#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "orvan/core/protocol/command_error.hpp"
#include "orvan/core/said.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::import {

namespace import_error {
// A command the importer sent was refused.
struct Command {
  core::CommandError error;
  bool operator==(const Command&) const = default;
};
struct Io {
  std::string message;
  std::error_code code;  // the system's code, when the failure has one
  bool operator==(const Io&) const = default;
};
struct Dbase {
  std::string message;
  bool operator==(const Dbase&) const = default;
};
struct Csv {
  std::string message;
  bool operator==(const Csv&) const = default;
};
struct Spreadsheet {
  std::string message;
  bool operator==(const Spreadsheet&) const = default;
};
struct Access {
  std::string message;
  bool operator==(const Access&) const = default;
};
struct Storage {
  core::DbError error;
  bool operator==(const Storage&) const = default;
};
struct Message {
  std::string text;
  bool operator==(const Message&) const = default;
};
}  // namespace import_error

// A refused command as the importer words it: "There is no {what}", "You are not allowed
// to {action}", "{n} record(s) in '{table}' changed since you read them", "Something went
// wrong inside the database: {message}", and a conflict's or invalid's own text.
std::string refusal_text(const core::CommandError& error);

// The importer's error.
struct ImportError
    : std::variant<import_error::Command, import_error::Io, import_error::Dbase, import_error::Csv,
                   import_error::Spreadsheet, import_error::Access, import_error::Storage,
                   import_error::Message> {
  using variant::variant;

  // "io: {}", "dbase: {}", "csv: {}", "spreadsheet: {}", "access: {}", "database: {}",
  // the message; a refused command its `refusal_text`.
  std::string text() const;

  bool operator==(const ImportError&) const = default;
};

}  // namespace orvan::import

namespace orvan::app {

namespace import_error {
struct Importer {
  import::ImportError error;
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
}  // namespace import_error

// The import application's error.
struct ImportError
    : std::variant<import_error::Importer, import_error::NothingOpen, import_error::UnknownKind,
                   import_error::OtherProduct, import_error::NoExtension> {
  using variant::variant;

  // The importer's text, "no database is open", "Orvanta does not know how to read {}
  // files", the advice, "{} has no file extension, so there is no telling what is in it".
  std::string text() const;

  bool operator==(const ImportError&) const = default;
};

}  // namespace orvan::app
