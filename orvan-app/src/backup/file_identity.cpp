/*
 * Recognises a database file by device and inode, and compares that with the place recorded in its
 * own metadata to tell a copy from a moved or reopened file. claim_file works on the open database
 * and rewrites the record; copy_of_restored and opened_here_before only peek at a closed file.
 */
#include "backup/file_identity.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/paths.hpp"

namespace orvan::app::backup {

namespace fs = std::filesystem;

namespace {

// Both numbers are needed: an inode is unique only within its device.
struct Place {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool operator==(const Place&) const = default;
};

// stat follows symbolic links, so a link has the place of its target. A missing file, or one that
// is not regular, has none.
std::optional<Place> place_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Place{static_cast<unsigned long long>(st.st_dev),
               static_cast<unsigned long long>(st.st_ino)};
}

// Takes the digits before the next colon and drops both from `text`: "12:34:/a" gives 12 and
// leaves "34:/a". An empty, non-numeric or overflowing field fails and leaves `text` as it was.
bool read_number(std::string_view& text, unsigned long long& out) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + colon, out);
  if (ec != std::errc() || end != text.data() + colon || colon == 0) return false;
  text.remove_prefix(colon + 1);
  return true;
}

struct Record {
  Place place;
  fs::path path;
};

std::optional<Record> read_record(std::string_view text) {
  Record r;
  // Only the first two colons separate fields, so the path may contain colons itself.
  if (!read_number(text, r.place.device) || !read_number(text, r.place.inode) || text.empty())
    return std::nullopt;
  r.path = fs::path(std::string(text));
  return r;
}

std::string record_text(const Place& place, const fs::path& path) {
  return fmt::format("{}:{}:{}", place.device, place.inode, path.native());
}

// The recorded path as the file system names it, so that "a/../Books.crv" is Books.crv.
fs::path plain(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path : out;
}

}  // namespace

std::optional<fs::path> claim_file(core::Database& db, const fs::path& path) {
  const auto here = place_of(path);
  if (!here) return std::nullopt;
  const fs::path where = plain(path);
  const std::string now = record_text(*here, where);
  auto stored = db.meta("file_identity");
  // A failed read ends here with nothing written; a record that is merely absent goes on and is
  // written below.
  if (!stored) return std::nullopt;
  std::optional<fs::path> original;
  if (*stored && **stored != now) {
    const auto recorded = read_record(**stored);
    // With "8:100:/a/x" recorded, a file now at 8:205 under /b/x is a candidate only while /a/x is
    // still 8:100. A moved file keeps its inode and fails the first test; one replaced at the same
    // path fails the second.
    if (recorded && recorded->place != *here && plain(recorded->path) != where &&
        place_of(recorded->path) == recorded->place) {
      auto id = db.database_id();
      if (id && *id && core::peek_database_id(recorded->path) == **id) original = recorded->path;
    }
  }
  if (*stored && **stored == now) return std::nullopt;
  if (original) (void)db.renew_database_id();
  (void)db.set_meta("file_identity", now);
  return original;
}

namespace {

// The first entry must stay "backup_taken_at", which shed_backup_stamps tests. Its DELETE spells
// the keys out again, so a new stamp belongs in both places.
constexpr std::array<std::string_view, 3> backup_stamps{"backup_taken_at", "backup_source",
                                                        "backup_source_fingerprint"};

}  // namespace

void shed_backup_stamps(core::Database& db) {
  auto taken = db.meta(backup_stamps[0]);
  if (!taken || !*taken || db.read_only()) return;
  (void)db.execute(
      "DELETE FROM _sys_meta WHERE key IN ('backup_taken_at', 'backup_source', "
      "'backup_source_fingerprint')");
}

bool copy_of_restored(const fs::path& path) {
  const auto here = place_of(path);
  const auto stored = core::peek_meta(path, "file_identity");
  if (!here || !stored) return false;
  const auto recorded = read_record(*stored);
  // A file that records itself is no copy, and a recorded file that is gone or replaced leaves
  // nothing to compare with.
  if (!recorded || recorded->place == *here || place_of(recorded->path) != recorded->place)
    return false;
  const auto id = core::peek_database_id(path);
  if (!id || core::peek_database_id(recorded->path) != id) return false;
  for (std::string_view stamp : backup_stamps) {
    // A stamp absent from both files counts as equal.
    if (core::peek_meta(recorded->path, stamp) != core::peek_meta(path, stamp)) return false;
  }
  return true;
}

bool opened_here_before(const fs::path& path) {
  const auto here = place_of(path);
  const auto stored = core::peek_meta(path, "file_identity");
  if (!here || !stored) return false;
  const auto recorded = read_record(*stored);
  // The recorded path is not compared, so a file renamed within its file system still counts.
  return recorded && recorded->place == *here;
}

}  // namespace orvan::app::backup
