// The argument records of the record commands on every road they arrive by: JSON text
// (a LAN frame: members in text order, repeats refused), a parsed document (a page:
// members by name, the last repeat kept) and content held from text (arguments that came
// before "command"); their written forms and exact byte counts.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "json_roads.hpp"
#include "orvan/core/records/args.hpp"
#include "orvan/core/records/row_edit.hpp"
#include "orvan/core/records/sort_key.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::core {
namespace {

using roads::by_held;
using roads::by_text;
using roads::by_tree;
using roads::check;
using roads::Reads;
using roads::Refused;

// The request as the program writes it, and its measure without writing it.
template <class A>
std::string request(std::string_view kind, const A& args) {
  // The envelope is joined by hand around the args that the codec writes. The kind goes in without
  // escaping, so it has to be a plain command name.
  return "{\"command\":\"" + std::string(kind) + "\",\"args\":" + json::to_text(args) + "}";
}
template <class A>
std::size_t request_size(std::string_view kind, const A& args) {
  // The envelope without its kind and args is 22 bytes. For query_rows that makes 22 + 10 for the
  // kind + 65 for the args = 97, the size expected further down. A change to the envelope in
  // request() must be made here too.
  return std::string_view(R"({"command":"","args":})").size() + kind.size() + json::text_size(args);
}

// The argument records take objects and refuse arrays, unlike the query records they may carry
// inside. Each test adds its record's name to complete the message.
const std::string not_object = "invalid type: sequence, expected struct variant Command::";

// The limit is an unsigned 32-bit number and the offset an unsigned 64-bit one, so 4294967295
// reads and 4294967296 does not. Reading keeps a limit of 0 or a huge one as given; bounding them
// is left to the page window.
TEST(RecordArgs, QueryRowsLimitsAndDefaults) {
  // The written ending with the defaults filled in. It stops just before the limit's number, so a
  // case adds the number and the closing brace.
  const std::string tail = R"("find":null,"sort":[],"offset":0,"limit":)";
  // Table and limit are required. When both are missing the table is told first, as {"offset":1}
  // shows. Null is taken for find but refused for sort, offset and limit, so a caller has to leave
  // those out to get a default.
  check<args::QueryRows>(
      {
          {R"({"table":"customers","limit":50})", R"({"table":"customers",)" + tail + "50}"},
          {R"({"limit":0,"table":"t"})", R"({"table":"t",)" + tail + "0}"},
          {R"({"table":"t","limit":4294967295})", R"({"table":"t",)" + tail + "4294967295}"},
          {R"({"table":"t","limit":1,"offset":18446744073709551615})",
           R"({"table":"t","find":null,"sort":[],"offset":18446744073709551615,"limit":1})"},
          {R"({"table":"t","find":null,"sort":[],"limit":1})", R"({"table":"t",)" + tail + "1}"},
          {R"({"table":"","limit":1,"sort":[{"field":"a"},{"descending":true,"field":"b"}]})",
           R"({"table":"","find":null,"sort":[{"field":"a","descending":false},{"field":"b","descending":true}],"offset":0,"limit":1})"},
          {R"({"table":"t","limit":1,"find":{}})",
           R"({"table":"t","find":{"requests":[]},"sort":[],"offset":0,"limit":1})"},
          // Names are matched after escapes are decoded; other names are skipped.
          {R"({"t\u0061ble":"t","lim\u0069t":1})", R"({"table":"t",)" + tail + "1}"},
          {R"({"Table":"x","table":"t","limit":1,"ids":[1],"x":{"y":[null,{}]}})",
           R"({"table":"t",)" + tail + "1}"},
      },
      {
          {R"({"table":"t","limit":4294967296})",
           "invalid value: integer `4294967296`, expected u32"},
          {R"({"table":"t","limit":-1})", "invalid value: integer `-1`, expected u32"},
          {R"({"table":"t","limit":2.5})", "invalid type: floating point `2.5`, expected u32"},
          {R"({"table":"t","limit":null})", "invalid type: null, expected u32"},
          {R"({"table":"t","limit":"50"})", "invalid type: string \"50\", expected u32"},
          {R"({"table":"t","limit":1,"offset":-1})", "invalid value: integer `-1`, expected u64"},
          {R"({"table":"t","limit":1,"offset":1.5})",
           "invalid type: floating point `1.5`, expected u64"},
          {R"({"table":"t","limit":1,"offset":null})", "invalid type: null, expected u64"},
          {R"({"table":"t","limit":1,"sort":null})", "invalid type: null, expected a sequence"},
          {R"({"table":"t","limit":1,"sort":[{"descending":true}]})", "missing field `field`"},
          {R"({"table":"t","limit":1,"find":5})",
           "invalid type: integer `5`, expected struct Find"},
          {R"({"table":"t","limit":1,"find":{"requests":[{"criteria":[{"test":"empty"}]}]}})",
           "missing field `field`"},
          {R"({"table":5,"limit":1})", "invalid type: integer `5`, expected a string"},
          {R"({"Table":"people","limit":1})", "missing field `table`"},
          {R"({"table":"t","offset":1})", "missing field `limit`"},
          {R"({"offset":1})", "missing field `table`"},
          {R"([])", not_object + "QueryRows"},
          {R"(["customers",null,[],0,50])", not_object + "QueryRows"},
          {R"(null)", "invalid type: null, expected struct variant Command::QueryRows"},
          {R"("t")", "invalid type: string \"t\", expected struct variant Command::QueryRows"},
      });
}

// The first offset is 2^64, one more than the type can hold. The second is a whole number, 1000,
// but written with an exponent, and that is enough to refuse it. The wording is not compared.
TEST(RecordArgs, AnOffsetPastTheUnsignedRangeIsRefused) {
  for (const char* given : {R"({"table":"t","limit":1,"offset":18446744073709551616})",
                            R"({"table":"t","limit":1,"offset":1e3})"}) {
    EXPECT_FALSE(by_text<args::QueryRows>(given).has_value()) << given;
    EXPECT_FALSE(by_tree<args::QueryRows>(given).has_value()) << given;
  }
}

// FoundIds carries a find and a sort but no limit or offset. ReadRecords keeps its ids as given:
// [3,1,3] comes back in that order with the repeat still there.
TEST(RecordArgs, FoundIdsAndReadRecords) {
  check<args::FoundIds>(
      {{R"({"table":"customers"})", R"({"table":"customers","find":null,"sort":[]})"},
       {R"({"sort":[],"find":null,"table":"c"})", R"({"table":"c","find":null,"sort":[]})"}},
      {{R"({"table":"c","sort":null})", "invalid type: null, expected a sequence"},
       {R"({"find":null})", "missing field `table`"},
       {R"([])", not_object + "FoundIds"}});
  std::string many = "[";
  // Builds [0,1,...,1499]. The comma goes before each number but the first, so the text matches
  // the written form byte for byte.
  for (int i = 0; i < 1500; ++i) many += (i ? "," : "") + std::to_string(i);
  many += "]";
  // Both ends of the signed 64-bit range are accepted as ids, and 9223372036854775808, one past
  // the top, is refused. An empty list is valid, but the member itself must be there.
  check<args::ReadRecords>(
      {
          {R"({"table":"t","ids":[]})", R"({"table":"t","ids":[]})"},
          {R"({"ids":[3,1,3],"table":"t"})", R"({"table":"t","ids":[3,1,3]})"},
          {R"({"table":"t","ids":[9223372036854775807,-9223372036854775808,0]})",
           R"({"table":"t","ids":[9223372036854775807,-9223372036854775808,0]})"},
          {R"({"table":"t","ids":)" + many + "}", R"({"table":"t","ids":)" + many + "}"},
      },
      {
          {R"({"table":"t"})", "missing field `ids`"},
          {R"({"ids":[]})", "missing field `table`"},
          {R"({"table":"t","ids":[9223372036854775808]})",
           "invalid value: integer `9223372036854775808`, expected i64"},
          {R"({"table":"t","ids":[1.5]})", "invalid type: floating point `1.5`, expected i64"},
          {R"({"table":"t","ids":["3"]})", "invalid type: string \"3\", expected i64"},
          {R"({"table":"t","ids":[null]})", "invalid type: null, expected i64"},
          {R"({"table":"t","ids":null})", "invalid type: null, expected a sequence"},
          {R"([])", not_object + "ReadRecords"},
      });
  auto read = by_text<args::ReadRecords>(R"({"table":"t","ids":)" + many + "}");
  // Counts what was held after reading, so a long list is shown to arrive whole.
  EXPECT_EQ(read->ids.size(), 1500u);
}

// Reading checks shape and not meaning: negative ids pass, and so does a relationship called
// "nowhere". Whether such things exist is not settled at this step.
TEST(RecordArgs, LocateRelatedAndSortIndex) {
  // A missing "made" and a null one are both written as null, while an empty string stays an empty
  // string, so the two remain distinguishable after a round trip.
  check<args::LocateRecord>(
      {
          {R"({"table":"a","id":1})", R"({"table":"a","id":1,"find":null,"sort":[],"made":null})"},
          {R"({"id":-7,"table":"a","made":null,"find":null})",
           R"({"table":"a","id":-7,"find":null,"sort":[],"made":null})"},
          {R"({"table":"a","id":9223372036854775807,"made":""})",
           R"({"table":"a","id":9223372036854775807,"find":null,"sort":[],"made":""})"},
      },
      {
          {R"({"table":"a","id":1,"made":5})", "invalid type: integer `5`, expected a string"},
          {R"({"table":"a","id":9223372036854775808})",
           "invalid value: integer `9223372036854775808`, expected i64"},
          {R"({"table":"a","id":1.5})", "invalid type: floating point `1.5`, expected i64"},
          {R"({"table":"a","id":"1"})", "invalid type: string \"1\", expected i64"},
          {R"({"table":"a","id":1,"sort":null})", "invalid type: null, expected a sequence"},
          {R"({"table":"a"})", "missing field `id`"},
          {R"({"id":1})", "missing field `table`"},
          {R"([])", not_object + "LocateRecord"},
      });
  // Four members are required, and each is left out in turn to show that it is the one named. Sort
  // and offset fall back to [] and 0; there is no find in the written form.
  check<args::RelatedRows>(
      {
          {R"({"relationship":"r","table":"a","id":1,"limit":50})",
           R"({"relationship":"r","table":"a","id":1,"sort":[],"offset":0,"limit":50})"},
          {R"({"limit":0,"id":1,"table":"a","relationship":"nowhere"})",
           R"({"relationship":"nowhere","table":"a","id":1,"sort":[],"offset":0,"limit":0})"},
          {R"({"relationship":"r","table":"a","id":1,"limit":4294967295,"offset":18446744073709551615})",
           R"({"relationship":"r","table":"a","id":1,"sort":[],"offset":18446744073709551615,"limit":4294967295})"},
      },
      {
          {R"({"relationship":"r","table":"a","id":1})", "missing field `limit`"},
          {R"({"table":"a","id":1})", "missing field `relationship`"},
          {R"({"relationship":"r","id":1,"limit":1})", "missing field `table`"},
          {R"({"relationship":"r","table":"a","limit":1})", "missing field `id`"},
          {R"({"relationship":"r","table":"a","id":1,"limit":4294967296})",
           "invalid value: integer `4294967296`, expected u32"},
          {R"({"relationship":"r","table":"a","id":1,"limit":-1})",
           "invalid value: integer `-1`, expected u32"},
          {R"({"relationship":"r","table":"a","id":1,"limit":1,"offset":-1})",
           "invalid value: integer `-1`, expected u64"},
          {R"({"relationship":"r","table":"a","id":1,"limit":1,"offset":null})",
           "invalid type: null, expected u64"},
          {R"({"relationship":5,"table":"a","id":1,"limit":1})",
           "invalid type: integer `5`, expected a string"},
          {R"([])", not_object + "RelatedRows"},
      });
  // Both names are required, and null does not count as a name. The unknown member x is skipped
  // and does not reappear when written.
  check<args::EnsureSortIndex>(
      {{R"({"field":"b","x":1,"table":"a"})", R"({"table":"a","field":"b"})"}},
      {{R"({"field":"b"})", "missing field `table`"},
       {R"({"table":"a"})", "missing field `field`"},
       {R"({"table":"a","field":null})", "invalid type: null, expected a string"},
       {R"([])", not_object + "EnsureSortIndex"}});
}

TEST(RecordArgs, EditRestoreAndFill) {
  // The record itself must be an object, yet the edits inside may be objects or arrays:
  // ["delete",4,2] is a delete of id 4 at version 2. A fault in one edit, here a missing version,
  // refuses the whole record.
  check<args::CommitEdit>(
      {
          {R"({"table":"a","edits":[]})", R"({"table":"a","edits":[]})"},
          {R"({"edits":[{"values":{},"edit":"insert"},["delete",4,2]],"table":"a"})",
           R"({"table":"a","edits":[{"edit":"insert","values":{}},{"edit":"delete","id":4,"version":2}]})"},
      },
      {
          {R"({"table":"a"})", "missing field `edits`"},
          {R"({})", "missing field `table`"},
          {R"({"table":"a","edits":null})", "invalid type: null, expected a sequence"},
          {R"({"table":"a","edits":[{"edit":"update","id":4,"values":{}}]})",
           "missing field `version`"},
          {R"([])", not_object + "CommitEdit"},
      });
  // Same table and ids members as ReadRecords, with the same limits: whole numbers, negative ones
  // included, and no null in place of the list.
  check<args::RestoreDeleted>(
      {{R"({"table":"a","ids":[5,-3]})", R"({"table":"a","ids":[5,-3]})"},
       {R"({"table":"a","ids":[]})", R"({"table":"a","ids":[]})"}},
      {{R"({"table":"a","ids":[1.5]})", "invalid type: floating point `1.5`, expected i64"},
       {R"({"table":"a","ids":["5"]})", "invalid type: string \"5\", expected i64"},
       {R"({"table":"a","ids":null})", "invalid type: null, expected a sequence"},
       {R"({"table":"a"})", "missing field `ids`"},
       {R"({"ids":[]})", "missing field `table`"},
       {R"([])", not_object + "RestoreDeleted"}});
  // The written start shared by three cases. It puts find between table and field, whatever order
  // they were given in, and leaves the expected count and the closing brace to be added.
  const std::string filled = R"({"table":"a","find":null,"field":"b","formula":"1","expect":)";
  // The expected count is required, so a caller cannot leave it out by accident. 2.0 is refused
  // although it is whole, because it is written as a floating point number. With two members
  // missing the first in written order is told: field before expect, formula before expect.
  check<args::FillField>(
      {
          {R"({"table":"a","field":"b","formula":"1","expect":0})", filled + "0}"},
          {R"({"expect":0,"formula":"1","field":"b","find":null,"table":"a"})", filled + "0}"},
          {R"({"table":"a","field":"b","formula":"1","expect":18446744073709551615})",
           filled + "18446744073709551615}"},
          {R"({"table":"a","field":"b","formula":"","expect":3})",
           R"({"table":"a","find":null,"field":"b","formula":"","expect":3})"},
      },
      {
          {R"({"table":"a","field":"b","formula":"1","expect":-1})",
           "invalid value: integer `-1`, expected u64"},
          {R"({"table":"a","field":"b","formula":"1","expect":2.0})",
           "invalid type: floating point `2.0`, expected u64"},
          {R"({"table":"a","field":"b","formula":"1","expect":"3"})",
           "invalid type: string \"3\", expected u64"},
          {R"({"table":"a","field":"b","formula":"1","expect":null})",
           "invalid type: null, expected u64"},
          {R"({"table":"a","formula":"1"})", "missing field `field`"},
          {R"({"table":"a","field":"b"})", "missing field `formula`"},
          {R"({"table":"a","field":"b","formula":"1"})", "missing field `expect`"},
          {R"({"field":"b","formula":"1","expect":1})", "missing field `table`"},
          {R"({"table":"a","field":"b","formula":null,"expect":1})",
           "invalid type: null, expected a string"},
          {R"([])", not_object + "FillField"},
      });
}

// Lock, unlock and history take the same two members, so one set of cases serves the three and a
// difference between them would show at once.
TEST(RecordArgs, LeaseNewsAndHistory) {
  const std::vector<Reads> pair{{R"({"table":"a","id":1})", R"({"table":"a","id":1})"},
                                {R"({"id":-9223372036854775808,"version":3,"table":"a"})",
                                 R"({"table":"a","id":-9223372036854775808})"}};
  // Builds the refusals for one record; the record's name appears just in the message for the
  // array form.
  auto pair_refused = [](const std::string& name) {
    return std::vector<Refused>{
        {R"({"table":"a"})", "missing field `id`"},
        {R"({})", "missing field `table`"},
        {R"({"table":"a","id":null})", "invalid type: null, expected i64"},
        {R"({"table":1,"id":1})", "invalid type: integer `1`, expected a string"},
        {R"([])", not_object + name}};
  };
  check<args::LockRecord>(pair, pair_refused("LockRecord"));
  check<args::UnlockRecord>(pair, pair_refused("UnlockRecord"));
  check<args::RecordHistory>(pair, pair_refused("RecordHistory"));
  // Seen is required even when it is 0, so a caller that has seen nothing must say so. It spans
  // the full unsigned 64-bit range.
  check<args::CatchUp>({{R"({"seen":0})", R"({"seen":0})"},
                        {R"({"seen":18446744073709551615})", R"({"seen":18446744073709551615})"}},
                       {{R"({"seen":-1})", "invalid value: integer `-1`, expected u64"},
                        {R"({"seen":1.5})", "invalid type: floating point `1.5`, expected u64"},
                        {R"({"seen":"5"})", "invalid type: string \"5\", expected u64"},
                        {R"({})", "missing field `seen`"},
                        {R"([])", not_object + "CatchUp"}});
  // Since may be missing, null or an empty string, and the last is kept as it is: reading does not
  // test it for being a date. Page defaults to 0 when left out but is refused as null.
  check<args::TableHistory>(
      {{R"({"table":"a"})", R"({"table":"a","since":null,"page":0})"},
       {R"({"table":"a","since":null})", R"({"table":"a","since":null,"page":0})"},
       {R"({"page":4294967295,"since":"2024-01-01","table":"a"})",
        R"({"table":"a","since":"2024-01-01","page":4294967295})"},
       {R"({"table":"a","since":""})", R"({"table":"a","since":"","page":0})"}},
      {{R"({"table":"a","page":null})", "invalid type: null, expected u32"},
       {R"({"table":"a","page":4294967296})", "invalid value: integer `4294967296`, expected u32"},
       {R"({"table":"a","since":5})", "invalid type: integer `5`, expected a string"},
       {R"({"since":null})", "missing field `table`"},
       {R"([])", not_object + "TableHistory"}});
}

TEST(RecordArgs, Exports) {
  // The path is required and is written last, after the defaults for find and sort.
  check<args::ExportCsv>(
      {{R"({"table":"t","path":"/tmp/x.csv"})",
        R"({"table":"t","find":null,"sort":[],"path":"/tmp/x.csv"})"},
       {R"({"path":"p","sort":[],"find":null,"table":"t"})",
        R"({"table":"t","find":null,"sort":[],"path":"p"})"}},
      {{R"({})", "missing field `table`"},
       {R"({"table":"t"})", "missing field `path`"},
       {R"({"table":"t","path":"p","sort":null})", "invalid type: null, expected a sequence"},
       {R"({"table":"t","path":null})", "invalid type: null, expected a string"},
       {R"(["t",null,[],"p"])", not_object + "ExportCsv"}});
  // This record has no path, so one that is given is skipped like any unknown member and is gone
  // from the written form.
  check<args::ExportCsvText>(
      {{R"({"table":"t","path":"ignored"})", R"({"table":"t","find":null,"sort":[]})"}},
      {{R"({"path":"p"})", "missing field `table`"}, {R"([])", not_object + "ExportCsvText"}});
}

// Each text below carries two faults. Since reading stops at the first one it meets, the fault
// that is told reveals the order in which the members were visited.
TEST(RecordArgs, TheRoadsDifferOnlyInOrderAndRepeats) {
  // A page's document visits members by name, a frame in the order of its text.
  auto both = [](auto read_text, auto read_tree, const std::string& given,
                 const std::string& text_names, const std::string& tree_names) {
    auto text = read_text(given);
    auto tree = read_tree(given);
    // An ASSERT in a lambda returns from the lambda alone, so the later pairs are still tried when
    // one of them stops here.
    ASSERT_FALSE(text.has_value()) << given;
    ASSERT_FALSE(tree.has_value()) << given;
    // Looks for the named value anywhere in the message, because the order of the faults is in
    // question here and not the full wording.
    EXPECT_NE(text.error().message.find(text_names), std::string::npos)
        << given << ": " << text.error().message;
    EXPECT_NE(tree.error().message.find(tree_names), std::string::npos)
        << given << ": " << tree.error().message;
  };
  // The text reaches table first and reports 5. By name, find sorts before table, so the document
  // reports 7.
  both(by_text<args::QueryRows>, by_tree<args::QueryRows>, R"({"table":5,"find":7,"limit":1})",
       "integer `5`", "integer `7`");
  both(by_text<args::CommitEdit>, by_tree<args::CommitEdit>, R"({"table":5,"edits":"x"})",
       "integer `5`", "string \"x\"");
  // The relationship is valid and does not interfere. The text then meets table, while the
  // document meets id before table.
  both(by_text<args::RelatedRows>, by_tree<args::RelatedRows>,
       R"({"relationship":"r","table":5,"id":"x","limit":1})", "integer `5`", "string \"x\"");
  // Here the names share their first letter: field sorts before formula, so the document reports 2
  // although the text has formula first.
  both(by_text<args::FillField>, by_tree<args::FillField>,
       R"({"table":"a","formula":1,"field":2,"expect":0})", "integer `1`", "integer `2`");

  const std::string twice = R"({"table":"a","id":1,"table":"b"})";
  EXPECT_EQ(by_text<args::LockRecord>(twice).error().message.rfind("duplicate field `table`", 0),
            0u);
  // Content held from text still has both members, so the repeat is caught there too. The message
  // is compared whole, where the text road is compared by its start.
  EXPECT_EQ(by_held<args::LockRecord>(twice).error().message, "duplicate field `table`");
  auto page = by_tree<args::LockRecord>(twice);
  // The document is already down to one table member, so this read must succeed before its value
  // can be looked at.
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->table, Identifier("b"));
}

