/*
 * Builds storage errors, layers user-facing messages and positions onto them, and turns them into
 * English text. An error is a variant whose kinds can wrap another error: Said adds a translatable
 * message over its cause, At adds an index. The functions said() and at() keep At outside Said
 * whichever is called first, so message() finds the message by looking through At, and text()
 * walks inward until it reaches a kind with wording of its own. Operating system codes and SQLite
 * errors enter through the helpers here.
 */
#include "orvan/core/storage/db_error.hpp"

#include <cerrno>

#include "orvan/core/storage/paths.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {

// The error sits on the heap because DbError has kinds that contain a DbError, and a type cannot
// hold itself by value.
BoxedError::BoxedError(DbError error) : error_(std::make_unique<DbError>(std::move(error))) {}
// Copies the error itself, not the pointer, so two boxes never share one and changing a copy
// leaves the source as it was. The source is dereferenced, so it must hold an error.
BoxedError::BoxedError(const BoxedError& other)
    : error_(std::make_unique<DbError>(*other.error_)) {}
BoxedError& BoxedError::operator=(const BoxedError& other) {
  if (this != &other) error_ = std::make_unique<DbError>(*other.error_);
  return *this;
}
// Destroying the unique_ptr needs the complete DbError type, which is known at this point.
BoxedError::~BoxedError() = default;
bool BoxedError::operator==(const BoxedError& other) const { return *error_ == *other.error_; }

DbError DbError::from(const ValueError& error) {
  return DbError::invalid(error.message()).said(error.said());
}

// Translates the errno values that mean a write was refused for a reason the user can act on. Any
// other code gives nullopt, which leaves the caller to report it in its own way.
std::optional<DbError> DbError::io_refusal(int code, const std::filesystem::path& path) {
  const std::string text = path_text(path);
  switch (code) {
    case ENOSPC:
    case EDQUOT:
      return invalid("The disk is full: nothing was saved", core::Said("file.diskFull"));
    case EROFS:
      return invalid(
          fmt::format("{} is on a disk that is read-only here, so nothing can be written there",
                      text),
          core::Said("file.readOnlyDisk", {{"path", text}}));
    case EACCES:
    case EPERM:
      return invalid(fmt::format("You do not have permission to write to {}", text),
                     core::Said("file.noPermission", {{"path", text}}));
    default:
      return std::nullopt;
  }
}

DbError DbError::disk_failed(const std::filesystem::path& path) {
  const std::string text = path_text(path);
  return invalid(fmt::format("{} could not be read or written: the disk it is on reported a "
                             "failure, so nothing more was saved. Check the disk, then open the "
                             "database again",
                             text),
                 core::Said("file.diskFailed", {{"path", text}}));
}

// Attaches a message without stacking: an existing Said has its message replaced and keeps its
// cause, and under an At the message goes to the inner error. So invalid("x").at(3).said(m)
// becomes At 3 around Said m around Invalid "x", the same shape as when said() comes before at().
DbError DbError::said(core::Said message) && {
  if (auto* s = std::get_if<db_error::Said>(&kind_)) {
    s->said = std::move(message);
    return std::move(*this);
  }
  if (auto* a = std::get_if<db_error::At>(&kind_)) {
    a->error.get() = std::move(a->error.get()).said(std::move(message));
    return std::move(*this);
  }
  // The message argument and the boxed cause are separate objects, so moving this error into the
  // box leaves the message intact.
  return db_error::Said{std::move(message), BoxedError(std::move(*this))};
}

// For an error that must stay unchanged: the copy is altered and returned.
DbError DbError::said(core::Said message) const& { return DbError(*this).said(std::move(message)); }

// The pointer refers into this error, so it is valid only while the error lives and is not
// modified. It is null when no message was attached.
const core::Said* DbError::message() const {
  if (const auto* s = std::get_if<db_error::Said>(&kind_)) return &s->said;
  if (const auto* a = std::get_if<db_error::At>(&kind_)) return a->error->message();
  return nullptr;
}

DbError DbError::at(std::size_t index) && {
  // A second call overwrites the index, so the last caller's position wins and At is not nested by
  // this method.
  if (auto* a = std::get_if<db_error::At>(&kind_)) {
    a->at = index;
    return std::move(*this);
  }
  return db_error::At{BoxedError(std::move(*this)), index};
}

std::string DbError::text() const {
  using namespace db_error;
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Sqlite>) {
          return fmt::format("sqlite: {}", k.error.description());
        } else if constexpr (std::is_same_v<K, Json>) {
          return fmt::format("json: {}", k.message);
        } else if constexpr (std::is_same_v<K, NotOurs>) {
          return fmt::format("{} is not an Orvanta file", path_text(k.path));
        } else if constexpr (std::is_same_v<K, CannotOpen>) {
          return fmt::format("{} cannot be opened as a database: {}", path_text(k.path), k.why);
        } else if constexpr (std::is_same_v<K, TooNew>) {
          return fmt::format(
              "{} was made by a newer version of Orvanta (format {}; this version reads up to "
              "{}). Update Orvanta to open it.",
              path_text(k.path), k.found, k.supported);
        } else if constexpr (std::is_same_v<K, TooOld>) {
          return fmt::format("{} uses format {}, which this version no longer reads",
                             path_text(k.path), k.found);
        } else if constexpr (std::is_same_v<K, Misplaced>) {
          return fmt::format("{} {}", path_text(k.path), english(k.hazard));
        } else if constexpr (std::is_same_v<K, NeedsMigrating>) {
          return fmt::format("{} needs migrating from format {} to {}", path_text(k.path), k.from,
                             k.to);
        } else if constexpr (std::is_same_v<K, NoSuchTable>) {
          return fmt::format("no table named '{}'", k.table);
        } else if constexpr (std::is_same_v<K, TableExists>) {
          return fmt::format("there is already a table called '{}'", k.table);
        } else if constexpr (std::is_same_v<K, Conflict> || std::is_same_v<K, Invalid>) {
          return k.message;
        } else if constexpr (std::is_same_v<K, Stale>) {
          return fmt::format("{} row(s) in '{}' changed since you read them", k.rows.size(),
                             k.table);
        } else if constexpr (std::is_same_v<K, db_error::Said>) {
          // The attached message is not used here: the text comes from the cause, so adding a Said
          // leaves text() unchanged.
          return k.cause->text();
        } else {
          // Reached by the kinds not named above, which must have an error member. The index of an
          // At is left out of the text.
          return k.error->text();
        }
      },
      kind_);
}

std::string sqlite_reason(const SqliteError& error) {
  // The engine's own message is the more direct reason; when the error has another source or
  // carries no message, the general description stands in.
  if (error.source == SqliteError::Source::Engine && error.message) return *error.message;
  return error.description();
}

}  // namespace orvan::core
