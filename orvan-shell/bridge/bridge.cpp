// orvan-ipc-bridge: the real IPC dispatcher and shell state behind HTTP on 127.0.0.1, with
// the built pages under the program's policy, for driving the pages from a browser.
//
//   GET  /w/<label>/<page path>    an embedded page, as window <label> would load it
//   POST /w/<label>/ipc/<command>  one IPC call from window <label>; the body is its
//                                  arguments, the answer its envelope {"ok":…} / {"err":…}
//   GET  /w/<label>/events         the page calls made of window <label>, as an event stream
//   POST /control/dialogs          script the next dialogs: {"choose":[path|null…],
//                                  "answers":[bool…], "documents":path|null}
//   GET  /control/state            what the windows, dialogs and journal saw (JSON)
//   POST /control/close?label=L    a close request of window L, as its title bar would make
//   POST /control/news?label=L&n=N a news nudge of window L
//   POST /control/desk?label=L     window L becomes a desk on the database open last, as
//                                  another person: {"name":…, "user_id":…} (see desk.hpp)
//   POST /control/greet            another computer pairs and signs in at the database open
//                                  last, logged as the host logs it (see greeting.hpp)
//   POST /control/quit             stops the bridge
//
// Usage: orvan-ipc-bridge [--port N] [--no-snapshots] [--nearby DIR]; prints "listening on
// http://127.0.0.1:PORT". With --no-snapshots the databases open without their snapshot
// thread (for page tests that do not look at backups).
//
// A share listens on 127.0.0.1 only and shows that address. It is never announced on the
// network, nor is the network browsed: with --nearby, shares are announced as files in DIR
// and found there (see nearby_folder.hpp), so bridges given one folder see each other;
// without it nothing is announced and nothing is found.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets.hpp"
#include "desk.hpp"
#include "orvan/app/base/fault.hpp"
#include "greeting.hpp"
#include "http.hpp"
#include "orvan/shell/ipc/dispatch.hpp"
#include "orvan/app/journal.hpp"
#include "lifecycle.hpp"
#include "nearby_folder.hpp"
#include "orvan/app/pairings.hpp"
#include "recording_host.hpp"
#include "recording_opener.hpp"
#include "scripted_dialogs.hpp"
#include "orvan/shell/shell.hpp"

namespace orvan::shell::bridge {
namespace {

using nlohmann::json;

std::string query_value(const std::string& query, std::string_view name) {
  for (std::size_t at = 0; at <= query.size();) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string part = query.substr(at, end - at);
    if (part.starts_with(std::string(name) + "=")) return part.substr(name.size() + 1);
    at = end + 1;
  }
  return "";
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string_view kind_name(FileDialog::Kind kind) {
  switch (kind) {
    case FileDialog::Kind::save_file:
      return "save_file";
    case FileDialog::Kind::choose_folder:
      return "choose_folder";
    case FileDialog::Kind::open_file:
      break;
  }
  return "open_file";
}

// The bridge keeps its settings files where ORVAN_BRIDGE_DATA says, else in the working folder.
std::filesystem::path data_folder() {
  const char* folder = std::getenv("ORVAN_BRIDGE_DATA");
  return folder && *folder ? std::filesystem::path(folder) : std::filesystem::path(".");
}

class Bridge {
 public:
  // Without `snapshots` the windows' databases open without their snapshot thread.
  Bridge(bool snapshots, const std::optional<std::filesystem::path>& nearby)
      : snapshots_(snapshots ? app::BackupStarter(app::start_snapshots) : nullptr),
        hosting_(bridge_hosting(nearby)),
        server_([this](const Request& r) { return handle(r); },
                [this](const Request& r, EventStream& s) { return stream(r, s); }) {
    host_.on_page_call([this](const std::string& label, const PageCall& call) {
      json event = {{"global", global_name(call.global)}};
      if (call.argument) event["argument"] = *call.argument;
      if (call.total) event["total"] = *call.total;
      {
        std::lock_guard lock(events_mutex_);
        events_[label].push_back(event.dump());
      }
      events_changed_.notify_all();
    });
    host_.on_destroyed([this](const std::string& label) { release_window(shell_, label); });
    // Pages check for updates at launch: the bridge keeps that check on this machine.
    const char* manifest = std::getenv("ORVAN_BRIDGE_MANIFEST");
    shell_.manifest_address = manifest && *manifest ? manifest : "https://127.0.0.1:9/latest.json";
    shell_.windows.model()->remember_recent_in(shell_.data_folder);
    shell_.windows.add("main")->remember_recent_in(shell_.data_folder);
  }

