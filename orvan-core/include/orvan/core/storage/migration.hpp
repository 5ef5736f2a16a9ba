#pragma once

// Bringing a file of an older format (1 to 18) to the current one (19). A complete copy
// of the file as it was is kept beside it first (the upgrade copy, "shop.v7.backup.crv"
// for shop.crv at format 7); then one step per format, each in its own transaction and
// each ending by writing its format number, so a failure leaves the file at the last
// format that committed.
//
// Also here: recognising upgrade copies among other files, and the two routines a restore
// uses to carry the identity and id marks of the replaced file into the restored one.

#include <cstdint>
#include <filesystem>

#include "orvan/core/storage/db_error.hpp"

struct sqlite3;

namespace orvan::core {

// Migrates a hardened connection from format `from` (1 to 18) to 19.
DbResult<void> migrate(sqlite3* db, const std::filesystem::path& path, std::int32_t from);

// Adds to a file of the current format the catalog tables that came after its first
// files (the keys of commands applied once), when it lacks them: a file written by an
// earlier build gains them on its first writable open, after any migration. The format
// number stays, so earlier builds still open the file and pass over a table they do not
// know. A read-only connection, or a file that has them, is left untouched.
DbResult<void> complete_catalog(sqlite3* db);

// The database path with its extension replaced by "v{format}.backup.crv".
std::filesystem::path upgrade_copy_path(const std::filesystem::path& database, std::int32_t format);
bool is_upgrade_copy(const std::filesystem::path& path);

// Puts the replaced file's database id into the restored file; the answer says whether the
// restored file had an id of its own that is now overwritten.
bool carry_database_id(const std::filesystem::path& replaced,
                       const std::filesystem::path& restored);
// Raises the restored file's record-id marks to the replaced file's.
void carry_id_marks(const std::filesystem::path& replaced, const std::filesystem::path& restored);

}  // namespace orvan::core
