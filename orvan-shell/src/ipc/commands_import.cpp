// The import commands: the choices that grant a file or a folder's tables for import, and
// the preview, check and run of a granted file. A check or a run reports its progress to
// the calling window's page and stops when the page asks.

#include "orvan/app/import/folder.hpp"
#include "orvan/app/import/preview.hpp"
#include "orvan/app/import/run.hpp"
#include "ipc/commands_internal.hpp"
#include "orvan/core/protocol/conversions.hpp"
#include "orvan/core/text/utf8.hpp"
#include "text_file.hpp"

namespace orvan::shell::commands {

namespace {

JsonText import_failure(const app::ImportServiceError& error) {
  return error_value(app::to_command_error(error));
}

// Lists the folder and grants exactly its tables for import.
Answer listed(Shell& shell, const std::filesystem::path& folder) {
  auto listing = app::import::folder(folder);
  if (!listing) return std::unexpected(import_failure(listing.error()));
  std::vector<std::string> paths;
  for (const app::import::FolderTable& table : listing->tables) paths.push_back(table.path);
  shell.grants.allow_import_all(std::move(paths));
  return record(*listing);
}

// The file and how to read it, once the file is granted for import; nothing is read before.
struct Asked {
  std::string path;
  app::import::ReadOptions options;
};

std::expected<Asked, JsonText> granted(Shell& shell, const Arguments& args) {
  auto path = args.text("path");
  if (!path) return refuse(path.error());
  auto options = args.record<app::import::ReadOptions>("options");
  if (!options) return refuse(options.error());
  if (!shell.grants.may_import(*path)) {
    return std::unexpected(error_value(core::CommandError::invalid(app::not_chosen(*path))));
  }
  return Asked{std::move(*path), std::move(*options)};
}

// A check or a run in the calling window: `work` gets the window, the file, the plan and
// the progress that reaches the page and carries the page's stop.
template <class Work>
Answer window_work(Shell& shell, const Call& call, Work work) {
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  const Arguments args(call.command, call.args);
  auto asked = granted(shell, args);
  if (!asked) return std::unexpected(asked.error());
  auto plan = args.record<orvan::import::ImportPlan>("plan");
  if (!plan) return refuse(plan.error());
  const auto held = shell.imports.begin(call.label);
  if (!held) {
    return std::unexpected(error_value(core::CommandError::invalid(
        "an import is already under way in this window; wait until it ends or stop it", core::Said("import.underWay"))));
  }
  WindowHost* host = &shell.host;
  const orvan::import::Progress progress{
      [host, label = call.label](std::uint64_t done, std::optional<std::uint64_t> total) {
        host->evaluate(label, {PageCall::Global::import_progress, done, total});
      },
      held->stop()};
  auto answer = work(**state, asked->path, *plan, asked->options, progress);
  if (!answer) return std::unexpected(import_failure(answer.error()));
  return record(*answer);
}

}  // namespace

Answer choose_import_folder(Shell& shell, const Call&) {
  auto chosen = shell.dialogs.choose({FileDialog::Kind::choose_folder, std::nullopt, {}, {}});
  if (!chosen || !is_utf8(chosen->native())) return json_null();
  return listed(shell, *chosen);
}

Answer confirm_typed_import(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto path = args.text("path");
  if (!path) return refuse(path.error());
  const ShellWords words = shell.words.now();
  const bool folder = app::import::is_folder(*path);
  const Question question{
      words.import_title,
      with_path(folder ? words.import_folder_question : words.import_question, *path), words.import,
      words.cancel};
  if (!shell.dialogs.ask(question)) return json_bool(false);
  if (folder) return listed(shell, *path);
  shell.grants.allow_import(*path);
  return json_bool(true);
}

Answer preview_import(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto asked = granted(shell, args);
  if (!asked) return std::unexpected(asked.error());
  auto preview = app::import::preview(asked->path, asked->options);
  if (!preview) return std::unexpected(import_failure(preview.error()));
  // The plan proposes a name no table of the window's database has yet.
  if (auto state = desk(shell, call)) (*state)->name_freely(*preview);
  return record(*preview);
}

Answer check_import(Shell& shell, const Call& call) {
  return window_work(shell, call, [](app::AppState& state, const auto&... asked) {
    return state.check_import(asked...);
  });
}

Answer run_import(Shell& shell, const Call& call) {
  return window_work(shell, call, [](app::AppState& state, const auto&... asked) {
    return state.import(asked...);
  });
}

Answer stop_import(Shell& shell, const Call& call) {
  return json_bool(shell.imports.stop(call.label));
}

}  // namespace orvan::shell::commands