// A request's size can be asked for without writing it, which is of use just when the two agree to
// the byte. Both are held against the same fixed numbers, so a shared mistake would show as well.
TEST(RecordArgs, RequestsMeasureExactlyTheirWrittenLength) {
  struct Case {
    std::string kind;
    std::string written;
    std::size_t size;
  };
  // The values follow the order of the members: table, find, sort, offset, limit. Inserting a
  // member in a record shifts what these lists mean.
  args::QueryRows rows{Identifier("customers"), std::nullopt, {}, 0, 50};
  args::EnsureSortIndex index{Identifier("a"), Identifier("b")};
  args::LocateRecord locate{Identifier("a"), 1, std::nullopt, {}, std::nullopt};
  args::RelatedRows related{"r", Identifier("a"), 1, {}, 0, 50};
  args::CommitEdit commit{Identifier("a"), {}};
  args::FoundIds ids{Identifier("customers"), std::nullopt, {}};
  // For example ensure_sort_index: 22 bytes of envelope, 17 for the kind and 25 for
  // {"table":"a","field":"b"} make 64.
  const Case cases[] = {
      {"query_rows", request("query_rows", rows), 97},
      {"ensure_sort_index", request("ensure_sort_index", index), 64},
      {"locate_record", request("locate_record", locate), 89},
      {"related_rows", request("related_rows", related), 105},
      {"commit_edit", request("commit_edit", commit), 57},
  };
  // The full text is spelled out here, so that 97 is known to be the length of the right request
  // and not just of some request.
  EXPECT_EQ(
      cases[0].written,
      R"({"command":"query_rows","args":{"table":"customers","find":null,"sort":[],"offset":0,"limit":50}})");
  EXPECT_EQ(request("found_ids", ids),
            R"({"command":"found_ids","args":{"table":"customers","find":null,"sort":[]}})");
  EXPECT_EQ(cases[4].written, R"({"command":"commit_edit","args":{"table":"a","edits":[]}})");
  for (const auto& c : cases) EXPECT_EQ(c.written.size(), c.size) << c.written;
  // From here the sizes come from measuring alone; the loop above measured strings that had really
  // been written.
  EXPECT_EQ(request_size("query_rows", rows), 97u);
  EXPECT_EQ(request_size("ensure_sort_index", index), 64u);
  EXPECT_EQ(request_size("locate_record", locate), 89u);
  EXPECT_EQ(request_size("related_rows", related), 105u);
  EXPECT_EQ(request_size("commit_edit", commit), 57u);

  // The argument records alone.
  EXPECT_EQ(json::text_size(args::ExportCsvText{Identifier("a"), std::nullopt, {}}), 35u);
  // The path adds ,"path":"p", which is 11 bytes: 35 + 11 = 46.
  EXPECT_EQ(json::text_size(args::ExportCsv{Identifier("a"), std::nullopt, {}, "p"}), 46u);
  EXPECT_EQ(
      json::to_text(args::FillField{Identifier("a"), std::nullopt, Identifier("b"), "1", 0}).size(),
      62u);
  // The same record is measured without writing and must give the 62 bytes counted above from its
  // written text.
  EXPECT_EQ(
      json::text_size(args::FillField{Identifier("a"), std::nullopt, Identifier("b"), "1", 0}),
      62u);
  EXPECT_EQ(json::text_size(commit), 24u);
  // Escapes are counted as written: a short escape takes two bytes, \u00XX six.
  args::LockRecord odd{Identifier("a\n\x01\"é"), 1};
  // Between the quotes the name takes 1 byte for a, 2 for the newline, 6 for the control
  // character, 2 for the quote and 2 for é in UTF-8: 13 in total.
  EXPECT_EQ(json::text_size(odd), json::to_text(odd).size());
  EXPECT_EQ(json::to_text(odd), "{\"table\":\"a\\n\\u0001\\\"é\",\"id\":1}");
}

