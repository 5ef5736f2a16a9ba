#pragma once

// The file as a whole: checkpointing the write-ahead log, and writing a compacted copy of
// an open database stamped with where and when it was taken and the fingerprint of what
// it holds. Checking a fresh copy and discarding a bad one is the backups' work.
//
// Stamps in the copy's `_sys_meta`: "backup_taken_at" (local time, SQLite's datetime
// text), "backup_source" (the source's path) and "backup_source_fingerprint" (the JSON of
// the fingerprint of what the copy holds, before the stamps were written: the source's
// when the caller took it and no other connection committed until the copy was written,
// else the copy's own).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "orvan/core/said.hpp"
#include "orvan/core/storage/db_error.hpp"

namespace orvan::core {

// The errno behind `ec` when it is one of the system's errors, else 0.
inline int errno_of(const std::error_code& ec) {
  return ec.category() == std::generic_category() || ec.category() == std::system_category()
             ? ec.value()
             : 0;
}

struct BackupError {
  struct Io {
    std::string message;         // the system's words
    int code = 0;                // the errno behind them, 0 when unknown
    std::filesystem::path path;  // what could not be made or moved, when known
    bool operator==(const Io&) const = default;
  };
  struct Database {
    DbError error;
    bool operator==(const Database&) const = default;
  };
  struct Json {
    std::string message;
    bool operator==(const Json&) const = default;
  };
  // A ready English sentence, and its key for the pages.
  struct Message {
    std::string text;
    std::optional<Said> said;
    bool operator==(const Message&) const = default;
  };
  using Kind = std::variant<Io, Database, Json, Message>;

  Kind kind;

  // Only the system's own errors carry their errno.
  static BackupError io(const std::error_code& ec, std::filesystem::path path = {}) {
    return {Io{ec.message(), errno_of(ec), std::move(path)}};
  }
  static BackupError database(DbError e) { return {Database{std::move(e)}}; }
  static BackupError message(std::string text, std::optional<Said> said = std::nullopt) {
    return {Message{std::move(text), std::move(said)}};
  }

  // "io: {}", "database: {}", "json: {}", or the sentence itself.
  std::string text() const;
  bool operator==(const BackupError&) const = default;
};

struct Fingerprint;

// A fingerprint the caller took of the source, and the source connection's data version
// read before it was taken.
struct SourcePrint {
  const Fingerprint& print;
  std::int64_t data_version = 0;
};

struct BackupInfo {
  std::filesystem::path path;  // the target as given
  std::string taken_at;        // as stamped into the copy
  std::uint64_t bytes = 0;     // the copy's size once closed
};

}  // namespace orvan::core
