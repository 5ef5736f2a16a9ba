/*
 * Runs commands through the engine under a key chosen by the caller and checks that a repeated key
 * is answered from `_sys_applied` rather than applied a second time. Commands go in as JSON
 * through `once`, and the tests then compare the answer, the rows in the file and the engine's
 * notice counter `seq`. TEMP triggers on `_sys_applied` make the key's insert fail or kill the
 * process, which shows that a change and its key stand or fall together. The later tests cover
 * change sets, limits on keys, how long keys last, and database files of older formats.
 */
#include "orvan/core/engine/applied.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "orvan/core/storage/backup.hpp"
#include "orvan/core/storage/integrity.hpp"
#include "storage_old_formats.hpp"

namespace orvan::core::testing {
namespace {

using namespace std::chrono_literals;

// A set is opened by the first command and ended by one of the other two, which differ only in
// `keep`: true leaves the set's changes and keys in the file, false takes both back.
constexpr std::string_view begin_set = R"({"command":"begin_changes"})";
constexpr std::string_view keep_set = R"({"command":"end_changes","args":{"keep":true}})";
constexpr std::string_view undo_set = R"({"command":"end_changes","args":{"keep":false}})";

// The name is pasted into the JSON unescaped, so it must hold no quote or backslash. Only `name`
// is set, which leaves `qty` null in the new record.
std::string insert_named(const std::string& name) {
  return R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"insert","values":{"name":{"type":"text","value":")" +
         name + R"("}}}]}})";
}

// Fixture over an engine on a file, with the `items` table made before each test. Its helpers
// return database results as text, so counts are compared with strings such as "1".
class Applied : public EngineFile {
 protected:
  void SetUp() override {
    EngineFile::SetUp();
    items();
  }
  // Parses the JSON and runs the command under `key`. Text that does not parse fails the test at
  // once and comes back as an internal error, so a mistyped command is not mistaken for a refusal
  // by the engine.
  Answer once(const Caller& caller, std::string_view json, std::string_view key) {
    auto command = json::from_text<Command>(json);
    if (!command) {
      ADD_FAILURE() << "command does not read: " << command.error().message << "\n" << json;
      return std::unexpected(CommandError::internal("unreadable"));
    }
    return engine().execute_once(caller, std::move(*command), key);
  }
  // The answer's JSON, or the failure's English line.
  std::string answered(const Caller& caller, std::string_view json, std::string_view key) {
    // Folding answer and failure into one string lets a test compare two runs whole; the prefix is
    // what tells a failure apart.
    Answer a = once(caller, json, key);
    return a ? json::to_text(*a) : "failed: " + a.error().text();
  }
  // Takes the first text of any query, not just a count: several tests pass a `group_concat` to
  // compare a whole list at once.
  std::string count(const std::string& sql) { return first_text(db(), sql); }
  std::string items_named(const std::string& name) {
    return count("SELECT count(*) FROM items WHERE name = '" + name + "'");
  }
  // Counts the keys of all callers together.
  std::string keys() { return count("SELECT count(*) FROM _sys_applied"); }
  // Reads the fixture's clock, which the tests move by hand, in the whole seconds since the epoch
  // that the `at` column is filled with below.
  std::int64_t wall_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.wall().time_since_epoch())
        .count();
  }
};

// Follows one key through its first run, a retry in the same engine and a retry after reopening
// the file.
TEST_F(Applied, ARetryAnswersWhatTheFirstRunAnsweredAndTheChangeIsThereOnce) {
  const std::uint64_t before = engine().seq();
  const std::string first = answered(host(), insert_named("pen"), "k-1");
  ASSERT_FALSE(first.starts_with("failed")) << first;
  const std::string id = count("SELECT _id FROM items WHERE name = 'pen'");
  // The insert tells exactly one notice, for the new record. This fixes what the first run
  // announced before the retry is checked for silence.
  EXPECT_EQ(since(before),
            (std::vector<Notice>{notice::RowChanged{Identifier("items"), std::stoll(id)}}));
  const std::uint64_t seq = engine().seq();
  EXPECT_EQ(answered(host(), insert_named("pen"), "k-1"), first);
  EXPECT_EQ(engine().seq(), seq) << "a retry tells no news";
  // The key lives in the file: a retry after the host restarted is answered the same.
  reopen();
  EXPECT_EQ(answered(host(), insert_named("pen"), "k-1"), first);
  EXPECT_EQ(items_named("pen"), "1");
  EXPECT_EQ(keys(), "1");
  // A new key is a new command.
  EXPECT_NE(answered(host(), insert_named("pen"), "k-2"), first);
  EXPECT_EQ(items_named("pen"), "2");
}

