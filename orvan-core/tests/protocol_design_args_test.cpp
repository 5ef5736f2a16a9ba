// The argument records of the saved-find, saved-query and pin commands inside whole
// commands, on both roads: JSON text (a LAN frame: members in text order, repeats
// refused) and a parsed document (a page: members by name, the last repeat kept); their
// written forms and the byte counts the importer's measure relies on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvan/core/protocol/command.hpp"
#include "protocol_fixture.hpp"

namespace fx = orvan::protocol_fixture;

namespace orvan::core {
namespace {

struct AcceptedArgs {
  std::string given;
  std::string written;  // also what the byte counter must count
};

// The written form always names each member the record knows, in the record's order, whatever
// order or gaps the input had.
TEST(DesignArgs, ReadAlikeOnBothRoadsAndWriteBackCompactly) {
  // Stands in the table as input and output at once, then as the output for a shorter input that
  // leaves out summaries, find, sort and rename_from. Its length is checked after the loop.
  const std::string save_query_example =
      R"({"command":"save_query","args":{"name":"Totals","query":{"table":"orders","group_by":["city"],"summaries":[],"find":null,"sort":[]},"rename_from":null}})";
  // Names are kept as given, with their spaces, and may be empty. Members a record does not know
  // are dropped, such as folder in list_finds or table in pin_query. The values inside a record
  // are more flexible than the record: a query may be an array by position, so ["people",["city"]]
  // fills table and group_by and leaves the rest at their defaults, and a find may be [].
  const std::vector<AcceptedArgs> cases = {
      {R"({"command":"list_finds","args":{"table":"orders","folder":"x"}})",
       R"({"command":"list_finds","args":{"table":"orders"}})"},
      // A kept name left out and given as null read the same; "" is a name given.
      {R"({"command":"save_find","args":{"table":"t","name":"n","find":{}}})",
       R"({"command":"save_find","args":{"table":"t","name":"n","find":{"requests":[]},"rename_from":null}})"},
      {R"({"args":{"rename_from":null,"find":{"requests":[]},"name":"n","table":"t"},"command":"save_find"})",
       R"({"command":"save_find","args":{"table":"t","name":"n","find":{"requests":[]},"rename_from":null}})"},
      {R"({"command":"save_find","args":{"table":"t","name":"","find":[],"rename_from":""}})",
       R"({"command":"save_find","args":{"table":"t","name":"","find":{"requests":[]},"rename_from":""}})"},
      {R"({"command":"delete_find","args":{"t\u0061ble":"t","name":"  Main "}})",
       R"({"command":"delete_find","args":{"table":"t","name":"  Main "}})"},
      {R"({"command":"find_usage","args":{"name":"n","table":"t","x":{"y":[1,{"z":null}]}}})",
       R"({"command":"find_usage","args":{"table":"t","name":"n"}})"},
      {R"({"command":"run_query","args":{"query":{"table":"people"}}})",
       R"({"command":"run_query","args":{"query":{"table":"people","group_by":[],"summaries":[],"find":null,"sort":[]}}})"},
      {R"({"command":"run_query","args":{"query":["people",["city"]]}})",
       R"({"command":"run_query","args":{"query":{"table":"people","group_by":["city"],"summaries":[],"find":null,"sort":[]}}})"},
      {save_query_example, save_query_example},
      {R"({"command":"save_query","args":{"name":"Totals","query":{"table":"orders","group_by":["city"]}}})",
       save_query_example},
      {R"({"command":"pin_query","args":{"name":"Totals","table":"orders"}})",
       R"({"command":"pin_query","args":{"name":"Totals"}})"},
      {R"({"command":"unpin_query","args":{"name":""}})",
       R"({"command":"unpin_query","args":{"name":""}})"},
      {R"({"command":"delete_query","args":{"name":" x"}})",
       R"({"command":"delete_query","args":{"name":" x"}})"},
      {R"({"command":"query_usage","args":{"name":"x"}})",
       R"({"command":"query_usage","args":{"name":"x"}})"},
      {R"({"command":"list_queries"})", R"({"command":"list_queries"})"},
      {R"({"command":"list_pins"})", R"({"command":"list_pins"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    auto text = fx::by_text<Command>(c.given);
    auto tree = fx::by_tree<Command>(c.given);
    ASSERT_TRUE(text) << text.error().message;
    ASSERT_TRUE(tree) << tree.error().message;
    // Since both commands are equal, the text and size checks below need only one of them.
    EXPECT_EQ(*text, *tree);
    EXPECT_EQ(json::to_text(*text), c.written);
    EXPECT_EQ(json::text_size(*text), c.written.size());
  }
  // The documented example request's size, and a list_finds of "orders".
  EXPECT_EQ(save_query_example.size(), 152u);
  // Counts as 22 bytes of envelope, 10 for the word and 18 for the record, 50 in all.
  EXPECT_EQ(json::text_size(Command(command::ListFinds{Identifier("orders")})),
            std::string_view(R"({"command":"list_finds","args":{"table":"orders"}})").size());
}

TEST(DesignArgs, EscapedAndWideNamesAreCountedByteForByte) {
  // A line break and a quotation mark take two bytes each, 0x01 six, "é" its two bytes.
  const std::string name = std::string("a\nb\"c") + '\x01' + "\xC3\xA9";
  // The name is 8 bytes in memory and 15 once written: 1 + 2 + 1 + 2 + 1 + 6 + 2. A size taken
  // from the string's length would fall 7 bytes short.
  Command c(command::PinQuery{name});
  EXPECT_EQ(json::to_text(c),
            "{\"command\":\"pin_query\",\"args\":{\"name\":\"a\\nb\\\"c\\u0001\xC3\xA9\"}}");
  // Measured with an empty name, so it already includes the name's two quotation marks: 42 bytes,
  // which makes 57 with the 15 of the name.
  const std::size_t envelope =
      std::string_view(R"({"command":"pin_query","args":{"name":""}})").size();
  EXPECT_EQ(json::text_size(c), envelope + 1 + 2 + 1 + 2 + 1 + 6 + 2);
  // Reading the text back shows that the escapes stand for the same bytes as the name they were
  // made from.
  auto back = fx::by_text<Command>(json::to_text(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

struct RefusedArgs {
  std::string given;
  std::string text_refusal;  // the LAN road
  std::string tree_refusal;  // the page road; "=" when the same, "" when it reads there
};

TEST(DesignArgs, RefusalsNameWhatIsWrongOnEachRoad) {
  // A record given as something other than an object is refused with this phrase and its variant
  // name. That includes an array with the right number of values, unlike the query and find inside
  // a record.
  const std::string F = "struct variant Command::";
  // Missing members are reported in the record's order and only after those present have been
  // read. So save_find asks for table, then name, then find, and still asks for table when only
  // find is given. A mistyped member is reported first: delete_find with name false and no table
  // is told about the type. For lists null is not the same as left out: group_by null is refused,
  // while a missing group_by reads as an empty list.
  const std::vector<RefusedArgs> cases = {
      {R"({"command":"save_find","args":[]})", "invalid type: sequence, expected " + F + "SaveFind",
       "="},
      {R"({"command":"save_find","args":["t","n",{},null]})",
       "invalid type: sequence, expected " + F + "SaveFind", "="},
      {R"({"command":"list_finds","args":null})", "invalid type: null, expected " + F + "ListFinds",
       "="},
      {R"({"command":"list_finds","args":true})",
       "invalid type: boolean `true`, expected " + F + "ListFinds", "="},
      {R"({"command":"delete_find","args":5})",
       "invalid type: integer `5`, expected " + F + "DeleteFind", "="},
      {R"({"command":"find_usage","args":1.5})",
       "invalid type: floating point `1.5`, expected " + F + "FindUsage", "="},
      {R"({"command":"run_query","args":"q\"x"})",
       R"(invalid type: string "q\"x", expected )" + F + "RunQuery", "="},
      {R"({"command":"list_finds"})", "missing field `args`", "="},
      {R"({"command":"list_finds","args":{"Table":"t"}})", "missing field `table`", "="},
      {R"({"command":"save_find","args":{}})", "missing field `table`", "="},
      {R"({"command":"save_find","args":{"find":{}}})", "missing field `table`", "="},
      {R"({"command":"save_find","args":{"table":"t"}})", "missing field `name`", "="},
      {R"({"command":"save_find","args":{"table":"t","name":"n"}})", "missing field `find`", "="},
      {R"({"command":"save_find","args":{"table":"t","name":"n","find":null}})",
       "invalid type: null, expected struct Find", "="},
      {R"({"command":"save_find","args":{"table":"t","name":"n","find":{},"rename_from":5}})",
       "invalid type: integer `5`, expected a string", "="},
      {R"({"command":"delete_find","args":{"name":false}})",
       "invalid type: boolean `false`, expected a string", "="},
      // Both mistyped: the text road meets "table" first, the page road "find" (its key sorts
      // first).
      {R"({"command":"save_find","args":{"table":1,"name":"n","find":2}})",
       "invalid type: integer `1`, expected a string",
       "invalid type: integer `2`, expected struct Find"},
      // A repeat is refused only where the text can hold one; on a page the last counts.
      {R"({"command":"find_usage","args":{"table":"a","name":"n","table":"a"}})",
       "duplicate field `table`", ""},
      {R"({"command":"save_find","args":{"table":"t","name":"n","find":{},"find":5}})",
       "duplicate field `find`", "invalid type: integer `5`, expected struct Find"},
      {R"({"command":"run_query","args":{}})", "missing field `query`", "="},
      {R"({"command":"run_query","args":{"query":{"group_by":["city"]}}})", "missing field `table`",
       "="},
      {R"({"command":"run_query","args":{"query":{"table":"t","group_by":null}}})",
       "invalid type: null, expected a sequence", "="},
      {R"({"command":"run_query","args":{"query":[]}})",
       "invalid length 0, expected struct Query with 5 elements", "="},
      {R"({"command":"save_query","args":{}})", "missing field `name`", "="},
      {R"({"command":"save_query","args":{"name":"x"}})", "missing field `query`", "="},
      {R"({"command":"save_query","args":{"name":"x","query":{"table":"t"},"rename_from":[]}})",
       "invalid type: sequence, expected a string", "="},
      {R"({"command":"delete_query","args":{"name":null}})",
       "invalid type: null, expected a string", "="},
      {R"({"command":"query_usage","args":{}})", "missing field `name`", "="},
      {R"({"command":"pin_query","args":{"name":{}}})", "invalid type: map, expected a string",
       "="},
      {R"({"command":"unpin_query","args":{"name":"a","name":"b"}})", "duplicate field `name`", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const std::string text = fx::refusal(fx::by_text<Command>(c.given));
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the expected words. The text road's place may follow them.
    EXPECT_EQ(text.rfind(c.text_refusal, 0), 0u) << "text road: " << text;
    auto tree = fx::by_tree<Command>(c.given);
    // These rows hold repeats that a parsed document has already reduced to one value. The page
    // reads them, so there is no refusal to compare and the rest of the loop is skipped. The
    // message is evaluated only when the check fails, which is the one case where an error exists.
    if (c.tree_refusal.empty()) {
      EXPECT_TRUE(tree) << tree.error().message;
      continue;
    }
    // For the row with find given twice the roads differ: the text is refused at the second find,
    // while the tree holds only the last value, 5, and is refused for its type.
    const std::string want = c.tree_refusal == "=" ? c.text_refusal : c.tree_refusal;
    // Has to stop the test if the tree was read after all, because the next line takes its error.
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().message.rfind(want, 0), 0u) << "page road: " << tree.error().message;
  }
}

}  // namespace
}  // namespace orvan::core
