// Saving a report as a web page: the save and open dialogs that grant a page's file and a
// template for a report, the save itself, and where a report's page was last saved.

#include <filesystem>

#include "ipc/commands_internal.hpp"
#include "orvan/app/link_kinds.hpp"
#include "orvan/core/text/utf8.hpp"
#include "text_file.hpp"
#include "orvan/app/web_page/save.hpp"

namespace orvan::shell::commands {

namespace {

namespace wp = app::web_page;
using Kind = FileDialog::Kind;

// The dialog starts in the suggested path's folder when that is a folder, and proposes its
// file name.
FileDialog web_page_dialog(Kind kind, std::string_view suggested, const ShellWords& words) {
  FileDialog dialog{kind,
                    std::nullopt,
                    std::string(wp::file_name_of(suggested)),
                    {{words.web_pages, {"html", "htm"}}}};
  const std::filesystem::path parent = std::filesystem::path(std::string(suggested)).parent_path();
  std::error_code ec;
  if (!parent.empty() && std::filesystem::is_directory(parent, ec)) dialog.start_in = parent;
  return dialog;
}

// A path whose bytes are not UTF-8 would be granted under another name than the file
// picked, so it counts as no choice.
std::optional<std::string> picked(Shell& shell, const FileDialog& dialog) {
  auto chosen = shell.dialogs.choose(dialog);
  if (!chosen || !is_utf8(chosen->native())) return std::nullopt;
  return chosen->native();
}

}  // namespace

Answer choose_web_page(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto suggested = args.text("suggested");
  if (!suggested) return refuse(suggested.error());
  auto report = args.text("report");
  if (!report) return refuse(report.error());
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  auto path = picked(shell, web_page_dialog(Kind::save_file, *suggested, shell.words.now()));
  if (!path) return json_null();
  shell.web_pages.allow_page(wp::ForReport::of(**state, *report), *path);
  return json_string(*path);
}

Answer choose_web_template(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto report = args.optional_text("report");
  if (!report) return refuse(report.error());
  auto suggested = args.optional_text("suggested");
  if (!suggested) return refuse(suggested.error());
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  auto path =
      picked(shell, web_page_dialog(Kind::open_file, suggested->value_or(""), shell.words.now()));
  if (!path) return json_null();
  std::optional<wp::ForReport> key;
  if (*report) key = wp::ForReport::of(**state, **report);
  shell.web_pages.allow_template(key, *path);
  return json_string(*path);
}

Answer save_web_page(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto page = args.record<wp::WebPage>("page");
  if (!page) return refuse(page.error());
  auto template_text = args.optional_text("template");
  if (!template_text) return refuse(template_text.error());
  auto path = args.text("path");
  if (!path) return refuse(path.error());
  auto report = args.text("report");
  if (!report) return refuse(report.error());
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  const auto added = shell.link_kinds.added();
  auto saved = wp::save(*page, *template_text, *path, shell.web_pages, added,
                        wp::ForReport::of(**state, *report));
  if (!saved) return std::unexpected(record(saved.error()));
  return record(*saved);
}

Answer web_page_saved_to(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto report = args.text("report");
  if (!report) return refuse(report.error());
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  auto path = shell.web_pages.saved_to(wp::ForReport::of(**state, *report));
  if (!path) return json_null();
  return json_string(*path);
}

}  // namespace orvan::shell::commands
