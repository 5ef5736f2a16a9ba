// The JSON records of queries, saved queries, saved finds, query results and their
// users, on the text road and the document road, in object and array form.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "orvan/core/finds/query.hpp"
#include "orvan/core/finds/query_run.hpp"
#include "orvan/core/finds/saved_find.hpp"
#include "orvan/core/json/codec.hpp"
#include "json_roads.hpp"

namespace orvan::core {
namespace {

using roads::by_held;
using roads::by_text;
using roads::by_tree;
using roads::check;
using roads::Reads;
using roads::Refused;

// The written form of a query that names just its table: lists become [] and the find becomes
// null. The saved query cases embed it too, so a new member of Query has to be added here first.
const std::string bare = R"({"table":"people","group_by":[],"summaries":[],"find":null,"sort":[]})";

// Of the five members just table has no default, so ["people"] is enough as an array while [] is
// refused. An explicit null is taken for find but refused for the three lists: leaving a list out
// and giving it as null are different things.
TEST(QueryRecord, QueriesReadFromObjectsAndArrays) {
  // This text must come back unchanged. It holds what a careless reader would tidy away: a
  // repeated group field, a null label beside an empty one, and an omit flag inside the find.
  const std::string full =
      R"({"table":"people","group_by":["city","city"],"summaries":[{"field":"age","summary":"average","label":null},)"
      R"({"field":"name","summary":"count","label":""}],"find":{"requests":[{"criteria":[{"field":"age","test":"empty"}],"omit":true}]},)"
      R"("sort":[{"field":"age","descending":true},{"field":"city","descending":false}]})";
  // The first list pairs a given text with its written form, the second a given text with its
  // refusal. Members may come in another order and unknown ones are skipped, so "Table" does not
  // stand in for "table": names are matched by exact case.
  check<Query>(
      {
          {R"({"table":"people"})", bare},
          {R"({"table":"people","find":null})", bare},
          {R"({"sort":[],"Table":"x","table":"people","extra":{"a":[1]}})", bare},
          {R"(["people"])", bare},
          {R"(["people",["city"],[],null,[]])",
           R"({"table":"people","group_by":["city"],"summaries":[],"find":null,"sort":[]})"},
          {full, full},
          {R"({"table":"people","summaries":[{"summary":"sum","field":"age"}],"sort":[{"field":"age"}]})",
           R"({"table":"people","group_by":[],"summaries":[{"field":"age","summary":"sum","label":null}],"find":null,"sort":[{"field":"age","descending":false}]})"},
      },
      {
          {R"({"group_by":["city"]})", "missing field `table`"},
          {R"({"Table":"people"})", "missing field `table`"},
          {R"({"table":"people","group_by":null})", "invalid type: null, expected a sequence"},
          {R"({"table":"people","summaries":null})", "invalid type: null, expected a sequence"},
          {R"({"table":"people","sort":null})", "invalid type: null, expected a sequence"},
          {R"({"table":"people","group_by":[1]})", "invalid type: integer `1`, expected a string"},
          {R"({"table":"people","summaries":[{"field":"a","summary":"median"}]})",
           "unknown variant `median`, expected one of `count`, `sum`, `average`, `least`, "
           "`greatest`"},
          {R"({"table":"people","summaries":[{"field":"a"}]})", "missing field `summary`"},
          {R"({"table":"people","sort":[{"descending":true}]})", "missing field `field`"},
          {R"([])", "invalid length 0, expected struct Query with 5 elements"},
          {R"(5)", "invalid type: integer `5`, expected struct Query"},
          {R"(null)", "invalid type: null, expected struct Query"},
      });
  // Six elements: one too many.
  EXPECT_FALSE(by_text<Query>(R"(["people",[],[],null,[],1])").has_value());
  // The document road must count elements as well. Here both roads are asked just for a refusal,
  // without comparing the wording.
  EXPECT_FALSE(by_tree<Query>(R"(["people",[],[],null,[],1])").has_value());
}

// Reading straight from text sees both members and can refuse the second. A parsed document has
// already folded them into one, so there is nothing left to refuse.
TEST(QueryRecord, ARepeatedMemberIsRefusedInTextOnly) {
  const std::string twice =
      R"({"table":"a","table":"b","summaries":[{"field":"x","summary":"count"}]})";
  // rfind with position 0 asks whether the message starts with this text, which leaves room for
  // whatever the text road adds after it.
  EXPECT_EQ(by_text<Query>(twice).error().message.rfind("duplicate field `table`", 0), 0u);
  auto page = by_tree<Query>(twice);
  ASSERT_TRUE(page.has_value());
  // The last repeat wins in the document, hence "b" and not "a".
  EXPECT_EQ(page->table, Identifier("b"));
}

// Both records write their members in a fixed order whatever order they were given in, and the
// array form follows that same order. No member has a default, so an array one short is refused
// with its length.
TEST(QueryRecord, SavedQueriesAndSavedFinds) {
  check<SavedQuery>(
      {
          {R"({"updated_at":"u","query":{"table":"people"},"name":"By city","created_at":"c"})",
           R"({"name":"By city","query":)" + bare + R"(,"created_at":"c","updated_at":"u"})"},
          {R"(["By city",["people"],"c","u"])",
           R"({"name":"By city","query":)" + bare + R"(,"created_at":"c","updated_at":"u"})"},
      },
      {
          {R"({"name":"n","query":{"table":"people"},"created_at":"c"})",
           "missing field `updated_at`"},
          {R"(["n",["people"],"c"])",
           "invalid length 3, expected struct SavedQuery with 4 elements"},
          {R"({"name":"n","query":null,"created_at":"c","updated_at":"u"})",
           "invalid type: null, expected struct Query"},
          {R"(true)", "invalid type: boolean `true`, expected struct SavedQuery"},
      });
  // The inner find may be {} or [], and both are written with an empty request list. A null find
  // is refused here, although a Query accepts one.
  check<SavedFind>(
      {
          {R"({"name":"Bergen","find":{},"created_at":"2024-05-01 12:00:00"})",
           R"({"name":"Bergen","find":{"requests":[]},"created_at":"2024-05-01 12:00:00"})"},
          {R"(["Bergen",[],"c"])", R"({"name":"Bergen","find":{"requests":[]},"created_at":"c"})"},
      },
      {
          {R"({"name":"n","find":{}})", "missing field `created_at`"},
          {R"({"name":"n","find":null,"created_at":"c"})",
           "invalid type: null, expected struct Find"},
          {R"(["n",{}])", "invalid length 2, expected struct SavedFind with 3 elements"},
      });
}

// In FindUsage just macros may be left out, in the object and at the end of the array alike, so
// records without it still read. Given as null it is refused like any other list.
TEST(QueryRecord, UsageListsAndTheirDefaults) {
  check<FindUsage>(
      {
          {R"({"forms":["f"],"reports":["r"]})", R"({"reports":["r"],"forms":["f"],"macros":[]})"},
          {R"([[],[]])", R"({"reports":[],"forms":[],"macros":[]})"},
          {R"([["r"],["f"],["m"]])", R"({"reports":["r"],"forms":["f"],"macros":["m"]})"},
      },
      {
          {R"({"reports":[]})", "missing field `forms`"},
          {R"({"forms":[]})", "missing field `reports`"},
          {R"([[]])", "invalid length 1, expected struct FindUsage with 3 elements"},
          {R"({"reports":[],"forms":[],"macros":null})", "invalid type: null, expected a sequence"},
      });
  // QueryUsage can be wholly empty. Its entries may mix object and array form in one list; the
  // array order is form and then table, so ["Other","Staff"] is the form Other on the table Staff.
  check<QueryUsage>(
      {
          {R"({})", R"({"forms":[]})"},
          {R"([])", R"({"forms":[]})"},
          {R"({"forms":[{"table":"People","form":"Entry"},["Other","Staff"]]})",
           R"({"forms":[{"form":"Entry","table":"People"},{"form":"Other","table":"Staff"}]})"},
      },
      {
          {R"({"forms":null})", "invalid type: null, expected a sequence"},
          {R"({"forms":[{"form":"Entry"}]})", "missing field `table`"},
          {R"({"forms":[["Entry"]]})",
           "invalid length 1, expected struct FormOnTable with 2 elements"},
          {R"("x")", "invalid type: string \"x\", expected struct QueryUsage"},
      });
}

// The sample has a plain column and two totals, and its second row pairs a count of 0 with a null
// average, so both must survive the round trip as different values.
TEST(QueryRecord, QueryRunsCarryTheirColumnsRowsAndTruncation) {
  const std::string run =
      R"({"columns":[{"label":"City","field_type":{"kind":"text","max_len":null},"summary":null},)"
      R"({"label":"","field_type":{"kind":"integer"},"summary":"count"},)"
      R"({"label":"Average age","field_type":{"kind":"number"},"summary":"average"}],)"
      R"("rows":[[{"type":"text","value":"Oslo"},{"type":"integer","value":2},{"type":"number","value":31.5}],)"
      R"([{"type":"null"},{"type":"integer","value":0},{"type":"null"}]],"truncated":true})";
  // A null cell has to be written as {"type":"null"}; a bare null is refused. The truncated flag
  // has no default, so a result cannot leave out whether it was cut short.
  check<QueryRun>(
      {
          {run, run},
          {R"([[],[],false])", R"({"columns":[],"rows":[],"truncated":false})"},
          // Rows are read as they stand, whatever their width.
          {R"({"columns":[],"rows":[[{"type":"integer","value":1}]],"truncated":false})",
           R"({"columns":[],"rows":[[{"type":"integer","value":1}]],"truncated":false})"},
      },
      {
          {R"({"columns":[],"rows":[]})", "missing field `truncated`"},
          {R"([[],[]])", "invalid length 2, expected struct QueryRun with 3 elements"},
          {R"({"columns":[],"rows":[[null]],"truncated":false})",
           "invalid type: null, expected adjacently tagged enum Value"},
      });
  // A column without a summary may leave it out in either form and is written with an explicit
  // null. Label and field type are both required, so the one-element array is too short.
  check<QueryColumn>(
      {
          {R"({"label":"City","field_type":{"kind":"memo"}})",
           R"({"label":"City","field_type":{"kind":"memo"},"summary":null})"},
          {R"(["City",{"kind":"decimal","scale":2}])",
           R"({"label":"City","field_type":{"kind":"decimal","scale":2},"summary":null})"},
          {R"(["Most",{"kind":"date"},"greatest"])",
           R"({"label":"Most","field_type":{"kind":"date"},"summary":"greatest"})"},
      },
      {
          {R"({"label":"City"})", "missing field `field_type`"},
          {R"(["City"])", "invalid length 1, expected struct QueryColumn with 3 elements"},
          {R"({"label":"x","field_type":{"kind":"integer"},"summary":5})",
           "invalid type: integer `5`, expected enum Summary"},
      });
  auto column =
      by_text<QueryColumn>(R"({"label":"City","field_type":{"kind":"memo"},"summary":null})");
  ASSERT_TRUE(column.has_value());
  // Looks at the value held in memory: an explicit null must become an empty optional and not some
  // default summary.
  EXPECT_FALSE(column->summary.has_value());
}

}  // namespace
}  // namespace orvan::core
