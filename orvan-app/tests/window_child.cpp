// A window of its own process for the tests that kill one: it opens the database named on
// its command line as a window does (lock file, folder watch and all), says "ready", then
// answers one line for each line it reads:
//   exec {command JSON}   the command through the window: "ok", or the refusal's key
//   import {CSV path}     a new table from the file; at its first progress it says
//                         "importing" and waits, in the middle of its set of changes, for a
//                         line that never comes before the test kills it
// It writes nothing else and holds the database until it is killed or its input ends.

#include <iostream>
#include <string>

#include "orvan/app/import/preview.hpp"
#include "orvan/app/import/run.hpp"
#include "orvan/app/session.hpp"
#include "orvan/core/json/codec.hpp"

namespace {

using namespace orvan;

std::string outcome(const core::Answer& answer) {
  if (answer) return "ok";
  const core::Said* said = answer.error().said();
  return said ? said->key : "unworded";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  app::Services services;
  services.start_backups = nullptr;
  app::AppState window(services);
  auto opened = window.open(app::OpenOptions::at(argv[1]));
  if (!opened) {
    std::cout << "not opened: " << opened.error().text() << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("exec ")) {
      auto command = json::from_text<core::Command>(line.substr(5));
      std::cout << (command ? outcome(window.execute(std::move(*command))) : "unreadable")
                << std::endl;
    } else if (line.starts_with("import ")) {
      const std::string file = line.substr(7);
      auto preview = app::import::preview(file, {});
      if (!preview) {
        std::cout << "unreadable" << std::endl;
        continue;
      }
      bool said = false;
      const orvan::import::Progress progress{[&](std::uint64_t, std::optional<std::uint64_t>) {
                                               if (said) return;
                                               said = true;
                                               std::cout << "importing" << std::endl;
                                               std::string never;
                                               (void)std::getline(std::cin, never);
                                             },
                                             nullptr};
      auto ran = window.import(file, preview->plan, {}, progress);
      std::cout << (ran ? "ok" : "refused") << std::endl;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  return 0;
}
