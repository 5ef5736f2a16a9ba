#pragma once

// The shared shell state every IPC command may use, made once at start-up and living until
// the process ends: the windows' host, the dialogs, the task runtime, the per-window close
// states, the dialog words, the file grants and the import and restore work under way.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvan/app/app_error.hpp"
#include "orvan/shell/asked_ahead.hpp"
#include "orvan/shell/closing.hpp"
#include "orvan/shell/dialogs.hpp"
#include "orvan/app/grants.hpp"
#include "orvan/shell/imports.hpp"
#include "orvan/app/link_kinds.hpp"
#include "orvan/shell/opener.hpp"
#include "orvan/shell/releases.hpp"
#include "orvan/shell/tasks.hpp"
#include "orvan/app/text_scale.hpp"
#include "orvan/app/update.hpp"
#include "orvan/app/web_page/grants.hpp"
#include "orvan/app/web_page/writings.hpp"
#include "orvan/shell/window_host.hpp"
#include "orvan/app/windows.hpp"
#include "orvan/shell/words.hpp"

namespace orvan::shell {

// The variable `name` of this process's environment, for `Shell::environment`.
std::optional<std::string> environment_variable(const char* name);

// The system's regional settings as the environment names them: LC_ALL, else LC_TIME, else
// LC_NUMERIC, else LANG, the first that is set and not empty ("de_DE.UTF-8"); none when
// that names no region (C or POSIX, with or without a code set) or none is set.
std::optional<std::string> system_region(const std::function<std::optional<std::string>(const char*)>& environment);

// The program's release, as the pages and the diagnostics show it.
inline constexpr std::string_view release_version = "1.6.0";

struct Shell {
  WindowHost& host;
  Dialogs& dialogs;
  Opener& opener;
  Tasks& tasks;     // the asynchronous commands
  Tasks& blocking;  // their blocking work: downloads, desktop queries
  // Seconds since 1970 by the system clock (the one place the shell reads it).
  std::function<std::int64_t()> unix_seconds;
  // The per-user application data folder ("." when the desktop names none).
  std::filesystem::path data_folder;
  // How the windows build what they open: the engine, and the snapshot thread (the bridge
  // and the tests that do not look at backups start none).
  app::Services services{};
  app::LinkKindsFile link_kinds{data_folder / "link-kinds.json"};

  Closing closing{};
  Words words{};
  app::FileGrants grants{};
  // The window registry; "main" has its state before any window exists.
  app::Windows windows{std::make_shared<app::AppState>(services)};
  std::string version{release_version};
  std::string manifest_address{app::update::manifest_address};
  // How the desktop's text scale is asked (a child process), and its answer asked as the
  // program starts (none before that).
  std::function<std::optional<double>()> ask_text_scale{&app::desktop_text_scale};
  // An environment variable of this process, none when it is not set.
  std::function<std::optional<std::string>(const char*)> environment{&environment_variable};
  AskedAhead<std::optional<double>> text_scale_ahead{};
  Imports imports{};
  Imports restores{};
  // Why the database asked for at start did not open in window "main"; none when it did.
  // Read and written on the main thread only.
  std::optional<app::AppError> start_refusal{};
  // The web page grants of this user, shared by every window.
  app::web_page::WebPageGrants web_pages{data_folder / "web-pages.json"};
  // The pages being written in pieces, at most one per window.
  app::web_page::Writings web_page_writings{};
  // Last, so that it goes first: the closed windows' states are let go before the rest.
  Releases releases{};
};

// The system clock's seconds since 1970, for `Shell::unix_seconds`.
std::int64_t system_unix_seconds();

}  // namespace orvan::shell
