// Start-up: the panic recorder, the session-bus decision, the shared shell state, the
// application configuration (built on its own thread), then the GTK main loop until the
// last window has closed.

#include "run.hpp"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <fmt/core.h>

#include "assets.hpp"
#include "orvan/net/discovery.hpp"
#include "orvan/app/base/fault.hpp"
#include "gtk/gtk_dialogs.hpp"
#include "gtk/gtk_host.hpp"
#include "gtk/gtk_opener.hpp"
#include "gtk/main_loop.hpp"
#include "orvan/app/journal.hpp"
#include "orvan/app/links_desktop.hpp"
#include "lifecycle.hpp"
#include "orvan/app/links.hpp"
#include "orvan/shell/painting.hpp"
#include "orvan/app/recent.hpp"
#include "orvan/app/base/file_paths.hpp"
#include "orvan/shell/shell.hpp"
#include "orvan/app/startup.hpp"
#include "orvan/app/windows.hpp"

namespace orvan::shell {

namespace {

constexpr const char* application_id = "app.orvanta.Orvanta";

// What the program is configured with at build time: its name, release, window and pages.
struct Configuration {
  std::string product = "Orvanta";
  std::string version{release_version};
  std::string title = "Orvanta";
  int width = 1280;
  int height = 800;
  int min_width = 720;
  int min_height = 600;
  std::size_t pages = 0;
};

Configuration build_configuration() {
  Configuration c;
  c.pages = embedded_assets().size();
  app::check(c.pages > 0, "the program carries no pages");
  return c;
}

// Builds the configuration on a thread with an 8 MiB stack; none when the build failed.
std::optional<Configuration> configuration_on_own_thread() {
  struct Job {
    std::optional<Configuration> made;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        app::run_guarded([&] { j->made = build_configuration(); });
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) app::panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return job.made;
}

std::string data_folder() {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return ".";
  return std::string(base) + "/" + application_id;
}

// The windows' services of the real program: shares announced on the network and found by
// browsing it, through the process's one responder.
app::Services desktop_services() {
  app::Services services;
  services.hosting.announcer = net::process_announcer();
  services.hosting.browse = [](std::chrono::milliseconds within) { return net::browse(within); };
  return services;
}

struct Program {
  Configuration configuration;
  GtkApplication* application = nullptr;
  std::unique_ptr<gtk::GtkHost> host;
  gtk::NativeDialogs dialogs;
  gtk::DesktopOpener opener;
  std::unique_ptr<Tasks> tasks;
  std::unique_ptr<Tasks> blocking;
  std::unique_ptr<Shell> shell;
  bool started = false;
  int exit_status = 0;
#ifdef ORVAN_SELF_TEST
  std::string self_test;  // a script evaluated after the page loaded; "ok" passes
  int self_test_tries_left = 150;  // of 200 ms each; ORVAN_SELF_TEST_SECONDS sets more
  bool self_test_answered = false;
#endif
};

#ifdef ORVAN_SELF_TEST
// Test builds: evaluates the self-test script every 200 ms (for 30 s, or as many seconds
// as ORVAN_SELF_TEST_SECONDS says) until it answers something other than "wait" and
// reports the answer on the error stream ("ok" passes).
void start_self_test(Program& program) {
  if (program.self_test.empty()) return;
  g_timeout_add(
      200,
      [](gpointer data) -> gboolean {
        auto* program = static_cast<Program*>(data);
        if (program->self_test_answered) return G_SOURCE_REMOVE;
        if (--program->self_test_tries_left < 0) {
          std::fprintf(stderr, "Orvanta self-test: no answer\n");
          program->exit_status = 1;
          g_application_quit(G_APPLICATION(program->application));
          return G_SOURCE_REMOVE;
        }
        program->host->evaluate_script("main", program->self_test, [program](bool ok, std::string result) {
          if (program->self_test_answered || !ok || result == "wait" || result == "undefined") return;
          program->self_test_answered = true;
          std::fprintf(stderr, "Orvanta self-test: ready %s\n", result.c_str());
          std::fflush(stderr);
          program->exit_status = result == "ok" ? 0 : 1;
        });
        return G_SOURCE_CONTINUE;
      },
      &program);
}
#endif

std::optional<std::string> variable(const char* name);
void register_appimage_handler();

// The signal WebKit's script engine suspends its threads with. Its own choice is SIGUSR1,
// whose handler then crashes the program when the signal comes from outside; it is given
// a realtime signal nothing else here uses, and SIGUSR1 is the program's own. Set through
// the engine's call rather than its JSC_SIGNAL_FOR_GC variable: the engine's option reader
// takes every JSC_ variable for an option and reports that one as invalid, once in each of
// WebKit's processes. The web and network processes keep SIGUSR1, which no one sends them.
// The call must come before the engine first starts up; it has no public header.
extern "C" void JSConfigureSignalForGC(int signal);
void move_script_engine_signal() { JSConfigureSignalForGC(SIGRTMIN + 6); }

// SIGUSR1 makes a close request of every window, as their close buttons would. SIGTERM,
// SIGINT and SIGHUP end the program now: every window goes as its close_window command
// makes it go, so each database is closed and its lock released before the process ends.
void handle_signals(Program& program) {
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer data) -> gboolean {
        auto* program = static_cast<Program*>(data);
        for (GList* w = gtk_application_get_windows(program->application); w; w = w->next) {
          gtk_window_close(GTK_WINDOW(w->data));
        }
        return G_SOURCE_CONTINUE;
      },
      &program);
  for (int ending : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        ending,
        [](gpointer data) -> gboolean {
          auto* program = static_cast<Program*>(data);
          // Destroying a window takes it out of the application's list: go over a copy.
          GList* windows = g_list_copy(gtk_application_get_windows(program->application));
          for (GList* w = windows; w; w = w->next) gtk_widget_destroy(GTK_WIDGET(w->data));
          g_list_free(windows);
          g_application_quit(G_APPLICATION(program->application));
          return G_SOURCE_CONTINUE;
        },
        &program);
  }
}

