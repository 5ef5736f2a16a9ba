/*
 * Tests change sets: runs of commands between `begin_changes` and `end_changes` that are kept
 * whole or undone whole. A typical test reads the state of the file, opens a set, sends commands
 * and ends it, then compares fingerprint, rows and notice counter with what they were. Others
 * bring in a second caller, a second connection, a moved clock or a killed process, to show who
 * may use an open set and what ends it. A set is tied to its holder, so the answer to a command
 * depends on who sends it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "orvan/core/storage/fingerprint.hpp"
#include "orvan/core/storage/integrity.hpp"

namespace orvan::core::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view begin_changes = R"({"command":"begin_changes"})";
constexpr std::string_view keep = R"({"command":"end_changes","args":{"keep":true}})";
constexpr std::string_view undo = R"({"command":"end_changes","args":{"keep":false}})";

std::string create(const std::string& name) {
  return R"({"command":"create_table","args":{"display_name":")" + name +
         R"(","fields":[{"display_name":"Note","field_type":{"kind":"memo"}}]}})";
}

class ChangeSets : public EngineFile {
 protected:
  // The saved query must exist before a test calls `design_changes`, which pins and unpins it. The
  // two records give the edits on ids 1 and 2 something to change.
  void SetUp() override {
    EngineFile::SetUp();
    items();
    add_items(2);
    ok(host(), R"({"command":"save_query","args":{"name":"Stock","query":{"table":"items",
        "group_by":["name"],"summaries":[],"find":null,"sort":[]},"rename_from":null}})");
  }
  // Compared before and after a set to show that the file is back as it was. On an error the test
  // is marked failed and a default value returned, so that the test runs on.
  Fingerprint print() {
    auto p = db().fingerprint();
    EXPECT_TRUE(p) << p.error().text();
    return p ? *p : Fingerprint{};
  }
  std::string meta() {
    return first_text(db(),
                      "SELECT group_concat(key || '=' || value, ' ') FROM (SELECT key, value FROM "
                      "_sys_meta ORDER BY key)");
  }
  std::vector<std::string> table_names() {
    return texts(db(), "SELECT display_name FROM _sys_table_meta ORDER BY 1");
  }
  // A second connection to the file, as another process would have it.
  std::vector<std::string> seen_by_another_connection() {
    // The connection is opened anew at each call, so it sees what has been committed and not the
    // work of an open set.
    auto other = Database::open(at("e.crv"));
    EXPECT_TRUE(other) << other.error().text();
    return other ? texts(*other, "SELECT display_name FROM _sys_table_meta ORDER BY 1")
                 : std::vector<std::string>{};
  }
  // A run of design changes that leaves traces in _sys_meta when undone one by one: a
  // dropped table's retired name and an emptied pin list.
  void design_changes() {
    // The order matters: `Scratch` has to exist before it is dropped, the query has to be pinned
    // before it is unpinned, and the app names `orders`, which must be there by then. What remains
    // is one new table and one app.
    ok(host(), create("Orders"));
    ok(host(), create("Scratch"));
    ok(host(), R"({"command":"drop_table","args":{"table":"scratch"}})");
    ok(host(), R"({"command":"pin_query","args":{"name":"Stock"}})");
    ok(host(), R"({"command":"unpin_query","args":{"name":"Stock"}})");
    ok(host(),
       R"({"command":"save_app","args":{"app":{"name":"Sales","tables":["orders"]},"rename_from":null}})");
  }
};

TEST_F(ChangeSets, KeptWholeTheyLandTogetherAndTheirNewsComesOnlyThen) {
  const std::uint64_t before = engine().seq();
  ok(host(), begin_changes);
  design_changes();
  ok(host(), create("Customers"));
  EXPECT_EQ(engine().seq(), before) << "no news while the set is open";
  EXPECT_EQ(seen_by_another_connection(), (std::vector<std::string>{"Items"}));
  ok(host(), keep);
  EXPECT_FALSE(engine().changes());
  // Many schema changes, one notice.
  EXPECT_EQ(since(before), (std::vector<Notice>{notice::SchemaChanged{}}));
  EXPECT_EQ(seen_by_another_connection(),
            (std::vector<std::string>{"Customers", "Items", "Orders"}));
  reopen();
  EXPECT_EQ(table_names(), (std::vector<std::string>{"Customers", "Items", "Orders"}));
  EXPECT_EQ(first_text(db(), "SELECT group_concat(name) FROM _sys_apps"), "Sales");
}

TEST_F(ChangeSets, UndoneAfterARefusalHalfWayTheFileIsAsItWas) {
  const Fingerprint sealed = print();
  const std::string meta_before = meta();
  const std::uint64_t news_before = engine().seq();
  ok(host(), begin_changes);
  design_changes();
  // The core refuses a late step: a worked-out field over a field that does not exist.
  Answer refused = run(host(), R"x({"command":"add_field","args":{"table":"orders","field":{
      "display_name":"Total","field_type":{"kind":"integer"},"formula":"SUMOF(Nowhere)"}}})x");
  ASSERT_FALSE(refused);
  // The set is still open after the refusal, and what came before it still shows.
  ASSERT_TRUE(engine().changes());
  EXPECT_EQ(table_names(), (std::vector<std::string>{"Items", "Orders"}));
  ok(host(), undo);
  EXPECT_EQ(print(), sealed);
  EXPECT_EQ(meta(), meta_before) << "no retired names, no emptied pin lists";
  EXPECT_EQ(engine().seq(), news_before) << "no news of what was undone";
}

TEST_F(ChangeSets, ARefusedStepInsideTakesBackOnlyItsOwnWork) {
  // Two items share a quantity, so making it unique fails inside its rebuild, which has a
  // transaction of its own.
  ok(host(), R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"update",
      "id":2,"version":0,"values":{"qty":{"type":"integer","value":0}}}]}})");
  // The outer set has to survive a step that rolls itself back. Orders comes before the failing
  // step and Customers after it, so both sides of the refusal are checked once the set is kept.
  ok(host(), begin_changes);
  ok(host(), create("Orders"));
  Answer refused =
      run(host(), R"({"command":"set_field_unique","args":{"table":"items","field":"qty"}})");
  ASSERT_FALSE(refused);
  ok(host(), create("Customers"));
  ok(host(), keep);
  reopen();
  EXPECT_EQ(table_names(), (std::vector<std::string>{"Customers", "Items", "Orders"}));
  Response items = ok(host(), R"({"command":"describe_table","args":{"table":"items"}})");
  const auto* def = items.get_if<response::Table>();
  ASSERT_NE(def, nullptr);
  EXPECT_FALSE(def->data.field(Identifier("qty"))->unique);
  auto problems = db().check_integrity();
  ASSERT_TRUE(problems) << problems.error().text();
  EXPECT_TRUE(problems->empty());
}

TEST_F(ChangeSets, OthersAreRefusedAsBusyAndHearNothingUntilItEnds) {
  const Caller ann = desk("Ann", user_with("ann", "items", true, true, true, true));
  const std::uint64_t before = engine().seq();
  ok(host(), begin_changes);
  ok(host(), create("Orders"));
  // Reading is refused along with writing, and so are another's `begin_changes` and `end_changes`:
  // the latter must not end a set its sender does not hold.
  for (std::string_view command :
       {R"({"command":"list_tables"})", R"({"command":"describe_table","args":{"table":"items"}})",
        R"({"command":"commit_edit","args":{"table":"items","edits":[]}})",
        R"({"command":"begin_changes"})", R"({"command":"end_changes","args":{"keep":false}})"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(key_of(run(ann, command)), "changeSet.underWay");
  }
  // `catch_up` and `ping` are answered while the set is open. The highest notice number is still
  // the one from before, so the pending change does not show through it.
  Response news = ok(ann, R"({"command":"catch_up","args":{"seen":0}})");
  EXPECT_EQ(news.get_if<response::News>()->data.high, before);
  ok(ann, R"({"command":"ping","args":{"token":"t"}})");
  ok(host(), keep);
  Response tables = ok(ann, R"({"command":"list_tables"})");
  EXPECT_EQ(tables.get_if<response::Tables>()->data.size(), 2u);
}

// An import adds and changes records in batches inside one set, so that a refusal or a
// stop half way leaves nothing of it.
TEST_F(ChangeSets, RecordsAddedAndChangedInsideLandOnlyWhenKept) {
  constexpr std::string_view edits =
      R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"insert","values":
      {"qty":{"type":"integer","value":7}}},{"edit":"update","id":1,"version":0,"values":
      {"qty":{"type":"integer","value":9}}}]}})";
  const Fingerprint sealed = print();
  const std::uint64_t before = engine().seq();
  ok(host(), begin_changes);
  ok(host(), edits);
  // Record 1 now holds 9, record 2 still 1 and the new one 7: 3 records with a sum of 17.
  EXPECT_EQ(first_text(db(), "SELECT count(*) || ' ' || sum(qty) FROM items"), "3 17");
  ok(host(), undo);
  EXPECT_EQ(print(), sealed);
  EXPECT_EQ(engine().seq(), before) << "no news of what was undone";

  // The same edit is sent again. It names version 0 of record 1, which fits because the undo put
  // that record back.
  ok(host(), begin_changes);
  ok(host(), edits);
  ok(host(), keep);
  reopen();
  EXPECT_EQ(first_text(db(), "SELECT count(*) || ' ' || sum(qty) FROM items"), "3 17");
}

TEST_F(ChangeSets, WhatLivesOutsideTheFileIsRefusedInside) {
  ok(host(), begin_changes);
  // These go to the holder itself, not to a stranger. One edit that is not allowed refuses its
  // whole batch: the first command also holds an insert, which a set otherwise accepts.
  for (std::string_view command : {
           R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"insert",
               "values":{}},{"edit":"delete","id":1,"version":0}]}})",
           R"({"command":"restore_deleted","args":{"table":"items","ids":[1]}})",
           R"({"command":"lock_record","args":{"table":"items","id":1}})",
           R"({"command":"unlock_record","args":{"table":"items","id":1}})",
           R"({"command":"enter_maintenance","args":{"force":false}})",
           R"({"command":"leave_maintenance"})",
           R"({"command":"set_user_active","args":{"user_id":2,"active":false}})",
       }) {
    SCOPED_TRACE(command);
    EXPECT_EQ(key_of(run(host(), command)), "changeSet.notInside");
  }
  // The holder gets `changeSet.open` for a second begin, where a stranger gets
  // `changeSet.underWay`. The refused commands must also have left no lease and no maintenance
  // behind.
  EXPECT_EQ(key_of(run(host(), begin_changes)), "changeSet.open");
  EXPECT_TRUE(engine().leases().all().empty());
  EXPECT_FALSE(engine().maintenance());
  ok(host(), undo);
}

TEST_F(ChangeSets, ATableRebuiltForATypeChangeInsideIsUndoneWithTheRecordEdits) {
  const std::string edits = R"({"command":"commit_edit","args":{"table":"items","edits":[
      {"edit":"insert","values":{"name":{"type":"text","value":"bolt"}}},
      {"edit":"update","id":1,"version":0,"values":{"qty":{"type":"integer","value":9}}}]}})";
  // `coalesce` is needed because joining text with NULL gives NULL in SQL: the added bolt has no
  // quantity and should read "bolt=", not lose its name as well.
  auto stock = [&] {
    return texts(db(), "SELECT name || '=' || coalesce(qty, '') FROM items ORDER BY _id");
  };
  const std::vector<std::string> before = stock();
  const Fingerprint sealed = print();
  const std::uint64_t news_before = engine().seq();
  // The undone round has to come first. It leaves the file as it was, so the second can send the
  // same commands again, creating Orders and naming version 0 of record 1.
  for (bool keep_it : {false, true}) {
    SCOPED_TRACE(keep_it ? "kept" : "undone");
    ok(host(), begin_changes);
    ok(host(), create("Orders"));
    ok(host(), edits);
    // A type change rebuilds the table inside the set too.
    ok(host(), R"({"command":"change_field_type","args":{"table":"items","field":"qty",
        "field_type":{"kind":"number"},"formula":null,"keep_values":false}})");
    EXPECT_EQ(seen_by_another_connection(), (std::vector<std::string>{"Items"}));
    ok(host(), keep_it ? keep : undo);
    if (!keep_it) {
      EXPECT_EQ(print(), sealed);
      EXPECT_EQ(stock(), before);
      EXPECT_EQ(engine().seq(), news_before);
    }
  }
  EXPECT_GT(engine().seq(), news_before);
  reopen();
  EXPECT_EQ(table_names(), (std::vector<std::string>{"Items", "Orders"}));
  // The rebuilt column holds numbers, so 9 reads as 9.0 and 1 as 1.0.
  EXPECT_EQ(stock(), (std::vector<std::string>{"item 0=9.0", "item 1=1.0", "bolt="}));
  auto problems = db().check_integrity();
  ASSERT_TRUE(problems) << problems.error().text();
  EXPECT_TRUE(problems->empty());
}

TEST_F(ChangeSets, ASetOfManyRecordsHoldsNoMoreNoticesThanTheJournalKeeps) {
  const std::uint64_t before = engine().seq();
  ok(host(), begin_changes);
  // Two batches of 1500 give 3000 record notices, and the two new tables share one schema notice,
  // which makes 3001. With the two records of the set-up the table ends with 3002.
  std::string edits;
  for (int i = 0; i < 1500; ++i)
    edits += std::string(i ? "," : "") + R"({"edit":"insert","values":{}})";
  for (int round = 0; round < 2; ++round)
    ok(host(), R"({"command":"commit_edit","args":{"table":"items","edits":[)" + edits + "]}}");
  ok(host(), create("Orders"));
  ok(host(), create("Customers"));
  ok(host(), keep);
  // One notice per record added and one schema change: numbered, though only the latest
  // thousand are kept, so a reader from before starts over.
  EXPECT_EQ(engine().seq(), before + 3001);
  EXPECT_TRUE(engine().catch_up(host(), before).start_over);
  // A reader 1000 behind can still catch up, with no room to spare: it gets 1000 notices, and the
  // schema change is the last of them.
  const News recent = engine().catch_up(host(), engine().seq() - 1000);
  EXPECT_FALSE(recent.start_over);
  ASSERT_EQ(recent.notices.size(), 1000u);
  EXPECT_EQ(recent.notices.back(), Notice(notice::SchemaChanged{}));
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM items"), "3002");
}

TEST_F(ChangeSets, ASetLeftIdleIsUndoneAndItsHolderToldOnce) {
  const Caller ann = desk("Ann", user_with("ann", "items", true, true, true, true));
  // Ann is created first, as that writes to the file and would change the fingerprint.
  const Fingerprint sealed = print();
  ok(host(), begin_changes);
  ok(host(), create("Orders"));
  // The limit lies between the 29 seconds that pass here and the 31 further down. Ann's command at
  // 29 is refused and leaves the set standing.
  clock_.advance(29s);
  EXPECT_EQ(key_of(run(ann, R"({"command":"list_tables"})")), "changeSet.underWay");
  ok(host(), create("Customers"));  // the holder's command starts the wait again
  clock_.advance(31s);
  // Another's command undoes it and goes on.
  ok(ann, R"({"command":"list_tables"})");
  EXPECT_EQ(print(), sealed);
  // The holder is told once, so that it cannot go on outside the set, then goes on.
  EXPECT_EQ(key_of(run(host(), create("Late"))), "changeSet.lost");
  // Both ends come after the loss was told: keep has nothing to keep and is refused, while undo
  // has nothing to do and succeeds.
  EXPECT_EQ(key_of(run(host(), keep)), "changeSet.none");
  ok(host(), undo);
  EXPECT_EQ(print(), sealed);
}

TEST_F(ChangeSets, AnotherMayBeginOnceASetIsUndoneForSilence) {
  // Bob has to be an administrator, because beginning a set needs the right to change the design.
  auto bob_id = create_user(db(), "bob", "Bob", "long enough password", "Administrator");
  ASSERT_TRUE(bob_id) << bob_id.error().text();
  const Caller bob = desk("Bob", *bob_id);
  ok(host(), begin_changes);
  ok(host(), create("Orders"));
  clock_.advance(31s);
  // Bob's begin has the silent set undone, Orders and all, and then opens his own; so Orders is
  // not in the final list.
  ok(bob, begin_changes);
  ok(bob, create("Customers"));
  // The first holder is told its set was lost, though another's took its place, then waits.
  EXPECT_EQ(key_of(run(host(), create("Late"))), "changeSet.lost");
  EXPECT_EQ(key_of(run(host(), create("Later"))), "changeSet.underWay");
  ok(bob, keep);
  EXPECT_EQ(table_names(), (std::vector<std::string>{"Customers", "Items"}));
}

// A set belongs to the road that began it: another window, import or desk of the same
// person is as much a stranger to it as anyone else.
Caller on_road(Caller c, std::uint64_t road) {
  // The copy keeps the person and differs in its road alone, so a refusal in the tests below comes
  // from the road.
  c.road = road;
  return c;
}

std::string insert_named(std::string_view name) {
  return R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"insert","values":{"name":{"type":"text","value":")" +
         std::string(name) + R"("}}}]}})";
}
const std::string insert_item = insert_named("by the window");

TEST_F(ChangeSets, AnotherRoadOfTheSamePersonNeitherJoinsNorEndsTheSet) {
  const Caller import = on_road(host(), 7);
  const Caller window = on_road(host(), 8);
  const std::string items_before = first_text(db(), "SELECT count(*) FROM items");
  ok(import, begin_changes);
  ok(import, create("Imported"));
  // The window sends `begin_changes` as the same person, yet gets `changeSet.underWay` and not
  // `changeSet.open`, as it does not hold the set.
  for (std::string_view command : {std::string_view(insert_item),
                                   std::string_view(R"({"command":"list_tables"})"), begin_changes,
                                   keep, undo}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(key_of(run(window, command)), "changeSet.underWay");
  }
  ASSERT_TRUE(engine().changes());
  EXPECT_EQ(engine().changes()->holder.road, 7u) << "the window's end touched nothing";
  ok(import, undo);
  EXPECT_EQ(table_names(), (std::vector<std::string>{"Items"}));
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM items"), items_before)
      << "nothing the window sent went into the undone set";
  // Once the set is over, the window's change goes in and stays.
  ok(window, insert_item);
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM items WHERE name = 'by the window'"), "1");
}

TEST_F(ChangeSets, ASetLostToSilenceAndAnotherRoadsNewOneNeverUndoEachOther) {
  const Caller first = on_road(host(), 21);
  const Caller second = on_road(host(), 22);
  ok(first, begin_changes);
  ok(first, create("Orders"));
  clock_.advance(31s);
  ok(second, begin_changes);
  ok(second, create("Customers"));
  // The first road's commands neither join the second's set nor end it.
  EXPECT_EQ(key_of(run(first, create("Late"))), "changeSet.lost");
  // The loss has been told by now, so the first road is a stranger like any other to the second's
  // set.
  EXPECT_EQ(key_of(run(first, undo)), "changeSet.underWay");
  EXPECT_EQ(key_of(run(first, keep)), "changeSet.underWay");
  ok(second, create("Suppliers"));
  ok(second, keep);
  EXPECT_EQ(table_names(), (std::vector<std::string>{"Customers", "Items", "Suppliers"}));
  // An undo from the first road after its loss was told answers done and changes nothing.
  const Caller third = on_road(host(), 23);
  ok(third, begin_changes);
  clock_.advance(31s);
  ok(second, begin_changes);
  // This road has had no answer since its set was lost, and its undo is answered as done: what it
  // asks for has already happened. The first road above, told of its loss before, got
  // `changeSet.underWay`. The second's set must still be open afterwards.
  ok(third, undo);
  ASSERT_TRUE(engine().changes());
  EXPECT_TRUE(engine().changes()->held_by(second));
  ok(second, undo);
}

TEST_F(ChangeSets, AKillDuringAnotherRoadsSetLosesNothingAnsweredAsDone) {
  const Caller import = on_road(host(), 31);
  const Caller window = on_road(host(), 32);
  std::string answers = at("answers").string();
  killed_after([&] {
    // The answers go to a file because they have to be read after the kill. `fflush` passes each
    // line from the program's buffer to the system, so a line survives the process that wrote it.
    std::FILE* out = std::fopen(answers.c_str(), "w");
    if (out == nullptr) return 4;
    // One before the set, then one after each batch of the set, each answer written down
    // before the next command.
    auto send = [&] {
      Answer a = run(window, insert_item);
      std::fprintf(out, "%s\n", a ? "done" : key_of(a).c_str());
      std::fflush(out);
    };
    send();
    if (!run(import, begin_changes)) return 5;
    for (int i = 0; i < 5; ++i) {
      if (!run(import, insert_named("imported"))) return 6;
      send();
    }
    return 0;
  });
  reopen();
  std::vector<std::string> told;
  std::ifstream in(answers);
  for (std::string line; std::getline(in, line);) told.push_back(line);
  EXPECT_EQ(told, (std::vector<std::string>{"done", "changeSet.underWay", "changeSet.underWay",
                                            "changeSet.underWay", "changeSet.underWay",
                                            "changeSet.underWay"}));
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM items WHERE name = 'by the window'"), "1")
      << "each change answered as done is in the file, and nothing of the killed set";
}

TEST_F(ChangeSets, ASetTimedOutIsRefusedWhenTheHolderAsksToKeepIt) {
  ok(host(), begin_changes);
  ok(host(), create("Orders"));
  clock_.advance(31s);
  // Here the keep is itself the first command after the time ran out. It must not bring the set
  // through: the holder is told of the loss and Orders is gone.
  EXPECT_EQ(key_of(run(host(), keep)), "changeSet.lost");
  EXPECT_FALSE(engine().changes());
  EXPECT_EQ(table_names(), (std::vector<std::string>{"Items"}));
}

TEST_F(ChangeSets, TheDailyPruneWaitsUntilTheSetIsOver) {
  ok(host(), begin_changes);
  const int before = prunes_;
  // Turning to the next day does not count as silence in the set, as the holder's next command
  // still goes in.
  clock_.next_day();
  ok(host(), create("Orders"));  // an undone set would take the day's prune with it
  EXPECT_EQ(prunes_, before);
  ok(host(), keep);
  ok(host(), create("Customers"));
  EXPECT_EQ(prunes_, before + 1);
}

TEST_F(ChangeSets, AClosedSessionUndoesItsSet) {
  const Fingerprint sealed = print();
  ok(host(), begin_changes);
  design_changes();
  reopen();  // the engine and its connection go away with the set open
  EXPECT_EQ(print(), sealed);
  EXPECT_FALSE(engine().changes());
  ok(host(), create("Orders"));  // and the file takes changes as before
}

TEST_F(ChangeSets, AKilledProcessLeavesTheFileAsItWas) {
  const Fingerprint sealed = print();
  const std::string meta_before = meta();
  killed_after([&] {
    if (!run(host(), begin_changes)) return 4;
    // Forty tables give the set a good deal of unkept work at the moment of the kill. They are
    // numbered from 0, which is why `table_0` exists to be dropped.
    for (int i = 0; i < 40; ++i)
      if (!run(host(), create("Table " + std::to_string(i)))) return 5;
    if (!run(host(), R"({"command":"drop_table","args":{"table":"table_0"}})")) return 6;
    return 0;
  });
  reopen();
  EXPECT_EQ(print(), sealed);
  EXPECT_EQ(meta(), meta_before);
  auto problems = db().check_integrity();
  ASSERT_TRUE(problems) << problems.error().text();
  EXPECT_TRUE(problems->empty());
}

TEST_F(ChangeSets, EndingWithoutASetAndBeginningWithoutTheSchemaRight) {
  ok(host(), undo);  // nothing to undo is no failure
  Answer kept = run(host(), keep);
  ASSERT_FALSE(kept);
  EXPECT_EQ(key_of(kept), "changeSet.none");
  EXPECT_TRUE(std::holds_alternative<command_error::Invalid>(kept.error()));
  EXPECT_EQ(kept.error().text(),
            "invalid request: no changes that belong together are being made in this window, so there is nothing to keep");
  // One that was kept is over, and is not kept twice.
  ok(host(), begin_changes);
  ok(host(), create("Orders"));
  ok(host(), keep);
  EXPECT_EQ(key_of(run(host(), keep)), "changeSet.none");
  // Ann's rights on the records of `items` do not let her begin a set, though a set may hold
  // nothing but record edits. The refusal leaves no set open.
  const Caller ann = desk("Ann", user_with("ann", "items", true, true, true, true));
  EXPECT_EQ(key_of(run(ann, begin_changes)), "denied.schema");
  EXPECT_FALSE(engine().changes());
}

}  // namespace
}  // namespace orvan::core::testing
