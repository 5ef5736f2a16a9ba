#pragma once

// The application services' errors: their kinds and English texts. Each becomes the
// command protocol's `CommandError` here, at the package's edge.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "orvan/core/protocol/command_error.hpp"
#include "orvan/core/said.hpp"
#include "orvan/core/storage/backup.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/net/net_error.hpp"

namespace orvan::app {

namespace app_error {
struct Db {
  core::DbError error;
  bool operator==(const Db&) const = default;
};
struct Backup {
  core::BackupError error;
  bool operator==(const Backup&) const = default;
};
struct Io {
  std::string message;         // the system's words
  int code = 0;                // the errno behind them, 0 when unknown
  std::filesystem::path path;  // the file or folder it was met on, when known
  // The error `ec` met on `path`.
  static Io from(const std::error_code& ec, std::filesystem::path path) {
    return Io{ec.message(), core::errno_of(ec), std::move(path)};
  }
  bool operator==(const Io&) const = default;
};
struct NothingOpen {
  bool operator==(const NothingOpen&) const = default;
};
struct Message {
  std::string text;
  bool operator==(const Message&) const = default;
};
struct Refusal {
  std::string message;
  core::Said said;
  bool operator==(const Refusal&) const = default;
};
struct OpenElsewhere {
  bool operator==(const OpenElsewhere&) const = default;
};
}  // namespace app_error

struct AppError
    : std::variant<app_error::Db, app_error::Backup, app_error::Io, app_error::NothingOpen,
                   app_error::Message, app_error::Refusal, app_error::OpenElsewhere> {
  using variant::variant;

  // The storage or backup error's own text, the system's text, "no database is open",
  // the message, the refusal's message, "that database is open in another window".
  std::string text() const;

  bool operator==(const AppError&) const = default;
};

namespace sharing_error {
struct NothingOpen {
  bool operator==(const NothingOpen&) const = default;
};
struct NotSharing {
  bool operator==(const NotSharing&) const = default;
};
struct NoAddress {
  bool operator==(const NoAddress&) const = default;
};
struct NotPaired {
  bool operator==(const NotPaired&) const = default;
};
// The window already works in a database that `host` shares.
struct SharedByOther {
  std::string host;
  bool operator==(const SharedByOther&) const = default;
};
struct Message {
  std::string text;
  std::optional<core::Said> said{};  // the key the pages word it by, when it has one
  bool operator==(const Message&) const = default;
};
struct OpenElsewhere {
  bool operator==(const OpenElsewhere&) const = default;
};
struct Net {
  net::NetError error;
  bool operator==(const Net&) const = default;
};
}  // namespace sharing_error

struct SharingError
    : std::variant<sharing_error::NothingOpen, sharing_error::NotSharing, sharing_error::NoAddress,
                   sharing_error::NotPaired, sharing_error::SharedByOther, sharing_error::Message,
                   sharing_error::OpenElsewhere, sharing_error::Net> {
  using variant::variant;

  std::string text() const;

  bool operator==(const SharingError&) const = default;
};

// For the IPC commands "open_database", "create_database" and "open_in_new_window": a
// storage or backup error as the core converts it, a failure the system names by an errno
// the user can act on as that refusal, the rest with its key where it has one.
core::CommandError to_command_error(AppError error);

// For "pair_with_host" and "connect_to_host": always Invalid.
core::CommandError to_command_error(SharingError error);

}  // namespace orvan::app
