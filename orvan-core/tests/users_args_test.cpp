/*
 * Checks how commands about people, roles, devices and maintenance are read from JSON and written
 * back. Two readers get the same inputs: one works through the text in order, the other walks a
 * tree already parsed by nlohmann::json. The helpers turn either outcome into one string, the
 * command written out again or the error message behind a "!", so a plain comparison covers both.
 * After defaults, round trips and refusals come the points where the two readers differ, then the
 * exact bytes written and the response records.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/protocol/command.hpp"
#include "orvan/core/protocol/response.hpp"

namespace orvan::core {
namespace {

// The LAN road reads the text in place; the pages' road parses it first (members by name).
std::string from_text(std::string_view text) {
  // Writing the command out again makes defaults visible that the input left out. A written
  // command starts with "{", so the "!" marks a failure beyond doubt.
  auto r = json::from_text<Command>(text);
  return r ? json::to_text(*r) : "!" + r.error().message;
}
std::string from_tree(std::string_view text) {
  // nlohmann::json keeps an object's members sorted by name and one value for each name, so text
  // order and repeats are gone before from_tree() sees them. parse() throws on malformed text, so
  // inputs for this helper have to be valid JSON.
  auto r = json::from_tree<Command>(nlohmann::json::parse(text));
  return r ? json::to_text(*r) : "!" + r.error().message;
}

// The record goes in as raw JSON without quoting, which lets the cases pass null, arrays and
// wrongly typed members as the args.
std::string args(std::string_view kind, std::string_view record) {
  return "{\"command\":\"" + std::string(kind) + "\",\"args\":" + std::string(record) + "}";
}

TEST(PeopleArguments, AbsentMembersTakeTheirDefaultsAndAreWrittenOut) {
  // Each pair holds a whole command as sent and the args expected when it is written back.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {args("sign_ins", "{}"), R"({"since":null,"page":0})"},
      {args("sign_ins", R"({"since":null})"), R"({"since":null,"page":0})"},
      {args("sign_ins", R"({"page":4294967295,"since":""})"), R"({"since":"","page":4294967295})"},
      {args("enter_maintenance", "{}"), R"({"force":false})"},
      {args("grant", R"({"role":"Sales","table":"customers","permissions":{"read":true,"create":false,"update":false,"delete":false}})"),
       R"({"role":"Sales","table":"customers","permissions":{"read":true,"create":false,"update":false,"delete":false},"filter":null,"field_access":{}})"},
      {args("grant", R"({"field_access":{"price":"read_only","cost":"hidden"},"filter":null,"permissions":[true,true,true,false],"table":"customers","role":"Sales"})"),
       R"({"role":"Sales","table":"customers","permissions":{"read":true,"create":true,"update":true,"delete":false},"filter":null,"field_access":{"cost":"hidden","price":"read_only"}})"},
      {args("create_user", R"({"role":"","password":"x","display_name":"  ","login":"","note":[{}]})"),
       R"({"login":"","display_name":"  ","password":"x","role":""})"},
      {args("delete_user", R"({"user_id":-1})"), R"({"user_id":-1})"},
      {args("revoke_device", R"({"device_id":7,"other":[1,2]})"), R"({"device_id":7})"},
      {args("set_user_active", R"({"active":false,"user_id":7})"), R"({"user_id":7,"active":false})"},
      {args("set_user_role", R"({"user_id":9223372036854775807,"role":" User "})"),
       R"({"user_id":9223372036854775807,"role":" User "})"},
      {args("ping", R"({"token":""})"), R"({"token":""})"},
  };
  // Unknown members such as "note" and "other" are dropped, permissions sent as an array come back
  // as an object, and field_access comes back sorted by name. An empty "since" stays distinct from
  // null, and 4294967295 is the largest page a u32 can hold. Strings are kept untrimmed at this
  // level: " User " keeps its blanks.
  for (const auto& [input, record] : cases) {
    SCOPED_TRACE(input);
    std::string kind = nlohmann::json::parse(input)["command"];
    std::string want = args(kind, record);
    EXPECT_EQ(from_text(input), want);
    EXPECT_EQ(from_tree(input), want);
  }
  // A field-access name given twice keeps its later value on the LAN road too.
  EXPECT_EQ(from_text(args("grant", R"({"role":"r","table":"t","permissions":[false,false,false,false],"field_access":{"cost":"hidden","cost":"read_only"}})")),
            args("grant", R"({"role":"r","table":"t","permissions":{"read":false,"create":false,"update":false,"delete":false},"filter":null,"field_access":{"cost":"read_only"}})"));
}

// Every record of the account, role, sign-in, device and maintenance kinds, read with "args"
// after the kind, with "args" before it (the reader buffers it) and in the two-element array
// form, on both roads, writes back to the same bytes; and what the LAN client writes reads
// back to the same command.
TEST(PeopleArguments, EveryRecordReadsAlikeOnEveryRouteAndRoundTrips) {
  // The values are picked to strain the writer: ids at both ends of the i64 range, a password that
  // needs escapes, and a token with a letter outside ASCII that must come back as it is, not as an
  // escape. Each record lists its members in the order they are written, so the input doubles as
  // the expected output.
  const std::vector<std::pair<std::string, std::string>> records = {
      {"create_user", R"({"login":"ann","display_name":"Ann Lee","password":"p\"w\n","role":"Sales"})"},
      {"set_password", R"({"user_id":7,"password":""})"},
      {"set_own_password", R"({"current":"old","password":"new"})"},
      {"set_user_active", R"({"user_id":-9223372036854775808,"active":true})"},
      {"delete_user", R"({"user_id":0})"},
      {"set_user_role", R"({"user_id":3,"role":"Clerk"})"},
      {"describe_role", R"({"role":"Clerk"})"},
      {"grant", R"({"role":"Clerk","table":"orders","permissions":{"read":true,"create":false,"update":true,"delete":false},"filter":"[Total] > 5","field_access":{"margin":"hidden"}})"},
      {"grant_app", R"({"role":"Clerk","app":"Shop","permissions":{"read":true,"create":true,"update":false,"delete":false}})"},
      {"ping", R"({"token":"zoë"})"},
      {"enter_maintenance", R"({"force":true})"},
      {"revoke_device", R"({"device_id":9223372036854775807})"},
      {"sign_ins", R"({"since":"2026-12-01","page":4})"},
  };
  for (const auto& [kind, record] : records) {
    SCOPED_TRACE(kind);
    const std::string want = args(kind, record);
    const std::string args_first = "{\"args\":" + record + ",\"command\":\"" + kind + "\"}";
    // The array form has no member names, so its order is fixed: the kind first, then the record.
    const std::string array_form = "[\"" + kind + "\"," + record + "]";
    for (const std::string& input : {want, args_first, array_form}) {
      SCOPED_TRACE(input);
      // Whichever form came in, the command is written as an object with "command" before "args".
      EXPECT_EQ(from_text(input), want);
      EXPECT_EQ(from_tree(input), want);
    }
    auto read = json::from_text<Command>(want);
    // The message after << is evaluated only when the assertion fails, so error() is not called on
    // a good result.
    ASSERT_TRUE(read) << read.error().message;
    auto again = json::from_text<Command>(json::to_text(*read));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(json::to_text(*again), want);
    // text_size() has to agree with the written text to the byte; the ë in the ping token counts
    // as two.
    EXPECT_EQ(json::text_size(*read), want.size());
  }
}

TEST(PeopleArguments, RefusalsNameTheFaultyMember) {
  // Missing members are reported in the record's own order: an empty create_user names "login",
  // and with login and role given it names "display_name" before "password". Member names are
  // matched exactly, so "userId" and "User_id" are passed over as unknown and user_id is still
  // missing. 9223372036854775808 is one above the largest i64 and so an invalid value, while 7.5
  // is an invalid type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {args("create_user", "{}"), "missing field `login`"},
      {args("create_user", R"({"login":"a","role":"r"})"), "missing field `display_name`"},
      {args("delete_user", R"({"userId":7,"User_id":7})"), "missing field `user_id`"},
      {args("delete_user", R"({"user_id":9223372036854775808})"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {args("delete_user", R"({"user_id":7.5})"), "invalid type: floating point `7.5`, expected i64"},
      {args("delete_user", R"({"user_id":"7"})"), "invalid type: string \"7\", expected i64"},
      {args("delete_user", "[7]"), "invalid type: sequence, expected struct variant Command::DeleteUser"},
      {args("set_user_active", "null"), "invalid type: null, expected struct variant Command::SetUserActive"},
      {args("set_user_active", R"({"user_id":1,"active":1})"), "invalid type: integer `1`, expected a boolean"},
      {args("set_user_active", R"({"user_id":1,"active":null})"), "invalid type: null, expected a boolean"},
      {args("set_own_password", R"({"current":null,"password":"p"})"), "invalid type: null, expected a string"},
      {args("describe_role", "[]"), "invalid type: sequence, expected struct variant Command::DescribeRole"},
      {args("describe_role", "{}"), "missing field `role`"},
      {args("grant_app", R"({"role":"r","permissions":[true,true,true,true]})"), "missing field `app`"},
      {args("grant", R"({"role":"r","table":"t"})"), "missing field `permissions`"},
      {args("grant", R"({"role":"r","table":"t","permissions":[true]})"),
       "invalid length 1, expected struct TablePermissions with 4 elements"},
      {args("grant", R"({"role":"r","table":"t","permissions":{"read":true}})"), "missing field `create`"},
      {args("grant", R"({"role":"r","table":"t","permissions":null})"),
       "invalid type: null, expected struct TablePermissions"},
      {args("grant", R"({"role":"r","table":"t","permissions":[true,true,true,true],"field_access":{"cost":"writable"}})"),
       "unknown variant `writable`, expected `read_only` or `hidden`"},
      {args("grant", R"({"role":"r","table":"t","permissions":[true,true,true,true],"field_access":null})"),
       "invalid type: null, expected a map"},
      {args("sign_ins", R"({"page":null})"), "invalid type: null, expected u32"},
      {args("sign_ins", R"({"page":-1})"), "invalid value: integer `-1`, expected u32"},
      {args("sign_ins", R"({"page":1.5})"), "invalid type: floating point `1.5`, expected u32"},
      {args("sign_ins", R"({"since":5})"), "invalid type: integer `5`, expected a string"},
      {args("enter_maintenance", R"({"force":"true"})"), "invalid type: string \"true\", expected a boolean"},
      {args("ping", "{}"), "missing field `token`"},
      {args("ping", R"({"token":null})"), "invalid type: null, expected a string"},
      {R"({"command":"enter_maintenance"})", "missing field `args`"},
      {R"({"command":"sign_ins"})", "missing field `args`"},
  };
  // Absent and null are not the same: "page", "force" and "field_access" may be left out, but
  // "page" and "field_access" are refused as null. A command whose members all have defaults still
  // needs its "args", if only an empty object. The permissions may be an array, but only with all
  // four elements, whereas the args themselves may not be an array at all.
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(from_tree(input), "!" + message);
    // Only the text reader knows positions and adds them to the message; a parsed tree has none.
    // The column is left open, so the cases need not be counted out by hand.
    EXPECT_TRUE(from_text(input).starts_with("!" + message + " at line 1 column "))
        << from_text(input);
  }
}

TEST(PeopleArguments, TheLanRoadMeetsMembersInTextOrderAndRefusesRepeats) {
  // The pages' road meets members by name, so display_name before login.
  std::string both = args("create_user", R"({"login":1,"display_name":2,"password":"p","role":"r"})");
  // Both values are wrong, and the number in the message tells which was read first: 2 belongs to
  // display_name, 1 to login.
  EXPECT_TRUE(from_tree(both).starts_with("!invalid type: integer `2`"));
  EXPECT_TRUE(from_text(both).starts_with("!invalid type: integer `1`"));
  std::string faulty = args("sign_ins", R"({"since":5,"page":"x"})");
  // Again two faults at once: by name "page" comes first and fails as a u32, in the text "since"
  // comes first and fails as a string.
  EXPECT_TRUE(from_tree(faulty).ends_with("expected u32"));
  EXPECT_TRUE(from_text(faulty).find("expected a string") != std::string::npos);
  // Only the text reader can see a repeat, as parsing into a tree merges the two. It refuses at
  // the second occurrence, before looking for what is missing: the grant here also lacks its table
  // and permissions, yet the duplicate is what is reported.
  for (auto [input, member] : std::vector<std::pair<std::string, std::string>>{
           {args("delete_user", R"({"user_id":7,"user_id":7})"), "user_id"},
           {args("enter_maintenance", R"({"force":true,"force":true})"), "force"},
           {args("grant", R"({"role":"a","role":"a"})"), "role"},
       }) {
    EXPECT_TRUE(from_text(input).starts_with("!duplicate field `" + member + "` at line 1"))
        << from_text(input);
  }
}

TEST(PeopleArguments, WrittenCompactWithPasswordsAsPlainStrings) {
  struct Case {
    Command command;
    std::string_view args;
  };
  // These commands are built in code instead of being read, so a fault shown here lies in the
  // writer and not in a reader.
  for (const auto& c : std::vector<Case>{
           {command::DeleteUser{7}, R"({"user_id":7})"},
           {command::DeleteUser{-1}, R"({"user_id":-1})"},
           {command::SetUserActive{7, false}, R"({"user_id":7,"active":false})"},
           {command::SetUserActive{7, true}, R"({"user_id":7,"active":true})"},
           {command::EnterMaintenance{false}, R"({"force":false})"},
           {command::EnterMaintenance{true}, R"({"force":true})"},
           {command::RevokeDevice{7}, R"({"device_id":7})"},
           {command::RevokeDevice{-1}, R"({"device_id":-1})"},
           {command::SignIns{std::nullopt, 0}, R"({"since":null,"page":0})"},
       }) {
    std::string text = json::to_text(c.command);
    // word() gives the command's name as it stands in the JSON, which ties the name in the type to
    // the one the writer uses.
    EXPECT_EQ(text, args(c.command.word(), c.args));
    EXPECT_EQ(json::text_size(c.command), text.size());
  }
  // The frame around a command takes 22 bytes. With 11 for "delete_user" and 13 for its args that
  // makes 46; for the sign_ins line below it is 22 + 8 + 23 = 53.
  EXPECT_EQ(json::to_text(Command(command::DeleteUser{7})).size(), 46u);
  EXPECT_EQ(json::to_text(Command(command::SignIns{})).size(), 53u);
  // The field access is given with price first and expected with cost first, since the output is
  // sorted by name.
  command::Grant g{"Sales", Identifier("customers"), {true, true, true, false}, std::nullopt,
                   {{Identifier("price"), FieldAccess::read_only}, {Identifier("cost"), FieldAccess::hidden}}};
  std::string_view sales =
      R"({"role":"Sales","table":"customers","permissions":{"read":true,"create":true,"update":true,"delete":false},"filter":null,"field_access":{"cost":"hidden","price":"read_only"}})";
  EXPECT_EQ(sales.size(), 174u);
  EXPECT_EQ(json::to_text(Command(g)), args("grant", sales));

  // The secret is seven characters long, three of which need escaping in JSON: the quote, the
  // backslash and the newline. The written form therefore has ten.
  Secret tricky("a\"b\\c\nd");
  Command set(command::SetOwnPassword{tricky, Secret("new one")});
  std::string text = json::to_text(set);
  EXPECT_EQ(text, R"({"command":"set_own_password","args":{"current":"a\"b\\c\nd","password":"new one"}})");
  auto back = json::from_text<Command>(text);
  ASSERT_TRUE(back);
  // The plain text is reached through expose(). Reading must undo the escapes and give back the
  // seven characters.
  EXPECT_EQ(back->get_if<command::SetOwnPassword>()->current.expose(), "a\"b\\c\nd");
}

TEST(PeopleResponses, RecordsReadBackToTheSameBytes) {
  // The lines have no blanks and list their members in the order they are written, so comparing
  // bytes also fixes that order and shows that empty values are written as null instead of being
  // left out.
  for (std::string_view line : {
           R"({"response":"users","data":[{"id":1,"login":"admin","display_name":"Admin","is_active":true,"is_admin":true,"role":"Administrator"}]})",
           R"({"response":"roles","data":[{"id":1,"name":"Administrator","is_admin":true},{"id":2,"name":"User","is_admin":false}]})",
           R"({"response":"role","data":{"role":{"id":2,"name":"User","is_admin":false},"grants":[{"table":"people","display_name":"People","permissions":{"read":true,"create":false,"update":false,"delete":false},"filter":null,"field_access":{}}]}})",
           R"({"response":"devices","data":[{"id":3,"name":"Till","paired_at":"2026-03-09 14:05:09","last_seen":null,"revoked":false}]})",
           R"({"response":"history","data":{"entries":[{"table":"people","row_id":4,"field":"name","field_name":"Name","at":"2026-03-09 14:05:09","by":"Ann","by_user_id":null,"old":{"type":"null"},"new":{"type":"text","value":"Bo"},"kind":"changed"}],"more":false,"recorded_since":null,"nothing_before":null}})",
           R"({"response":"sign_ins","data":{"entries":[{"at":"2026-03-09 14:05:09","login":"clerk","user_id":2,"person":"Clerk","device_id":3,"device_name":"Till","outcome":"ok","address":"10.0.0.7","count":3}],"more":true}})",
       }) {
    SCOPED_TRACE(line);
    auto r = json::from_text<Response>(line);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(json::to_text(*r), line);
    auto tree = json::from_tree<Response>(nlohmann::json::parse(line));
    ASSERT_TRUE(tree) << tree.error().message;
    // The tree holds its members sorted by name, unlike the line, yet must give an equal Response:
    // order carries no meaning when reading records.
    EXPECT_EQ(*tree, *r);
  }
  // The old shapes no longer pass for an account.
  EXPECT_FALSE(json::from_text<Response>(
      R"({"response":"users","data":[{"id":1,"login":"a","display_name":"A","role":"r","active":true}]})"));
}

}  // namespace
}  // namespace orvan::core