// A sender can keep a running size while it gathers edits, without measuring the whole batch
// again. That works because an edit adds its own length and at most one comma.
TEST(RecordArgs, ABatchGrowsByEachEditAndOneCommaBetween) {
  args::CommitEdit batch{Identifier("people"), {}};
  // The starting size already includes the brackets of the empty list: 22 for the envelope, 11 for
  // the kind and 29 for the args, 62 in total.
  const std::size_t empty = request_size("commit_edit", batch);
  std::size_t expected = empty;
  // One edit of every kind, and last an insert without values, the shortest insert there is.
  const RowEdit edits[] = {
      row_edit::Insert{
          {{Identifier("name"), Value::text("Ann")}, {Identifier("age"), Value::integer(3)}}},
      row_edit::Update{7, 2, {{Identifier("name"), Value::null()}}},
      row_edit::Delete{9, 1},
      row_edit::Insert{{}},
  };
  for (const auto& e : edits) {
    // This has to run before the push: the test for an empty batch decides whether a comma is due.
    // The first edit adds none; the delete of 9 at version 1 adds its 36 bytes and a comma, 37.
    expected += json::text_size(e) + (batch.edits.empty() ? 0 : 1);
    batch.edits.push_back(e);
    // The running sum is held against a fresh measure after each step, and on the next line
    // against the written request, so a drift is caught at the edit that causes it.
    EXPECT_EQ(request_size("commit_edit", batch), expected);
    EXPECT_EQ(request("commit_edit", batch).size(), expected);
  }
}