// The set-up step: once, when the first start's command line arrives.
void set_up(Program& program, const std::vector<std::string>& arguments) {
  const std::string folder = data_folder();
  program.host = std::make_unique<gtk::GtkHost>(program.application, folder);
#ifdef ORVAN_SELF_TEST
  // A test run prints to PDF files in this folder instead of asking through the print dialog.
  if (const char* pdfs = std::getenv("ORVAN_PRINT_TO_FOLDER"); pdfs && *pdfs) {
    program.host->print_to_folder(pdfs);
  }
#endif
  program.tasks = std::make_unique<Tasks>(8);
  program.blocking = std::make_unique<Tasks>(4);
  program.shell.reset(new Shell{*program.host, program.dialogs, program.opener, *program.tasks, *program.blocking,
                                &system_unix_seconds, folder, desktop_services()});
  Shell& shell = *program.shell;
  // The page's first question; the window takes a while to show, so the answer is ready.
  shell.text_scale_ahead.start(*program.blocking, shell.ask_text_scale);
  shell.version = program.configuration.version;
  shell.windows.add("main");
  program.host->attach(shell);
  program.host->on_destroyed([&shell](const std::string& label) { release_window(shell, label); });

  const auto recent = app::RecentDatabases::in(folder).list_for_links();
  const auto env_database = variable("ORVAN_DATABASE");
  const auto first = app::choose_database_for_link(arguments, env_database, folder, recent);
  const auto second = app::choose_database(arguments, env_database, folder);
  shell.windows.model()->remember_recent_in(folder);
  shell.windows.state("main")->remember_recent_in(folder);
  for (const std::string& link : app::links_in(arguments)) (void)shell.windows.deliver_link(link);
  register_appimage_handler();

  const Configuration& c = program.configuration;
  if (auto made = program.host->open_window("main", c.title, c.width, c.height, c.min_width, c.min_height); !made) {
    app::panic("the Orvanta window could not be created");
  }
  if (!open_at_start(shell, first) && !app::same_components(first.path, second.path)) open_at_start(shell, second);
  start_news(shell, "main");
#ifdef ORVAN_SELF_TEST
  // The page checks for updates at launch; a test run points that check at this machine.
  if (const char* manifest = std::getenv("ORVAN_UPDATE_MANIFEST"); manifest && *manifest) {
    shell.manifest_address = manifest;
  }
  start_self_test(program);
#endif
}

