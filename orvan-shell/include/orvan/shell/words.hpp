#pragma once

// The twelve dialog words the page hands the shell in the user's language: filter names and
// the import question with its title and buttons. One set for the whole process; the last
// page to send its words sets them for every window.
//
// JSON: an object of the twelve members below, each a string; `textFiles`,
// `importFolderQuestion` and `webPages` may be left out (English defaults), the others
// are required, and members of other names are ignored.

#include <mutex>
#include <string>

#include "orvan/core/json/codec.hpp"

namespace orvan::shell {

struct ShellWords {
  std::string data_files = "Data files";
  std::string all_files = "All files";
  std::string csv_files = "CSV files";
  std::string text_files = "Text files";
  std::string template_files = "Orvanta templates";
  std::string database_files = "Orvanta databases";
  std::string import_title = "Import";
  std::string import_question = "Import the records of this file?\n\n{path}";
  std::string import_folder_question = "Import the Approach files in this folder?\n\n{path}";
  std::string import = "Import";
  std::string cancel = "Cancel";
  std::string web_pages = "Web pages";
  bool operator==(const ShellWords&) const = default;
};

// The question with every "{path}" replaced by `path`; the inserted text is not searched again.
std::string with_path(const std::string& question, const std::string& path);

class Words {
 public:
  // A copy of the current words, taken under the lock.
  ShellWords now() const;
  void replace(ShellWords words);

 private:
  mutable std::mutex mutex_;
  ShellWords words_;
};

}  // namespace orvan::shell

namespace orvan::json {

std::string text_files_word();
std::string import_folder_question_word();
std::string web_pages_word();

template <>
struct Describe<shell::ShellWords> {
  static constexpr std::string_view expecting = "struct ShellWords";
  static constexpr auto members = std::make_tuple(
      required("dataFiles", &shell::ShellWords::data_files), required("allFiles", &shell::ShellWords::all_files),
      required("csvFiles", &shell::ShellWords::csv_files),
      defaulted("textFiles", &shell::ShellWords::text_files, &text_files_word),
      required("templateFiles", &shell::ShellWords::template_files),
      required("databaseFiles", &shell::ShellWords::database_files),
      required("importTitle", &shell::ShellWords::import_title),
      required("importQuestion", &shell::ShellWords::import_question),
      defaulted("importFolderQuestion", &shell::ShellWords::import_folder_question, &import_folder_question_word),
      required("import", &shell::ShellWords::import), required("cancel", &shell::ShellWords::cancel),
      defaulted("webPages", &shell::ShellWords::web_pages, &web_pages_word));
};

}  // namespace orvan::json
