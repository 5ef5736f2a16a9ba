// The window's thread while one of its commands waits on a host that has stopped answering:
// the time a command of that thread takes to answer, beside the same command with nothing
// waiting. A command held by the network would take the read limit (two minutes) instead.

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "desk_fakes.hpp"
#include "orvan/app/host_link.hpp"
#include "orvan/shell/ipc/dispatch.hpp"
#include "recording_host.hpp"
#include "recording_opener.hpp"
#include "scripted_dialogs.hpp"
#include "orvan/app/secret_store.hpp"
#include "orvan/shell/shell.hpp"
#include "silent_host.hpp"
#include "test_files.hpp"

namespace {

using namespace orvan;
using namespace std::chrono_literals;
using nlohmann::json;

// A shell with window "main" connected to a silent host.
struct Connected {
  net::testing::TempDir folder;
  std::unique_ptr<net::testing::SilentHost> host;
  std::shared_ptr<app::testing_support::StoredItem> item = std::make_shared<app::testing_support::StoredItem>();
  shell::RecordingHost recording;
  shell::ScriptedDialogs dialogs;
  shell::RecordingOpener opener;
  shell::Tasks tasks{2};
  shell::Tasks blocking{1};
  // Declared last and so destroyed first, while the host, the tasks and the recording parts it was
  // built with still exist.
  std::unique_ptr<shell::Shell> shell_;

  Connected() {
    auto made = net::HostIdentity::load_or_create(folder.path() / "Stock.crv");
    host = std::make_unique<net::testing::SilentHost>(*made);
    // The pairing is stored before the shell is made, with the fingerprint and address that the
    // connect call below names again.
    item->text = app::credentials::text_of(
        {net::PairedHost{made->fingerprint, "tok-7", "Stock", "Back office", host->address(), "db-7", std::nullopt}});
    app::Services services = app::testing_support::without_snapshots();
    services.pairings = app::testing_support::pairings_over(item);
    services.host_link = app::network_link();
    shell_ = std::make_unique<shell::Shell>(recording, dialogs, opener, tasks, blocking,
                                            [] { return std::int64_t{1'765'000'000}; }, folder.path(), services);
    // The window is added before any call is dispatched in its name.
    shell_->windows.add("main");
    const json where = {{"instance", "Back office"}, {"database", "Stock"},          {"server", "Back office"},
                        {"address", host->address()}, {"addresses", json::array()}, {"fingerprint", made->fingerprint},
                        {"protocol", 1}};
    std::promise<shell::Answer> connected;
    shell::dispatch(*shell_, shell::Call{"connect_to_host", "main", {{"host", where}, {"login", "dee"}, {"password", "pw"}}},
                    [&](shell::Answer a) { connected.set_value(std::move(a)); });
    // The constructor blocks here until the answer arrives, which also keeps the promise alive for
    // the callback that holds it by reference. Every benchmark therefore starts with a connected
    // window, or the constructor throws.
    if (!connected.get_future().get()) throw std::runtime_error("the window did not connect");
  }

  // One command of the window's thread, answered before dispatch returns.
  void main_command() {
    // The flag is read as soon as dispatch returns, so an answer that came later would count as
    // none and throw. The measured time thus covers the whole command.
    bool answered = false;
    shell::dispatch(*shell_, shell::Call{"connection_status", "main"}, [&](shell::Answer a) { answered = a.has_value(); });
    if (!answered) throw std::runtime_error("connection_status did not answer");
  }
};

void BM_WindowCommand_NothingWaiting(benchmark::State& state) {
  Connected c;
  for (auto _ : state) c.main_command();
}
BENCHMARK(BM_WindowCommand_NothingWaiting)->Unit(benchmark::kMicrosecond);

void BM_WindowCommand_WhileACommandWaitsOnASilentHost(benchmark::State& state) {
  Connected c;
  // The callback refers to this promise, so the function must not end before the answer has come;
  // the wait near the end sees to that.
  std::promise<shell::Answer> waiting;
  const auto sent = std::chrono::steady_clock::now();
  shell::dispatch(*c.shell_, shell::Call{"execute", "main", {{"command", {{"command", "list_tables"}}}}},
                  [&](shell::Answer a) { waiting.set_value(std::move(a)); });
  // Together with the time taken before the call, this shows how long dispatch itself held the
  // thread. The loop that follows then holds back the measurement until the host has counted a
  // request, so that the command is really under way.
  const auto returned = std::chrono::steady_clock::now();
  while (c.host->requests() == 0) std::this_thread::sleep_for(1ms);
  for (auto _ : state) c.main_command();
  auto answer = waiting.get_future();
  // A wait of zero only looks: 1 means that execute was still unanswered after the last measured
  // command, so the whole loop ran beside a waiting command.
  state.counters["still_waiting"] = answer.wait_for(0s) == std::future_status::timeout ? 1 : 0;
  state.counters["execute_returned_us"] = std::chrono::duration<double, std::micro>(returned - sent).count();
  bool stopped = false;
  // The waiting command is released only after the measurement and the check above, as it would
  // otherwise not be waiting during them.
  shell::dispatch(*c.shell_, shell::Call{"stop_waiting", "main"},
                  [&](shell::Answer a) { stopped = a && a->text == "true"; });
  const auto stop = std::chrono::steady_clock::now();
  // Blocks until execute has its answer. The counter below runs from the return of the
  // stop_waiting dispatch to that moment.
  answer.wait();
  state.counters["stopped_answer_us"] =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - stop).count();
  if (!stopped) state.SkipWithError("stop_waiting found nothing waiting");
}
BENCHMARK(BM_WindowCommand_WhileACommandWaitsOnASilentHost)->Unit(benchmark::kMicrosecond);

}  // namespace
