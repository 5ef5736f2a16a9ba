// orvan-exec: one command per line in, one answer per line out, in the LAN result
// envelope: {"Ok":…} or {"Err":…}.
//
//   orvan-exec --db PATH [--create NAME] [--caller JSON] < commands
//
// With --db each line runs through the command engine over the database at PATH (made
// first, named NAME, with --create), as the caller given (default: the person at the
// host, user 1, administrator). Lines starting with "#" steer the run instead:
//   #advance SECONDS   moves the engine's clock on (leases, the undelete bin)
//   #next_day          moves the engine's local date to the next day
//   #caller JSON       runs the following lines as that caller
// Without --db each command is only read and written back with its counted size:
//   {"Ok":{"echo":<command>,"bytes":N}}
// A line that does not read is answered {"Err":<invalid error with the reader's words>}.

#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvan/core/engine/engine.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/protocol/command.hpp"
#include "orvan/core/protocol/command_error.hpp"
#include "orvan/core/protocol/conversions.hpp"
#include "orvan/core/schema_changes/heal_views.hpp"

namespace {

using namespace orvan;

int usage() {
  std::cerr << "usage: orvan-exec [--db PATH] [--create NAME] [--caller JSON] < commands\n";
  return 2;
}

std::string refused(std::string_view why) {
  return json::to_text(
      core::Answer(std::unexpected(core::CommandError::invalid(std::string(why)))));
}

std::string echo(std::string_view line) {
  std::string out;
  json::Writer w(&out);
  w.begin_object();
  auto command = json::from_text<core::Command>(line);
  if (command) {
    w.key("Ok");
    w.begin_object();
    w.key("echo");
    json::write(w, *command);
    w.key("bytes");
    w.unsigned_integer(json::text_size(*command));
    w.end_object();
  } else {
    w.key("Err");
    json::write(w, core::CommandError::invalid(command.error().message));
  }
  w.end_object();
  return out;
}

struct Run {
  static constexpr long long most_advanced = 100LL * 366 * 24 * 60 * 60;
  core::ManualClock clock;
  long long advanced = 0;  // seconds, by every #advance of the run
  std::unique_ptr<core::Engine> engine;
  core::Caller caller{"Host", 1, true, true};

  // The answer line, or none for a steering line.
  std::optional<std::string> line(std::string_view text) {
    if (text.starts_with("#")) return steer(text.substr(1));
    auto command = json::from_text<core::Command>(text);
    if (!command) return refused(command.error().message);
    return json::to_text(engine->execute(caller, std::move(*command)));
  }

  std::optional<std::string> steer(std::string_view text) {
    if (text.starts_with("advance ")) {
      const std::string_view n = text.substr(8);
      long long seconds = 0;
      auto [end, error] = std::from_chars(n.data(), n.data() + n.size(), seconds);
      // The clock counts nanoseconds in 64 bits: a run moves it on by a hundred years at most.
      if (error != std::errc() || end != n.data() + n.size() || seconds < 0 ||
          seconds > most_advanced - advanced)
        return refused("#advance wants a number of seconds, a hundred years at most in all");
      advanced += seconds;
      clock.advance(std::chrono::seconds(seconds));
      return std::nullopt;
    }
    if (text == "next_day") {
      clock.next_day();
      return std::nullopt;
    }
    if (text.starts_with("caller ")) {
      auto who = json::from_text<core::Caller>(text.substr(7));
      if (!who) return refused(who.error().message);
      caller = std::move(*who);
      return std::nullopt;
    }
    return refused("unknown steering line");
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> db_path, create_name, caller_json;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--db")
      db_path = argv[++i];
    else if (arg == "--create")
      create_name = argv[++i];
    else if (arg == "--caller")
      caller_json = argv[++i];
    else
      return usage();
  }
  if (!db_path && (create_name || caller_json)) return usage();

  Run run;
  if (db_path) {
    auto db = create_name ? core::Database::create(*db_path, *create_name)
                          : core::Database::open_as_found(*db_path);
    if (!db) {
      std::cerr << "orvan-exec: " << db.error().text() << '\n';
      return 1;
    }
    db->ensure_database_id();
    core::schema_changes::heal_views(*db);
    if (caller_json) {
      auto who = json::from_text<core::Caller>(*caller_json);
      if (!who) {
        std::cerr << "orvan-exec: --caller: " << who.error().message << '\n';
        return 2;
      }
      run.caller = std::move(*who);
    }
    core::EngineSetup setup;
    setup.clock = &run.clock;
    run.engine = std::make_unique<core::Engine>(std::move(*db), std::move(setup));
  }
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!run.engine) {
      std::cout << echo(line) << '\n';
      continue;
    }
    // Each answer is out before the next line is read: a script may wait for it.
    if (auto answer = run.line(line)) std::cout << *answer << '\n' << std::flush;
  }
  return std::cout.good() ? 0 : 1;
}
