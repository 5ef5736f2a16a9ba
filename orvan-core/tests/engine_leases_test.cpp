/*
 * Sends lease commands to the engine as JSON on behalf of different callers and checks the
 * answers, the error keys and the notices recorded since a remembered sequence number. The fixture
 * prepares three records and two people with equal rights, and its helpers build the lock and edit
 * commands. Tests move a clock by hand to make leases lapse. Most checks note a sequence number or
 * record version first, act, and then compare, because a refusal must change neither. The later
 * tests cover what commits, fills, bulk release and maintenance do with leases that are held.
 */
#include <gtest/gtest.h>

#include "engine_fixture.hpp"

namespace orvan::core::testing {
namespace {

using namespace std::chrono_literals;

// Ann and Bob have the same rights on items, so a difference between their answers comes from who
// holds the record and not from permission.
class Leasing : public EngineFile {
 protected:
  void SetUp() override {
    EngineFile::SetUp();
    items();
    ids_ = add_items(3);
    const auto u = user_with("ann", "items", true, true, true, true);
    const auto v = user_with("bob", "items", true, true, true, true);
    a_ = desk("Ann", u);
    b_ = desk("Bob", v);
  }
  // Being turned away because someone else holds the record is still a successful answer, with
  // yours false and the holder's name, so the command can go through ok().
  core::Lock lock(const Caller& who, std::int64_t id) {
    Response r = ok(who, R"({"command":"lock_record","args":{"table":"items","id":)" +
                             std::to_string(id) + "}}");
    const auto* l = r.get_if<response::Lock>();
    // A response of another kind becomes a value that matches no expected holder, so the
    // comparison fails instead of a null pointer being read.
    return l ? l->data : core::Lock{false, "<no lock>"};
  }
  // The version is read while the text is built, so the edit is current only if nothing changes
  // the record before the command runs.
  std::string edit(std::int64_t id) {
    return R"({"edit":"update","id":)" + std::to_string(id) + R"(,"version":)" +
           std::to_string(version(id)) + R"(,"values":{"qty":{"type":"integer","value":9}}})";
  }
  std::vector<std::int64_t> ids_;
  Caller a_, b_;
};

TEST_F(Leasing, SecondPersonSeesTheHolderAndTheLeaseLapsesAtExactlySixtySeconds) {
  const auto start = engine().seq();
  const auto r = ids_[0];
  EXPECT_EQ(lock(a_, r), (core::Lock{true, "Ann"}));
  EXPECT_EQ(lock(b_, r), (core::Lock{false, "Ann"}));
  EXPECT_EQ(lock(a_, r), (core::Lock{true, "Ann"}));  // renewal
  // Three lock calls leave one notice: neither Bob's refused try nor Ann's renewal is announced.
  EXPECT_EQ(since(start), (std::vector<Notice>{notice::RecordBusy{Identifier("items"), r, "Ann"}}));
  clock_.advance(59s);
  EXPECT_EQ(lock(b_, r), (core::Lock{false, "Ann"})) << "still live one second before";
  // This makes exactly 60 seconds since Ann's last lock, and the lease counts as lapsed at that
  // moment, not just after it. Bob's failed try at 59 seconds did not prolong it.
  clock_.advance(1s);
  EXPECT_EQ(lock(b_, r), (core::Lock{true, "Bob"}));
  EXPECT_EQ(since(start).back(), Notice(notice::RecordBusy{Identifier("items"), r, "Bob"}));
  EXPECT_EQ(since(start).size(), 2u) << "no record_freed for a lapsed lease";
}

TEST_F(Leasing, WindowAndDeskOfOneUserIdAreTwoHoldersTwoDesksOfOneUserAreOne) {
  // The user id is Ann's, but both flags are true, and that is enough to make this caller a
  // different holder from her desk.
  const Caller window{"Window", a_.user_id, true, true};
  EXPECT_TRUE(lock(window, ids_[0]).yours);
  EXPECT_EQ(lock(a_, ids_[0]), (core::Lock{false, "Window"}));
  // The display name plays no part in deciding who holds a lease. This desk shares Ann's user id,
  // so it takes over her lease and the shown holder becomes "Ann elsewhere".
  const Caller other_desk{"Ann elsewhere", a_.user_id, false, false};
  EXPECT_TRUE(lock(a_, ids_[1]).yours);
  EXPECT_EQ(lock(other_desk, ids_[1]), (core::Lock{true, "Ann elsewhere"}));
}

TEST_F(Leasing, UnlockFreesOnlyOwnLeasesLapsedOnesIncluded) {
  lock(b_, ids_[0]);
  const auto start = engine().seq();
  // Unlocking a record that Bob holds is answered without an error but does nothing: no notice is
  // added, and the next lock still names Bob.
  ok(a_, R"({"command":"unlock_record","args":{"table":"items","id":)" + std::to_string(ids_[0]) + "}}");
  EXPECT_EQ(engine().seq(), start);
  EXPECT_EQ(lock(a_, ids_[0]).holder, "Bob");
  lock(a_, ids_[1]);
  // Both leases are now past 60 seconds. Ann's unlock still announces her own lapsed lease as
  // freed, while Bob's lapsed one on the first record gets no notice.
  clock_.advance(2min);
  const auto before = engine().seq();
  ok(a_, R"({"command":"unlock_record","args":{"table":"items","id":)" + std::to_string(ids_[1]) + "}}");
  EXPECT_EQ(since(before), (std::vector<Notice>{notice::RecordFreed{Identifier("items"), ids_[1]}}));
}

TEST_F(Leasing, LockRefusesRecordsOutOfSightAndCallersWhoMayOnlyAdd) {
  const auto adder = user_with("add", "items", true, true, false, false);
  Answer a = run(desk("Adder", adder), R"({"command":"lock_record","args":{"table":"items","id":1}})");
  EXPECT_EQ(key_of(a), "denied.changeRecords");
  // Here only the first and last rights are given, and the lock is granted. The adder above lacks
  // both of the last two and is refused, so one of those two is enough for a lease.
  const auto deleter = user_with("del", "items", true, false, false, true);
  EXPECT_TRUE(lock(desk("Del", deleter), ids_[2]).yours);
  // Even the host gets this refusal, and its wording would fit a hidden record as well as one that
  // does not exist.
  Answer none = run(host(), R"({"command":"lock_record","args":{"table":"items","id":999}})");
  EXPECT_EQ(key_of(none), "sight.noSuchRecord");
  EXPECT_EQ(none.error().text(), "invalid request: there is no record 999 in 'Items' that you can see");
}

TEST_F(Leasing, EveryTableNameIsTheCatalogsOwnOrNoTableAtAll) {
  // An administrator runs the same commands as the host, so that a refusal cannot be put down to
  // missing rights.
  auto admin = create_user(db(), "boss", "Boss", "long enough password", "Administrator");
  ASSERT_TRUE(admin);
  const std::string id = std::to_string(ids_[0]);
  // {T} stands for the table's name as a JSON string's content.
  const std::vector<std::string> commands = {
      R"({"command":"lock_record","args":{"table":"{T}","id":)" + id + "}}",
      R"({"command":"describe_table","args":{"table":"{T}"}})",
      R"({"command":"query_rows","args":{"table":"{T}","limit":5}})",
      R"({"command":"read_records","args":{"table":"{T}","ids":[)" + id + "]}}",
      R"({"command":"locate_record","args":{"table":"{T}","id":)" + id + "}}",
      R"({"command":"export_csv_text","args":{"table":"{T}"}})",
      R"({"command":"record_history","args":{"table":"{T}","id":)" + id + "}}",
      R"({"command":"commit_edit","args":{"table":"{T}","edits":[{"edit":"insert","values":{}}]}})",
      R"({"command":"restore_deleted","args":{"table":"{T}","ids":[)" + id + "]}}",
  };
  const std::vector<std::string> names = {
      "ITEMS",     "iTeMs",         "items ",        "_sys_users",     "_SYS_USERS",
      "_sys_meta", "sqlite_schema", "sqlite_master", R"(items\u0000)", R"(items\u0000x)",
      "",          "nothing_here"};
  const auto seq = engine().seq();
  const auto rows = first_text(db(), "SELECT count(*) FROM items");
  for (const Caller& who : {host(), desk("Boss", *admin)}) {
    for (std::string command : commands) {
      for (const std::string& name : names) {
        // Each name gets a fresh copy, because replacing the marker in the template itself would
        // leave nothing to replace for the next name.
        std::string json = command;
        json.replace(json.find("{T}"), 3, name);
        SCOPED_TRACE(who.name + " " + json);
        Answer a = run(who, json);
        EXPECT_EQ(key_of(a), "schema.noSuchTable");
        ASSERT_FALSE(a);
        EXPECT_TRUE(std::holds_alternative<command_error::NotFound>(a.error()));
        // The refusal has to come from the engine's own check of the name, not from a statement
        // that SQLite rejected.
        EXPECT_EQ(a.error().text().find("sqlite:"), std::string::npos) << a.error().text();
      }
    }
  }
  EXPECT_TRUE(engine().leases().all().empty()) << "no lease apart from the table's own";
  EXPECT_EQ(engine().seq(), seq);
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM items"), rows);
  // The table by its own name still leases its record once, to one person.
  EXPECT_TRUE(lock(a_, ids_[0]).yours);
  EXPECT_EQ(lock(b_, ids_[0]), (core::Lock{false, "Ann"}));
  EXPECT_EQ(engine().leases().all().size(), 1u);
}

TEST_F(Leasing, CommitIsRefusedWholeAtTheHeldEditAndFreesTheCallersLeasesAfterwards) {
  lock(b_, ids_[2]);
  const std::string insert = R"({"edit":"insert","values":{}})";
  const auto start = engine().seq();
  const auto v0 = version(ids_[0]);
  // The batch holds an insert at 0, an update of a free record at 1 and an update of Bob's record
  // at 2, so the refusal must point at 2. The two edits before it must not survive either.
  Answer refused = run(a_, R"({"command":"commit_edit","args":{"table":"items","edits":[)" + insert +
                               "," + edit(ids_[0]) + "," + edit(ids_[2]) + "]}}");
  ASSERT_EQ(key_of(refused), "lock.held");
  EXPECT_EQ(std::get<command_error::Invalid>(refused.error()).at, 2u);
  EXPECT_EQ(engine().seq(), start);
  EXPECT_EQ(version(ids_[0]), v0) << "nothing written";

  // Bob's lease lapses: it no longer blocks and goes silently.
  lock(a_, ids_[1]);  // a lease of Ann's on a record the batch does not touch
  clock_.advance(60s);
  // Ann's lease lapsed together with Bob's, so she takes it again before the sequence number is
  // noted, which keeps this lock out of the notices compared below.
  lock(a_, ids_[1]);
  const auto before = engine().seq();
  Response r = ok(a_, R"({"command":"commit_edit","args":{"table":"items","edits":[)" + insert + "," +
                          edit(ids_[0]) + R"(,{"edit":"delete","id":)" + std::to_string(ids_[2]) +
                          R"(,"version":)" + std::to_string(version(ids_[2])) + "}]}}");
  // This refers into r, so r has to stay alive for as long as outcome is used.
  const auto& outcome = r.get_if<response::Committed>()->data;
  ASSERT_EQ(outcome.inserted.size(), 1u);
  const Identifier t("items");
  // Row notices come in the order of the edits, and freed leases follow them. The record at index
  // 1 was not in the batch, yet Ann's commit frees it; Bob's lapsed lease disappears without a
  // notice.
  EXPECT_EQ(since(before), (std::vector<Notice>{notice::RowChanged{t, outcome.inserted[0]},
                                                notice::RowChanged{t, ids_[0]},
                                                notice::RowDeleted{t, ids_[2]},
                                                notice::RecordFreed{t, ids_[1]}}));
  EXPECT_TRUE(engine().leases().all().empty());
}

TEST_F(Leasing, StaleCommitKeepsTheLeases) {
  lock(a_, ids_[0]);
  // Version 7 is deliberately not the record's current one, so the update is refused as stale and
  // the answer lists the record's id.
  Answer stale = run(a_, R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"update","id":)" +
                             std::to_string(ids_[0]) +
                             R"(,"version":7,"values":{"qty":{"type":"integer","value":1}}}]}})");
  ASSERT_FALSE(stale);
  ASSERT_TRUE(std::holds_alternative<command_error::Stale>(stale.error()));
  EXPECT_EQ(std::get<command_error::Stale>(stale.error()).rows, (std::vector<std::int64_t>{ids_[0]}));
  EXPECT_EQ(engine().leases().all().size(), 1u);
}

TEST_F(Leasing, ReleasingADesksLeasesLeavesTheWindowsOwn) {
  lock(a_, ids_[0]);
  lock(a_, ids_[1]);
  lock(Caller{"Window", a_.user_id, true, true}, ids_[2]);
  const auto before = engine().seq();
  // Only a user id is passed, and the window shares it, but the window's lease must survive: two
  // notices for the desk's two leases and one lease left.
  engine().release_leases_of(a_.user_id);
  EXPECT_EQ(since(before).size(), 2u);
  for (const Notice& n : since(before)) EXPECT_TRUE(std::holds_alternative<notice::RecordFreed>(n));
  ASSERT_EQ(engine().leases().all().size(), 1u);
  EXPECT_EQ(engine().leases().all().begin()->second.holder, "Window");
}

TEST_F(Leasing, FillIsStoppedByAnotherPersonsLiveLeaseButNotByTheCallersOwn) {
  lock(b_, ids_[1]);
  const std::string fill = R"({"command":"fill_field","args":{"table":"items","field":"qty","formula":"7","expect":3}})";
  const auto v0 = version(ids_[0]);
  // The fill covers all three records, so Bob's single lease stops the whole of it, and the
  // unchanged version shows that the first record was not written before the stop.
  Answer held = run(a_, fill);
  EXPECT_EQ(key_of(held), "fill.heldNamed");
  EXPECT_NE(held.error().text().find("Bob"), std::string::npos);
  EXPECT_EQ(version(ids_[0]), v0);
  Response r = ok(b_, fill);
  EXPECT_EQ(r.get_if<response::Filled>()->changed, 3u);
  EXPECT_EQ(engine().leases().all().size(), 1u) << "a fill releases nothing";
  // The third right is the only one missing. The right to delete was enough for a lease earlier,
  // but a fill needs the right to change.
  const auto reader = user_with("rd", "items", true, true, false, true);
  EXPECT_EQ(key_of(run(desk("Rd", reader), fill)), "denied.changeRecords");
}

TEST_F(Leasing, ForcedMaintenanceTakesOthersLeasesThenAnnouncesItself) {
  const auto carl = desk("Carl", user_with("carl", "items", true, true, true, true));
  lock(b_, ids_[0]);
  lock(carl, ids_[1]);
  lock(carl, ids_[2]);
  const Caller boss = host("Boss");
  // Without force, live leases keep the database open, and the answer is a normal response listing
  // who is in the way. Carl holds two records but is named once.
  Response refused = ok(boss, R"({"command":"enter_maintenance","args":{"force":false}})");
  EXPECT_EQ(refused.get_if<response::Maintenance>()->data,
            (MaintenanceState{false, std::nullopt, {"Bob", "Carl"}}));
  const auto before = engine().seq();
  Response forced = ok(boss, R"({"command":"enter_maintenance","args":{"force":true}})");
  EXPECT_EQ(forced.get_if<response::Maintenance>()->data, MaintenanceState::closed_by("Boss"));
  auto notes = since(before);
  // One notice for each of the three leases taken, then the announcement of maintenance, which
  // must come last.
  ASSERT_EQ(notes.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::holds_alternative<notice::RecordFreed>(notes[i]));
  EXPECT_EQ(notes[3], Notice(notice::MaintenanceOn{"Boss"}));
  EXPECT_TRUE(engine().leases().all().empty());
}

TEST_F(Leasing, ClosedDatabaseStopsOthersChangesButNotTheirReading) {
  const Caller boss = host("Boss");
  lock(boss, ids_[0]);
  clock_.advance(1s);
  lock(b_, ids_[1]);
  clock_.advance(60s);  // Bob's lapsed lease neither blocks nor is announced
  // Boss's first lease is 61 seconds old by now and has lapsed too, so it is taken again to be
  // live when maintenance begins.
  lock(boss, ids_[0]);
  const auto before = engine().seq();
  ok(boss, R"({"command":"enter_maintenance","args":{"force":false}})");
  EXPECT_EQ(since(before), (std::vector<Notice>{notice::MaintenanceOn{"Boss"}}));
  EXPECT_EQ(engine().leases().all().size(), 1u) << "the holder's own lease stays";

  Answer commit = run(b_, R"({"command":"commit_edit","args":{"table":"items","edits":[)" + edit(ids_[1]) + "]}}");
  EXPECT_EQ(key_of(commit), "maintenance.closed");
  EXPECT_EQ(commit.error().text(),
            "invalid request: the database is closed for maintenance by Boss — you can look, "
            "but changes must wait until it reopens");
  EXPECT_TRUE(run(b_, R"({"command":"query_rows","args":{"table":"items","limit":10}})"));
  EXPECT_TRUE(run(b_, R"({"command":"ping","args":{"token":"x"}})"));
  // A desk with the window's user id is another person; the holder's window runs anything.
  const auto boss_account = create_user(db(), "boss", "Boss", "long enough password", "Administrator");
  ASSERT_TRUE(boss_account);
  EXPECT_EQ(key_of(run(desk("Boss", *boss_account), R"({"command":"create_table","args":{"display_name":"X","fields":[{"display_name":"A","field_type":{"kind":"integer"}}]}})")),
            "maintenance.closed");
  EXPECT_TRUE(run(boss, R"({"command":"commit_edit","args":{"table":"items","edits":[)" + edit(ids_[0]) + "]}}"));
  // The caller's name is also Boss, but this desk is not the holder, so entering again is a
  // conflict. The holder asking again, just below, simply gets the current state.
  Answer again = run(desk("Boss", *boss_account), R"({"command":"enter_maintenance","args":{"force":false}})");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "conflict: the database is already closed for maintenance by Boss");
  EXPECT_EQ(ok(boss, R"({"command":"enter_maintenance","args":{"force":false}})")
                .get_if<response::Maintenance>()->data,
            MaintenanceState::closed_by("Boss"));

  // Anyone with the schema right reopens it; reopening an open database notes nothing.
  const auto before_leave = engine().seq();
  ok(desk("Boss", *boss_account), R"({"command":"leave_maintenance"})");
  EXPECT_EQ(since(before_leave), (std::vector<Notice>{notice::MaintenanceOff{}}));
  ok(boss, R"({"command":"leave_maintenance"})");
  // The count moved by one for the first reopening and not for the second.
  EXPECT_EQ(engine().seq(), before_leave + 1);
  EXPECT_TRUE(run(b_, R"({"command":"commit_edit","args":{"table":"items","edits":[)" + edit(ids_[1]) + "]}}"));
}

}  // namespace
}  // namespace orvan::core::testing
