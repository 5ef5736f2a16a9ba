#pragma once

// Deep links into a database, and what arrives for a window to take.
//
//   orvan://table/{database id}/{table}[/][?query][#fragment]
//   orvan://record/{database id}/{table}/{record id}[/][?query][#fragment]
//
// The scheme and kind in any letter case; the id 32 hexadecimal digits, hyphens and case
// ignored; the table an identifier (letters, numbers, "_"), percent-decoded; the record id
// 1 to 2^53-1 in plain digits. Of the query only "form", "db", "table" and "made" are kept
// (the pages read them); routing needs the database id alone.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/json/codec.hpp"

namespace orvan::app {

struct RecentDatabase;

// The blanks in and around links: White_Space without U+0085, with U+FEFF.
bool is_link_space(char32_t c);
std::string_view trim_link_space(std::string_view text);

struct Link {
  enum class Kind { table, record };
  Kind kind = Kind::table;
  std::int64_t record = 0;  // record links only
  std::string database_id;  // normalised
  std::string table;
  std::optional<std::string> form, db, table_name,
      made;  // the query keys "form", "db", "table", "made"
  bool operator==(const Link&) const = default;
};

std::optional<Link> parse_link(std::string_view text);
std::optional<std::string> database_of(std::string_view text);
// The recent database the link names: the one existing entry with that id, else the one
// of several that is not set aside; none when that does not settle it.
std::optional<std::string> database_for_link(std::string_view link,
                                             std::span<const RecentDatabase> recent);
// Trimmed, it begins with "orvan:" in any letter case (looser than `parse_link`).
bool is_link(std::string_view text);
std::vector<std::string> links_in(std::span<const std::string> arguments);

std::optional<std::string> percent_decode(std::string_view text);
std::optional<std::string> normalise_database_id(std::string_view text);
bool is_identifier(std::string_view text);

struct NewDatabase {
  std::string path;
  std::string display_name;
  bool operator==(const NewDatabase&) const = default;
};

// What a window has been sent and not yet taken.
struct Arrivals {
  std::vector<std::string> links;
  std::vector<std::string> files;
  std::vector<NewDatabase> new_databases;
  bool operator==(const Arrivals&) const = default;
};

// Sorts a second start's arguments (its own path left out) into links, files to open and
// databases to create; relative paths are taken against that start's working folder.
Arrivals arrivals_in(std::span<const std::string> arguments,
                     const std::filesystem::path& working_folder);

// One window's arrivals until its page takes them: no list holds an entry twice or more
// than 20 entries.
class LinkInbox {
 public:
  static constexpr std::size_t most_waiting = 20;

  bool deliver(std::string_view link);
  bool deliver_file(std::string_view path);
  bool deliver_new(const NewDatabase& database);
  // Everything waiting; the inbox is left empty.
  Arrivals take();

 private:
  std::mutex mutex_;
  Arrivals waiting_;
};

}  // namespace orvan::app

namespace orvan::json {

template <>
struct Describe<app::NewDatabase> {
  static constexpr std::string_view expecting = "struct NewDatabase";
  static constexpr auto members =
      std::make_tuple(required("path", &app::NewDatabase::path),
                      required("display_name", &app::NewDatabase::display_name));
};

template <>
struct Describe<app::Arrivals> {
  static constexpr std::string_view expecting = "struct Arrivals";
  static constexpr auto members = std::make_tuple(
      required("links", &app::Arrivals::links), required("files", &app::Arrivals::files),
      required("new_databases", &app::Arrivals::new_databases));
};

}  // namespace orvan::json