  std::uint16_t listen(std::uint16_t port) { return server_.listen(port); }
  void serve() { server_.serve(); }

 private:
  Response handle(const Request& request) {
    if (request.path.starts_with("/control/")) return control(request);
    if (!request.path.starts_with("/w/")) return {404, "text/plain", {}, "not found"};
    const std::size_t slash = request.path.find('/', 3);
    if (slash == std::string::npos) return {404, "text/plain", {}, "not found"};
    const std::string label = request.path.substr(3, slash - 3);
    const std::string rest = request.path.substr(slash + 1);
    if (rest.starts_with("ipc/")) {
      if (request.method != "POST") return {405, "text/plain", {}, "IPC calls are POSTed"};
      return ipc(label, percent_decoded(rest.substr(4)), request.body);
    }
    auto page = serve_page(rest);
    if (!page) return {404, "text/plain", {{"Content-Security-Policy", std::string(content_security_policy)}}, ""};
    return {200, page->type, {{"Content-Security-Policy", std::string(content_security_policy)}}, page->body};
  }

  Response ipc(const std::string& label, const std::string& name, const std::string& body) {
    std::promise<Answer> answered;
    auto future = answered.get_future();
    // Main commands run one at a time on the bridge's one "main" thread, as in a window.
    main_.post([&] { answer_posted(shell_, label, name, body, [&answered](Answer a) { answered.set_value(std::move(a)); }); });
    return {200, "application/json", {}, envelope(future.get())};
  }

  bool stream(const Request& request, EventStream& out) {
    if (!request.path.starts_with("/w/") || !request.path.ends_with("/events")) return false;
    const std::string label = request.path.substr(3, request.path.size() - 3 - 7);
    // Counted before the stream is answered: a call made once the page sees its stream open
    // must reach it.
    std::size_t sent = 0;
    {
      std::lock_guard lock(events_mutex_);
      sent = events_[label].size();
    }
    if (!out.open()) return true;
    std::unique_lock lock(events_mutex_);
    while (!stopping_) {
      events_changed_.wait(lock, [&] { return stopping_ || events_[label].size() > sent; });
      while (sent < events_[label].size()) {
        const std::string event = events_[label][sent++];
        lock.unlock();
        const bool ok = out.send(event);
        lock.lock();
        if (!ok) return true;
      }
    }
    return true;
  }

  Response control(const Request& request) {
    const std::string what = request.path.substr(9);
    const std::string label = query_value(request.query, "label");
    if (what == "dialogs") {
      const json script = json::parse(request.body, nullptr, false);
      if (script.is_discarded()) return {400, "text/plain", {}, "not JSON"};
      for (const json& c : script.value("choose", json::array())) {
        if (c.is_string()) {
          dialogs_.choose_next(c.get<std::string>());
        } else {
          dialogs_.cancel_next();
        }
      }
      for (const json& a : script.value("answers", json::array())) dialogs_.answer_next(a.get<bool>());
      if (script.contains("documents")) {
        const json& d = script["documents"];
        dialogs_.set_documents(d.is_string() ? std::optional<std::filesystem::path>(d.get<std::string>())
                                             : std::nullopt);
      }
      return {200, "application/json", {}, "null"};
    }
    if (what == "state") return {200, "application/json", {}, state().dump()};
    if (what == "close") {
      std::promise<std::string> decided;
      auto future = decided.get_future();
      main_.post([&] {
        switch (on_close_request(shell_.closing.ask(label))) {
          case CloseDecision::offer_to_page:
            host_.evaluate(label, {PageCall::Global::closing, std::nullopt});
            decided.set_value("offered");
            return;
          case CloseDecision::stop:
            decided.set_value("stopped");
            return;
          case CloseDecision::allow:
            (void)host_.destroy(label);
            decided.set_value("closed");
            return;
        }
      });
      return {200, "application/json", {}, json(future.get()).dump()};
    }
    if (what == "news") {
      host_.evaluate(label, {PageCall::Global::news, std::stoull(query_value(request.query, "n"))});
      return {200, "application/json", {}, "null"};
    }
    if (what == "desk") {
      const json who = json::parse(request.body, nullptr, false);
      if (who.is_discarded() || !who.contains("name") || !who["name"].is_string())
        return {400, "text/plain", {}, "a desk needs a name"};
      const app::Caller caller{who["name"].get<std::string>(), who.value("user_id", std::int64_t{2}), true, false};
      std::promise<std::string> made;
      auto future = made.get_future();
      main_.post([&] {
        auto tap = engines_.latest();
        if (!tap) return made.set_value("no database is open");
        auto attached = attach_desk(shell_, label, caller, std::move(tap));
        made.set_value(attached ? "" : attached.error());
      });
      const std::string refused = future.get();
      if (!refused.empty()) return {409, "text/plain", {}, refused};
      return {200, "application/json", {}, "null"};
    }
    if (what == "greet") {
      const json who = json::parse(request.body, nullptr, false);
      if (who.is_discarded()) return {400, "text/plain", {}, "not JSON"};
      auto tap = engines_.latest();
      if (!tap) return {409, "text/plain", {}, "no database is open"};
      std::lock_guard lock(tap->mutex);
      if (!tap->engine) return {409, "text/plain", {}, "no database is open"};
      auto answer = greet(tap->engine->database(), who);
      if (!answer) return {409, "text/plain", {}, answer.error()};
      return {200, "application/json", {}, answer->dump()};
    }
    if (what == "quit") {
      {
        std::lock_guard lock(events_mutex_);
        stopping_ = true;
      }
      events_changed_.notify_all();
      server_.stop();
      return {200, "application/json", {}, "null"};
    }
    return {404, "text/plain", {}, "not found"};
  }

