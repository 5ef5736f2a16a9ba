/*
 * Checks what surrounds a command's own work: the right it needs, whether its kind writes, prunes
 * or checkpoints, and the notice that follows it. The first test compares the static command table
 * with sets written out by hand. The others send commands to an engine on a fixture file and look
 * at the answer key, the prune count and the notice sequence number. A caller is either the host
 * or a desk tied to an account id, and for a desk that account's rights decide the answer. State
 * carries over within one test, so the order of its commands and clock steps matters.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine_fixture.hpp"

namespace orvan::core::testing {
namespace {

// The result is a set, so a word written twice in one list counts once and the totals checked
// further on come out short.
std::set<std::string> words(std::initializer_list<const char*> list) {
  return std::set<std::string>(list.begin(), list.end());
}

// The engine's per-kind facts, checked against the sets the pipeline is defined by.
TEST(CommandTable, EveryKindHasTheNeedWritingPruningCheckpointAndNoticeOfThePipeline) {
  using L = Need::Level;
  // A kind stands at one level. The lists hold 19, 19, 13, 27, 1, 2 and 13 words in the order
  // written, which makes the 94 expected below. A new command has to be added to one of them and
  // to the totals, or the test fails.
  const std::map<L, std::set<std::string>> by_need = {
      {L::Nothing, words({"ping", "describe_database", "list_tables", "list_apps", "list_reports",
                          "delete_report", "list_pins", "pin_report", "unpin_report",
                          "list_queries", "delete_query", "query_usage", "pin_query",
                          "unpin_query", "list_styles", "list_relationships",
                          "set_own_password", "catch_up", "end_changes"})},
      {L::Read, words({"describe_table", "check_formula", "field_usage", "export_csv",
                       "export_csv_text", "query_rows", "found_ids", "read_records",
                       "locate_record", "list_finds", "find_usage", "list_forms", "list_macros",
                       "macro_usage", "run_report", "run_query", "related_rows",
                       "record_history", "table_history"})},
      {L::Change, words({"save_find", "delete_find", "save_form", "delete_form", "save_macro",
                         "delete_macro", "save_report", "save_query", "commit_edit",
                         "restore_deleted", "fill_field", "lock_record", "unlock_record"})},
      {L::Schema, words({"rename_database", "create_table", "add_field", "drop_field",
                         "add_unique_together", "drop_unique_together", "set_field_unique",
                         "clear_field_unique", "set_field_required", "set_field_rules",
                         "set_field_formatting", "set_field_default", "drop_table",
                         "rename_table", "set_table_folder", "save_app", "delete_app",
                         "reorder_apps", "rename_field", "reorder_fields", "change_field_type",
                         "save_relationship", "delete_relationship", "ensure_sort_index",
                         "enter_maintenance", "leave_maintenance", "begin_changes"})},
      {L::SchemaCheck, words({"check_field_type"})},
      {L::Styles, words({"save_style", "delete_style"})},
      {L::Administer, words({"list_users", "create_user", "set_password", "set_user_active",
                             "set_user_role", "delete_user", "list_roles", "describe_role",
                             "grant", "grant_app", "list_devices", "revoke_device", "sign_ins"})},
  };
  // These are 22 of the 27 Schema kinds. The other five, rename_database, ensure_sort_index,
  // enter_maintenance, leave_maintenance and begin_changes, need the same right and are expected
  // to raise no notice.
  const auto schema_changed = words(
      {"create_table", "add_field", "drop_field", "add_unique_together", "drop_unique_together",
       "set_field_unique", "clear_field_unique", "set_field_required", "set_field_rules",
       "set_field_formatting", "set_field_default", "drop_table", "rename_table",
       "set_table_folder", "save_app", "delete_app", "reorder_apps", "rename_field",
       "reorder_fields", "change_field_type", "save_relationship", "delete_relationship"});
  // These seven need the Administer level. set_password needs it too but is not listed, so it is
  // expected to checkpoint without a notice.
  const auto people_changed = words({"create_user", "set_user_active", "set_user_role",
                                     "delete_user", "grant", "grant_app", "revoke_device"});
  // No pruning kind is repeated here, because pruning already implies a checkpoint in the rule
  // below. The 13 words add to the 45 pruning kinds to give the 58 checkpointing ones.
  const auto checkpoint_besides_pruning =
      words({"set_user_active", "set_user_role", "delete_user", "revoke_device", "delete_report",
             "pin_report", "unpin_report", "delete_query", "pin_query", "unpin_query",
             "set_password", "set_own_password", "end_changes"});

  std::size_t listed = 0, writing = 0, pruning = 0, checkpointing = 0;
  // The sum of the list sizes and the size of the table must agree. With 94 on both sides and each
  // table word found in some list, distinct words in the table leave no room for a list entry that
  // has no command, or for a word at two levels.
  for (const auto& [level, kinds] : by_need) listed += kinds.size();
  EXPECT_EQ(listed, 94u);
  ASSERT_EQ(command_table().size(), 94u);
  for (const CommandFacts& f : command_table()) {
    const std::string word(f.word);
    SCOPED_TRACE(word);
    // Stays empty when no list holds the word, which keeps a forgotten kind apart from one at the
    // Nothing level.
    std::optional<L> need;
    for (const auto& [level, kinds] : by_need)
      if (kinds.contains(word)) need = level;
    // Has to be fatal, since the next lines read through the optional.
    ASSERT_TRUE(need) << "kind missing from the need table";
    EXPECT_EQ(f.need, *need);
    // Three levels imply writing: 13 Change, 27 Schema and 2 Styles kinds, 42 in all. Administer
    // and SchemaCheck are not among them, so creating a user does not count as writing here.
    const bool changes = *need == L::Change || *need == L::Schema || *need == L::Styles;
    // Deleting a kept design by name needs no table right, yet maintenance holds it back.
    const bool writes = changes || word == "delete_report" || word == "delete_query";
    // The three account kinds prune although they do not count as writing, while delete_report and
    // delete_query write without pruning. Neither flag can therefore be worked out from the other.
    const bool prunes = changes || word == "create_user" || word == "grant" || word == "grant_app";
    const bool checkpoints = prunes || checkpoint_besides_pruning.contains(word);
    EXPECT_EQ(f.writes, writes);
    EXPECT_EQ(f.prunes, prunes);
    EXPECT_EQ(f.checkpoints, checkpoints);
    // The two sets share no word, so it makes no difference which is asked first.
    const NoticeAfter notice = schema_changed.contains(word)   ? NoticeAfter::schema_changed
                               : people_changed.contains(word) ? NoticeAfter::people_changed
                                                               : NoticeAfter::none;
    EXPECT_EQ(f.notice, notice);
    // A bool adds 0 or 1, so these count the kinds for which the rule held.
    writing += writes;
    pruning += prunes;
    checkpointing += checkpoints;
  }
  // 42 kinds by level and the two deletions make 44; the same 42 and three account kinds make 45;
  // those 45 and the 13 listed apart make 58. The totals catch a change made alike to the table
  // and the sets above.
  EXPECT_EQ(writing, 44u);
  EXPECT_EQ(pruning, 45u);
  EXPECT_EQ(checkpointing, 58u);
}

class Pipeline : public EngineFile {};

TEST_F(Pipeline, PingAnswersItsTokenAndTheEngineTakesBatchesOfAnySize) {
  // The token has to come back unchanged, including an empty one and one with a character outside
  // ASCII.
  for (std::string token : {"", "x", "a longer token with ✓"}) {
    Answer a = run(host(), Command(command::Ping{token}));
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->is<response::Pong>());
    EXPECT_EQ(a->get_if<response::Pong>()->token, token);
  }
  // No value means no limit on the size of a batch. The sequence number is still 0 because a ping
  // raises no notice.
  EXPECT_EQ(engine().batch_limit(), std::nullopt);
  EXPECT_EQ(engine().seq(), 0u);
}

TEST_F(Pipeline, PrunesOnceAtCreationThenOnTheFirstPruningCommandOfEachNewDay) {
  // Creating the table is a pruning command, yet the count stays at 1: the prune made at creation
  // already covers this day.
  items();
  EXPECT_EQ(prunes_, 1);  // at creation; the same day's commands do not prune
  clock_.next_day();
  // These three reads come first on the new day. If reading used up the day's prune or set it off,
  // the counts after them would differ.
  for (int i = 0; i < 3; ++i) ok(host(), R"({"command":"query_rows","args":{"table":"items","limit":5}})");
  EXPECT_EQ(prunes_, 1) << "reading commands never prune";
  add_items(1);
  EXPECT_EQ(prunes_, 2);
  add_items(1);
  EXPECT_EQ(prunes_, 2) << "only the first of the day";
}

TEST_F(Pipeline, RefusedCallerDoesNotPruneEvenOnANewDay) {
  items();
  // The account is set up before the day turns. create_user and grant are pruning kinds
  // themselves, so sent afterwards they could take the new day's prune and hide what is tested.
  const auto user = user_with("reader", "items", true, false, false, false);
  clock_.next_day();
  Answer a = run(desk("Reader", user), R"({"command":"commit_edit","args":{"table":"items","edits":[]}})");
  // commit_edit is a pruning kind and this is a new day, so an unchanged count shows that the
  // right is checked before the prune. The empty list of edits plays no part in the refusal.
  EXPECT_EQ(key_of(a), "denied.change");
  EXPECT_EQ(prunes_, 1);
}

TEST_F(Pipeline, SchemaChangedFollowsOnlyASuccessfulSchemaCommand) {
  items();
  // Asks for the notices after sequence number 0, which is all of them: the one from creating the
  // items table.
  EXPECT_EQ(since(0), (std::vector<Notice>{notice::SchemaChanged{}}));
  // The same name again is refused: no notice.
  Answer again = run(host(), R"({"command":"create_table","args":{"display_name":" items ",
      "fields":[{"display_name":"A","field_type":{"kind":"integer"}}]}})");
  // The name sent has blanks around it and still counts as taken. The sequence number stays at 1,
  // so the refused command raised nothing.
  EXPECT_EQ(key_of(again), "schema.tableTaken");
  EXPECT_EQ(engine().seq(), 1u);
  // ensure_sort_index needs the schema right but raises nothing.
  ok(host(), R"({"command":"ensure_sort_index","args":{"table":"items","field":"name"}})");
  EXPECT_EQ(engine().seq(), 1u);
}

TEST_F(Pipeline, AccountsAreCheckedByLevelBeforeAnythingRuns) {
  items();
  const auto reader = user_with("reader", "items", true, false, false, false);
  // Holds one right, to delete, and on another table. It serves for the save_find case, where that
  // single right is enough to get past the Change level.
  const auto deleter = user_with("deleter", "other", false, false, false, true);
  auto admin = create_user(db(), "boss", "Boss", "long enough password", "Administrator");
  ASSERT_TRUE(admin);
  struct Case {
    Caller who;
    std::string command;
    std::string key;  // "<succeeded>" when allowed
  };
  // The level decides before the arguments do: create_table with no fields is refused for the
  // right, not for the empty list. Account 999 does not exist and is refused even for ping and
  // catch_up, which need no right at all. For a table that is not there, the reader gets
  // denied.read, while the administrator passes the check and is told that the table is missing.
  const std::vector<Case> cases = {
      {desk("R", reader), R"({"command":"ping","args":{"token":"t"}})", "<succeeded>"},
      {desk("R", reader), R"({"command":"describe_table","args":{"table":"items"}})", "<succeeded>"},
      {desk("R", reader), R"({"command":"lock_record","args":{"table":"items","id":1}})", "denied.change"},
      {desk("R", reader), R"({"command":"create_table","args":{"display_name":"X","fields":[]}})", "denied.schema"},
      {desk("R", reader), R"({"command":"check_field_type","args":{"table":"items","field":"qty","field_type":{"kind":"integer"}}})", "denied.schema"},
      {desk("R", reader), R"({"command":"save_style","args":{"style":{"name":"Loud","size_pt":12},"rename_from":null}})", "denied.styles"},
      {desk("R", reader), R"({"command":"list_users"})", "denied.administer"},
      {desk("R", reader), R"({"command":"query_rows","args":{"table":"nothing_here","limit":1}})", "denied.read"},
      {desk("D", deleter), R"({"command":"save_find","args":{"table":"other","name":"n","find":{"requests":[]},"rename_from":null}})", "<succeeded-or-own>"},
      {desk("Gone", 999), R"({"command":"ping","args":{"token":"t"}})", "denied.accountGone"},
      {desk("Gone", 999), R"({"command":"catch_up","args":{"seen":0}})", "denied.accountGone"},
      {desk("Boss", *admin), R"({"command":"query_rows","args":{"table":"items","limit":1}})", "<succeeded>"},
      {desk("Boss", *admin), R"({"command":"query_rows","args":{"table":"nothing_here","limit":1}})", "schema.noSuchTable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Answer a = run(c.who, c.command);
    if (c.key == "<succeeded-or-own>") {
      // Past the permission check: whatever the step answers, it is not a refusal of rights.
      if (!a) {
        // A refusal for another reason is accepted here; a refusal of rights is not.
        EXPECT_FALSE(std::holds_alternative<command_error::Denied>(a.error()));
      }
      continue;
    }
    EXPECT_EQ(key_of(a), c.key) << (a ? std::string("ok") : a.error().text());
  }
  // The refusal names a missing table by its identifier.
  Answer missing = run(desk("R", reader), R"({"command":"query_rows","args":{"table":"nothing_here","limit":1}})");
  EXPECT_EQ(missing.error().text(), "not permitted: read 'nothing_here'");
  // A suspended account is refused at its next command.
  ASSERT_TRUE(set_user_active(db(), reader, false));
  // The account was switched off in the database and not by a command to the engine, so the engine
  // has to look at the account again at this command.
  EXPECT_EQ(key_of(run(desk("R", reader), R"({"command":"ping","args":{"token":"t"}})")),
            "denied.accountGone");
}

TEST_F(Pipeline, EditBatchesNeedTheRightOfEachEdit) {
  items();
  const auto ids = add_items(2);
  // May read and update the items but neither add nor delete, so each kind of edit below meets a
  // different answer.
  const auto updater = user_with("upd", "items", true, false, true, false);
  // The update names the version the record has now, as its success in the last case needs.
  const std::string update = R"({"edit":"update","id":)" + std::to_string(ids[0]) +
                             R"(,"version":)" + std::to_string(version(ids[0])) +
                             R"(,"values":{"qty":{"type":"integer","value":5}}})";
  // The version is a fixed 0 and not the record's own. The expected answer is about the right, so
  // the right is what settles it.
  const std::string del = R"({"edit":"delete","id":)" + std::to_string(ids[1]) + R"(,"version":0})";
  const std::string insert = R"({"edit":"insert","values":{}})";
  struct Case {
    std::string edits;
    std::string key;
  };
  // In the first batch the update alone would be allowed; the delete beside it makes the whole
  // command fail. The batch that does write stands last, so the refused ones meet untouched
  // records.
  for (const Case& c : std::vector<Case>{{update + "," + del, "denied.deleteRecords"},
                                         {insert, "denied.addRecords"},
                                         {update, "<succeeded>"}}) {
    SCOPED_TRACE(c.edits);
    Answer a = run(desk("U", updater),
                   R"({"command":"commit_edit","args":{"table":"items","edits":[)" + c.edits + "]}}");
    EXPECT_EQ(key_of(a), c.key);
    if (c.key == "denied.deleteRecords") {
      // The table exists here, so the text gives its display name, 'Items', and not its
      // identifier.
      EXPECT_EQ(a.error().text(), "not permitted: delete records from 'Items'");
    }
  }
}

TEST_F(Pipeline, TheTableListTellsACallerWhichTablesItMayNotRead) {
  items();
  ok(host(), R"({"command":"create_table","args":{"display_name":"Notes","fields":[
      {"display_name":"Text","field_type":{"kind":"text","max_len":null}}]}})");
  // a role of its own that reads items only
  const auto reader = user_with("rdr", "items", true, false, false, false);
  // Turns the answer into one line for each table, in the order received, so the order of the list
  // is compared too.
  const auto readable = [](const Response& r) {
    std::vector<std::string> out;
    for (const TableSummary& t : r.get_if<response::Tables>()->data)
      out.push_back(t.ident.text() + (t.readable ? " readable" : " not readable"));
    return out;
  };
  // list_tables needs no right, so the notes table is still listed for this caller and merely
  // marked as not readable.
  const Response at_desk = ok(desk("R", reader), R"({"command":"list_tables"})");
  EXPECT_EQ(readable(at_desk), (std::vector<std::string>{"items readable", "notes not readable"}));
  // only what may not be read is written, so the answer to everyone else is as it was
  const std::string text = json::to_text(at_desk);
  EXPECT_EQ(text.find("\"readable\":true"), std::string::npos) << text;
  EXPECT_NE(text.find("\"readable\":false"), std::string::npos) << text;
  EXPECT_EQ(readable(ok(host(), R"({"command":"list_tables"})")),
            (std::vector<std::string>{"items readable", "notes readable"}));
}

}  // namespace
}  // namespace orvan::core::testing