// Each case puts an obstacle in the way, sees the command refused, removes the obstacle and sends
// the same key again. Had the refusal been stored under the key, the second run would repeat it.
TEST_F(Applied, AFailedCommandStoresNothingAndItsRetryRuns) {
  // The refused caller is Ann, not the host, because in the second case the host is the one
  // holding the set open.
  const Caller ann = desk("Ann", user_with("ann", "items", true, true, true, true));
  struct Case {
    std::string name;
    std::string refusal;
    std::function<void()> spoil;
    std::function<void()> mend;
  };
  const std::vector<Case> cases = {
      {"denied", "denied.addRecords",
       [&] { testing::run(db(), "UPDATE _sys_permissions SET can_create = 0"); },
       [&] { testing::run(db(), "UPDATE _sys_permissions SET can_create = 1"); }},
      {"busy", "changeSet.underWay", [&] { ok(host(), begin_set); }, [&] { ok(host(), keep_set); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    EXPECT_EQ(key_of(once(ann, insert_named(c.name), c.name)), c.refusal);
    c.mend();
    // Checked after the mending, so it also shows that ending a set without a key stores none.
    EXPECT_EQ(keys(), "0");
    EXPECT_EQ(items_named(c.name), "0");
    Answer ran = once(ann, insert_named(c.name), c.name);
    ASSERT_TRUE(ran) << ran.error().text();
    // Now that it ran, its retry is answered from the store.
    EXPECT_TRUE(once(ann, insert_named(c.name), c.name));
    EXPECT_EQ(items_named(c.name), "1");
    // Leaves the table empty again, since the next case expects to count no keys after its
    // refusal.
    testing::run(db(), "DELETE FROM _sys_applied");
  }
}

// The key's insert is made to fail after the edits have been made. The record rows, the versions,
// the bin, the lease and the news must then all look as if the command had never been sent.
TEST_F(Applied, AKeyThatCannotBeKeptTakesTheChangeBackWithIt) {
  const Caller ann = desk("Ann", user_with("ann", "items", true, true, true, true));
  const auto ids = add_items(2);
  ok(ann,
     R"({"command":"lock_record","args":{"table":"items","id":)" + std::to_string(ids[1]) + "}}");
  // Deletes one record and changes the one Ann holds, which a kept commit frees.
  const std::string edits =
      R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"delete","id":)" +
      std::to_string(ids[0]) + R"(,"version":)" + std::to_string(version(ids[0])) +
      R"(},{"edit":"update","id":)" + std::to_string(ids[1]) + R"(,"version":)" +
      std::to_string(version(ids[1])) + R"(,"values":{"qty":{"type":"integer","value":50}}}]}})";
  // Taken after the lock and just before the commit, so that differences seen later come from the
  // commit alone.
  const std::uint64_t seq = engine().seq();
  const std::size_t binned = engine().bin().size();
  const std::int64_t held_version = version(ids[1]);
  const LeaseKey held{Identifier("items"), ids[1]};

  // A TEMP trigger belongs to the connection and is not written to the file's schema. RAISE(ABORT)
  // undoes only the failing statement, so the edits made before it stay unless the engine rolls
  // them back itself.
  testing::run(db(),
               "CREATE TEMP TRIGGER no_room BEFORE INSERT ON main._sys_applied "
               "BEGIN SELECT RAISE(ABORT, 'no room for the key'); END");
  Answer refused = once(ann, edits, "edit-1");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("no room for the key"), std::string::npos)
      << refused.error().text();
  // Both records are there, so the delete was taken back; the unchanged version below shows the
  // same for the update.
  EXPECT_EQ(count("SELECT count(*) FROM items"), "2");
  EXPECT_EQ(version(ids[1]), held_version);
  EXPECT_EQ(keys(), "0");
  EXPECT_EQ(engine().seq(), seq) << "no news of a change that was taken back";
  EXPECT_EQ(engine().bin().size(), binned) << "nothing deleted, nothing to put back";
  ASSERT_NE(engine().leases().find(held), nullptr) << "the lease the commit would free stays";
  // The failed commit must not leave a change set open behind it.
  EXPECT_FALSE(engine().changes());

  // Once the key can be kept, the retry applies the change, and the next retry is answered.
  testing::run(db(), "DROP TRIGGER temp.no_room");
  // The same key and the same text now succeed, which also proves that the versions named in the
  // edits are still current.
  ASSERT_TRUE(once(ann, edits, "edit-1"));
  EXPECT_EQ(count("SELECT count(*) FROM items"), "1");
  EXPECT_EQ(version(ids[1]), held_version + 1);
  EXPECT_EQ(engine().bin().size(), binned + 1);
  EXPECT_EQ(engine().leases().find(held), nullptr);
  EXPECT_GT(engine().seq(), seq);
  EXPECT_TRUE(once(ann, edits, "edit-1"));
  // The version has risen by one in all, not two: the last retry was answered without updating the
  // record again.
  EXPECT_EQ(version(ids[1]), held_version + 1);
}

