// The native file dialogs, the grants they give, and the text files the grants open.

#include <fmt/core.h>

#include "diagnostics_name.hpp"
#include "ipc/commands_internal.hpp"
#include "orvan/core/storage/replace_file.hpp"
#include "orvan/core/text/utf8.hpp"
#include "text_file.hpp"

namespace orvan::shell::commands {

namespace {

using Kind = FileDialog::Kind;

// The chosen path as the text the page receives and the grant holds. A path whose bytes
// are not UTF-8 would be granted under another name than the file chosen, so it counts as
// no choice at all.
std::optional<std::string> chosen_text(const std::optional<std::filesystem::path>& chosen) {
  // A file name with the lone byte 0xE9, as Latin-1 writes an accented e, fails this test and
  // comes back as nullopt.
  if (!chosen || !is_utf8(chosen->native())) return std::nullopt;
  return chosen->native();
}

// Null stands for a cancelled dialog and for a name that is not UTF-8 alike; the page cannot tell
// them apart.
Answer path_or_null(const std::optional<std::string>& path) {
  if (!path) return json_null();
  return json_string(*path);
}

// The choosers that return a path for later use go through here, so the text they grant is the
// very text the page receives and sends back.
std::optional<std::string> choose(Shell& shell, FileDialog dialog) {
  return chosen_text(shell.dialogs.choose(dialog));
}

}  // namespace

// Records no grant: the path goes back to the page, which passes it to the command that opens the
// database.
Answer choose_database_to_open(Shell& shell, const Call&) {
  const ShellWords words = shell.words.now();
  return path_or_null(choose(shell, {Kind::open_file,
                                     shell.dialogs.documents_folder(),
                                     {},
                                     {{words.database_files, {"crv"}}, {words.all_files, {"*"}}}}));
}

Answer choose_database_to_create(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto suggested = args.text("suggested");
  // A missing suggestion is refused before the dialog appears, so a bad call does not disturb the
  // person.
  if (!suggested) return refuse(suggested.error());
  const ShellWords words = shell.words.now();
  return path_or_null(choose(
      shell, {Kind::save_file, shell.dialogs.documents_folder(), *suggested, {{words.database_files, {"crv"}}}}));
}

Answer choose_import_file(Shell& shell, const Call&) {
  const ShellWords words = shell.words.now();
  auto path = choose(shell, {Kind::open_file,
                             std::nullopt,
                             {},
                             {{words.data_files,
                               {"csv", "tsv", "txt", "dbf", "xlsx", "xlsm", "xlsb", "xls", "ods", "mdb", "accdb"}},
                              {words.all_files, {"*"}}}});
  // Granted only when a file was chosen. An import grant is separate from the read and write
  // grants below.
  if (path) shell.grants.allow_import(*path);
  return path_or_null(path);
}

Answer choose_export_file(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto suggested = args.text("suggested");
  if (!suggested) return refuse(suggested.error());
  const ShellWords words = shell.words.now();
  auto path = choose(shell, {Kind::save_file, std::nullopt, *suggested, {{words.csv_files, {"csv"}}}});
  // This write grant is what execute takes for a CSV export and what write_text_file takes for
  // text, so the page must send back the same path.
  if (path) shell.grants.allow_write(*path);
  return path_or_null(path);
}

Answer choose_template_to_save(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto suggested = args.text("suggested");
  if (!suggested) return refuse(suggested.error());
  const ShellWords words = shell.words.now();
  auto path = choose(shell, {Kind::save_file, std::nullopt, *suggested, {{words.template_files, {"crvt"}}}});
  if (path) shell.grants.allow_write(*path);
  return path_or_null(path);
}

Answer choose_template_to_open(Shell& shell, const Call&) {
  const ShellWords words = shell.words.now();
  auto path = choose(shell, {Kind::open_file, std::nullopt, {}, {{words.template_files, {"crvt", "json"}}}});
  // Gives a read grant, which read_text_file takes; it does not cover writing the template back.
  if (path) shell.grants.allow_read(*path);
  return path_or_null(path);
}

Answer read_text_file(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto path = args.text("path");
  if (!path) return refuse(path.error());
  // The grant is taken before the file is touched, so a path that was not chosen gets the same
  // refusal whether or not the file exists.
  if (!shell.grants.take_read(*path)) return refuse(app::not_chosen(*path));
  auto text = read_text(*path, *path);
  if (!text) return refuse(text.error());
  return json_string(*text);
}

Answer write_text_file(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto path = args.text("path");
  if (!path) return refuse(path.error());
  auto text = args.text("text");
  if (!text) return refuse(text.error());
  // Taken after both arguments have been read, so a call without its text does not use up the
  // person's choice. A write that fails afterwards does not hand the grant back.
  if (!shell.grants.take_write(*path)) return refuse(app::not_chosen(*path));
  // A non-zero error code converts to true, so this branch is the failure.
  if (const std::error_code failed = core::replace_file(*path, *text)) {
    return refuse(fmt::format("{} could not be written: {}", *path, failed.message()));
  }
  return json_null();
}

// Needs no grant, because the dialog and the write happen within one call and the page never
// supplies the path.
Answer save_diagnostics(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto report = args.text("report");
  if (!report) return refuse(report.error());
  const ShellWords words = shell.words.now();
  // Calls the dialog directly and not through choose, so a path that is not UTF-8 is still written
  // to. The path itself is used for the file, and path_text serves only for the wording sent to
  // the page.
  auto chosen = shell.dialogs.choose({Kind::save_file,
                                      shell.dialogs.documents_folder(),
                                      diagnostics_file_name(shell.unix_seconds()),
                                      {{words.text_files, {"txt"}}}});
  if (!chosen) return json_null();
  if (const std::error_code failed = core::replace_file(*chosen, *report)) {
    return refuse(fmt::format("the report could not be written to {}: {}", path_text(*chosen), failed.message()));
  }
  return json_string(path_text(*chosen));
}

}  // namespace orvan::shell::commands