// A second start handed its command line over: what it named arrives in the windows.
void hand_over(Program& program, const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
  Shell& shell = *program.shell;
  const auto arrivals = app::arrivals_in(arguments, folder);
  for (const std::string& label : shell.windows.deliver_all(arrivals)) tell_page(shell, label);
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// When running as an AppImage, registers it as the program for orvan:// links, on a
// thread of its own; the start does not wait.
void register_appimage_handler() {
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto appimage = app::running_appimage(variable("APPIMAGE"), variable("APPDIR"),
                                        ec ? std::nullopt : std::optional<std::filesystem::path>(executable));
  if (!appimage) return;
  const char* user_data = g_get_user_data_dir();
  if (!user_data || !*user_data) return;
  if (appimage->filename().empty()) return;
  const std::string entry = path_text(appimage->filename()) + "-handler.desktop";
  const std::filesystem::path data = user_data;
  app::spawn([appimage = *appimage, data, entry] {
    const std::filesystem::path applications = data / "applications";
    app::SystemTools tools;
    const auto outcome = app::register_appimage(appimage, applications, entry,
                                                app::xdg_data_dirs(data, variable("XDG_DATA_DIRS")), tools);
    if (auto report = app::registration_report(outcome, applications / entry)) app::journal::note(*report);
  }).detach();
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto& program = *static_cast<Program*>(data);
  gint count = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &count);
  std::vector<std::string> arguments;
  for (gint i = 1; i < count; ++i) arguments.emplace_back(argv[i]);  // without the program path
  g_strfreev(argv);
  if (!program.started) {
    program.started = true;
    set_up(program, arguments);
  } else {
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    hand_over(program, arguments, cwd ? std::filesystem::path(cwd) : std::filesystem::current_path());
  }
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  app::journal::note_panics();
  app::install_terminate_handler();
  move_script_engine_signal();
  const auto painting = paint_on_processor_without_gpu();

  Program program;
  program.opener.withhold(painting);
#ifdef ORVAN_SELF_TEST
  if (const char* script = std::getenv("ORVAN_SELF_TEST")) program.self_test = script;
  if (const char* seconds = std::getenv("ORVAN_SELF_TEST_SECONDS")) {
    program.self_test_tries_left = std::max(1, std::atoi(seconds) * 5);
  }
#endif
  auto configuration = configuration_on_own_thread();
  if (!configuration) {
    std::fprintf(stderr, "Orvanta: the generated application context panicked during creation\n");
    return 101;
  }
  program.configuration = std::move(*configuration);

  // One program per computer needs a session bus; without one every start runs alone.
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!app::session_bus_usable(&app::probe_bus)) {
    app::journal::note("one program per computer is not kept: no session bus this program can use");
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  }
  program.application = gtk_application_new(application_id, flags);
  g_signal_connect(program.application, "command-line", G_CALLBACK(on_command_line), &program);
  handle_signals(program);
  const int status = g_application_run(G_APPLICATION(program.application), argc, argv);
  // Windows are gone; the tasks finish what they hold before the shell state goes, and the
  // shell waits for the closed windows' databases to close.
  program.tasks.reset();
  program.blocking.reset();
  program.shell.reset();
  program.host.reset();
  g_object_unref(program.application);
  return status != 0 ? status : program.exit_status;
}

}  // namespace orvan::shell
