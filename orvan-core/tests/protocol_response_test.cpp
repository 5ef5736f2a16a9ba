/*
 * Checks how responses, their Ok or Err envelope and the small records sent inside them are read
 * from JSON and written back. Inputs go through two readers, by_text and by_tree; refusals from
 * the text reader carry a line and column after the message, so those tests compare just the start
 * of the text. Accepted inputs may vary in shape, but writing gives one fixed form, and the corpus
 * test holds that form to the exact byte.
 */
#include <gtest/gtest.h>

#include "orvan/core/protocol/response.hpp"
#include "protocol_fixture.hpp"

namespace fx = orvan::protocol_fixture;

namespace orvan::core {
namespace {

using fx::by_text;
using fx::by_tree;
using fx::refusal;

// Line i of the corpus must hold response kind i, in the order of both the variant's alternatives
// and fx::response_words. A kind inserted in the middle therefore has to go into the same place in
// all three.
TEST(ResponseCorpus, EveryKindReadsBackToTheSameBytes) {
  auto lines = fx::corpus("responses.jsonl");
  // Stops the test on a different count, because the loop uses the line number as an index into
  // response_words.
  ASSERT_EQ(lines.size(), response_kind_count);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    auto text = by_text<Response>(lines[i]);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(text->index(), i);
    EXPECT_EQ(text->word(), fx::response_words[i]);
    EXPECT_EQ(response_kind(fx::response_words[i]), i);
    EXPECT_EQ(json::to_text(*text), lines[i]);
    // The size is worked out by a call of its own, so it has to agree with what to_text really
    // writes.
    EXPECT_EQ(json::text_size(*text), lines[i].size());
    EXPECT_EQ(response_body(*text), lines[i]);
    auto tree = by_tree<Response>(lines[i]);
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(*tree, *text);
    // Inside the envelope, and back.
    std::string ok = "{\"Ok\":" + lines[i] + "}";
    auto answer = by_text<Answer>(ok);
    ASSERT_TRUE(answer) << answer.error().message;
    ASSERT_TRUE(answer->has_value());
    // The first star opens the result of reading, the second the Answer inside it, which is itself
    // either a response or an error.
    EXPECT_EQ(**answer, *text);
    EXPECT_EQ(json::to_text(*answer), ok);
  }
}

TEST(ResponseReading, AcceptsTheShapesTheProtocolAllows) {
  // Each pair gives an input and the one form it is written back in. The tag and data may come in
  // either order, as a two-element array or as a single member named after the kind. Unknown
  // members are dropped, and an absent position is written as null.
  const std::vector<std::pair<std::string_view, std::string_view>> same = {
      {R"({"response":"done","data":null})", R"({"response":"done"})"},
      {R"({"response":{"done":null}})", R"({"response":"done"})"},
      {R"(["done",null])", R"({"response":"done"})"},
      {R"({"data":{"changed":3},"response":"filled"})",
       R"({"response":"filled","data":{"changed":3}})"},
      {R"({"response":"located","data":{}})", R"({"response":"located","data":{"position":null}})"},
      {R"({"response":"ids","data":[1,2],"extra":true})", R"({"response":"ids","data":[1,2]})"},
      {R"({"response":"filled","data":{"changed":3,"later":[{}]}})",
       R"({"response":"filled","data":{"changed":3}})"},
      {" \t\r\n{ \"response\" : \"done\" }", R"({"response":"done"})"},
  };
  for (const auto& [input, written] : same) {
    SCOPED_TRACE(input);
    auto r = by_text<Response>(input);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(json::to_text(*r), written);
  }
  // Ids are never quoted, whatever their size.
  EXPECT_EQ(json::to_text(Response(response::UserId{9007199254740993})),
            R"({"response":"user_id","data":9007199254740993})");
}

TEST(ResponseReading, RefusesWithTheReadersTexts) {
  std::vector<std::string_view> kinds(fx::response_words.begin(), fx::response_words.end());
  const std::string listed = fx::listed(kinds);
  // Kinds are matched by exact case, so "Done" is unknown. The two number cases sit just outside
  // their types: -1 for u64, and 9223372036854775808, which is one above the largest i64.
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {R"({"response":"done","data":{}})",
       "invalid type: map, expected unit variant Response::Done"},
      {R"({"response":"Done"})", "unknown variant `Done`, expected " + listed},
      {R"({"response":"filled","data":{}})", "missing field `changed`"},
      {R"({"response":"filled","data":[3]})",
       "invalid type: sequence, expected struct variant Response::Filled"},
      {R"({"response":"pong","data":"a"})",
       R"(invalid type: string "a", expected struct variant Response::Pong)"},
      {R"({"response":"filled","data":{"changed":-1}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"response":"filled","data":{"changed":1,"changed":2}})", "duplicate field `changed`"},
      {R"({"response":"ids","data":{}})", "invalid type: map, expected a sequence"},
      {R"({"response":"user_id","data":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"response":"ids"})", "missing field `data`"},
      {R"({"data":null})", "missing field `response`"},
      {R"({"response":"done","response":"done"})", "duplicate field `response`"},
      {R"({"response":5})", "expected value"},
      {R"(["done"])", "invalid length 1, expected adjacently tagged enum Response"},
      {"[]", "invalid length 0, expected adjacently tagged enum Response"},
      {"true", "invalid type: boolean `true`, expected adjacently tagged enum Response"},
      {R"({"response":"done"} x)", "trailing characters"},
      {R"({"response":)", "EOF while parsing a value"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    std::string got = refusal(by_text<Response>(input));
    EXPECT_EQ(got.substr(0, expected.size()), expected);
    // The exact column is left open; what matters is that a position follows the message.
    EXPECT_NE(got.find(" at line 1 column "), std::string::npos) << got;
  }
  // Nesting is tried where a record skips a member it does not know: inside an app.
  std::string deep(129, '[');
  EXPECT_EQ(refusal(by_text<Response>(R"({"response":"apps","data":[{"name":"a","extra":)" + deep))
                .substr(0, 24),
            "recursion limit exceeded");
}

// The error is written with "said" as null rather than left out, and reading that text back must
// give an equal Answer.
TEST(ResultEnvelope, CarriesAnAnswerOrAnError) {
  Answer failed = std::unexpected(CommandError::not_found("table 'x'"));
  EXPECT_EQ(json::to_text(failed),
            R"({"Err":{"error":"not_found","data":{"what":"table 'x'","said":null}}})");
  auto back = by_text<Answer>(json::to_text(failed));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, failed);
  auto done = by_text<Answer>(R"({"Ok":{"response":"done"}})");
  ASSERT_TRUE(done && done->has_value());
  EXPECT_TRUE((*done)->is<response::Done>());

