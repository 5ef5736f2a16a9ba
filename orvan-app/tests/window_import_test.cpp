/*
 * Runs whole imports through AppState and checks what they leave behind, not only what they
 * report. The first test sends the work to a host through a client that notes each command, and
 * checks the caller and the size of each batch. The second ends an import in three ways and looks
 * at the database file without its log. The third counts file reads to show when a check answers
 * from held rows and that a run lets them go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "app_fixture.hpp"
#include "engine_fixture.hpp"
#include "orvan/app/import/held.hpp"
#include "orvan/app/import/preview.hpp"
#include "orvan/app/import/run.hpp"
#include "orvan/app/session.hpp"
#include "orvan/app/session_engine.hpp"
#include "orvan/core/json/codec.hpp"
#include "session_fakes.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::without_snapshots;

// The host's own engine behind a client, as a connected window reaches it: each command is
// noted with the caller it came as and the size of its text.
class HostClient : public RemoteClient {
 public:
  HostClient(core::Database db, std::uint64_t limit)
      : engine_(engine_session(std::move(db))), limit_(limit) {}
  Caller actor() const override { return who; }
  bool lost() const override { return false; }
  core::Answer execute(const Caller& caller, core::Command command) override {
    // Noted before the command is moved into the engine, as its word and text cannot be relied on
    // afterwards. The size is that of the command's JSON text.
    seen->push_back({caller, std::string(command.word()), json::to_text(command).size()});
    return engine_->execute(caller, std::move(command));
  }
  std::optional<std::uint64_t> batch_limit() const override { return limit_; }

  struct Seen {
    Caller caller;
    std::string word;
    std::size_t bytes;
  };
  // The identity the client reports; the host takes it as its own (no account to set up).
  Caller who{"Ann at the host", 1, true, true};
  std::shared_ptr<std::vector<Seen>> seen = std::make_shared<std::vector<Seen>>();

  // Goes straight to the engine, so the test's own questions do not appear among the commands
  // seen.
  core::Answer ask(std::string_view command) {
    auto read = json::from_text<core::Command>(command);
    EXPECT_TRUE(read.has_value()) << command;
    return engine_->execute(who, std::move(*read));
  }

 private:
  std::unique_ptr<SessionEngine> engine_;
  std::uint64_t limit_;
};

TEST(WindowImport, AConnectedWindowImportsOnTheHostAsItsIdentityInCommandsWithinTheHostsLimit) {
  TempFolder tmp;
  std::string text = "part,count\n";
  // The values alone come to 5184 bytes, 14 for "bolt number 1" with its count and 18 for number
  // 300, so the rows cannot fit in one command of 4096 bytes.
  for (int i = 1; i <= 300; ++i)
    text += "bolt number " + std::to_string(i) + "," + std::to_string(i) + "\n";
  testing_support::write_file(tmp / "parts.csv", text);
  auto db = core::Database::create(tmp / "host.crv", "Host");
  ASSERT_TRUE(db.has_value());
  constexpr std::uint64_t limit = 4096;
  auto owned = std::make_unique<HostClient>(std::move(*db), limit);
  // Taken before the client is moved into the session, which owns it from then on; usable only
  // while the window keeps that session.
  HostClient* host = owned.get();
  auto pump =
      NewsPump::start(std::make_unique<testing_support::QuietSource>(), [](std::uint64_t) {});
  AppState window(without_snapshots());
  window.adopt_remote(std::make_unique<RemoteSession>(
      std::move(owned), std::make_shared<std::atomic<std::uint64_t>>(0), std::move(pump),
      RemoteOpen{"Host", "hostbox", "Ann", "192.168.1.4:5000", std::nullopt},
      std::string(64, 'f')));

  const auto preview = import::preview(tmp / "parts.csv", {});
  ASSERT_TRUE(preview.has_value()) << preview.error().text();
  const auto outcome = window.import(tmp / "parts.csv", preview->plan, {}, {});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
  EXPECT_EQ(outcome->rows_imported, 300u);

  std::size_t commits = 0;
  // The caller is checked on every command, but the limit only on commit_edit, the command that
  // carries the rows.
  for (const HostClient::Seen& s : *host->seen) {
    EXPECT_EQ(s.caller, host->who) << s.word;
    if (s.word != "commit_edit") continue;
    ++commits;
    EXPECT_LE(s.bytes, limit);
  }
  EXPECT_GT(commits, 1u) << "the host's batch limit split the rows";

  const auto tables = host->ask(R"({"command":"list_tables"})");
  ASSERT_TRUE(tables.has_value());
  const std::string ident = nlohmann::json::parse(json::to_text(*tables))["data"][0]["ident"];
  // Asks the host for the ids it holds, so the 300 rows are proved stored there and not just
  // counted by the importer.
  const auto ids = host->ask(R"({"command":"found_ids","args":{"table":")" + ident +
                             R"(","find":null,"sort":[]}})");
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(nlohmann::json::parse(json::to_text(*ids))["data"].size(), 300u);
}

TEST(WindowImport, AnImportLeavesTheLogEmptyAndTheDatabaseFileWholeHoweverItEnds) {
  // Kept, stopped by the user, or failed when the file changed under the run (a record
  // late in it grows a column): each ending folds the log into the database.
  enum class Ending { kept, stopped, failed };
  for (const Ending ending : {Ending::kept, Ending::stopped, Ending::failed}) {
    SCOPED_TRACE(static_cast<int>(ending));
    TempFolder tmp;
    const fs::path csv = tmp / "stock.csv";
    // 8000 notes of 400 characters make at least 3.2 MB, which the size check below relies on. The
    // path goes into the shell command between single quotes, so it must not contain one.
    ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import csv, sys\n"
                           "w = csv.writer(open(sys.argv[1], \"w\", newline=\"\"))\n"
                           "w.writerow([\"item\", \"note\", \"price\"])\n"
                           "for i in range(8000): w.writerow([\"item %d\" % i, \"x\" * 400, "
                           "\"%d.%02d\" % (i, i % 100)])' '" +
                           csv.native() + "'")
                              .c_str()),
              0);
    ASSERT_GT(fs::file_size(csv), 3'000'000u);
    AppState window(without_snapshots());
    ASSERT_TRUE(window.create(tmp / "a.crv", "A"));
    const auto preview = import::preview(csv, {});
    ASSERT_TRUE(preview.has_value()) << preview.error().text();
    std::atomic<bool> stop{false};
    bool changed = false;
    orvan::import::Progress progress;
    progress.stop = &stop;
    // Below 4000 the run is left alone, so stopping or failing comes after work has been done.
    // Reports keep coming, and the changed flag makes sure the row of five cells, in a file of
    // three columns, is appended only once.
    progress.report = [&](std::uint64_t done, std::optional<std::uint64_t>) {
      if (done < 4000) return;
      if (ending == Ending::stopped) stop = true;
      if (ending == Ending::failed && !changed) {
        changed = true;
        std::ofstream(csv, std::ios::app) << "late,row,with,more,cells\n";
      }
    };
    const auto outcome = window.import(csv, preview->plan, {}, progress);
    ASSERT_EQ(outcome.has_value(), ending == Ending::kept)
        << (outcome ? std::string("kept") : outcome.error().text());
    const fs::path wal = tmp / "a.crv-wal";
    EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << fs::file_size(wal) << " bytes";
    // The file alone, copied without its log, holds every row kept.
    fs::copy_file(tmp / "a.crv", tmp / "copy.crv");
    // Anything still only in the log would be missing from this copy, so the counts below speak
    // for the database file alone.
    auto copy = core::Database::open(tmp / "copy.crv");
    ASSERT_TRUE(copy.has_value()) << copy.error().text();
    const std::string tables =
        core::testing::first_text(*copy, "SELECT count(*) FROM _sys_table_meta");
    // A stopped or failed import must leave no table behind, not one with part of the rows.
    EXPECT_EQ(tables, ending == Ending::kept ? "1" : "0");
    if (ending != Ending::kept) continue;
    const std::string table =
        core::testing::first_text(*copy, "SELECT table_ident FROM _sys_table_meta");
    EXPECT_EQ(core::testing::first_text(*copy, "SELECT count(*) FROM " + table), "8000");
  }
}

TEST(WindowImport, ARunLetsGoOfTheRowsItsChecksHeldForTheFile) {
  // A new table, then an update of it matching on its first field: each check holds the
  // file's rows for a change of plan; the run reads the file itself and lets them go.
  TempFolder tmp;
  std::string text = "code,count\n";
  for (int i = 1; i <= 2000; ++i)
    text += "part " + std::to_string(i) + "," + std::to_string(i % 7) + "\n";
  const fs::path csv = tmp / "parts.csv";
  testing_support::write_file(csv, text);
  AppState window(without_snapshots());
  ASSERT_TRUE(window.create(tmp / "a.crv", "A"));
  import::HeldRows& held = import::HeldRows::shared();
  const auto preview = import::preview(csv, {});
  ASSERT_TRUE(preview.has_value()) << preview.error().text();

  // Counted by the file's reads: a check answered from held rows does not read it.
  const auto check_then_run = [&](const orvan::import::ImportPlan& plan) {
    held.let_go(csv);  // what the case before held
    // The baseline for this case: the first check adds one read, the second must add none, and the
    // check after the run must add one more.
    const std::uint64_t reads = held.file_reads();
    ASSERT_TRUE(window.check_import(csv, plan, {}, {}).has_value());
    // The run takes the reading of the newest check, which let the one before go.
    auto checked = window.check_import(csv, plan, {}, {});
    ASSERT_TRUE(checked.has_value()) << checked.error().text();
    EXPECT_EQ(held.file_reads(), reads + 1) << "the second check answers from the held rows";
    orvan::import::ImportPlan back = plan;
    if (back.update) {
      ASSERT_TRUE(checked->update);
      // An update has to carry the reading its check returned. It goes into a copy, so the check
      // after the run uses the plan as it was given.
      back.update->read = checked->update->reading;
    }
    const auto outcome = window.import(csv, back, {}, {});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
    // Only the sum is fixed: a new table counts its rows as imported, an update as updated or
    // unchanged.
    EXPECT_EQ(outcome->rows_imported + outcome->updated + outcome->unchanged, 2000u);
    ASSERT_TRUE(window.check_import(csv, plan, {}, {}).has_value());
    // Exactly one more read shows both that the last check found nothing held and that the run
    // added nothing to this counter.
    EXPECT_EQ(held.file_reads(), reads + 2) << "nothing of the file is held after its run";
  };
  {
    SCOPED_TRACE("a new table");
    check_then_run(preview->plan);
  }
  {
    SCOPED_TRACE("an update of its records");
    orvan::import::ImportPlan plan = preview->plan;
    const auto listed = window.execute(core::Command(core::command::ListTables{}));
    ASSERT_TRUE(listed.has_value());
    const auto* tables = listed->get_if<core::response::Tables>();
    // Relies on the case before having created exactly one table.
    ASSERT_TRUE(tables != nullptr && tables->data.size() == 1u);
    const auto described =
        window.execute(core::Command(core::command::DescribeTable{tables->data[0].ident}));
    ASSERT_TRUE(described.has_value());
    const core::TableDef& table = described->get_if<core::response::Table>()->data;
    ASSERT_EQ(table.fields.size(), 2u);
    plan.into = table.ident;
    plan.widen = false;
    // Columns and fields pair up by position, code with the first and count with the second; the
    // first is also the field that records are matched on.
    for (std::size_t i = 0; i < 2; ++i) plan.fields[i].target = table.fields[i].ident;
    plan.update =
        orvan::import::update::Updating{{table.fields[0].ident}, false, false, std::nullopt};
    check_then_run(plan);
  }
}

}  // namespace
}  // namespace orvan::app
