#pragma once

// The web page grants of this user, in "web-pages.json" of the application data folder:
// the files picked in the save dialog for each report's web page, where each report's page
// was last saved, the templates picked in the open dialog and each report's template.
//
//   {
//     "granted": [
//       {
//         "database": "0f3a…",
//         "report": "Sales",
//         "path": "/home/ann/sales.html"
//       }
//     ],
//     "saved": [],
//     "templates": [
//       "/home/ann/plain.html"
//     ],
//     "chosen_templates": []
//   }
//
// (two blanks per level, no line break at the end). Each list is oldest first and keeps the
// newest 200. The file is the whole state: every operation reads it afresh, and every
// change is one read, change and write under one lock, so two changes never lose each
// other's entry. A missing or damaged file reads as empty: nothing is granted.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/json/codec.hpp"

namespace orvan::app {
class AppState;
}

namespace orvan::app::web_page {

inline constexpr std::size_t most_kept = 200;

// Which report of which database: the database id, else the host's fingerprint, else
// empty; and the report's trimmed name.
struct ForReport {
  std::string database;
  std::string report;
  bool operator==(const ForReport&) const = default;

  static ForReport of(AppState& state, std::string_view report);
  static ForReport of(std::optional<std::string> database_id,
                      std::optional<std::string> fingerprint, std::string_view report);
};

struct Kept {
  std::string database;
  std::string report;
  std::string path;
  bool operator==(const Kept&) const = default;
};

struct Remembered {
  std::vector<Kept> granted;
  std::vector<Kept> saved;
  std::vector<std::string> templates;
  std::vector<Kept> chosen_templates;
  bool operator==(const Remembered&) const = default;
};

class WebPageGrants {
 public:
  explicit WebPageGrants(std::filesystem::path file) : file_(std::move(file)) {}
  const std::filesystem::path& file() const { return file_; }

  void allow_page(const ForReport& key, std::string_view path) const;
  bool may_write(const ForReport& key, std::string_view path) const;
  void note_saved(const ForReport& key, std::string_view path) const;
  std::optional<std::string> saved_to(const ForReport& key) const;
  void allow_template(const std::optional<ForReport>& key, std::string_view path) const;
  std::optional<std::string> template_for(const ForReport& key, std::string_view asked) const;

  static Kept kept(const ForReport& key, std::string_view path);
  Remembered read() const;
  void write(const Remembered& remembered) const;

 private:
  std::filesystem::path file_;
};

// The file's text as written.
std::string remembered_text(const Remembered& remembered);

}  // namespace orvan::app::web_page

namespace orvan::json {
template <>
struct Describe<app::web_page::Kept> {
  using K = app::web_page::Kept;
  static constexpr std::string_view expecting = "struct Kept";
  static constexpr auto members =
      std::make_tuple(required("database", &K::database), required("report", &K::report),
                      required("path", &K::path));
};
template <>
struct Describe<app::web_page::Remembered> {
  using R = app::web_page::Remembered;
  static constexpr std::string_view expecting = "struct Remembered";
  static constexpr auto members = std::make_tuple(
      optional("granted", &R::granted), optional("saved", &R::saved),
      optional("templates", &R::templates), optional("chosen_templates", &R::chosen_templates));
};
}  // namespace orvan::json
