#pragma once

// The one error of the storage layer. Every method of `Database` fails with it. Its kind
// tells the command layer how to answer (not found, taken, stale, invalid, internal), its
// text is the English sentence for logs and untranslated pages, and it may carry the
// user-facing `Said` that pages word in their own language.

#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvan/core/json/error.hpp"
#include "orvan/core/said.hpp"
#include "orvan/core/storage/placement.hpp"
#include "orvan/core/storage/sqlite_error.hpp"

namespace orvan::core {

struct ValueError;
class DbError;

// An owned, deep-copied error inside another one.
class BoxedError {
 public:
  explicit BoxedError(DbError error);
  BoxedError(const BoxedError& other);
  BoxedError(BoxedError&&) noexcept = default;
  BoxedError& operator=(const BoxedError& other);
  BoxedError& operator=(BoxedError&&) noexcept = default;
  ~BoxedError();

  const DbError& operator*() const { return *error_; }
  const DbError* operator->() const { return error_.get(); }
  DbError& get() { return *error_; }
  bool operator==(const BoxedError& other) const;

 private:
  std::unique_ptr<DbError> error_;
};

namespace db_error {
using Path = std::filesystem::path;

struct Sqlite {
  SqliteError error;
  bool operator==(const Sqlite&) const = default;
};
struct Json {
  std::string message;
  bool operator==(const Json&) const = default;
};
struct NotOurs {
  Path path;
  bool operator==(const NotOurs&) const = default;
};
struct CannotOpen {
  Path path;
  std::string why;
  bool operator==(const CannotOpen&) const = default;
};
struct TooNew {
  Path path;
  std::int32_t found = 0;
  std::int32_t supported = 0;
  bool operator==(const TooNew&) const = default;
};
struct TooOld {
  Path path;
  std::int32_t found = 0;
  bool operator==(const TooOld&) const = default;
};
struct Misplaced {
  Path path;
  Hazard hazard;
  bool operator==(const Misplaced&) const = default;
};
struct NeedsMigrating {
  Path path;
  std::int32_t from = 0;
  std::int32_t to = 0;
  bool operator==(const NeedsMigrating&) const = default;
};
struct NoSuchTable {
  std::string table;
  bool operator==(const NoSuchTable&) const = default;
};
struct TableExists {
  std::string table;
  bool operator==(const TableExists&) const = default;
};
struct Conflict {
  std::string message;
  bool operator==(const Conflict&) const = default;
};
struct Stale {
  std::string table;
  std::vector<std::int64_t> rows;
  bool operator==(const Stale&) const = default;
};
struct Invalid {
  std::string message;
  bool operator==(const Invalid&) const = default;
};
// The only kind that carries a user-facing message.
struct Said {
  core::Said said;
  BoxedError cause;
  bool operator==(const Said&) const = default;
};
// Met at one edit of a batch; `at` is the edit's 0-based index.
struct At {
  BoxedError error;
  std::size_t at = 0;
  bool operator==(const At&) const = default;
};
}  // namespace db_error

class DbError {
 public:
  // The fifteen kinds, in their fixed order.
  using Kind = std::variant<db_error::Sqlite, db_error::Json, db_error::NotOurs,
                            db_error::CannotOpen, db_error::TooNew, db_error::TooOld,
                            db_error::Misplaced, db_error::NeedsMigrating, db_error::NoSuchTable,
                            db_error::TableExists, db_error::Conflict, db_error::Stale,
                            db_error::Invalid, db_error::Said, db_error::At>;

  template <class K>
  requires std::is_constructible_v<Kind, K&&> DbError(K&& kind) : kind_(std::forward<K>(kind)) {}
  DbError(SqliteError error) : kind_(db_error::Sqlite{std::move(error)}) {}
  DbError(const json::ReadError& error) : kind_(db_error::Json{error.message}) {}
  // An invalid request carrying the value's message.
  static DbError from(const ValueError& error);

  static DbError invalid(std::string message) { return db_error::Invalid{std::move(message)}; }
  static DbError invalid(std::string message, core::Said said) {
    return invalid(std::move(message)).said(std::move(said));
  }
  static DbError conflict(std::string message) { return db_error::Conflict{std::move(message)}; }
  static DbError no_such_table(std::string table) {
    return db_error::NoSuchTable{std::move(table)};
  }
  // A plain file call on `path` that failed with errno `code`, when the user can do something
  // about it: a full disk or quota, a read-only disk, no permission. None for any other code.
  static std::optional<DbError> io_refusal(int code, const std::filesystem::path& path);
  // The database file at `path` that the disk failed to read or write (EIO) under the work.
  static DbError disk_failed(const std::filesystem::path& path);

  const Kind& kind() const { return kind_; }
  template <class K>
  const K* get_if() const {
    return std::get_if<K>(&kind_);
  }
  template <class K>
  bool is() const {
    return std::holds_alternative<K>(kind_);
  }

  // Attaches a user-facing message: a `Said` error swaps its message and keeps its cause,
  // an `At` error passes it to the error inside, anything else becomes the cause of a new
  // `Said` error. The English text never changes.
  DbError said(core::Said said) &&;
  DbError said(core::Said said) const&;
  // The message this error carries, if any (looking inside `At`).
  const core::Said* message() const;

  // Marks the error as met at edit `index` of a batch; an `At` error keeps its inner error.
  DbError at(std::size_t index) &&;

  // The English text.
  std::string text() const;
  std::string to_string() const { return text(); }

  bool operator==(const DbError&) const = default;

 private:
  Kind kind_;
};

template <class T>
using DbResult = std::expected<T, DbError>;

class Statement;
// Runs a statement that returns no rows.
DbResult<void> run_statement(Statement& st);

// The words for an engine failure: the engine's own message where it gave one, else the
// error's description.
std::string sqlite_reason(const SqliteError& error);

}  // namespace orvan::core

template <>
struct fmt::formatter<orvan::core::DbError> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const orvan::core::DbError& e, Context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", e.text());
  }
};
