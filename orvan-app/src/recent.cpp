/*
 * Keeps the recently opened databases, newest first, in one JSON file. note and forget read the
 * whole list, change it and replace the file, holding one mutex shared by the whole process,
 * because read and write take no lock themselves. list_for_links also fills in missing database
 * ids and refreshes what can change on disk between openings.
 */
#include "orvan/app/recent.hpp"

#include <mutex>

#include "orvan/app/base/clock.hpp"
#include "orvan/app/base/file_paths.hpp"
#include "orvan/core/json/writer.hpp"
#include "orvan/app/base/restore_file.hpp"
#include "orvan/app/base/settings_file.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/paths.hpp"

namespace orvan::app {

namespace fs = std::filesystem;

namespace {

// Every read-change-write of the file, in any window or thread.
std::mutex writing;

fs::path absolute_or_given(const fs::path& path) {
  if (auto abs = absolute_lexical(path)) return *abs;
  return path;
}

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  // With the error code overload, a path that cannot be examined counts as no regular file instead
  // of throwing.
  return fs::is_regular_file(fs::path(path), ec);
}

}  // namespace

RecentDatabases::RecentDatabases(fs::path location, std::function<std::string()> now)
    : location_(std::move(location)),
      now_(now ? std::move(now) : std::function<std::string()>(local_now_text)) {}

RecentDatabases RecentDatabases::in(const fs::path& folder) {
  return RecentDatabases(folder / "recent.json");
}

std::string recent_text(const std::vector<RecentDatabase>& list) {
  if (list.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const RecentDatabase& e = list[i];
    out += "  {\n";
    out += "    \"path\": " + json::string_json(e.path) + ",\n";
    out += "    \"display_name\": " + json::string_json(e.display_name) + ",\n";
    out += "    \"last_opened\": " + json::string_json(e.last_opened) + ",\n";
    out += std::string("    \"exists\": ") + (e.exists ? "true" : "false") + ",\n";
    out += "    \"database_id\": " +
           (e.database_id ? json::string_json(*e.database_id) : std::string("null")) + ",\n";
    out += std::string("    \"set_aside\": ") + (e.set_aside ? "true" : "false") + "\n";
    // JSON allows no comma after the last entry, so that one closes without it.
    out += i + 1 < list.size() ? "  },\n" : "  }\n";
  }
  out += "]";
  return out;
}

// A file that is missing, not UTF-8 or not parsable gives an empty list, so the next note starts a
// new one.
std::vector<RecentDatabase> RecentDatabases::read() const {
  auto text = read_whole_file(location_);
  if (!text || !is_utf8(*text)) return {};
  auto list = json::from_text<std::vector<RecentDatabase>>(*text);
  if (!list) return {};
  return std::move(*list);
}

std::error_code RecentDatabases::write(const std::vector<RecentDatabase>& list) const {
  if (std::error_code ec = make_folders(location_.parent_path())) return ec;
  // Paths are checked before the file is replaced, so a single bad one refuses the whole list and
  // leaves the old file as it was.
  for (const RecentDatabase& e : list) {
    // A path that is not UTF-8 cannot stand in the JSON text.
    if (!is_utf8(e.path)) return invalid_utf8_path();
  }
  return core::replace_file(location_, recent_text(list), {.side = with_extension(location_, "json.tmp")});
}

std::error_code RecentDatabases::note(const fs::path& path, const std::string& display_name,
                                      const std::optional<std::string>& database_id) const {
  const fs::path absolute = absolute_or_given(path);
  std::lock_guard lock(writing);
  std::vector<RecentDatabase> list = read();
  // Dropping earlier entries for the same file before inserting at the front moves a reopened
  // database to the top instead of listing it twice. The resize then cuts the oldest from the end.
  std::erase_if(list, [&](const RecentDatabase& e) { return recent::same_file(e.path, absolute); });
  RecentDatabase entry{
      absolute.native(), display_name, now_(), true, database_id, backup::is_set_aside(absolute)};
  list.insert(list.begin(), std::move(entry));
  if (list.size() > recent_kept) list.resize(recent_kept);
  return write(list);
}

std::error_code RecentDatabases::forget(const fs::path& path) const {
  const fs::path absolute = absolute_or_given(path);
  std::lock_guard lock(writing);
  std::vector<RecentDatabase> list = read();
  const auto removed = std::erase_if(
      list, [&](const RecentDatabase& e) { return recent::same_file(e.path, absolute); });
  // Forgetting a path that is not listed succeeds without touching the file.
  if (removed == 0) return {};
  return write(list);
}

std::vector<RecentDatabase> RecentDatabases::list_for_links() const {
  std::lock_guard lock(writing);
  std::vector<RecentDatabase> list = read();
  bool filled = false;
  for (RecentDatabase& e : list) {
    // Only entries lacking an id are opened for a peek, and only while their file is there; an id
    // once found is saved, so later calls skip that work.
    if (e.database_id || !is_regular_file(e.path)) continue;
    if (auto id = core::peek_database_id(e.path)) {
      e.database_id = std::move(id);
      filled = true;
    }
  }
  // Saved before the flags are refreshed, so the refreshed values go to the caller and not to the
  // file. A failed write is ignored, since the ids can be looked up again.
  if (filled) (void)write(list);
  for (RecentDatabase& e : list) e = recent::looked_at(std::move(e));
  return list;
}

namespace recent {

// Comparing the paths as given comes first and can match files that no longer exist. Otherwise
// links are resolved, so a link and its target match; canonical fails for a missing file, and the
// two then count as different.
bool same_file(const fs::path& a, const fs::path& b) {
  if (same_components(a, b)) return true;
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  if (ea || eb) return false;
  return same_components(ca, cb);
}

RecentDatabase looked_at(RecentDatabase entry) {
  // The stored flag dates from when the entry was written, so the disk is asked again.
  entry.exists = is_regular_file(entry.path);
  entry.set_aside = backup::is_set_aside(entry.path);
  return entry;
}

}  // namespace recent

}  // namespace orvan::app
