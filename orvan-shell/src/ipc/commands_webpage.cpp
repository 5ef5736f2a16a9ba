// Saving a report as a web page: the save and open dialogs that grant a page's file and a
// template for a report, the save itself (the whole page in one call, or in pieces: begun,
// added to, finished), and where a report's page was last saved.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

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

namespace {

// What saving a whole page and beginning one in pieces are both sent: the page (or its
// head), the template, the path granted for it and the report it is of.
struct PageOrder {
  wp::WebPage page;
  std::optional<std::string> template_text;
  std::string path;
  wp::ForReport key;
};

std::expected<PageOrder, JsonText> page_order(Shell& shell, const Call& call) {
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
  return PageOrder{std::move(*page), std::move(*template_text), std::move(*path),
                   wp::ForReport::of(**state, *report)};
}

}  // namespace

Answer save_web_page(Shell& shell, const Call& call) {
  auto order = page_order(shell, call);
  if (!order) return std::unexpected(std::move(order.error()));
  const auto added = shell.link_kinds.added();
  auto saved = wp::save(order->page, order->template_text, order->path, shell.web_pages, added, order->key);
  if (!saved) return std::unexpected(record(saved.error()));
  return record(*saved);
}

Answer begin_web_page(Shell& shell, const Call& call) {
  auto order = page_order(shell, call);
  if (!order) return std::unexpected(std::move(order.error()));
  const auto added = shell.link_kinds.added();
  auto begun = wp::Writing::begin(order->page, order->template_text, order->path, shell.web_pages, added,
                                  order->key);
  if (!begun) return std::unexpected(record(begun.error()));
  const auto want = (*begun)->wanted();
  return record(wp::Begun{shell.web_page_writings.start(call.label, std::move(*begun)), want});
}

namespace {

// The window's page `writing`, taken out while the call works on it.
std::expected<std::unique_ptr<wp::Writing>, JsonText> writing_of(Shell& shell, const Call& call,
                                                                 std::uint64_t& id) {
  const Arguments args(call.command, call.args);
  auto asked = args.record<std::uint64_t>("writing");
  if (!asked) return refuse(asked.error());
  id = *asked;
  auto writing = shell.web_page_writings.take(id, call.label);
  if (!writing) return std::unexpected(record(wp::not_writing(id)));
  return writing;
}

}  // namespace

Answer add_to_web_page(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto piece = args.record<wp::Piece>("piece");
  if (!piece) return refuse(piece.error());
  std::uint64_t id = 0;
  auto writing = writing_of(shell, call, id);
  if (!writing) return std::unexpected(writing.error());
  // A refused piece ends the writing: its side file goes with it.
  auto going = (*writing)->apply(*piece);
  if (!going) return std::unexpected(record(going.error()));
  shell.web_page_writings.put_back(id, call.label, std::move(*writing));
  return record(*going);
}

Answer finish_web_page(Shell& shell, const Call& call) {
  std::uint64_t id = 0;
  auto writing = writing_of(shell, call, id);
  if (!writing) return std::unexpected(writing.error());
  auto saved = (*writing)->finish(shell.web_pages);
  if (!saved) return std::unexpected(record(saved.error()));
  return record(*saved);
}

Answer cancel_web_page(Shell& shell, const Call& call) {
  std::uint64_t id = 0;
  auto writing = writing_of(shell, call, id);
  if (!writing) return std::unexpected(writing.error());
  return json_null();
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