// The edit member decides which other members are needed, yet it may come after them. The reader
// therefore has to keep what it has met until the kind is known.
TEST(RecordArgs, RowEditsReadByTagAnywhereAndWriteInTheirOrder) {
  struct Case {
    std::string given;
    std::string written;
  };
  // The values are written in order of their names, so b,a becomes a,b. A delete drops the values
  // it was given. In array form the kind comes first and the rest follow in written order.
  const Case cases[] = {
      {R"({"edit":"update","values":{},"id":4,"version":2})",
       R"({"edit":"update","id":4,"version":2,"values":{}})"},
      {R"({"values":{"b":{"type":"integer","value":1},"a":{"type":"null"}},"edit":"insert"})",
       R"({"edit":"insert","values":{"a":{"type":"null"},"b":{"type":"integer","value":1}}})"},
      {R"({"id":4,"version":2,"edit":"delete","values":{}})",
       R"({"edit":"delete","id":4,"version":2})"},
      {R"(["delete",4,2])", R"({"edit":"delete","id":4,"version":2})"},
      {R"(["update",4,2,{}])", R"({"edit":"update","id":4,"version":2,"values":{}})"},
  };
  for (const auto& c : cases) {
    auto text = by_text<RowEdit>(c.given);
    auto tree = by_tree<RowEdit>(c.given);
    ASSERT_TRUE(text.has_value()) << c.given << ": " << text.error().message;
    ASSERT_TRUE(tree.has_value()) << c.given << ": " << tree.error().message;
    // Compares the edits themselves, so the two roads must agree on what was read and not just on
    // how it is written.
    EXPECT_EQ(*text, *tree);
    EXPECT_EQ(json::to_text(*text), c.written);
  }
  // In ["update",4] the length is counted after the kind has been taken off: one element is left
  // where id, version and values are due, hence "invalid length 1".
  const std::pair<std::string, std::string> refused[] = {
      {R"({"edit":"update","id":4,"values":{}})", "missing field `version`"},
      {R"({"edit":"insert"})", "missing field `values`"},
      {R"({"id":4,"version":2})", "missing field `edit`"},
      {R"({"edit":"upsert","values":{}})",
       "unknown variant `upsert`, expected one of `insert`, `update`, `delete`"},
      {R"({"edit":"delete","id":"4","version":2})", "invalid type: string \"4\", expected i64"},
      {R"(["update",4])",
       "invalid length 1, expected struct variant RowEdit::Update with 3 elements"},
      {R"({"edit":"insert","values":{"a":5}})",
       "invalid type: integer `5`, expected adjacently tagged enum Value"},
  };
  for (const auto& [given, refusal] : refused) {
    auto text = by_text<RowEdit>(given);
    auto tree = by_tree<RowEdit>(given);
    ASSERT_FALSE(text.has_value()) << given;
    ASSERT_FALSE(tree.has_value()) << given;
    // The document road must give exactly this message, while the text road below need just begin
    // with it.
    EXPECT_EQ(tree.error().message, refusal) << given;
    EXPECT_EQ(text.error().message.rfind(refusal, 0), 0u) << given << ": " << text.error().message;
  }
  // One element more than an insert takes is refused as well; extra elements are not skipped the
  // way unknown members of an object are.
  EXPECT_FALSE(by_text<RowEdit>(R"(["insert",{},1])").has_value());
  // The repeat is refused after the kind is already known, so the check covers the members of the
  // chosen edit and not just the outer record.
  EXPECT_EQ(by_text<RowEdit>(R"({"edit":"delete","id":4,"id":5,"version":2})")
                .error()
                .message.rfind("duplicate field `id`", 0),
            0u);
}