// Kills the process at two moments and looks at the file afterwards. Killed inside the key's
// insert, neither record nor key remains; killed once the command was answered, both do.
TEST_F(Applied, AKilledProcessLeavesTheChangeAndItsKeyTogetherOrNeither) {
  struct Case {
    std::string name;
    bool killed_inside;  // by the key's insert, after the change, before the commit
    std::string left;    // records and keys after the restart
  };
  for (const Case& c : std::vector<Case>{{"inside", true, "0 0"}, {"answered", false, "1 1"}}) {
    SCOPED_TRACE(c.name);
    killed_after([&] {
      if (c.killed_inside) {
        // Gives SQL a function that ends the process. SIGKILL cannot be caught, so no destructor
        // or rollback code gets to run. The lambda captures nothing, as it must to convert to the
        // plain function pointer SQLite takes.
        const int made = sqlite3_create_function(
            db().handle(), "die", 0, SQLITE_UTF8, nullptr,
            [](sqlite3_context*, int, sqlite3_value**) { ::raise(SIGKILL); }, nullptr, nullptr);
        if (made != SQLITE_OK) return 4;
        // AFTER INSERT fires when the key's row has been written but its transaction is still
        // open, so change and key are both uncommitted at the kill.
        if (!db().execute("CREATE TEMP TRIGGER die AFTER INSERT ON main._sys_applied BEGIN "
                          "SELECT die(); END"))
          return 5;
      }
      // The distinct return codes 4, 5 and 7 tell a failed setup step from a failed command.
      return once(host(), insert_named(c.name), c.name) ? 0 : 7;
    });
    // On the next use of the file SQLite discards whatever the dead process had not committed.
    reopen();
    EXPECT_EQ(items_named(c.name) + " " +
                  count("SELECT count(*) FROM _sys_applied WHERE key = '" + c.name + "'"),
              c.left);
    auto problems = db().check_integrity();
    ASSERT_TRUE(problems) << problems.error().text();
    EXPECT_TRUE(problems->empty());
    // Either way the retry leaves exactly one.
    ASSERT_TRUE(once(host(), insert_named(c.name), c.name));
    // After "inside" the retry had to run the command; after "answered" it had to be served from
    // the stored key. The count is one on both paths.
    EXPECT_EQ(items_named(c.name), "1");
  }
}

