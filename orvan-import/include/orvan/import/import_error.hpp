#pragma once

// The importer's error: it reads and plans, and a command it sends may be refused. It
// becomes the command protocol's `CommandError` here, at the package's edge.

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

// For the import IPC commands: a refused command passes unchanged, the rest is Invalid
// with its text and no key.
core::CommandError to_command_error(ImportError error);

}  // namespace orvan::import
