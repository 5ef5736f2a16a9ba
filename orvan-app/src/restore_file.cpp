/*
 * Finishes a restore that was staged beside a database file, working with renames and a JSON
 * marker. The marker names the staged copy and the place for the database it replaces; applying
 * moves the old file aside, moves the staged one in, carries the identity over and takes the
 * marker away last. No progress is kept in memory: each step looks at which files are present, so
 * a run that was cut short can be taken up by the next one.
 */
#include "restore_file.hpp"

#include <fmt/core.h>

#include <charconv>
#include <system_error>

#include "file_paths.hpp"
#include "settings_file.hpp"
#include "storage/file_calls.hpp"
#include "storage/migration.hpp"
#include "storage/paths.hpp"

namespace orvan::app::backup {

namespace fs = std::filesystem;

namespace {

// The overload with an error code does not throw; a look that fails counts as absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Adds to the whole path without a dot, so `Books.crv` gives `Books.crv-wal`, the name SQLite
// itself uses; `sidecar` puts a dot in between.
fs::path with_suffix(const fs::path& p, std::string_view suffix) {
  return fs::path(p.native() + std::string(suffix));
}

}  // namespace

fs::path sidecar(const fs::path& database, std::string_view suffix) {
  const fs::path name = database.filename();
  const std::string base = name.empty() ? std::string(".") : name.native();
  return database.parent_path() / (base + "." + std::string(suffix));
}

fs::path replaced_path(const fs::path& database, std::uint64_t n) {
  return sidecar(database, fmt::format("replaced-{}.crv", n));
}

std::optional<PendingRestore> pending_restore(const fs::path& database) {
  auto text = read_whole_file(sidecar(database, "restore-marker.json"));
  if (!text) return std::nullopt;
  auto parsed = json::from_text<PendingRestore>(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Renames `from` to `to`; a failure is told of `database`, what the user knows.
std::expected<void, core::BackupError> rename_file(const fs::path& from, const fs::path& to,
                                                   const fs::path& database) {
  if (core::file_calls().rename(from.c_str(), to.c_str(), 0) == 0) return {};
  return std::unexpected(core::BackupError::io({errno, std::generic_category()}, database));
}

// The main file goes first, so a failure there returns with nothing moved.
std::expected<void, core::BackupError> move_database(const fs::path& from, const fs::path& to) {
  if (auto moved = rename_file(from, to, from); !moved) return moved;
  for (std::string_view suffix : {"-wal", "-shm"}) {
    if (present(with_suffix(from, suffix)))
      (void)rename_file(with_suffix(from, suffix), with_suffix(to, suffix), from);
  }
  return {};
}

void discard_journals(const fs::path& database) {
  std::error_code ec;
  fs::remove(with_suffix(database, "-wal"), ec);
  fs::remove(with_suffix(database, "-shm"), ec);
}

std::expected<std::optional<AppliedRestore>, core::BackupError> apply_pending_restore(
    const fs::path& database) {
  const auto staged = pending_restore(database);
  if (!staged) return std::optional<AppliedRestore>{};
  const fs::path replaced = staged->replaced;
  const fs::path pending = staged->pending;
  const fs::path marker = sidecar(database, "restore-marker.json");
  std::error_code ec;

  bool set_aside_now = false;
  // A file at `replaced` means an earlier run already set the database aside. What is at
  // `database` now may then be the restored file, and moving it would overwrite the kept copy.
  if (!present(replaced) && present(database)) {
    if (auto moved = move_database(database, replaced); !moved)
      return std::unexpected(moved.error());
    set_aside_now = true;
  }
  std::optional<std::string> previous;
  if (present(replaced)) previous = core::path_text(replaced);
  // No staged copy but a database in place is what a run leaves when it stops after this rename;
  // the steps below then finish its work.
  if (present(pending)) {
    if (auto moved = rename_file(pending, database, database); !moved) {
      // The database goes back where it was, so the user is left with it and the restore
      // still staged, not with neither.
      if (set_aside_now) (void)move_database(replaced, database);
      return std::unexpected(moved.error());
    }
    // A log still beside this name belongs to the former database, and SQLite must not apply it to
    // the restored file.
    discard_journals(database);
  }
  bool other = false;
  if (present(database) && present(replaced)) {
    other = core::carry_database_id(replaced, database);
    core::carry_id_marks(replaced, database);
  }
  if (present(database)) {
    // While the marker stands the restore counts as staged, so it goes only once a database is in
    // place.
    fs::remove(marker, ec);
    return AppliedRestore{staged->source, std::move(previous), other};
  }
  if (present(replaced)) {
    if (auto back = move_database(replaced, database); !back) return std::unexpected(back.error());
  }
  fs::remove(marker, ec);
  return std::unexpected(core::BackupError::message(
      fmt::format("the restore could not be completed and {} has been left as it was",
                  core::path_text(database))));
}

// Takes the name apart and builds it again: `Books.crv.replaced-12.crv` gives `Books.crv` and 12,
// and matches. `replaced-012` also reads as 12 but is rebuilt without the zero, so it is refused.
bool is_replaced_copy(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || !is_utf8(name)) return false;
  const auto at = name.rfind(".replaced-");
  if (at == std::string::npos || at == 0) return false;
  const std::string stem = name.substr(0, at);
  std::string rest = name.substr(at + std::string_view(".replaced-").size());
  if (!rest.ends_with(".crv")) return false;
  rest.resize(rest.size() - 4);
  if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos) return false;
  std::uint64_t n = 0;
  const auto [end, err] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // Digits too large for 64 bits are reported by `from_chars` as out of range, so they are refused
  // rather than wrapped.
  if (err != std::errc() || end != rest.data() + rest.size()) return false;
  return same_components(replaced_path(path.parent_path() / stem, n), path);
}

bool is_set_aside(const fs::path& path) {
  return is_replaced_copy(path) || core::is_upgrade_copy(path);
}

}  // namespace orvan::app::backup