// Three callers use the same key for the same command. Each gets a record and an answer of their
// own, and each retry returns that caller's own first answer.
TEST_F(Applied, AKeyBelongsToOnePerson) {
  const Caller ann = desk("Ann", user_with("ann", "items", true, true, true, true));
  const Caller bob = desk("Bob", user_with("bob", "items", true, true, true, true));
  // The host's window and Ann's desk share a user id; the at-host flag tells them apart.
  ASSERT_EQ(ann.user_id, host().user_id);
  std::vector<std::string> first;
  for (const Caller& who : {host(), ann, bob})
    first.push_back(answered(who, insert_named("pen"), "same"));
  EXPECT_EQ(items_named("pen"), "3");
  // Walks the callers in the same order as the loop that filled `first`, so the index matches
  // caller to answer.
  int i = 0;
  for (const Caller& who : {host(), ann, bob}) {
    SCOPED_TRACE(who.name);
    EXPECT_EQ(answered(who, insert_named("pen"), "same"), first[i++]);
  }
  EXPECT_EQ(items_named("pen"), "3");
  // Each pair is the at-host flag and the user id: 0:1 is Ann, 0:2 is Bob and 1:1 is the host. The
  // inner SELECT fixes the order in which the rows are joined.
  EXPECT_EQ(count("SELECT group_concat(at_host || ':' || user_id, ' ') FROM (SELECT * FROM "
                  "_sys_applied ORDER BY at_host, user_id)"),
            "0:1 0:2 1:1");
}

TEST_F(Applied, InsideASetTheKeyIsKeptOrUndoneWithTheSet) {
  struct Case {
    std::string_view end;
    std::string left;  // records and keys once the set has ended
    bool news;         // whether the set's news was told
  };
  for (const Case& c : std::vector<Case>{{keep_set, "1 1", true}, {undo_set, "0 0", false}}) {
    SCOPED_TRACE(c.end);
    // The kept case leaves a record and a key behind, so both tables are emptied before each case.
    testing::run(db(), "DELETE FROM items; DELETE FROM _sys_applied");
    const std::uint64_t seq = engine().seq();
    ok(host(), begin_set);
    ASSERT_TRUE(once(host(), insert_named("pen"), "in-set"));
    // The retry comes while the set is still open, so it is answered from a key that is not yet
    // final.
    ASSERT_TRUE(once(host(), insert_named("pen"), "in-set"));
    EXPECT_EQ(items_named("pen"), "1");
    EXPECT_EQ(engine().seq(), seq) << "the set's news waits for the set";
    ok(host(), c.end);
    EXPECT_EQ(items_named("pen") + " " + keys(), c.left);
    EXPECT_EQ(engine().seq() > seq, c.news);
    // A kept key answers; an undone one runs again, now outside any set.
    ASSERT_TRUE(once(host(), insert_named("pen"), "in-set"));
    // One record in both cases, by different ways: after keeping, the retry adds nothing to the
    // one there; after undoing, it runs and adds the first.
    EXPECT_EQ(items_named("pen"), "1");
    EXPECT_EQ(keys(), "1");
  }
}

// One command of three fails inside a set. The commands before and after it, and the set itself,
// must survive.
TEST_F(Applied, InsideASetAKeyThatCannotBeKeptTakesBackOnlyItsOwnCommand) {
  const std::int64_t old = add_items(1).front();
  const std::string change =
      R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"update","id":)" +
      std::to_string(old) + R"(,"version":)" + std::to_string(version(old)) +
      R"(,"values":{"qty":{"type":"integer","value":50}}}]}})";
  // Taken before the set opens, so the final check sees all the news told from the opening to the
  // keeping.
  const std::uint64_t before = engine().seq();
  ok(host(), begin_set);
  ASSERT_TRUE(once(host(), insert_named("kept"), "kept"));
  // The WHEN clause limits the failure to the key 'lost'; the other commands of the set can still
  // store theirs.
  testing::run(db(),
               "CREATE TEMP TRIGGER no_room BEFORE INSERT ON main._sys_applied WHEN new.key = "
               "'lost' BEGIN SELECT RAISE(ABORT, 'no room for the key'); END");
  EXPECT_FALSE(once(host(), change, "lost"));
  // The set is still open: the failure undid its own command and not the set around it.
  ASSERT_TRUE(engine().changes());
  ASSERT_TRUE(once(host(), insert_named("after"), "after"));
  ok(host(), keep_set);
  // "item 0:0" shows that the update to 50 was taken back. The coalesce is needed because joining
  // a null `qty` gives null, and `group_concat` skips nulls, so the two new records would vanish
  // from the list.
  EXPECT_EQ(count("SELECT group_concat(name || ':' || qty, ' ') FROM (SELECT name, "
                  "coalesce(qty, '-') AS qty FROM items ORDER BY _id)"),
            "item 0:0 kept:- after:-");
  EXPECT_EQ(count("SELECT group_concat(key, ' ') FROM (SELECT key FROM _sys_applied ORDER BY "
                  "rowid)"),
            "kept after");
  // The set's news tells of the records it added, not of the change taken back.
  std::vector<Notice> news;
  for (const std::string& id : texts(db(), "SELECT _id FROM items WHERE name <> 'item 0'"))
    news.push_back(notice::RowChanged{Identifier("items"), std::stoll(id)});
  EXPECT_EQ(since(before), news);
}

