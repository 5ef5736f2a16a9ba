#include "lifecycle.hpp"

#include <fmt/core.h>

#include <memory>

#include "orvan/app/journal.hpp"
#include "orvan/app/news.hpp"
#include "orvan/app/startup.hpp"
#include "orvan/shell/shell.hpp"

namespace orvan::shell {

void start_news(Shell& shell, const std::string& label) {
  std::weak_ptr<app::AppState> state = shell.windows.state(label);
  auto source = std::make_unique<app::EngineNews>([state]() -> std::optional<std::uint64_t> {
    if (auto s = state.lock()) return s->news_high();
    return std::nullopt;
  });
  WindowHost* host = &shell.host;
  auto pump = app::NewsPump::start(std::move(source), [host, label](std::uint64_t latest) {
    host->evaluate(label, {PageCall::Global::news, latest});
  });
  shell.windows.keep_pump(label, std::move(pump));
}

bool open_at_start(Shell& shell, const app::OpenOptions& options) {
  auto state = shell.windows.state("main");
  if (!state) return false;
  auto report = state->open(options);
  if (!report) {
    app::journal::note(report.error().text());
    shell.start_refusal = report.error();
    return false;
  }
  shell.start_refusal.reset();
  if (report->restore) app::journal::note(fmt::format("restored from {}", report->restore->restored_from));
  return true;
}

void tell_page(Shell& shell, const std::string& label) {
  shell.host.bring_forward(label);
  shell.host.evaluate(label, {PageCall::Global::arrivals, std::nullopt});
}

void release_window(Shell& shell, const std::string& label) {
  shell.closing.forget(label);
  // An import of a closed window would otherwise go on into a database nobody sees.
  shell.imports.stop(label);
  std::shared_ptr<app::AppState> state = shell.windows.remove(label);
  if (!state) return;
  // A command of the closed window still waiting on its host would hold a worker for as long
  // as the host keeps silent.
  state->stop_waiting();
  // Closing a database can take a while (checkpoint, backups); the window has gone already.
  shell.releases.start([state = std::move(state)]() mutable { state.reset(); });
}

}  // namespace orvan::shell
