/*
 * Turns storage and backup errors into the CommandError a caller gets, and a backup error also
 * into a Said alone. Both conversions ask write_refusal first, so that a full disk, a read-only
 * file or a damaged one keeps its own wording. What is left is sorted by its kind, and a storage
 * error that wraps another is unwrapped by recursion.
 */
#include "orvan/core/protocol/conversions.hpp"

#include <sqlite3.h>

#include <cerrno>

#include "orvan/core/storage/paths.hpp"

namespace orvan::core {

namespace {

CommandError invalid_with(std::string message, std::optional<Said> said) {
  return CommandError::invalid(std::move(message), std::move(said));
}

// A write that the file system would not take, or a file SQLite found damaged: the user
// can do something about these, so they are no internal errors.
std::optional<CommandError> write_refusal(const DbError& error) {
  // Only the outermost kind is looked at. A wrapped SQLite error is caught when to_command_error
  // calls itself on the inner one.
  const auto* failed = std::get_if<db_error::Sqlite>(&error.kind());
  if (failed == nullptr || failed->error.source != SqliteError::Source::Engine) return std::nullopt;
  const SqliteError& e = failed->error;
  // These tests compare whole codes with SQLite's primary ones. An extended code such as
  // SQLITE_IOERR_WRITE, 778, would not equal SQLITE_IOERR, 10, and would match none of them.
  if (e.code == SQLITE_READONLY)
    return CommandError::invalid("This database is read-only here", Said("file.readOnly"));
  if (e.code == SQLITE_FULL)
    return CommandError::invalid("The disk is full: nothing was saved", Said("file.diskFull"));
  if (e.code == SQLITE_CORRUPT) return file_damaged();
  // A disk that turned read-only or failed under the work.
  if (e.code == SQLITE_IOERR && e.system_errno == EROFS)
    return io_refusal(EROFS, e.file.value_or(""));
  // This calls back into to_command_error, so disk_failed must not yield an error that ends up on
  // this line again, or the two would call each other without end.
  if (e.code == SQLITE_IOERR && e.system_errno == EIO)
    return to_command_error(DbError::disk_failed(e.file.value_or("")));
  return std::nullopt;
}

}  // namespace

CommandError file_damaged() {
  return CommandError::invalid(
      "This database file is damaged: SQLite found it malformed, so nothing more is saved into "
      "it. Restore it from one of its backups, or open it again to go on with what it holds",
      Said("file.damaged"));
}

// DbError::io_refusal decides which errno values count as refusals; for the others the result is
// empty and the caller words the error itself.
std::optional<CommandError> io_refusal(int code, const std::filesystem::path& path) {
  if (auto refusal = DbError::io_refusal(code, path)) return to_command_error(std::move(*refusal));
  return std::nullopt;
}

CommandError to_command_error(DbError error) {
  // This has to come before the visit, which makes an internal error of every Sqlite kind that
  // reaches it.
  if (auto refusal = write_refusal(error)) return std::move(*refusal);
  namespace d = db_error;
  std::string display = error.text();
  return std::visit(
      [&](const auto& k) -> CommandError {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, d::Sqlite> || std::is_same_v<K, d::Json> ||
                      std::is_same_v<K, d::TooOld> || std::is_same_v<K, d::NeedsMigrating>) {
          return CommandError::internal(std::move(display));
        } else if constexpr (std::is_same_v<K, d::NotOurs>) {
          return invalid_with(std::move(display),
                              Said("file.notAnCrv", {{"path", path_text(k.path)}}));
        } else if constexpr (std::is_same_v<K, d::CannotOpen>) {
          return invalid_with(
              std::move(display),
              Said("file.cannotOpen", {{"path", path_text(k.path)}, {"why", k.why}}));
        } else if constexpr (std::is_same_v<K, d::TooNew>) {
          return invalid_with(std::move(display),
                              Said("file.tooNew", {{"path", path_text(k.path)},
                                                   {"found", std::to_string(k.found)},
                                                   {"supported", std::to_string(k.supported)}}));
        } else if constexpr (std::is_same_v<K, d::Misplaced>) {
          return invalid_with(std::move(display), said(k.hazard, k.path));
        } else if constexpr (std::is_same_v<K, d::NoSuchTable>) {
          // Only the noun phrase is passed, not `display`, because CommandError::text() adds "not
          // found: " itself.
          return CommandError::not_found(fmt::format("table '{}'", k.table),
                                         Said("schema.noSuchTable", {{"table", k.table}}));
        } else if constexpr (std::is_same_v<K, d::TableExists>) {
          return CommandError::conflict(std::move(display),
                                        Said("schema.tableTaken", {{"table", k.table}}));
        } else if constexpr (std::is_same_v<K, d::Conflict>) {
          return CommandError::conflict(k.message);
        } else if constexpr (std::is_same_v<K, d::Stale>) {
          return command_error::Stale{k.table, k.rows};
        } else if constexpr (std::is_same_v<K, d::Invalid>) {
          return CommandError::invalid(k.message);
        } else if constexpr (std::is_same_v<K, d::Said>) {
          // The cause decides the kind and the text, and the Said laid over it replaces one the
          // cause brought along. With several layers the outermost Said wins.
          return with_said(to_command_error(*k.cause), k.said);
        } else {
          // The remaining kind wraps an error with its place. Conflict and Invalid keep the place,
          // the other kinds lose it, and with nested places the outermost is written last and
          // stays.
          CommandError inner = to_command_error(*k.error);
          if (auto* c = std::get_if<command_error::Conflict>(&inner)) c->at = k.at;
          if (auto* i = std::get_if<command_error::Invalid>(&inner)) i->at = k.at;
          return inner;
        }
      },
      error.kind());
}

Said backup_said(const BackupError& error) {
  if (const auto* db = std::get_if<BackupError::Database>(&error.kind)) {
    // The Said is taken without a test, so a refusal added to write_refusal must carry one.
    if (auto refusal = write_refusal(db->error)) return *refusal->said();
    const CommandError told = to_command_error(db->error);
    if (told.said()) return *told.said();
  } else if (const auto* io = std::get_if<BackupError::Io>(&error.kind)) {
    if (auto refusal = io_refusal(io->code, io->path)) return *refusal->said();
    // Without a path a different key is used, one that asks for the reason alone.
    if (io->path.empty()) return Said("backup.ioUnnamed", {{"why", io->message}});
    return Said("backup.io", {{"path", path_text(io->path)}, {"why", io->message}});
  } else if (const auto* message = std::get_if<BackupError::Message>(&error.kind)) {
    if (message->said) return *message->said;
  }
  // Database errors and messages that brought no Said of their own end up here too.
  return Said("backup.failed", {{"why", error.text()}});
}

CommandError to_command_error(BackupError error) {
  const auto* db = std::get_if<BackupError::Database>(&error.kind);
  if (auto refusal = db ? write_refusal(db->error) : std::nullopt) return std::move(*refusal);
  const auto* io = std::get_if<BackupError::Io>(&error.kind);
  if (auto refusal = io ? io_refusal(io->code, io->path) : std::nullopt)
    return std::move(*refusal);
  // Whatever was no refusal becomes an invalid request, even a database error that the DbError
  // overload would report as internal.
  return CommandError::invalid(error.text(), backup_said(error));
}

}  // namespace orvan::core