  // The envelope takes exactly one member. A bare "Ok" is a known name without its content, so it
  // gets a different message from "Maybe", which is no known name at all.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {R"({"Ok":{"response":"done"},"Err":{}})", "expected value"},
      {R"({"Fine":{}})", "unknown variant `Fine`, expected `Ok` or `Err`"},
      {R"("Ok")", "invalid type: unit variant, expected newtype variant"},
      {R"("Err")", "invalid type: unit variant, expected newtype variant"},
      {R"("Maybe")", "unknown variant `Maybe`, expected `Ok` or `Err`"},
      {R"({"Err":{"error":"NotFound","data":{}}})", "unknown variant `NotFound`"},
      {"[1]", "expected value"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(refusal(by_text<Answer>(input)).substr(0, expected.size()), expected);
  }
}

TEST(LockAndDatabaseInfo, ReadFromObjectsAndArrays) {
  auto info =
      by_text<DatabaseInfo>(R"({"display_name":"Stock","format_version":19,"table_count":3})");
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (DatabaseInfo{"Stock", 19, 3, std::nullopt, std::nullopt}));
  // An array is read by position and may stop after the three required values; a fourth is taken
  // as maintenance.
  EXPECT_EQ(by_text<DatabaseInfo>(R"(["Stock",19,3])").value(), *info);
  EXPECT_EQ(by_text<DatabaseInfo>(R"(["Stock",19,3,"Ann"])").value().maintenance, "Ann");
  EXPECT_EQ(
      json::to_text(*info),
      R"({"display_name":"Stock","format_version":19,"table_count":3,"maintenance":null,"database_id":null})");
  // The message speaks of all 5 elements, although three are enough to read.
  EXPECT_EQ(refusal(by_tree<DatabaseInfo>(R"(["Stock",19])")),
            "invalid length 2, expected struct DatabaseInfo with 5 elements");
  // 2147483648 is one above the largest i32.
  EXPECT_EQ(refusal(by_tree<DatabaseInfo>(
                R"({"display_name":"S","format_version":2147483648,"table_count":0})")),
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(refusal(by_tree<DatabaseInfo>("7")),
            "invalid type: integer `7`, expected struct DatabaseInfo");

  EXPECT_EQ(refusal(by_tree<Lock>(R"({"yours":true})")), "missing field `holder`");
  EXPECT_EQ(by_tree<Lock>(R"({"holder":"admin","yours":true,"since":5})").value(),
            (Lock{true, "admin"}));
  EXPECT_EQ(json::to_text(Lock{false, "admin"}), R"({"yours":false,"holder":"admin"})");
  EXPECT_EQ(refusal(by_tree<Lock>(R"([true])")),
            "invalid length 1, expected struct Lock with 2 elements");
  // The text reader adds a position, so just the 23 characters of the message itself are compared.
  EXPECT_EQ(refusal(by_text<Lock>(R"({"yours":true,"yours":false,"holder":"a"})")).substr(0, 23),
            "duplicate field `yours`");
}

// The holder may be left out, but the blocking list may not, even when nobody is blocking.
TEST(MaintenanceState, ReadsWithOrWithoutAHolder) {
  EXPECT_EQ(by_text<MaintenanceState>(R"({"blocking":[],"on":true})").value(),
            (MaintenanceState{true, {}, {}}));
  EXPECT_EQ(refusal(by_tree<MaintenanceState>(R"({"on":true})")), "missing field `blocking`");
  EXPECT_EQ(by_tree<MaintenanceState>(R"([true,"Ann",[]])").value(),
            MaintenanceState::closed_by("Ann"));
  EXPECT_EQ(refusal(by_tree<MaintenanceState>("null")),
            "invalid type: null, expected struct MaintenanceState");
  // Names are sorted by their bytes and repeats dropped: "Bo" appears once, capitals come before
  // "ann", and "Åsa" comes last because its first UTF-8 byte lies above all ASCII letters.
  EXPECT_EQ(json::to_text(MaintenanceState::refused({"Bo", "Ann", "Bo", "Åsa", "ann"})),
            R"({"on":false,"holder":null,"blocking":["Ann","Bo","ann","Åsa"]})");
  EXPECT_EQ(json::to_text(MaintenanceState::open()), R"({"on":false,"holder":null,"blocking":[]})");
}

}  // namespace
}  // namespace orvan::core
