/*
 * Pins down how release numbers read and compare, and what protocol commands demand, change and
 * answer. Two sources feed the checks: the fixed rows of command_table(), grouped into sets by one
 * of their facts, and the sample commands in commands.jsonl, which are read from JSON and then
 * asked for their permission, their release or whether maintenance stops them. The table checks
 * compare whole sets, so a command that is added, dropped or moved to another group fails until
 * the expected lists change with it. Hand-written totals back up several of those lists.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "orvan/core/protocol/command.hpp"
#include "orvan/core/protocol/maintenance.hpp"
#include "orvan/core/protocol/response.hpp"
#include "protocol_fixture.hpp"

namespace fx = orvan::protocol_fixture;

namespace orvan::core {
namespace {

using Level = Need::Level;

// A text that does not read records a failure with the reader's message but lets the test go on
// with a default Command, so one bad text can set off more failures after the first. EXPECT is
// needed here, because the ASSERT macros return without a value and do not compile in a function
// that returns one.
Command read_command(std::string_view text) {
  auto c = json::from_text<Command>(text);
  EXPECT_TRUE(c) << (c ? "" : c.error().message);
  return c ? *c : Command();
}

// Takes a plain function pointer, which a lambda converts to as long as it captures nothing. The
// set holds views of the table's words rather than copies, and its sorted order is what
// std::set_difference relies on further down.
std::set<std::string_view> kinds_where(bool (*pick)(const CommandFacts&)) {
  std::set<std::string_view> out;
  for (const auto& f : command_table()) {
    if (pick(f)) out.insert(f.word);
  }
  return out;
}

// Pieces are 32-bit numbers: 4294967295 is the largest that fits, and 4294967296 is refused
// instead of wrapping to 0. Leading zeros are accepted, while a sign, a space, a prefix, a suffix,
// an empty piece, and two or four pieces in place of three are refused.
TEST(Release, ParsesOnlyThreeDecimalPieces) {
  const std::vector<std::pair<std::string_view, std::optional<Release>>> cases = {
      {"1.6.0", Release{1, 6, 0}},
      {"01.06.00", Release{1, 6, 0}},
      {"4294967295.0.1", Release{4294967295u, 0, 1}},
      {"4294967296.0.1", std::nullopt},
      {"1.6", std::nullopt},
      {"1.6.0.0", std::nullopt},
      {"1..0", std::nullopt},
      {"1.6.", std::nullopt},
      {".1.6", std::nullopt},
      {" 1.6.0", std::nullopt},
      {"1.6.0 ", std::nullopt},
      {"+1.6.0", std::nullopt},
      {"v1.6.0", std::nullopt},
      {"1.6.0-beta", std::nullopt},
      {"1.-6.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Release::parse(text), expected) << text;
  // The text is built from the numbers, so leading zeros are lost on the way through.
  EXPECT_EQ(Release::parse("01.06.00")->text(), "1.6.0");
  // The outer parentheses keep the commas inside the braces from being taken as separators between
  // macro arguments.
  EXPECT_EQ((Release{4294967295u, 10, 0}.text()), "4294967295.10.0");
}

// Compared as text, 1.10.0 would fall below 1.9.9, because the character 1 sorts before 9. Earlier
// numbers outweigh later ones, so 1.4.9 stays below 2.0.0.
TEST(Release, OrdersByEachNumberAsANumber) {
  EXPECT_GT((Release{1, 10, 0}), (Release{1, 9, 9}));
  EXPECT_GT(release_1_5_0, release_1_4_1);
  EXPECT_EQ(release_1_4_1, (Release{1, 4, 1}));
  EXPECT_LT((Release{1, 4, 9}), (Release{2, 0, 0}));
  // Fails as soon as the build's own number moves away from 1.6.0, so a new release has to touch
  // this line.
  EXPECT_EQ(Release::this_build(), release_1_6_0);
}

TEST(CommandNeeds, EachLevelHoldsTheProtocolsKinds) {
  const std::map<Level, std::set<std::string_view>> expected = {
      {Level::Nothing,
       {"ping", "describe_database", "list_tables", "list_apps", "list_reports", "delete_report",
        "list_pins", "pin_report", "unpin_report", "list_queries", "delete_query", "query_usage",
        "pin_query", "unpin_query", "list_styles", "list_relationships", "set_own_password",
        "catch_up", "end_changes"}},
      {Level::Read,
       {"describe_table", "check_formula", "field_usage", "export_csv", "export_csv_text",
        "query_rows", "found_ids", "read_records", "locate_record", "list_finds", "find_usage",
        "list_forms", "list_macros", "macro_usage", "run_report", "run_query", "related_rows",
        "record_history", "table_history"}},
      {Level::Change,
       {"save_find", "delete_find", "save_form", "delete_form", "save_macro", "delete_macro",
        "save_report", "save_query", "commit_edit", "restore_deleted", "fill_field", "lock_record",
        "unlock_record"}},
      {Level::Schema, {"rename_database",   "create_table",         "add_field",
                       "drop_field",        "add_unique_together",  "drop_unique_together",
                       "set_field_unique",  "clear_field_unique",   "set_field_required",
                       "set_field_rules",   "set_field_formatting", "set_field_default",
                       "drop_table",        "rename_table",         "set_table_folder",
                       "save_app",          "delete_app",           "reorder_apps",
                       "rename_field",      "reorder_fields",       "change_field_type",
                       "save_relationship", "delete_relationship",  "ensure_sort_index",
                       "enter_maintenance", "leave_maintenance",    "begin_changes"}},
      {Level::SchemaCheck, {"check_field_type"}},
      {Level::Styles, {"save_style", "delete_style"}},
      {Level::Administer,
       {"list_users", "create_user", "set_password", "set_user_active", "set_user_role",
        "delete_user", "list_roles", "describe_role", "grant", "grant_app", "list_devices",
        "revoke_device", "sign_ins"}},
  };
  // A word typed twice in a list above vanishes silently in its set. These totals, 94 commands
  // over seven levels, are a second count that has to be changed along with the lists.
  const std::map<Level, std::size_t> counts = {
      {Level::Nothing, 19},    {Level::Read, 19},  {Level::Change, 13},    {Level::Schema, 27},
      {Level::SchemaCheck, 1}, {Level::Styles, 2}, {Level::Administer, 13}};
  std::map<Level, std::set<std::string_view>> found;
  // A row has a single need, so its word lands under one level. A level that no row uses gets no
  // entry and would make the two maps differ.
  for (const auto& f : command_table()) found[f.need].insert(f.word);
  EXPECT_EQ(found, expected);
  // Indexing creates an empty set for a level that is absent, so this loop has to come after the
  // comparison of the maps, which such an entry would upset.
  for (const auto& [level, n] : counts) EXPECT_EQ(found[level].size(), n) << level_name(level);
}

// The level comes from the command's row in the table, while the table name is taken from the
// command's own arguments and filled in for Read and Change alone.
TEST(CommandNeeds, ReadAndChangeNameTheTableTheArgumentsGive) {
  auto corpus = fx::corpus("commands.jsonl");
  for (const auto& line : corpus) {
    Command c = read_command(line);
    Need need = c.required_permission();
    SCOPED_TRACE(line);
    EXPECT_EQ(need.level, c.facts().need);
    if (need.level == Level::Read || need.level == Level::Change) {
      EXPECT_EQ(need.table, Identifier("people"));  // every corpus command works on people
    } else {
      // The remaining levels must leave the name empty, even when the command's arguments mention
      // a table.
      EXPECT_EQ(need.table, Identifier());
    }
  }
  // The arguments name both a relationship and a table. The right is asked on the table "t", not
  // on the relationship "r".
  EXPECT_EQ(
      read_command(
          R"({"command":"related_rows","args":{"relationship":"r","table":"t","id":1,"sort":[],)"
          R"("offset":0,"limit":1}})")
          .required_permission(),
      Need::read(Identifier("t")));
  EXPECT_EQ(read_command(R"({"command":"save_query","args":{"name":"q","query":{"table":"orders"},)"
                         R"("rename_from":null}})")
                .required_permission(),
            Need::change(Identifier("orders")))
      << "the query's table, not the query's name";
  EXPECT_EQ(read_command(R"({"command":"set_own_password","args":{"current":"a","password":"b"}})")
                .required_permission(),
            Need::of(Level::Nothing));
  // Both commands are built without arguments, since their levels do not depend on any. Checking a
  // type change asks for SchemaCheck, a level of its own, where making the change asks for Schema.
  EXPECT_EQ(Command(command::ChangeFieldType{}).required_permission(), Need::of(Level::Schema));
  EXPECT_EQ(Command(command::CheckFieldType{}).required_permission(), Need::of(Level::SchemaCheck));
}

// Every corpus command is expected to need 1.4.1 unless its word is singled out in the loop. A new
// corpus command that needs a later release has to be given its own line there.
TEST(CommandSince, OnlyTheSixExceptionsNeedMoreThanTheOldestRelease) {
  for (const auto& line : fx::corpus("commands.jsonl")) {
    Command c = read_command(line);
    std::string_view w = c.word();
    Release expected = release_1_4_1;
    if (w == "clear_field_unique" || w == "set_field_required") expected = release_1_5_0;
    if (w == "save_report")
      expected = release_1_6_0;  // the corpus report is a crosstab with an inner level
    if (w == "begin_changes" || w == "end_changes") expected = release_1_6_0;
    EXPECT_EQ(c.since(), expected) << w;
  }
}

// The release depends on what a command carries and not on its word alone: the same
// set_field_rules, save_report or run_report gives different answers for different arguments.
TEST(CommandSince, SeveralValuesAndInnerCrosstabLevelsNeedNewerHosts) {
  // Splices a JSON list of rules into a set_field_rules command. The two braces at the end close
  // the arguments and then the command.
  auto rules = [](std::string_view list) {
    return read_command(
               std::string(
                   R"({"command":"set_field_rules","args":{"table":"t","field":"f","rules":)") +
               std::string(list) + "}}")
        .since();
  };
  EXPECT_EQ(rules("[]"), release_1_4_1);
  // Sending "several" is not what counts: with the value false the command stays at 1.4.1.
  EXPECT_EQ(rules(R"([{"rule":"one_of","values":[],"several":false}])"), release_1_4_1);
  EXPECT_EQ(
      rules(R"([{"rule":"between","from":null,"to":null},{"rule":"must_be_true","formula":"1"}])"),
      release_1_4_1);
  // The rule that raises the release stands second, behind a between rule, so looking at the first
  // entry alone would give 1.4.1 and fail.
  EXPECT_EQ(
      rules(
          R"([{"rule":"between","from":null,"to":null},{"rule":"one_of","values":[],"several":true}])"),
      release_1_5_0);

  auto report = [](std::string_view kind, std::string_view layout) {
    std::string args =
        std::string(R"({"report":{"name":"r","table":"t","layout":)") + std::string(layout) + "}";
    // Saving carries folder and rename_from beside the report, while running carries answers.
    // Either tail also closes the arguments, and the brace added in the return closes the command.
    args += kind == "save_report" ? R"(,"folder":null,"rename_from":null})" : R"(,"answers":[]})";
    return read_command(std::string(R"({"command":")") + std::string(kind) + R"(","args":)" + args +
                        "}")
        .since();
  };
  // Both commands carry a whole report, so running a nested crosstab must ask for the same release
  // as saving it.
  for (std::string_view kind : {"save_report", "run_report"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(report(kind, R"({"layout":"list","columns":[]})"), release_1_4_1);
    // Inner lists that are sent but empty add no level, so this crosstab still fits 1.4.1.
    EXPECT_EQ(
        report(
            kind,
            R"({"layout":"crosstab","down":"a","across":"b",)" R"("cell":{"field":"n","summary":"count"},"down_inner":[],"across_inner":[]})"),
        release_1_4_1);
    // One name in either inner list is enough for 1.6.0: "c" across here, and "c" down in the next
    // check, which also leaves across_inner out altogether.
    EXPECT_EQ(
        report(
            kind,
            R"({"layout":"crosstab","down":"a","across":"b",)" R"("cell":{"field":"n","summary":"count"},"down_inner":[],"across_inner":["c"]})"),
        release_1_6_0);
    EXPECT_EQ(report(kind, R"({"layout":"crosstab","down":"a","across":"b","cell":{"field":"n","summary":"count"},"down_inner":["c"]})"),
              release_1_6_0);
  }
}

// The totals follow from the levels. Change, Schema and Styles give 13 + 27 + 2 = 42 commands; the
// two held deletes make 44 that write, three user and grant commands make 45 that prune, and 13
// more make 58 that checkpoint. Moving one command to another level can therefore shift several
// numbers at once.
TEST(CommandEngineFlags, WritingPruningCheckpointingAndNoticesFollowTheEngine) {
  auto writes = kinds_where([](const CommandFacts& f) { return f.writes; });
  auto prunes = kinds_where([](const CommandFacts& f) { return f.prunes; });
  auto checkpoints = kinds_where([](const CommandFacts& f) { return f.checkpoints; });
  EXPECT_EQ(writes.size(), 44u);
  EXPECT_EQ(prunes.size(), 45u);
  EXPECT_EQ(checkpoints.size(), 58u);
  // Deleting a kept design by name needs no table right and writes no record history, yet
  // maintenance holds it back like every other change of a design.
  const std::set<std::string_view> held_deletes{"delete_report", "delete_query"};
  for (const auto& f : command_table()) {
    bool changing = f.need == Level::Change || f.need == Level::Schema || f.need == Level::Styles;
    EXPECT_EQ(f.writes, changing || held_deletes.contains(f.word)) << f.word;
    // This and the next two checks run one way, since "!a || b" means that a requires b. The
    // reverse does not hold: create_user prunes without writing, and pin_report checkpoints
    // without pruning.
    EXPECT_TRUE(!changing || f.prunes) << f.word;
    EXPECT_TRUE(!f.writes || f.checkpoints) << f.word;
    EXPECT_TRUE(!f.prunes || f.checkpoints) << f.word;
  }
  std::set<std::string_view> changes;
  // std::set_difference needs both ranges sorted alike, which two sets of string_view provide.
  // Taking the two held deletes from 44 leaves the 42 commands of the changing levels.
  std::set_difference(writes.begin(), writes.end(), held_deletes.begin(), held_deletes.end(),
                      std::inserter(changes, changes.begin()));
  std::set<std::string_view> extra_prunes;
  // 45 less 42 leaves three. The held deletes do not prune, or they would turn up here too.
  std::set_difference(prunes.begin(), prunes.end(), changes.begin(), changes.end(),
                      std::inserter(extra_prunes, extra_prunes.begin()));
  EXPECT_EQ(extra_prunes, (std::set<std::string_view>{"create_user", "grant", "grant_app"}));
  std::set<std::string_view> extra_checkpoints;
  // 58 less 45 leaves 13, among them both held deletes, which checkpoint without pruning.
  std::set_difference(checkpoints.begin(), checkpoints.end(), prunes.begin(), prunes.end(),
                      std::inserter(extra_checkpoints, extra_checkpoints.begin()));
  EXPECT_EQ(extra_checkpoints,
            (std::set<std::string_view>{"set_user_active", "set_user_role", "delete_user",
                                        "revoke_device", "delete_report", "pin_report",
                                        "unpin_report", "delete_query", "pin_query", "unpin_query",
                                        "set_password", "set_own_password", "end_changes"}));
  // These are 22 of the 27 Schema commands. The other five, rename_database, ensure_sort_index,
  // enter_maintenance, leave_maintenance and begin_changes, must not give this notice.
  EXPECT_EQ(
      kinds_where([](const CommandFacts& f) { return f.notice == NoticeAfter::schema_changed; }),
      (std::set<std::string_view>{"create_table",
                                  "add_field",
                                  "drop_field",
                                  "add_unique_together",
                                  "drop_unique_together",
                                  "set_field_unique",
                                  "clear_field_unique",
                                  "set_field_required",
                                  "set_field_rules",
                                  "set_field_formatting",
                                  "set_field_default",
                                  "drop_table",
                                  "rename_table",
                                  "set_table_folder",
                                  "save_app",
                                  "delete_app",
                                  "reorder_apps",
                                  "rename_field",
                                  "reorder_fields",
                                  "change_field_type",
                                  "save_relationship",
                                  "delete_relationship"}));
  // A row holds a single notice, so no command can be in both this set and the one before. The two
  // password commands belong to neither.
  EXPECT_EQ(
      kinds_where([](const CommandFacts& f) { return f.notice == NoticeAfter::people_changed; }),
      (std::set<std::string_view>{"create_user", "set_user_active", "set_user_role", "delete_user",
                                  "grant", "grant_app", "revoke_device"}));
}

TEST(CommandAnswers, EachCommandHasTheOneResponseKindThatAnswersIt) {
  // Edits within a table answer with "table", just as describe_table does, but drop_table answers
  // "done". Pin and app commands likewise answer with the same kind as their list command.
  const std::map<std::string_view, std::set<std::string_view>> answered_by = {
      {"pong", {"ping"}},
      {"database", {"describe_database"}},
      {"tables", {"list_tables"}},
      {"table",
       {"describe_table", "create_table", "rename_table", "set_table_folder", "add_field",
        "rename_field", "drop_field", "reorder_fields", "add_unique_together",
        "drop_unique_together", "set_field_unique", "clear_field_unique", "set_field_required",
        "set_field_rules", "set_field_formatting", "set_field_default"}},
      {"rows", {"query_rows", "related_rows"}},
      {"ids", {"found_ids"}},
      {"records", {"read_records"}},
      {"located", {"locate_record"}},
      {"committed", {"commit_edit", "restore_deleted"}},
      {"filled", {"fill_field"}},
      {"usage", {"field_usage"}},
      {"find_usage", {"find_usage"}},
      {"query_usage", {"query_usage"}},
      {"conversion", {"check_field_type", "change_field_type"}},
      {"formula", {"check_formula"}},
      {"users", {"list_users"}},
      {"roles", {"list_roles"}},
      {"role", {"describe_role"}},
      {"user_id", {"create_user"}},
      {"lock", {"lock_record"}},
      {"devices", {"list_devices"}},
      {"finds", {"list_finds"}},
      {"forms", {"list_forms"}},
      {"form", {"save_form"}},
      {"macros", {"list_macros"}},
      {"macro", {"save_macro"}},
      {"macro_usage", {"macro_usage"}},
      {"relationships", {"list_relationships"}},
      {"relationship", {"save_relationship"}},
      {"apps", {"list_apps", "save_app", "delete_app", "reorder_apps"}},
      {"reports", {"list_reports"}},
      {"styles", {"list_styles"}},
      {"tabulated", {"run_query"}},
      {"pins", {"list_pins", "pin_report", "unpin_report", "pin_query", "unpin_query"}},
      {"queries", {"list_queries"}},
      {"style", {"save_style"}},
      {"report", {"save_report"}},
      {"ran", {"run_report"}},
      {"exported", {"export_csv"}},
      {"csv_text", {"export_csv_text"}},
      {"news", {"catch_up"}},
      {"maintenance", {"enter_maintenance", "leave_maintenance"}},
      {"history", {"record_history", "table_history"}},
      {"sign_ins", {"sign_ins"}},
      {"done", {"rename_database", "drop_table",    "save_find",           "delete_find",
                "delete_form",     "delete_macro",  "save_query",          "delete_query",
                "delete_style",    "delete_report", "delete_relationship", "ensure_sort_index",
                "grant",           "grant_app",     "set_password",        "set_own_password",
                "set_user_active", "set_user_role", "delete_user",         "unlock_record",
                "revoke_device",   "begin_changes", "end_changes"}},
  };
  std::map<std::string_view, std::set<std::string_view>> found;
  for (const auto& f : command_table()) found[response_word(f.answer)].insert(f.word);
  EXPECT_EQ(found, answered_by);
  // Equal totals mean that each response kind answers at least one command, so a kind added
  // without a command that uses it fails here.
  EXPECT_EQ(found.size(), response_kind_count);
}

TEST(Maintenance, TheClosedDatabaseHoldsBackOnlyChangesOtherThanMaintenanceItself) {
  std::set<std::string_view> stopped;
  for (const auto& line : fx::corpus("commands.jsonl")) {
    Command c = read_command(line);
    // The set keeps a view after c is gone, so word() has to point at text that outlives the
    // command.
    if (stopped_by_maintenance(c)) stopped.insert(c.word());
  }
  // These are the 44 writing commands less enter_maintenance and leave_maintenance, which write
  // but still have to run, or a closed database could not be opened again.
  EXPECT_EQ(stopped.size(), 42u);
  EXPECT_TRUE(stopped.count("delete_query"));
  EXPECT_TRUE(stopped.count("begin_changes"));
  // end_changes runs although begin_changes is held back, and create_user and grant run because
  // they are not among the writing commands.
  for (std::string_view runs :
       {"describe_table", "query_rows", "catch_up", "create_user", "grant", "check_field_type",
        "enter_maintenance", "leave_maintenance", "ping", "end_changes"}) {
    EXPECT_FALSE(stopped.count(runs)) << runs;
  }
  for (std::string_view held :
       {"commit_edit", "save_form", "create_table", "save_style", "lock_record"}) {
    EXPECT_TRUE(stopped.count(held)) << held;
  }
  // said() holds the refusal as a message key with the holder's name as a value, beside the ready
  // English text, so a change to one form usually calls for a change to the other.
  CommandError closed = closed_for_maintenance("Ann");
  EXPECT_EQ(closed.text(),
            "invalid request: the database is closed for maintenance by Ann — you can look, but "
            "changes must "
            "wait until it reopens");
  EXPECT_EQ(*closed.said(), Said("maintenance.closed", {{"holder", "Ann"}}));
  CommandError taken = already_closed("Bo");
  // A second closing is a Conflict, unlike the refused change above, whose text starts with
  // "invalid request".
  ASSERT_TRUE(std::holds_alternative<command_error::Conflict>(taken));
  EXPECT_EQ(taken.text(), "conflict: the database is already closed for maintenance by Bo");
  EXPECT_EQ(*taken.said(), Said("maintenance.alreadyClosed", {{"holder", "Bo"}}));
}

}  // namespace
}  // namespace orvan::core
