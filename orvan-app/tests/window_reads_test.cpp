// The window's reads while an import holds the engine: answered from the last committed
// state without waiting for the import's commit, and the window's own set of changes read
// inside itself; and the reading side beside the engine, which answers the reading
// commands as the engine does once their changes are kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "app_fixture.hpp"
#include "engine_fixture.hpp"
#include "orvan/app/import/preview.hpp"
#include "orvan/app/session.hpp"
#include "orvan/app/session_engine.hpp"
#include "orvan/core/json/codec.hpp"
#include "reading_side.hpp"
#include "session_fakes.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::without_snapshots;

// Where the engine stops as it is about to keep a set of changes, the engine's lock held,
// until the test lets it go: a commit that takes as long as the test wants.
struct CommitLatch {
  // Each promise can be set only once, a second set_value throws, so one latch serves a single
  // kept set of changes.
  std::promise<void> reached;
  std::promise<void> release;
  // Made from release, so it must be declared after it: members are initialised in declaration
  // order.
  std::shared_future<void> released = release.get_future().share();
};

// Hands its calls on to the engine it wraps, and steps in only for an end_changes that keeps. A
// set that is dropped passes straight through.
class HeldCommit : public SessionEngine {
 public:
  HeldCommit(core::Database db, std::shared_ptr<CommitLatch> latch)
      : inner_(engine_session(std::move(db))), latch_(std::move(latch)) {}
  core::Database& database() override { return inner_->database(); }
  std::uint64_t latest_notice() const override { return inner_->latest_notice(); }
  core::Engine* command_engine() override { return inner_->command_engine(); }
  core::Answer execute(const Caller& caller, core::Command command) override {
    // The stop comes before the inner engine sees the command, so once reached is set the changes
    // are made but not yet kept, and stay so until release.
    if (const auto* end = command.get_if<core::command::EndChanges>(); end && end->keep) {
      latch_->reached.set_value();
      latch_->released.wait();
    }
    return inner_->execute(caller, std::move(command));
  }

 private:
  std::unique_ptr<SessionEngine> inner_;
  std::shared_ptr<CommitLatch> latch_;
};

// Gives null JSON when the text does not parse or the command is refused, having already marked
// the test failed. EXPECT is used since ASSERT cannot return from a function with a result.
nlohmann::json answered(AppState& window, std::string_view text) {
  auto command = json::from_text<core::Command>(text);
  EXPECT_TRUE(command) << text;
  if (!command) return nullptr;
  auto answer = window.execute(std::move(*command));
  EXPECT_TRUE(answer) << text << ": " << answer.error().text();
  return answer ? nlohmann::json::parse(json::to_text(*answer)) : nlohmann::json();
}

std::vector<std::string> table_names(AppState& window) {
  std::vector<std::string> names;
  auto answer = window.execute(core::Command(core::command::ListTables{}));
  EXPECT_TRUE(answer);
  // A refusal or an answer of another kind leaves the pointer null and the list empty. The names
  // are copied out before the answer goes.
  if (const auto* tables = answer ? answer->get_if<core::response::Tables>() : nullptr)
    for (const auto& t : tables->data) names.push_back(t.display_name);
  // Sorted so that expectations do not hang on the engine's order. The order is by byte, capitals
  // first: "People" comes before "parts".
  std::sort(names.begin(), names.end());
  return names;
}

using core::testing::desk;
using core::testing::host;