  json state() const {
    json windows = json::object();
    for (const std::string label : {"main"}) {
      if (auto w = host_.window(label)) windows[label] = window_json(*w);
    }
    for (const auto& [label, call] : host_.page_calls()) {
      if (auto w = host_.window(label)) windows[label] = window_json(*w);
    }
    json calls = json::array();
    for (const auto& [label, call] : host_.page_calls()) {
      json c = {{"label", label}, {"global", global_name(call.global)}};
      if (call.argument) c["argument"] = *call.argument;
      if (call.total) c["total"] = *call.total;
      calls.push_back(c);
    }
    json shown = json::array();
    for (const FileDialog& d : dialogs_.shown()) {
      json filters = json::array();
      for (const FileFilter& f : d.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
      shown.push_back({{"kind", kind_name(d.kind)},
                       {"start_in", d.start_in ? json(d.start_in->string()) : json(nullptr)},
                       {"proposed_name", d.proposed_name},
                       {"filters", filters}});
    }
    json asked = json::array();
    for (const Question& q : dialogs_.asked()) {
      asked.push_back({{"title", q.title}, {"text", q.text}, {"yes", q.yes}, {"no", q.no}});
    }
    return {{"windows", windows},
            {"destroyed", host_.destroyed()},
            {"page_calls", calls},
            {"dialogs", shown},
            {"questions", asked},
            {"closing", static_cast<int>(shell_.closing.state("main"))},
            {"opened", opener_.opened()},
            {"journal", app::Journal::global().lines()}};
  }

  static json window_json(const FakeWindow& w) {
    return {{"title", w.title},
            {"zoom", w.zoom},
            {"min_width", w.min_width},
            {"min_height", w.min_height},
            {"brought_forward", w.brought_forward}};
  }

  RecordingHost host_;
  ScriptedDialogs dialogs_;
  Tasks main_{1};
  Tasks tasks_{4};
  Tasks blocking_{2};
  RecordingOpener opener_;
  TappedEngines engines_;
  app::BackupStarter snapshots_;
  app::HostServices hosting_;
  Shell shell_{host_, dialogs_, opener_, tasks_, blocking_, &system_unix_seconds, data_folder(),
               app::Services{engines_.maker(), snapshots_,
                             // paired hosts of its own, never the person's secret store
                             std::make_shared<app::Pairings>(app::memory_secret_store()), {},
                             hosting_}};
  std::mutex events_mutex_;
  std::condition_variable events_changed_;
  std::map<std::string, std::vector<std::string>> events_;
  bool stopping_ = false;
  // Last, so its connection threads are joined while everything they use still stands.
  Server server_;
};

}  // namespace
}  // namespace orvan::shell::bridge

int main(int argc, char** argv) {
  orvan::app::journal::note_panics();
  std::uint16_t port = 0;
  bool snapshots = true;
  std::optional<std::filesystem::path> nearby;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--port" && i + 1 < argc) port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    if (arg == "--no-snapshots") snapshots = false;
    if (arg == "--nearby" && i + 1 < argc) nearby = std::filesystem::path(argv[++i]);
  }
  orvan::shell::bridge::Bridge bridge(snapshots, nearby);
  const std::uint16_t listening = bridge.listen(port);
  if (listening == 0) {
    std::fprintf(stderr, "orvan-ipc-bridge: cannot listen on 127.0.0.1:%u\n", port);
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%u\n", listening);
  std::fflush(stdout);
  bridge.serve();
  return 0;
}
