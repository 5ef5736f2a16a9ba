#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvan/import/lib/adding.hpp"
#include "orvan/import/update/update.hpp"
#include "update_fixture.hpp"

namespace orvan::import::testing {
namespace {

using core::testing::host;

// The engine, with the commit_edit commands it is sent counted and a batch limit of choice.
struct Watched : core::CommandHandler {
  core::Engine& engine;
  std::optional<std::uint64_t> limit;
  std::vector<std::size_t> edits;  // per commit_edit: its number of edits
  std::vector<std::size_t> bytes;  // and its compact JSON length
  explicit Watched(core::Engine& e, std::optional<std::uint64_t> l = std::nullopt)
      : engine(e), limit(l) {}
  core::Answer execute(const Caller& c, core::Command command) override {
    if (const auto* commit = command.get_if<core::command::CommitEdit>()) {
      edits.push_back(commit->edits.size());
      bytes.push_back(json::text_size(command));
    }
    return engine.execute(c, std::move(command));
  }
  std::optional<std::uint64_t> batch_limit() const override { return limit; }
};

class UpdateRun : public PeopleFile {
 protected:
  update::Updating updating(bool add_rest = false) {
    return {{Identifier("code")}, add_rest, false, std::nullopt};
  }
  // Checks, then runs inside a set of changes that is kept only when the commit succeeds.
  std::expected<ImportOutcome, ImportError> run(core::CommandHandler& handler,
                                                const update::Updating& plan, const RowFeed& feed,
                                                const std::function<void()>& between = {}) {
    const Mapping m = mapping();
    const Caller caller = host();
    auto prepared = update::prepare(handler, caller, m, plan, feed);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    if (between) between();
    auto changes = OpenChanges::begin(handler, caller);
    if (!changes) return std::unexpected(std::move(changes.error()));
    auto outcome = update::commit(handler, caller, m, Preview{}, feed, *prepared, {});
    if (!outcome) return outcome;
    if (auto kept = changes->keep(); !kept) return std::unexpected(std::move(kept.error()));
    return outcome;
  }
  update::Updating checked(const update::Updating& plan, const RowFeed& feed) {
    auto check = update::check(engine(), host(), mapping(), plan, feed);
    EXPECT_TRUE(check) << check.error().text();
    update::Updating with = plan;
    if (check) with.read = check->reading;
    return with;
  }
  std::int64_t versions() {
    return std::stoll(core::testing::first_text(db(), "SELECT sum(_version) FROM people"));
  }
};

TEST_F(UpdateRun, EachChangedRowRaisesItsRecordsVersionOnceAndNoOther) {
  Rows held, file;
  for (int i = 0; i < 40; ++i) {
    held.push_back({fmt::format("C{}", i), fmt::format("n{}", i), std::to_string(i)});
    // every third row changes its record; the others write what it holds
    file.push_back({fmt::format("C{}", i),
                    i % 3 == 0 ? fmt::format("new{}", i) : fmt::format("n{}", i),
                    std::to_string(i)});
  }
  file.push_back({"C999", "added", "1"});
  add(held);
  const std::int64_t before = versions();
  Watched handler(engine());
  const RowFeed feed = feed_of(file);
  auto outcome = run(handler, checked(updating(true), feed), feed);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->updated, 14u);
  EXPECT_EQ(outcome->unchanged, 26u);
  EXPECT_EQ(outcome->rows_imported, 1u);
  EXPECT_EQ(versions() - before, 14);
  const auto now = records();
  ASSERT_EQ(now.size(), 41u);
  EXPECT_EQ(now[3], "C3 new3 3 v1");
  EXPECT_EQ(now[4], "C4 n4 4 v0");
  EXPECT_EQ(now[40], "C999 added 1 v0");
  EXPECT_EQ(handler.edits, (std::vector<std::size_t>{15})) << "only rows that change anything";
}

TEST_F(UpdateRun, AFileThatChangesNothingSendsNothing) {
  add({{"A1", "Ann", "1"}, {"A2", "Bob", "2"}});
  const RowFeed feed = feed_of({{"A1", "Ann", "1"}, {"A2", "Bob", ""}, {"Z", "Zed", "3"}});
  Watched handler(engine());
  auto outcome = run(handler, checked(updating(), feed), feed);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_TRUE(handler.edits.empty());
  EXPECT_EQ(outcome->unchanged, 2u);
  EXPECT_EQ(outcome->left_out, 1u);
  EXPECT_EQ(records(), (std::vector<std::string>{"A1 Ann 1 v0", "A2 Bob 2 v0"}));
}

TEST_F(UpdateRun, AStopDuringTheCommitLeavesNothing) {
  Rows held, file;
  for (int i = 0; i < 6000; ++i) {
    held.push_back({fmt::format("C{}", i), "old", "1"});
    file.push_back({fmt::format("C{}", i), "new", "1"});
  }
  add(held);
  const RowFeed feed = feed_of(file);
  const update::Updating plan = checked(updating(), feed);
  const Mapping m = mapping();
  const Caller caller = host();
  Watched handler(engine());
  auto prepared = update::prepare(handler, caller, m, plan, feed);
  ASSERT_TRUE(prepared) << prepared.error().text();
  std::atomic<bool> stop{false};
  Progress progress;
  progress.stop = &stop;
  // asked to stop once the first command has gone
  progress.report = [&](std::uint64_t, std::optional<std::uint64_t>) { stop = true; };
  {
    auto changes = OpenChanges::begin(handler, caller);
    ASSERT_TRUE(changes);
    auto outcome = update::commit(handler, caller, m, Preview{}, feed, *prepared, {}, progress);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(refusal_key(outcome.error()), "import.halted");
  }
  EXPECT_EQ(handler.edits, (std::vector<std::size_t>{5000}));
  EXPECT_EQ(core::testing::first_text(db(), "SELECT count(*) FROM people WHERE name = 'old'"),
            "6000");
}

TEST_F(UpdateRun, EditsGoInCommandsOfAtMost5000RowsAndTheLimitInBytes) {
  Rows held, file;
  for (int i = 0; i < 10001; ++i) {
    held.push_back({fmt::format("C{}", i), "old", "1"});
    file.push_back({fmt::format("C{}", i), "new", "1"});
  }
  add(held);
  const RowFeed feed = feed_of(file);
  Watched unlimited(engine());
  auto outcome = run(unlimited, checked(updating(), feed), feed);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(unlimited.edits, (std::vector<std::size_t>{5000, 5000, 1}));

  for (auto& r : file) r[1] = "newer";
  const RowFeed again = feed_of(file);
  Watched limited(engine(), 100'000);
  outcome = run(limited, checked(updating(), again), again);
  ASSERT_TRUE(outcome) << outcome.error().text();
  std::size_t sent = 0;
  for (std::size_t i = 0; i < limited.edits.size(); ++i) {
    EXPECT_LE(limited.bytes[i], 100'000u) << "command " << i;
    sent += limited.edits[i];
  }
  EXPECT_EQ(sent, 10001u);
  EXPECT_GT(limited.edits.size(), 3u);
  EXPECT_EQ(core::testing::first_text(db(), "SELECT count(*) FROM people WHERE name = 'newer'"),
            "10001");
}

TEST_F(UpdateRun, WhatChangedSinceTheCheckRefusesTheRunAndChangesNothing) {
  const Rows file = {{"A1", "Annie", "1"}, {"A2", "Bobby", "2"}};
  const RowFeed feed = feed_of(file);
  auto edit_a2 = [&] {
    ok(host(), R"({"command":"commit_edit","args":{"table":"people","edits":[{"edit":"update",
        "id":2,"version":0,"values":{"qty":{"type":"integer","value":7}}}]}})");
  };
  const struct {
    const char* label;
    std::function<update::Updating()> plan;
    RowFeed feed;
    std::function<void(const Caller&)> before;
    std::function<void()> between;
    std::string key;
  } cases[] = {
      {"never checked", [&] { return updating(); }, feed, {}, {}, "import.update.unread"},
      {"other choices",
       [&] {
         auto p = checked(updating(), feed);
         p.add_rest = true;
         return p;
       },
       feed,
       {},
       {},
       "import.update.choiceChanged"},
      {"forged reading",
       [&] {
         auto p = checked(updating(), feed);
         p.read->choice.reset();
         return p;
       },
       feed,
       {},
       {},
       "import.update.choiceChanged"},
      {"file edited",
       [&] { return checked(updating(), feed); },
       feed_of({{"A1", "Annie", "1"}, {"A2", "Bo", "2"}}),
       {},
       {},
       "import.update.fileChanged"},
      {"record edited after the check",
       [&] {
         auto p = checked(updating(), feed);
         edit_a2();
         return p;
       },
       feed,
       {},
       {},
       "import.update.changed"},
      {"record deleted after the check",
       [&] {
         auto p = checked(updating(), feed);
         ok(host(),
            R"({"command":"commit_edit","args":{"table":"people","edits":[{"edit":"delete","id":2,"version":0}]}})");
         return p;
       },
       feed,
       {},
       {},
       "import.update.gone"},
      {"a record given the key of an unmatched row after the check",
       [&] {
         auto p = checked(updating(), feed_of({{"A1", "Annie", "1"}, {"A9", "x", "1"}}));
         ok(host(), R"({"command":"commit_edit","args":{"table":"people","edits":[{"edit":"update",
             "id":3,"version":0,"values":{"code":{"type":"text","value":"A9"}}}]}})");
         return p;
       },
       feed_of({{"A1", "Annie", "1"}, {"A9", "x", "1"}}),
       {},
       {},
       "import.update.changed"},
      {"a second record given a matched key after the check",
       [&] {
         auto p = checked(updating(), feed);
         ok(host(), R"({"command":"commit_edit","args":{"table":"people","edits":[{"edit":"update",
             "id":3,"version":0,"values":{"code":{"type":"text","value":"A1"}}}]}})");
         return p;
       },
       feed,
       {},
       {},
       "import.update.stopped"},
      {"rows that stop",
       [&] {
         return checked(updating(), feed_of({{"A1", "x", "1"}, {"A1", "y", "1"}}));
       },
       feed_of({{"A1", "x", "1"}, {"A1", "y", "1"}}),
       {},
       {},
       "import.update.stopped"},
      {"record held by another person",
       [&] { return checked(updating(), feed); },
       feed,
       [&](const Caller& ann) {
         ok(ann, R"({"command":"lock_record","args":{"table":"people","id":2}})");
       },
       {},
       "import.update.busy"},
      {"record edited between prepare and commit",
       [&] { return checked(updating(), feed); },
       feed,
       {},
       edit_a2,
       "import.update.changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fresh();
    add({{"A1", "Ann", "1"}, {"A2", "Bob", "2"}, {"A3", "Cy", "3"}});
    const Caller ann =
        core::testing::desk("Ann", user_with("ann", "people", true, true, true, true));
    if (c.before) c.before(ann);
    const update::Updating plan = c.plan();
    const auto before = records();
    Watched handler(engine());
    auto outcome = run(handler, plan, c.feed, c.between);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(refusal_key(outcome.error()), c.key);
    EXPECT_FALSE(engine().changes()) << "no set of changes is left open";
    auto after = records();
    if (c.between) {
      // only the other person's edit landed
      EXPECT_EQ(after[1], "A2 Bob 7 v1");
      after[1] = before[1];
    }
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace orvan::import::testing