// The commands that open and end a set are keyed like others, and their keys follow the set's
// fate.
TEST_F(Applied, OpeningAndKeepingASetAnswerTheirRetries) {
  // Retried without keys, these would be told the set is already open, then that there is
  // none to keep, though both had been done.
  ASSERT_TRUE(once(host(), begin_set, "begin"));
  ASSERT_TRUE(once(host(), begin_set, "begin"));
  ASSERT_TRUE(once(host(), insert_named("pen"), "pen"));
  ASSERT_TRUE(once(host(), keep_set, "keep"));
  EXPECT_FALSE(engine().changes());
  Answer again = once(host(), keep_set, "keep");
  // By now no set is open, so success can come only from the stored answer.
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->is<response::Done>());
  EXPECT_EQ(items_named("pen"), "1");
  // All three keys are in the file, that of the ending command included.
  EXPECT_EQ(count("SELECT group_concat(key, ' ') FROM (SELECT key FROM _sys_applied ORDER BY key)"),
            "begin keep pen");

  // A set undone takes its opening's key with it: the key opens a set again.
  ASSERT_TRUE(once(host(), begin_set, "begin-2"));
  // Sent without a key, so the one key at stake is 'begin-2', stored when the set was opened.
  ok(host(), undo_set);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_applied WHERE key = 'begin-2'"), "0");
  ASSERT_TRUE(once(host(), begin_set, "begin-2"));
  // An open set proves that the command ran again; an answer from the store would have opened
  // nothing.
  EXPECT_TRUE(engine().changes());
  ok(host(), keep_set);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_applied WHERE key = 'begin-2'"), "1");
}

// The limit is 128 bytes of UTF-8, not characters: 64 letters of two bytes make 128 and pass, 43
// signs of three bytes make 129 and are refused although they are fewer.
TEST_F(Applied, KeysMustBeShortTexts) {
  struct Case {
    std::string name;
    std::string key;
    bool taken;
  };
  std::string accents, euros;
  for (int i = 0; i < 64; ++i) accents += "\u00e9";  // 128 bytes
  for (int i = 0; i < 43; ++i) euros += "\u20ac";    // 129 bytes
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"128 bytes", std::string(128, 'k'), true},
      {"129 bytes", std::string(129, 'k'), false},
      {"64 two-byte letters", accents, true},
      {"43 three-byte signs", euros, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = items_named(c.name);
    Answer a = once(host(), insert_named(c.name), c.key);
    EXPECT_EQ(key_of(a), c.taken ? "<succeeded>" : "applied.badKey");
    if (!a) {
      EXPECT_TRUE(std::holds_alternative<command_error::Invalid>(a.error()));
      EXPECT_EQ(a.error().said()->params.at("limit"), "128");
    }
    // A refused key also stops the command: no record is added.
    EXPECT_EQ(items_named(c.name), c.taken ? "1" : "0");
  }
}

// A key found with a different command is refused rather than answered with the other command's
// result. The refusal names the command the key was first used for.
TEST_F(Applied, AKeyUsedForAnotherCommandIsRefused) {
  ASSERT_TRUE(once(host(), insert_named("pen"), "k"));
  Answer other = once(
      host(),
      R"({"command":"create_table","args":{"display_name":"Orders","fields":[{"display_name":"Note","field_type":{"kind":"memo"}}]}})",
      "k");
  EXPECT_EQ(key_of(other), "applied.keyReused");
  EXPECT_EQ(other.error().said()->params.at("command"), "commit_edit");
  // The refusal came before any work: no table was made.
  EXPECT_EQ(count("SELECT count(*) FROM _sys_table_meta WHERE table_ident = 'orders'"), "0");
}