// ---- the page a read asks for ----

TEST(RecordArgs, PageWindowsBoundTheLimitAndHoldHugeOffsetsPastTheEnd) {
  // The limit is held between 1 and 1000. The third number is the given offset plus the bounded
  // limit, and the flag marks an offset beyond the signed 64-bit range.
  constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  // A limit of 0 is raised to 1, so the window ends at 1 and not at 0.
  EXPECT_EQ(page_window(0, 0), (PageWindow{0, 1, 1, false}));
  EXPECT_EQ(page_window(100, 50), (PageWindow{100, 50, 150, false}));
  EXPECT_EQ(page_window(0, 4294967295u), (PageWindow{0, 1000, 1000, false}));
  // The largest signed offset still fits and is not flagged, even though its end, 2^63, no longer
  // fits a signed number. That is why the end is unsigned.
  EXPECT_EQ(page_window(static_cast<std::uint64_t>(i64max), 1),
            (PageWindow{i64max, 1, static_cast<std::uint64_t>(i64max) + 1, false}));
  // 2^63 is the first offset to be flagged. The offset handed on is held at the signed maximum,
  // but the end is still worked out from the offset that was asked for.
  EXPECT_EQ(page_window(std::uint64_t{1} << 63, 50),
            (PageWindow{i64max, 50, (std::uint64_t{1} << 63) + 50, true}));
  // Adding 50 here would wrap round to a small number, so the end stops at the unsigned maximum.
  EXPECT_EQ(page_window(u64max, 50), (PageWindow{i64max, 50, u64max, true}));
  // The record's own window follows the same rule: offset 5 with limit 0 gives one row, ending at
  // 6.
  EXPECT_EQ((args::RelatedRows{"r", Identifier("a"), 1, {}, 5, 0}.window()),
            (PageWindow{5, 1, 6, false}));
}

