/*
 * Holds reading and writing of Command to exact texts. Most inputs take two roads: by_text reads
 * the JSON text itself, so it meets members as written, sees repeats and adds a place to its
 * refusals, while by_tree reads a parsed document, where members stand in name order and only the
 * last repeat is left. Accepted input must give equal commands on both roads, and refusals are
 * compared word for word. The later tests cover execute_argument, which wraps the tree road's
 * failures for the page, and command_value and Command's own copying and comparing.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvan/core/json/tree.hpp"
#include "orvan/core/protocol/command.hpp"
#include "orvan/core/protocol/ipc.hpp"
#include "protocol_fixture.hpp"

namespace fx = orvan::protocol_fixture;

namespace orvan::core::test_frame {
// A LAN request frame as far as the command goes: the command is one member of it.
struct Request {
  std::uint64_t id = 0;
  Command command;
};
}  // namespace orvan::core::test_frame

// Stands outside orvan::core because a specialization has to be declared in a namespace that
// encloses its template. It must also come before the first by_text of a Request, which would
// otherwise instantiate the general Describe.
template <>
struct orvan::json::Describe<orvan::core::test_frame::Request> {
  static constexpr std::string_view expecting = "struct Request";
  static constexpr auto members =
      std::make_tuple(required("id", &core::test_frame::Request::id),
                      required("command", &core::test_frame::Request::command));
};

namespace orvan::core {
namespace {

using fx::by_text;
using fx::by_tree;
using fx::refusal;

// Line i of the corpus holds kind i, already in the form the writer gives, so each line serves as
// input and as expected output.
TEST(CommandCorpus, EveryKindReadsBackToTheSameBytesByBothRoads) {
  auto lines = fx::corpus("commands.jsonl");
  // Stops here on a wrong line count, since i also indexes command_words below.
  ASSERT_EQ(lines.size(), command_kind_count);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    auto text = by_text<Command>(lines[i]);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(text->index(), i) << "the corpus keeps the table's order";
    EXPECT_EQ(text->word(), fx::command_words[i]);
    EXPECT_EQ(json::to_text(*text), lines[i]);
    EXPECT_EQ(json::text_size(*text), lines[i].size());
    // Equality with the text result is enough here: the written form and the size were already
    // checked on that command.
    auto tree = by_tree<Command>(lines[i]);
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(*tree, *text);
    // The value form holds the same object, its members in name order.
    EXPECT_EQ(command_value(*text), nlohmann::json::parse(lines[i]));
  }
}

// The sizes can be added up by hand. A kind without arguments costs 14 bytes around its word, so
// list_tables gives 14 + 11 = 25. One with arguments costs 22 plus the record: describe_table
// gives 22 + 14 + 18 = 54, and the empty commit_edit 22 + 11 + 24 = 57.
TEST(CommandCorpus, SizesTheImporterRelies) {
  EXPECT_EQ(json::to_text(Command(command::ListTables{})), R"({"command":"list_tables"})");
  EXPECT_EQ(json::text_size(Command(command::ListTables{})), 25u);
  Command people(command::DescribeTable{Identifier("people")});
  EXPECT_EQ(json::to_text(people), R"({"command":"describe_table","args":{"table":"people"}})");
  EXPECT_EQ(json::text_size(people), 54u);
  Command empty_batch(command::CommitEdit{Identifier("t"), {}});
  EXPECT_EQ(json::to_text(empty_batch),
            R"({"command":"commit_edit","args":{"table":"t","edits":[]}})");
  EXPECT_EQ(json::text_size(empty_batch), 57u);
}

// A kind's number is its place in the table, and the corpus test relies on the same order through
// index(). Moving a row changes that number, so the table, command_words and the corpus have to
// change together.
TEST(CommandTable, KindsStandInTheProtocolsOrderWithTheirVariantNames) {
  auto table = command_table();
  ASSERT_EQ(table.size(), fx::command_words.size());
  std::size_t units = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].word, fx::command_words[i]) << i;
    // The variant name is the kind name in upper camel case.
    std::string camel;
    bool up = true;
    // For list_tables the first letter gives L, the underscore is dropped and raises the next
    // letter, and the result is ListTables. The arithmetic needs a lower-case letter at the start
    // and after each underscore.
    for (char c : table[i].word) {
      if (c == '_') {
        up = true;
        continue;
      }
      camel += up ? static_cast<char>(c - 'a' + 'A') : c;
      up = false;
    }
    EXPECT_EQ(table[i].name, camel);
    EXPECT_EQ(command_kind(table[i].word), i);
    if (table[i].unit) ++units;
  }
  // The count and the list work as a pair: the list shows that these 13 kinds are units, and the
  // count that no other kind is. A new kind without arguments must go into both.
  EXPECT_EQ(units, 13u);
  for (std::string_view unit :
       {"describe_database", "list_tables", "list_apps", "list_reports", "list_pins",
        "list_queries", "list_styles", "list_relationships", "list_users", "list_roles",
        "leave_maintenance", "list_devices", "begin_changes"}) {
    EXPECT_TRUE(table[*command_kind(unit)].unit) << unit;
  }
  // An unknown word gives an empty result, and so does a known one in the wrong case.
  EXPECT_FALSE(command_kind("Ping"));
}

// The envelope's refusals, on the road each is told for; "text" rows also get a place.
struct Refused {
  std::string_view input;
  std::string expected;
  // Both roads are tried unless a row turns one off. Where the roads word a refusal differently,
  // the same input has two rows, one for each road, as with a command of 5: "expected value" from
  // text, "invalid type" from the tree.
  bool by_text = true;
  bool by_tree = true;
};

TEST(CommandEnvelope, RefusesWithTheProtocolsTexts) {
  // An unknown kind is answered with the full list of kind words, so the list is built from
  // command_words and follows it when a kind is added.
  const std::string kinds = fx::listed(fx::command_words);
  const std::vector<Refused> cases = {
      // F1: neither an object nor an array
      {R"("list_tables")",
       R"(invalid type: string "list_tables", expected adjacently tagged enum Command)"},
      {"7", "invalid type: integer `7`, expected adjacently tagged enum Command"},
      {"null", "invalid type: null, expected adjacently tagged enum Command"},
      // F2: a string that names no kind; kind names are case-sensitive
      {R"({"command":"Ping","args":{}})", "unknown variant `Ping`, expected " + kinds},
      {R"({"command":"list_table"})", "unknown variant `list_table`, expected " + kinds},
      // F3: neither a string nor an object
      {R"({"command":5})", "invalid type: integer `5`, expected string or map", false, true},
      {R"({"command":5})", "expected value", true, false},
      {R"({"command":["ping"]})", "invalid type: sequence, expected string or map", false, true},
      // a one-member object whose value is not null
      {R"({"command":{"list_tables":{}}})", "invalid type: map, expected unit variant", true, true},
      // F4, F5: repeated members, seen only where the road keeps repeats
      {R"({"command":"list_users","command":"list_users"})", "duplicate field `command`", true,
       false},
      {R"({"command":"ping","args":{"token":"a"},"args":{"token":"b"}})", "duplicate field `args`",
       true, false},
      // F6
      {"{}", "missing field `command`"},
      {R"({"args":null})", "missing field `command`"},
      {R"({"args":{"table":"people"}})", "missing field `command`"},
      // F7
      {R"({"command":"describe_table"})", "missing field `args`"},
      // F8
      {R"({"command":"list_tables","args":{}})",
       "invalid type: map, expected unit variant Command::ListTables"},
      {R"({"command":"list_tables","args":false})",
       "invalid type: boolean `false`, expected unit variant Command::ListTables"},
      {R"({"args":[],"command":"leave_maintenance"})",
       "invalid type: sequence, expected unit variant Command::LeaveMaintenance"},
      // F9 and the array form's other refusals
      {"[]", "invalid length 0, expected adjacently tagged enum Command"},
      {R"(["list_tables"])", "invalid length 1, expected adjacently tagged enum Command"},
      {R"(["list_tables",null,null])", "trailing characters", true, false},
      {R"(["list_tables",null,null])", "invalid length 3, expected fewer elements in array", false,
       true},
      {R"(["nope",null])", "unknown variant `nope`, expected " + kinds},
      // an argument record's own refusal passes unchanged
      {R"({"command":"query_rows","args":[]})",
       "invalid type: sequence, expected struct variant Command::QueryRows"},
      {R"({"command":"query_rows","args":null})",
       "invalid type: null, expected struct variant Command::QueryRows"},
      {R"({"args":null,"command":"rename_database"})",
       "invalid type: null, expected struct variant Command::RenameDatabase"},
      {R"({"command":"drop_table","args":["customers"]})",
       "invalid type: sequence, expected struct variant Command::DropTable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    if (c.by_text) {
      std::string got = refusal(by_text<Command>(c.input));
      EXPECT_EQ(got.substr(0, c.expected.size()), c.expected);
      EXPECT_NE(got.find(" at line 1 column "), std::string::npos) << got;
    }
    if (c.by_tree) {
      // A parsed document has no lines or columns left, so the whole message must match here.
      EXPECT_EQ(refusal(by_tree<Command>(c.input)), c.expected);
    }
  }
}

TEST(CommandEnvelope, AcceptsEveryShapeTheProtocolAllows) {
  // Each pair is an input and the one text it is written back as. Several shapes share a written
  // form: args may come first, the kind may be a one-member object holding null, and the whole may
  // be an array of kind and args. Left-out values differ by member: folder is written as null,
  // while a missing formula and a false keep_values are not written at all.
  const std::vector<std::pair<std::string_view, std::string_view>> same = {
      {R"({"command":"list_tables","args":null})", R"({"command":"list_tables"})"},
      {R"({"command":{"list_tables":null}})", R"({"command":"list_tables"})"},
      {R"({"command":"list_users","id":7})", R"({"command":"list_users"})"},
      {R"({"x":[1,{"y":2}],"command":"list_users"})", R"({"command":"list_users"})"},
      {R"(["list_tables",null])", R"({"command":"list_tables"})"},
      {R"({"args":{"table":"people"},"command":"describe_table"})",
       R"({"command":"describe_table","args":{"table":"people"}})"},
      {R"(["describe_table",{"table":"people"}])",
       R"({"command":"describe_table","args":{"table":"people"}})"},
      {R"({"command":{"describe_table":null},"args":{"table":"people"}})",
       R"({"command":"describe_table","args":{"table":"people"}})"},
      // unknown members of a record are skipped whatever they hold
      {R"({"command":"describe_table","args":{"table":"customers","note":[1,{"x":true}]}})",
       R"({"command":"describe_table","args":{"table":"customers"}})"},
      // an optional member left out is written back as null
      {R"({"command":"set_table_folder","args":{"table":"t"}})",
       R"({"command":"set_table_folder","args":{"table":"t","folder":null}})"},
      // a field type change without a formula and without keeping values names neither
      {R"({"command":"check_field_type","args":{"table":"t","field":"f","field_type":{"kind":"integer"},"formula":null,"keep_values":false}})",
       R"({"command":"check_field_type","args":{"table":"t","field":"f","field_type":{"kind":"integer"}}})"},
      {R"({"command":"change_field_type","args":{"table":"t","field":"f","field_type":{"kind":"memo"},"keep_values":true}})",
       R"({"command":"change_field_type","args":{"table":"t","field":"f","field_type":{"kind":"memo"},"keep_values":true}})"},
      // an empty formula is a formula
      {R"({"command":"change_field_type","args":{"keep_values":false,"formula":"","field_type":{"kind":"memo"},"field":"f","table":"t"}})",
       R"({"command":"change_field_type","args":{"table":"t","field":"f","field_type":{"kind":"memo"},"formula":""}})"},
      // escapes in member names match the plain name
      {R"({"comm\u0061nd":"describe_table","args":{"t\u0061ble":"a"}})",
       R"({"command":"describe_table","args":{"table":"a"}})"},
  };
  for (const auto& [input, written] : same) {
    SCOPED_TRACE(input);
    auto text = by_text<Command>(input);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(json::to_text(*text), written);
    // The tree need not be written out again, as it only has to equal the command whose text was
    // just checked.
    auto tree = by_tree<Command>(input);
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(*tree, *text);
  }
}

TEST(CommandArguments, RefuseMembersByTheirTypesAndOrder) {
  // A value of the wrong kind is an "invalid type", while a whole number outside the member's
  // range is an "invalid value". The limits are met from just outside: 9223372036854775808 is
  // 2^63, one more than i64 holds, and 4294967296 is 2^32, one more than u32 holds. With several
  // members missing, one is named, as table is for an empty rename_field.
  const std::vector<Refused> cases = {
      {R"({"command":"rename_database","args":{}})", "missing field `display_name`"},
      {R"({"command":"rename_field","args":{}})", "missing field `table`"},
      {R"({"command":"describe_table","args":{"Table":"customers"}})", "missing field `table`"},
      {R"({"command":"drop_table","args":{"table":7}})",
       "invalid type: integer `7`, expected a string"},
      {R"({"command":"lock_record","args":{"table":"a","id":1.5}})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"command":"lock_record","args":{"table":"a","id":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"command":"sign_ins","args":{"page":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"command":"sign_ins","args":{"page":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"command":"catch_up","args":{"seen":-3}})", "invalid value: integer `-3`, expected u64"},
      {R"({"command":"enter_maintenance","args":{"force":null}})",
       "invalid type: null, expected a boolean"},
      {R"({"command":"check_field_type","args":{"table":"t","field":"f","field_type":{"kind":"memo"},"keep_values":null}})",
       "invalid type: null, expected a boolean"},
      {R"({"command":"reorder_apps","args":{"names":"Shop"}})",
       R"(invalid type: string "Shop", expected a sequence)"},
      {R"({"command":"grant","args":{"role":"r","table":"t","permissions":[true,true,true,true],"filter":null,"field_access":null}})",
       "invalid type: null, expected a map"},
      {R"({"command":"add_field","args":{"table":"t","field":{"field_type":{"kind":"memo"}}}})",
       "missing field `display_name`"},
  };
  // The road switches are not looked at here, so a row must hold for both roads with the same
  // words. A case where the roads differ belongs in one of the tests below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string got = refusal(by_text<Command>(c.input));
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected);
    EXPECT_EQ(refusal(by_tree<Command>(c.input)), c.expected);
  }
}

TEST(CommandArguments, RepeatsAreRefusedFromTextAndTheLastWinsFromATree) {
  std::string_view input = R"({"command":"lock_record","args":{"table":"a","id":1,"table":"b"}})";
  // The expected words are 23 characters long, and the cut drops the place that follows them.
  EXPECT_EQ(refusal(by_text<Command>(input)).substr(0, 23), "duplicate field `table`");
  // Parsing into a document overwrites the first table with the second before the command reader
  // runs, so there is no repeat left to refuse.
  auto tree = by_tree<Command>(input);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->get_if<command::LockRecord>()->table, Identifier("b"));
  // The refusal comes before the second value is looked at.
  EXPECT_EQ(
      refusal(by_text<Command>(R"({"command":"describe_table","args":{"table":"a","table":5}})"))
          .substr(0, 23),
      "duplicate field `table`");
  // Held arguments keep their repeats too.
  EXPECT_EQ(
      refusal(by_text<Command>(R"({"args":{"table":"a","table":"b"},"command":"describe_table"})"))
          .substr(0, 23),
      "duplicate field `table`");
}

TEST(CommandArguments, TheTreeRoadMeetsMembersInNameOrder) {
  // Both wrong: the tree reports `limit` (first by name), the text `table` (first written).
  std::string_view input =
      R"({"command":"query_rows","args":{"table":1,"find":null,"sort":[],"offset":0,"limit":"x"}})";
  EXPECT_EQ(refusal(by_tree<Command>(input)), R"(invalid type: string "x", expected u32)");
  // 44 is the length of the expected words, which leaves the place out of the comparison.
  EXPECT_EQ(refusal(by_text<Command>(input)).substr(0, 44),
            "invalid type: integer `1`, expected a string");
  std::string_view held = R"({"command":"ping","args":{"token":false}})";
  EXPECT_EQ(refusal(by_tree<Command>(held)), "invalid type: boolean `false`, expected a string");
}

// The command reader has to stop at its own closing brace and leave the rest to the frame. The
// refusal shows where it stood: the opening and the id take 8 columns, the outer command name and
// colon 10 and the inner object 22, so column 40 is the inner closing brace and the frame's own
// brace is column 41.
TEST(CommandEnvelope, ReadsAsOneMemberOfALargerDocument) {
  auto frame = by_text<test_frame::Request>(
      R"({"id":9,"command":{"command":"catch_up","args":{"seen":4}}})");
  ASSERT_TRUE(frame) << frame.error().message;
  EXPECT_EQ(frame->id, 9u);
  EXPECT_EQ(frame->command, Command(command::CatchUp{4}));
  EXPECT_EQ(refusal(by_text<test_frame::Request>(R"({"id":9,"command":{"command":"catch_up"}})")),
            "missing field `args` at line 1 column 40");
}

// The argument is the page's whole object, with the command under its command member. The error is
// a plain string here: a fixed opening followed by the tree road's own message, which has no place
// in it. An argument that is not an object, such as [1], is answered like an object without the
// key.
TEST(CommandIpc, ReadsTheExecuteArgumentAndWrapsEveryFailure) {
  auto ok = execute_argument(nlohmann::json::parse(R"({"command":{"command":"list_tables"}})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->is<command::ListTables>());
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {R"({"command":{"args":{}}})",
       "invalid args `command` for command `execute`: missing field `command`"},
      {R"({"command":{"command":"describe_table"}})",
       "invalid args `command` for command `execute`: missing field `args`"},
      {R"({"other":1})",
       "invalid args `command` for command `execute`: command execute missing required key "
       "command"},
      {R"([1])",
       "invalid args `command` for command `execute`: command execute missing required key "
       "command"},
      {R"({"command":{"command":"list_tables","args":{}}})",
       "invalid args `command` for command `execute`: invalid type: map, expected unit variant "
       "Command::ListTables"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    auto r = execute_argument(nlohmann::json::parse(input));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), expected);
  }
  // A bytes payload has no members to look in, so its refusal is a fixed text that takes no input.
  EXPECT_EQ(execute_bytes_refusal(),
            "invalid args `command` for command `execute`: command execute expected a value for "
            "key command but "
            "the IPC call used a bytes payload");
}

// The repeat is already gone when execute_argument is called, because the parser keeps the last
// value. A page therefore gets table b where a text frame would be refused.
TEST(CommandIpc, ThePagesRepeatedMemberKeepsItsLastValue) {
  auto r = execute_argument(nlohmann::json::parse(
      R"({"command":{"command":"describe_table","args":{"table":"a","table":"b"}}})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->get_if<command::DescribeTable>()->table, Identifier("b"));
}

// The document sorts member names, so args comes before command, and field, rules and table are
// sorted too. Anything that needs the order of the corpus lines must use to_text and not dump this
// value. A kind without arguments gets no args member.
TEST(CommandValue, TextWrittenFromTheValueHasArgsBeforeCommand) {
  Command rules(command::SetFieldRules{Identifier("t"), Identifier("f"), {}});
  EXPECT_EQ(command_value(rules).dump(),
            R"({"args":{"field":"f","rules":[],"table":"t"},"command":"set_field_rules"})");
  EXPECT_EQ(command_value(Command(command::ListTables{})).dump(), R"({"command":"list_tables"})");
}

TEST(CommandValues, CopyMoveAndCompareByKindAndArguments) {
  Command a(command::QueryRows{Identifier("t"), std::nullopt, {}, 5, 50});
  Command b = a;
  EXPECT_EQ(a, b);
  Command c(command::FoundIds{Identifier("t"), std::nullopt, {}});
  EXPECT_NE(a, c) << "the same members in another kind are another command";
  // b held a QueryRows until now, so this assignment has to replace the held kind as well as its
  // members. Assigning a to d below makes the same change the other way.
  b = c;
  EXPECT_EQ(b, c);
  // b is moved from here and not read again; d has to carry the value alone.
  Command d = std::move(b);
  EXPECT_EQ(d, c);
  d = a;
  EXPECT_EQ(d.get_if<command::QueryRows>()->offset, 5u);
  // Asking for a kind that is not held gives a null pointer, so callers must test the result
  // before using it unless the kind is already known.
  EXPECT_EQ(d.get_if<command::FoundIds>(), nullptr);
  // A type's size is at least 1, even for a record without members, so the lambda returns true
  // whatever is held. What is checked is that visit accepts a generic lambda and hands its result
  // back.
  EXPECT_EQ(d.visit([](const auto& args) { return sizeof(args) > 0; }), true);
}

}  // namespace
}  // namespace orvan::core