// Locks, reads and maintenance switches succeed under a key but store none. The five different
// commands can therefore share the key "same" without being refused as a reuse.
TEST_F(Applied, WhatChangesNothingInTheFileRunsEachTime) {
  const auto ids = add_items(1);
  const std::string id = std::to_string(ids[0]);
  // The order matters: the unlock needs the lock before it, and leaving maintenance follows
  // entering it.
  const std::vector<std::string> commands = {
      R"({"command":"lock_record","args":{"table":"items","id":)" + id + "}}",
      R"({"command":"unlock_record","args":{"table":"items","id":)" + id + "}}",
      R"({"command":"describe_table","args":{"table":"items"}})",
      R"({"command":"enter_maintenance","args":{"force":false}})",
      R"({"command":"leave_maintenance"})",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(once(host(), command, "same"));
    EXPECT_EQ(keys(), "0");
  }
  // The lease taken under the key is taken again under it after being let go.
  ASSERT_TRUE(once(host(), commands[0], "lock"));
  ASSERT_TRUE(once(host(), commands[1], "unlock"));
  ASSERT_TRUE(once(host(), commands[0], "lock"));
  // Had the second use of the key "lock" been answered from a store, the record would still be
  // free after the unlock.
  EXPECT_NE(engine().leases().find(LeaseKey{Identifier("items"), ids[0]}), nullptr);
}

// A key lasts 24 hours from when it was stored, and answering a retry does not renew it.
TEST_F(Applied, KeysOlderThanADayAreForgotten) {
  ASSERT_TRUE(once(host(), insert_named("old"), "old"));
  clock_.advance(23h);
  // At 23 hours the key still answers. If this retry renewed it, the run at 24 hours and one
  // second would be answered too.
  ASSERT_TRUE(once(host(), insert_named("old"), "old"));
  ASSERT_TRUE(once(host(), insert_named("other"), "other"));
  EXPECT_EQ(items_named("old"), "1");
  EXPECT_EQ(keys(), "2");
  clock_.advance(1h + 1s);
  // The first key is past a day: its command runs again, and the key is stored anew.
  ASSERT_TRUE(once(host(), insert_named("old"), "old"));
  EXPECT_EQ(items_named("old"), "2");
  // The two keys are "old", just stored again, and "other", which is only an hour and a second
  // old.
  EXPECT_EQ(keys(), "2");
  clock_.advance(24h + 1s);
  ASSERT_TRUE(once(host(), insert_named("new"), "new"));
  // "old" is now 24 hours and one second old and "other" older still, so storing "new" leaves it
  // alone in the table.
  EXPECT_EQ(count("SELECT group_concat(key) FROM _sys_applied"), "new");
}

// The number of keys is limited per person. One key beyond the limit pushes out that person's
// oldest, and nobody else's.
TEST_F(Applied, APersonKeepsOnlyTheirNewestKeys) {
  const Caller ann = desk("Ann", user_with("ann", "items", true, true, true, true));
  const Caller bob = desk("Bob", user_with("bob", "items", true, true, true, true));
  // Ann has the most keys she may keep, the oldest first; Bob has a few.
  const std::int64_t now = wall_seconds();
  std::string rows;
  // Times rise by a second with `i`, so 'ann-0' is the oldest. The rows are written straight to
  // the table, with '{}' as an answer that no retry here asks for.
  for (std::size_t i = 0; i < applied_per_person; ++i) {
    rows += rows.empty() ? "" : ",";
    rows += "(0, " + std::to_string(ann.user_id) + ", 'ann-" + std::to_string(i) +
            "', 'commit_edit', '{}', " + std::to_string(now - 5000 + std::int64_t(i)) + ")";
  }
  // Bob's keys are older than all of Ann's, so a limit that ignored the person would drop his
  // first. At 9000 seconds, two and a half hours, they are well within the day.
  for (int i = 0; i < 3; ++i)
    rows += ", (0, " + std::to_string(bob.user_id) + ", 'bob-" + std::to_string(i) +
            "', 'commit_edit', '{}', " + std::to_string(now - 9000) + ")";
  testing::run(
      db(), "INSERT INTO _sys_applied (at_host, user_id, key, command, answer, at) VALUES " + rows);

  ASSERT_TRUE(once(ann, insert_named("pen"), "ann-new"));
  const std::string of_ann =
      "FROM _sys_applied WHERE user_id = " + std::to_string(ann.user_id) + " AND at_host = 0";
  EXPECT_EQ(count("SELECT count(*) " + of_ann), std::to_string(applied_per_person));
  // Of the three keys named, 'ann-1' and 'ann-new' are there: only a single old key made way.
  EXPECT_EQ(count("SELECT count(*) " + of_ann + " AND key IN ('ann-0', 'ann-new', 'ann-1')"), "2");
  EXPECT_EQ(count("SELECT count(*) " + of_ann + " AND key = 'ann-0'"), "0");
  EXPECT_EQ(
      count("SELECT count(*) FROM _sys_applied WHERE user_id = " + std::to_string(bob.user_id)),
      "3");
}

