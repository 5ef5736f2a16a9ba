#pragma once

// The databases a user opened most recently, in "recent.json" in the application data
// folder. The file is the list: every operation reads it afresh and every change is written
// back at once, so all windows and later runs see the same list. At most 10 entries after
// any noting, the most recently noted first, pretty-printed:
//
//   [
//     {
//       "path": "/home/ann/Shop.crv",
//       "display_name": "Shop",
//       "last_opened": "2026-05-01 09:30:00",
//       "exists": true,
//       "database_id": null,
//       "set_aside": false
//     }
//   ]
//
// (no line break after the closing bracket; an empty list is "[]"). A missing or damaged
// file reads as an empty list.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "orvan/core/json/codec.hpp"

namespace orvan::app {

struct RecentDatabase {
  std::string path;  // made absolute when noted
  std::string display_name;
  std::string last_opened;  // local "%Y-%m-%d %H:%M:%S"
  bool exists = false;
  std::optional<std::string> database_id;
  bool set_aside = false;
  bool operator==(const RecentDatabase&) const = default;
};

inline constexpr std::size_t recent_kept = 10;

class RecentDatabases {
 public:
  // The list at `location` (the file "recent.json"); `now` stamps notings (the local time
  // by default).
  explicit RecentDatabases(std::filesystem::path location, std::function<std::string()> now = {});

  // The file "recent.json" in `folder`.
  static RecentDatabases in(const std::filesystem::path& folder);

  const std::filesystem::path& location() const { return location_; }

  std::vector<RecentDatabase> read() const;
  std::error_code write(const std::vector<RecentDatabase>& list) const;
  // Moves the database to the front (replacing entries of the same file), keeps 10.
  std::error_code note(const std::filesystem::path& path, const std::string& display_name,
                       const std::optional<std::string>& database_id) const;
  // Removes the entries of that file; the file is not rewritten when none was there.
  std::error_code forget(const std::filesystem::path& path) const;
  // The list with missing ids read from the files themselves (and written back), each
  // entry looked at afresh.
  std::vector<RecentDatabase> list_for_links() const;

 private:
  std::filesystem::path location_;
  std::function<std::string()> now_;
};

// The pretty text of the file.
std::string recent_text(const std::vector<RecentDatabase>& list);

namespace recent {
// Equal component by component, else both resolve to the same canonical file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// `exists` and `set_aside` worked out afresh from the entry's path.
RecentDatabase looked_at(RecentDatabase entry);
}  // namespace recent

}  // namespace orvan::app

namespace orvan::json {
template <>
struct Describe<app::RecentDatabase> {
  static constexpr std::string_view expecting = "struct RecentDatabase";
  static constexpr auto members =
      std::make_tuple(required("path", &app::RecentDatabase::path),
                      required("display_name", &app::RecentDatabase::display_name),
                      required("last_opened", &app::RecentDatabase::last_opened),
                      defaulted(
                          "exists", &app::RecentDatabase::exists, +[] { return false; }),
                      optional("database_id", &app::RecentDatabase::database_id),
                      defaulted(
                          "set_aside", &app::RecentDatabase::set_aside, +[] { return false; }));
};
}  // namespace orvan::json