// Runs the windows against a real SQLite database, since the trouble with huge offsets lies in how
// SQLite takes them and not in the arithmetic alone.
TEST(RecordArgs, AnOffsetOfTwoToTheSixtyThirdReadsNoRecords) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  // Hands the connection to an owner that closes it on whichever way the test ends from here on, a
  // failed ASSERT included.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  ASSERT_EQ(sqlite3_exec(
                raw, "CREATE TABLE t (_id INTEGER PRIMARY KEY); INSERT INTO t VALUES (1),(2),(3);",
                nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Takes signed numbers because that is what SQLite binds; an unsigned offset has to be converted
  // before it gets here.
  auto page = [&](std::int64_t limit, std::int64_t offset) {
    sqlite3_stmt* stmt = nullptr;
    // The ORDER BY makes the rows of a page predictable, so the results can be compared as exact
    // lists.
    EXPECT_EQ(sqlite3_prepare_v2(raw, "SELECT _id FROM t ORDER BY _id LIMIT ?1 OFFSET ?2", -1,
                                 &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(stmt, 1, limit);
    sqlite3_bind_int64(stmt, 2, offset);
    std::vector<std::int64_t> out;
    while (sqlite3_step(stmt) == SQLITE_ROW) out.push_back(sqlite3_column_int64(stmt, 0));
    // The statement must be finalized before the connection closes, as sqlite3_close refuses while
    // one is still open.
    sqlite3_finalize(stmt);
    return out;
  };
  // Handed on as it stands, the offset turns negative and SQLite serves the first page.
  const std::uint64_t huge = std::uint64_t{1} << 63;
  // The conversion turns 2^63 into -9223372036854775808, and SQLite treats a negative offset as 0.
  // All three rows come back, which is the result the window has to prevent.
  EXPECT_EQ(page(50, static_cast<std::int64_t>(huge)), (std::vector<std::int64_t>{1, 2, 3}));
  // The first offset past the signed range, the one after it, and the largest that can be asked
  // for.
  for (std::uint64_t offset : {huge, huge + 1, std::numeric_limits<std::uint64_t>::max()}) {
    // The offset goes in as request text, so the whole way from the reader to the window is
    // covered and not just the function that works it out.
    auto args = by_text<args::QueryRows>(R"({"table":"t","limit":50,"offset":)" +
                                         std::to_string(offset) + "}");
    ASSERT_TRUE(args.has_value());
    PageWindow w = args->window();
    EXPECT_TRUE(w.past_end);
    // The offset handed on is now the signed maximum, far beyond three rows, so the query finds
    // nothing even if the flag is not consulted.
    EXPECT_EQ(page(w.limit, w.offset), (std::vector<std::int64_t>{})) << offset;
  }
  // The counterpart: an ordinary offset of 2 skips two rows and still reads the third, so the
  // empty pages above are not the fault of the query itself.
  PageWindow below = page_window(2, 50);
  EXPECT_EQ(page(below.limit, below.offset), (std::vector<std::int64_t>{3}));
  // The largest offset that is passed on unchanged. Its end does not fit a signed number, yet
  // SQLite still has to answer with an empty page.
  PageWindow largest =
      page_window(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), 1000);
  EXPECT_EQ(page(largest.limit, largest.offset), (std::vector<std::int64_t>{}));
}

// Descending may be left out and then means false, and the written form spells it out. Given as
// null it is refused, and so is the array form that RowEdit accepts.
TEST(RecordArgs, SortKeysDefaultToAscending) {
  auto key = by_text<SortKey>(R"({"field":"name"})");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, (SortKey{Identifier("name"), false}));
  EXPECT_EQ(json::to_text(*key), R"({"field":"name","descending":false})");
  EXPECT_EQ(by_tree<SortKey>(R"({"descending":null,"field":"a"})").error().message,
            "invalid type: null, expected a boolean");
  EXPECT_EQ(by_tree<SortKey>(R"(["a",true])").error().message,
            "invalid type: sequence, expected struct SortKey");
}

}  // namespace
}  // namespace orvan::core