class ReadingBeside : public core::testing::EngineFile {
 protected:
  void SetUp() override {
    EngineFile::SetUp();
    items();
    add_items(3);
    // With a query and a find saved, list_queries and list_finds have something to answer, and
    // their comparison is not one of empty lists.
    ok(host(), R"({"command":"save_query","args":{"name":"Stock","query":{"table":"items",
        "group_by":["name"],"summaries":[],"find":null,"sort":[]},"rename_from":null}})");
    ok(host(), R"({"command":"save_find","args":{"table":"items","name":"Some","find":{"requests":[
        {"criteria":[{"field":"qty","test":"more_than","value":{"type":"integer","value":0}}],
        "omit":false}]},"rename_from":null}})");
    // A user whose rows are filtered, so that the two sides are also compared on what a restricted
    // caller gets.
    reader_id_ = user_with("reader", "items", true, false, false, false, "Qty > 0");
  }

  // The reading commands, each with its caller.
  std::vector<std::pair<Caller, std::string>> readings() {
    const Caller filtered = desk("Reader", reader_id_);
    return {
        {host(), R"({"command":"list_tables"})"},
        {host(), R"({"command":"describe_table","args":{"table":"items"}})"},
        {host(), R"({"command":"query_rows","args":{"table":"items","limit":100}})"},
        {filtered, R"({"command":"query_rows","args":{"table":"items","limit":100}})"},
        {host(), R"({"command":"found_ids","args":{"table":"items","find":null,"sort":[]}})"},
        {host(), R"({"command":"list_finds","args":{"table":"items"}})"},
        {host(), R"({"command":"list_forms","args":{"table":"items"}})"},
        {host(), R"({"command":"list_reports"})"},
        {host(), R"({"command":"list_queries"})"},
        {host(), R"({"command":"export_csv_text","args":{"table":"items"}})"},
        {host(), R"({"command":"table_history","args":{"table":"items","page":0}})"},
        {host(), R"({"command":"check_field_type","args":{"table":"items","field":"qty","field_type":{"kind":"text","max_len":null}}})"},
        {host(), R"({"command":"run_query","args":{"query":{"table":"items","group_by":["name"],
            "summaries":[],"find":null,"sort":[]}}})"},
        {host(), R"({"command":"list_users"})"},
    };
  }
  // The answers to the reading commands, as JSON texts, from the engine or the reading side.
  std::vector<std::string> answers(ReadingSide* side) {
    // One text for each command, in the order of readings(), so two runs can be compared whole. A
    // null side asks the engine.
    std::vector<std::string> out;
    for (const auto& [caller, text] : readings()) {
      auto command = json::from_text<core::Command>(text);
      EXPECT_TRUE(command) << text;
      if (!command) continue;
      // Asked before the command is moved away below. It ties this list to the rule that picks
      // commands for the reading side.
      EXPECT_TRUE(answered_from_the_file(*command)) << text;
      // The reading side may come back with no answer at all. That becomes a refusal with its own
      // text, which shows up as a difference from the engine's answer.
      core::Answer a = side ? side->execute(caller, std::move(*command)).value_or(
                                  std::unexpected(core::CommandError::internal("no reading side")))
                            : engine().execute(caller, std::move(*command));
      // Refusals are kept as text too: both sides must refuse in the same words to count as equal.
      out.push_back(a ? json::to_text(*a) : "refused: " + a.error().text());
    }
    return out;
  }

  std::int64_t reader_id_ = 0;
};

TEST_F(ReadingBeside, AnswersTheLastCommittedStateWhileASetOfChangesIsOpenAndTheNextOnceKept) {
  ReadingSide side(at("e.crv"));
  const std::vector<std::string> before = answers(nullptr);
  // Both sides must agree before anything changes, otherwise the comparisons below would prove
  // nothing about the open set.
  ASSERT_EQ(answers(&side), before);

  ok(host(), R"({"command":"begin_changes"})");
  ok(host(), R"({"command":"create_table","args":{"display_name":"Orders","fields":[
      {"display_name":"Note","field_type":{"kind":"memo"}}]}})");
  add_items(2);
  // Shows that the open set really alters these answers. Without it, the next check would also
  // pass if the changes had had no effect.
  ASSERT_NE(answers(nullptr), before) << "the engine sees its own changes inside the set";
  EXPECT_EQ(answers(&side), before);

  ok(host(), R"({"command":"end_changes","args":{"keep":true}})");
  // The same side object, not opened again, has to move on to the new state, so the engine is
  // asked afresh instead of using the earlier texts.
  EXPECT_EQ(answers(&side), answers(nullptr));
}

TEST_F(ReadingBeside, OnlyWhatTheFileAloneAnswersIsTakenForTheReadingSide) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"command":"ping","args":{"token":"x"}})", true},
      {R"({"command":"list_tables"})", true},
      // the journal, the maintenance holder and the leases live in the writing engine
      {R"({"command":"catch_up","args":{"seen":0}})", false},
      {R"({"command":"describe_database"})", false},
      {R"({"command":"lock_record","args":{"table":"items","id":1}})", false},
      {R"({"command":"commit_edit","args":{"table":"items","edits":[]}})", false},
      {R"({"command":"pin_query","args":{"name":"Stock"}})", false},
      {R"({"command":"begin_changes"})", false},
      {R"({"command":"end_changes","args":{"keep":true}})", false},
  };
  for (const auto& [text, expected] : cases) {
    // The commands are only parsed and classed, not run, so the table and record they name need
    // not exist.
    auto command = json::from_text<core::Command>(text);
    ASSERT_TRUE(command) << text;
    EXPECT_EQ(answered_from_the_file(*command), expected) << text;
  }
}