// Makes its own files and engines, as these tests need databases in chosen formats.
class AppliedFiles : public TempDir {};

// Opening a file of format 12 or 19 must give it the same `_sys_applied` as a new file has, and a
// working one. Peeking must not change the file.
TEST_F(AppliedFiles, AnOlderFileGainsTheTableAndItsChecksAcceptIt) {
  std::vector<std::string> fresh;
  // Lists the table and its indexes with their SQL text, so a migrated file is compared with a
  // fresh one word for word.
  const std::string shape =
      "SELECT type || ' ' || name || ' ' || sql FROM sqlite_schema WHERE tbl_name = "
      "'_sys_applied' ORDER BY name";
  {
    auto db = made("fresh.crv");
    fresh = texts(db, shape);
  }
  ASSERT_EQ(fresh.size(), 4u) << "the table, its key and two indexes";
  // Format 19 as an earlier build wrote it, and one that is migrated first.
  for (int format : {12, 19}) {
    SCOPED_TRACE(format);
    const fs::path file = at("f" + std::to_string(format) + ".crv");
    make_old_database(file, format);
    {
      // Looking into the file leaves it as it is.
      auto peeked = Database::peek(file);
      // Peeking is required to succeed only for the format 19 file; for format 12 its result is
      // not checked.
      if (format > 15) {
        ASSERT_TRUE(peeked) << peeked.error().text();
        EXPECT_EQ(texts(*peeked, shape), std::vector<std::string>{});
      }
    }
    {
      auto db = Database::open(file);
      ASSERT_TRUE(db) << db.error().text();
      EXPECT_EQ(db->format_version().value_or(0), CURRENT_FORMAT);
      EXPECT_EQ(texts(*db, shape), fresh);
      // The engine takes the database over, so everything after this goes through
      // `engine.database()`.
      Engine engine(std::move(*db));
      ASSERT_TRUE(
          engine.execute_once(host(), Command(command::RenameDatabase{"Renamed"}), "rename"));
      ASSERT_TRUE(
          engine.execute_once(host(), Command(command::RenameDatabase{"Renamed"}), "rename"));
      // Two calls, one row: the second was answered under the key.
      EXPECT_EQ(first_text(engine.database(), "SELECT count(*) FROM _sys_applied"), "1");
      auto problems = engine.database().check_integrity();
      ASSERT_TRUE(problems) << problems.error().text();
      EXPECT_EQ(violation_lines(*problems), "");
      auto tables = engine.database().list_tables();
      ASSERT_TRUE(tables) << tables.error().text();
      EXPECT_TRUE(tables->empty()) << "the file's own table is no user table";

      // A backup carries the keys, and the copy passes the checks a backup is given.
      auto copy = engine.database().backup_to(at("copy" + std::to_string(format) + ".crv"));
      ASSERT_TRUE(copy) << copy.error().text();
    }
    // The engine's scope has ended, so the copy is read on its own, without the file it came from.
    auto copy = Database::peek(at("copy" + std::to_string(format) + ".crv"));
    ASSERT_TRUE(copy) << copy.error().text();
    EXPECT_EQ(first_text(*copy, "SELECT key FROM _sys_applied"), "rename");
    auto problems = copy->check_integrity();
    ASSERT_TRUE(problems) << problems.error().text();
    EXPECT_EQ(violation_lines(*problems), "");
  }
}

}  // namespace
}  // namespace orvan::core::testing
