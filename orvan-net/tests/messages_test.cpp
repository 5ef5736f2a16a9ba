/*
 * Feeds the JSON text of the pairing and sign-in messages, and of requests and replies, through
 * `message_of` and `json::to_text`, and checks what comes back. Accepted texts must be written
 * again byte for byte, which pins member order, explicit nulls and number ranges of the wire form.
 * Refused texts must give an error whose text begins as the table says. The last test goes past
 * the text: it hands values that were read or built to the desk's own checks and looks at the
 * errors they make. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "orvan/net/messages.hpp"

namespace orvan::net {
namespace {

// Reads `text` as T and writes it again.
template <class T>
std::expected<std::string, std::string> again(std::string_view text) {
  // The reader's error is turned into its text here, so that `expect_round_trip` can print why a
  // message was refused beside the message itself.
  auto m = message_of<T>(text);
  if (!m) return std::unexpected(m.error().text());
  return json::to_text(*m);
}

// `canonical` must already be spelled as the writer spells it: members in the writer's order, no
// blanks, and null where an optional is empty. A text that is merely readable fails the first
// comparison. A failed ASSERT leaves this helper alone, so the caller's loop still tries its
// remaining texts.
template <class T>
void expect_round_trip(const std::string& canonical) {
  SCOPED_TRACE(canonical);
  auto first = again<T>(canonical);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, canonical);
  auto second = again<T>(*first);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, *first);
}

TEST(Messages, EachKindRoundTripsByteForByte) {
  for (const char* t : {
           R"({"protocol":1,"server":"Front desk","database":"Club","pairing_open":true,"database_id":"9f2c"})",
           R"({"protocol":4294967295,"server":"é ✓","database":"","pairing_open":false,"database_id":null})",
       })
    expect_round_trip<Hello>(t);
  // The password holds an escaped quote and an escaped backslash, so reading must undo both
  // escapes and writing must put the same two back.
  for (const char* t : {
           R"({"greeting":"pair","args":{"device_name":"Laptop","nonce":"ABCDEFGHJKMNPQRSTVWX","proof":"00ff","replaces":null}})",
           R"({"greeting":"pair","args":{"device_name":"Laptop","nonce":"N","proof":"p","replaces":"OLDTOKEN"}})",
           R"({"greeting":"authenticate","args":{"device_token":"T0K","login":"ann","password":"s\"e\\cret"}})",
       })
    expect_round_trip<Greeting>(t);
  // The user id -9223372036854775808 is the least 64-bit signed value. A reader that took the
  // digits first and negated them afterwards would overflow on it. Empty optionals such as `said`,
  // `place` and `host_version` are written as null and not left out.
  for (
      const char* t : {
          R"({"welcome":"paired","args":{"device_token":"NEWTOKEN","proof":"abcd","place":null}})",
          R"({"welcome":"paired","args":{"device_token":"NEWTOKEN","proof":"abcd","place":"00ff"}})",
          R"({"welcome":"authenticated","args":{"user_id":-9223372036854775808,"display_name":"Ann","is_admin":true,"host_version":"1.6.0","place":"0a"}})",
          R"({"welcome":"authenticated","args":{"user_id":3,"display_name":"Bo","is_admin":false,"host_version":null,"place":null}})",
          R"({"welcome":"refused","args":{"reason":"that code has expired. Ask the host for a new one","said":null}})",
          R"({"welcome":"refused","args":{"reason":"wait","said":{"key":"signIn.throttled","params":{"count":"4"}}}})",
      })
    expect_round_trip<Welcome>(t);
  // The id is 2^64 - 1, the largest unsigned 64-bit value. Passing it through a double or a signed
  // integer would change it.
  expect_round_trip<Request>(R"({"id":18446744073709551615,"command":{"command":"list_tables"},"key":null})");
  expect_round_trip<Request>(R"({"id":7,"command":{"command":"list_tables"},"key":"c0ffee-7"})");
  // An answer with data and one without differ in shape: "done" has no `data` member at all, not a
  // null one.
  expect_round_trip<Reply>(R"({"id":0,"result":{"Ok":{"response":"news","data":{"high":42,"start_over":false,"notices":[]}}}})");
  expect_round_trip<Reply>(R"({"id":5,"result":{"Ok":{"response":"done"}}})");
}

TEST(Messages, ValuesMadeInCodeSurviveTheWire) {
  Greeting pair = greeting::Pair{"Laptop", "NONCE", "proof", std::nullopt};
  auto text = json::to_text(pair);
  // The earlier test starts from text; this one starts from a value, so a reader and writer that
  // agreed on a wrong member name would still be caught by the literal here.
  EXPECT_EQ(text, R"({"greeting":"pair","args":{"device_name":"Laptop","nonce":"NONCE","proof":"proof","replaces":null}})");
  auto back = message_of<Greeting>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, pair);

  // A Welcome of an older host, without a place ticket, reads as one without.
  auto older =
      message_of<Welcome>(R"({"welcome":"paired","args":{"device_token":"T","proof":"p"}})");
  ASSERT_TRUE(older.has_value()) << older.error().text();
  EXPECT_EQ(std::get<welcome::Paired>(*older).place, std::nullopt);

  // Compared as values only, so this does not fix how a `said` built from a key alone is spelled.
  Welcome refused = welcome::Refused{"no", core::Said("signIn.notPaired")};
  auto w = message_of<Welcome>(json::to_text(refused));
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(*w, refused);
}

TEST(Messages, ReadersTakeMembersInAnyOrderAndSkipStrangers) {
  struct Case {
    const char* name;
    std::string text;
  };
  // `database_id` is left out and reads as nullopt, the same as null. The unknown `extra` member
  // has to be skipped with everything nested in it, or the members after it would be misread.
  auto hello = message_of<Hello>(
      R"({"database":"D","extra":{"deep":[1,{"x":null}]},"pairing_open":false,"server":"S","protocol":1})");
  ASSERT_TRUE(hello.has_value()) << hello.error().text();
  EXPECT_EQ(hello->database_id, std::nullopt);

  // `args` comes before the tag that says how to read it, so the reader cannot settle on a kind
  // until it has seen the whole object.
  auto g = message_of<Greeting>(
      R"({"args":{"login":"ann","password":"pw","device_token":"T","new_member":7},"version":2,"greeting":"authenticate"})");
  ASSERT_TRUE(g.has_value()) << g.error().text();
  ASSERT_TRUE(std::holds_alternative<greeting::Authenticate>(*g));
  EXPECT_EQ(std::get<greeting::Authenticate>(*g).login, "ann");

  // 127 levels deep in all, the message itself included.
  auto deep = message_of<Hello>(R"({"protocol":1,"server":"S","database":"D","pairing_open":true,"x":)" +
                                std::string(126, '[') + std::string(126, ']') + "}");
  // The 126 arrays stand inside the message's own object, which makes 127 levels. The refusal
  // table uses 128 arrays, 129 levels, and expects the recursion limit. Skipped members count
  // towards the depth too.
  EXPECT_TRUE(deep.has_value()) << deep.error().text();

  // Members written in alphabetical order, as a generic tree writes them.
  auto r = message_of<Request>(R"({"command":{"command":"list_tables"},"id":2})");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->id, 2u);
}

TEST(Messages, RefusalsNameWhatWasExpected) {
  struct Case {
    const char* name;
    // A plain function pointer lets one table hold readers of different message types. Each reader
    // returns the error's text, or an empty string when the message was accepted.
    std::string (*read)(std::string_view);
    std::string text;
    std::string expected;  // the start of the JSON error's text
  };
  auto hello = +[](std::string_view t) { auto m = message_of<Hello>(t); return m ? std::string() : m.error().text(); };
  auto greet = +[](std::string_view t) { auto m = message_of<Greeting>(t); return m ? std::string() : m.error().text(); };
  auto welc = +[](std::string_view t) { auto m = message_of<Welcome>(t); return m ? std::string() : m.error().text(); };
  auto req = +[](std::string_view t) { auto m = message_of<Request>(t); return m ? std::string() : m.error().text(); };
  auto rep = +[](std::string_view t) { auto m = message_of<Reply>(t); return m ? std::string() : m.error().text(); };
  // Numbers fail in two ways: -1 and 4294967296 are integers outside the field's range and give
  // "invalid value", while 1.5 is not an integer and gives "invalid type". Rows that expect just
  // "json: " leave the rest of the wording open.
  const std::vector<Case> cases = {
      {"hello without pairing_open", hello, R"({"protocol":1,"server":"S","database":"D"})",
       "json: missing field `pairing_open`"},
      {"hello twice a member", hello, R"({"protocol":1,"protocol":1,"server":"S","database":"D","pairing_open":true})",
       "json: duplicate field `protocol`"},
      {"negative protocol", hello, R"({"protocol":-1,"server":"S","database":"D","pairing_open":true})", "json: invalid value"},
      {"protocol too big", hello, R"({"protocol":4294967296,"server":"S","database":"D","pairing_open":true})", "json: invalid value"},
      {"fractional protocol", hello, R"({"protocol":1.5,"server":"S","database":"D","pairing_open":true})", "json: invalid type"},
      {"greeting of another tag", greet, R"({"greeting":"hello","args":{}})",
       "json: unknown variant `hello`, expected one of `pair`, `authenticate`"},
      {"greeting without tag", greet, R"({"args":{}})", "json: missing field `greeting`"},
      {"greeting without args", greet, R"({"greeting":"pair"})", "json: missing field `args`"},
      {"greeting tag twice", greet, R"({"greeting":"pair","greeting":"pair","args":{}})", "json: duplicate field `greeting`"},
      {"pair without proof", greet, R"({"greeting":"pair","args":{"device_name":"L","nonce":"N"}})",
       "json: missing field `proof`"},
      {"greeting not an object", greet, R"(7)", "json: invalid type: integer `7`, expected adjacently tagged enum Greeting"},
      {"pair args not an object", greet, R"({"greeting":"pair","args":"x"})",
       "json: invalid type: string \"x\", expected struct variant Greeting::Pair"},
      {"welcome of another tag", welc, R"({"welcome":"hi","args":{}})",
       "json: unknown variant `hi`, expected one of `paired`, `authenticated`, `refused`"},
      {"fractional user id", welc,
       R"({"welcome":"authenticated","args":{"user_id":1.5,"display_name":"A","is_admin":false}})", "json: invalid type"},
      {"negative request id", req, R"({"id":-1,"command":{"command":"list_tables"}})", "json: invalid value"},
      {"request without command", req, R"({"id":1})", "json: missing field `command`"},
      {"reply with both", rep, R"({"id":1,"result":{"Ok":{"response":"done"},"Err":{"error":"internal","data":{"message":"x"}}}})",
       "json: "},
      {"reply with neither", rep, R"({"id":1,"result":{}})", "json: "},
      {"reply with another outcome", rep, R"({"id":1,"result":{"Maybe":{}}})", "json: unknown variant `Maybe`"},
      {"too deep", hello,
       R"({"protocol":1,"server":"S","database":"D","pairing_open":true,"x":)" + std::string(128, '[') +
           std::string(128, ']') + "}",
       "json: recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = c.read(c.text);
    // An empty text means the message was read, so this is reported as such before the wording is
    // compared.
    ASSERT_FALSE(got.empty()) << "read without refusal";
    EXPECT_TRUE(got.starts_with(c.expected)) << got;
  }
}

TEST(Messages, TheDeskChecksTheProtocolAndTurnsRefusalsIntoErrors) {
  Hello other{2, "S", "D", false, std::nullopt};
  auto mismatch = check_protocol(other);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().text(), "the server speaks protocol 2, this build speaks 1");
  EXPECT_EQ(mismatch.error().debug_text(), "ProtocolMismatch { theirs: 2, ours: 1 }");
  // A default Hello passes, so its protocol number starts out as the one this build speaks.
  EXPECT_TRUE(check_protocol(Hello{}).has_value());

  // A refusal with a null `said` and one without the member must end as the same unkeyed error.
  for (const char* t : {R"({"welcome":"refused","args":{"reason":"go away","said":null}})",
                        R"({"welcome":"refused","args":{"reason":"go away"}})"}) {
    auto w = message_of<Welcome>(t);
    ASSERT_TRUE(w.has_value());
    NetError e = refusal_of(std::get<welcome::Refused>(*w));
    EXPECT_EQ(e, NetError::unkeyed("go away"));
    EXPECT_EQ(e.text(), "go away");
    EXPECT_EQ(e.debug_text(), R"(Refused { message: "go away", said: None })");
  }
}

}  // namespace
}  // namespace orvan::net