constexpr std::string_view people =
    R"({"command":"create_table","args":{"display_name":"People","fields":[
        {"display_name":"Name","field_type":{"kind":"text","max_len":null}}]}})";

TEST(WindowReads, AReadWhileAnImportsCommitIsHeldIsAnsweredFromTheLastCommittedState) {
  TempFolder tmp;
  std::string text = "part,count\n";
  // 400 records under one header line, the number rows_imported is checked against at the end.
  for (int i = 1; i <= 400; ++i) text += "bolt " + std::to_string(i) + "," + std::to_string(i) + "\n";
  testing_support::write_file(tmp / "parts.csv", text);
  auto latch = std::make_shared<CommitLatch>();
  Services services = without_snapshots();
  // The lambda holds its own share of the latch, which the engine and the test both use from
  // different threads. It has to be in place before the window is built from these services.
  services.make_engine = [latch](core::Database db) -> std::unique_ptr<SessionEngine> {
    return std::make_unique<HeldCommit>(std::move(db), latch);
  };
  AppState window(services);
  ASSERT_TRUE(window.create(tmp / "a.crv", "A"));
  const std::string ident = answered(window, people)["data"]["ident"];
  // Two empty records, committed before the import starts: the total of 2 expected while the
  // commit is held.
  answered(window, R"({"command":"commit_edit","args":{"table":")" + ident +
                       R"(","edits":[{"edit":"insert","values":{}},{"edit":"insert","values":{}}]}})");
  const std::string page =
      R"({"command":"query_rows","args":{"table":")" + ident + R"(","limit":50}})";

  const auto preview = import::preview(tmp / "parts.csv", {});
  ASSERT_TRUE(preview.has_value()) << preview.error().text();
  // The import blocks inside the latch, so it needs a thread of its own. Without launch::async the
  // call could be deferred, and would not start while the test waits for it.
  auto running = std::async(std::launch::async,
                            [&] { return window.import(tmp / "parts.csv", preview->plan, {}, {}); });
  const bool held =
      latch->reached.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Let go before the ASSERT can leave the test: the future of std::async waits for its thread
  // when destroyed, and an import reaching the latch late would then hang there for good.
  if (!held) latch->release.set_value();
  ASSERT_TRUE(held) << "the import never came to keep its changes";

  // Read on another thread so that a blocked read shows as a timeout instead of stopping the test
  // itself.
  auto reading = std::async(std::launch::async, [&] {
    return std::pair(table_names(window), answered(window, page)["data"]["total"]);
  });
  // Long enough for any machine; a read that waits for the commit never comes back here.
  const bool answered_while_held =
      reading.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Released before the result is judged, for a failing ASSERT would otherwise wait on both
  // threads while the commit is still held. The earlier release ends the test, so the promise is
  // not set twice.
  latch->release.set_value();
  ASSERT_TRUE(answered_while_held) << "the window's read waited for the import's commit";
  const auto [names, total] = reading.get();
  EXPECT_EQ(names, std::vector<std::string>{"People"}) << "the import's table is not kept yet";
  EXPECT_EQ(total, 2);

  // Waits for the import to finish, so the table list read after it includes the kept table.
  const auto outcome = running.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
  EXPECT_EQ(outcome->rows_imported, 400u);
  EXPECT_EQ(table_names(window), (std::vector<std::string>{"People", "parts"}));
}

TEST(WindowReads, TheWindowsOwnSetOfChangesIsReadInsideItself) {
  TempFolder tmp;
  AppState window(without_snapshots());
  ASSERT_TRUE(window.create(tmp / "a.crv", "A"));
  answered(window, R"({"command":"begin_changes"})");
  answered(window, people);
  // The set is still open here, so the table can only be seen by a read that goes inside it, not
  // by one of the last committed state.
  EXPECT_EQ(table_names(window), std::vector<std::string>{"People"});
  answered(window, R"({"command":"end_changes","args":{"keep":false}})");
  // Dropping the set takes the new table with it, and the read is back at the committed state,
  // which has no tables.
  EXPECT_EQ(table_names(window), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvan::app
