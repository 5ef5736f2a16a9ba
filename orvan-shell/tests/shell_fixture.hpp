#pragma once

// A shell over a recording window host and scripted dialogs, with a call helper that waits
// for the answer of asynchronous commands, and a fresh temporary folder per test. Its
// windows open databases without their snapshot thread unless the test gives a starter
// (a snapshot copies and checks the file at every opening, which the sanitizers make slow).

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <random>

#include <fmt/core.h>

#include "orvan/shell/ipc/dispatch.hpp"
#include "orvan/app/pairings.hpp"
#include "recording_host.hpp"
#include "recording_opener.hpp"
#include "scripted_dialogs.hpp"
#include "orvan/app/secret_store.hpp"
#include "orvan/shell/shell.hpp"

namespace orvan::shell {

class ShellFixture : public ::testing::Test {
 protected:
  explicit ShellFixture(app::BackupStarter snapshots = nullptr, app::HostServices hosting = {})
      : snapshots_(std::move(snapshots)), hosting_(std::move(hosting)) {}

  void SetUp() override {
    shell_.windows.model()->remember_recent_in(folder_);
    shell_.windows.add("main")->remember_recent_in(folder_);
  }

  static std::filesystem::path fresh_folder() {
    std::mt19937_64 random{std::random_device{}()};
    auto folder = std::filesystem::temp_directory_path() / fmt::format("orvan-shell-{:016x}", random());
    std::filesystem::create_directories(folder);
    return folder;
  }
  ~ShellFixture() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // The answer with its JSON texts parsed, for comparing.
  using Parsed = std::expected<nlohmann::json, nlohmann::json>;

  Parsed call(std::string name, nlohmann::json args = nlohmann::json::object(), std::string label = "main") {
    std::promise<Answer> answered;
    auto future = answered.get_future();
    const bool known = dispatch(shell_, Call{std::move(name), std::move(label), std::move(args)},
                                [&answered](Answer a) { answered.set_value(std::move(a)); });
    if (!known) return std::unexpected(nlohmann::json("not a command"));
    const Answer answer = future.get();
    if (!answer) return std::unexpected(nlohmann::json::parse(answer.error().text));
    return nlohmann::json::parse(answer->text);
  }

  std::filesystem::path file(std::string_view name) const { return folder_ / name; }

  RecordingHost host_;
  ScriptedDialogs dialogs_;
  RecordingOpener opener_;
  Tasks tasks_{2};
  Tasks blocking_{1};
  std::int64_t now_ = 1'765'000'000;
  std::filesystem::path folder_ = fresh_folder();
  app::BackupStarter snapshots_;
  app::HostServices hosting_;
  Shell shell_{host_, dialogs_, opener_, tasks_, blocking_, [this] { return now_; }, folder_,
               app::Services{app::engine_session, snapshots_,
                             // paired hosts of its own, never the person's secret store
                             std::make_shared<app::Pairings>(app::memory_secret_store()), {}, hosting_}};
};

}  // namespace orvan::shell
