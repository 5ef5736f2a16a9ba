#include "words.hpp"

#include <gtest/gtest.h>

#include "json/codec.hpp"
#include "typed.hpp"

namespace orvan::import {
namespace {

using core::Said;
using words::Sentence;
namespace ft = core::field_type;

using Params = std::map<std::string, std::string>;

TEST(Words, Joined) {
  EXPECT_EQ(words::join({}), "");
  EXPECT_EQ(words::join({"A"}), "'A'");
  EXPECT_EQ(words::join({"A", "B"}), "'A' and 'B'");
  EXPECT_EQ(words::join({"A", "B", "C"}), "'A', 'B' and 'C'");
  EXPECT_EQ(join_quoted({"A", "B", "C"}), "'A', 'B' and 'C'");
  EXPECT_EQ(words::join_plain({"3", "5", "9"}), "3, 5 and 9");
}

TEST(Words, ReadingTheFile) {
  struct Case {
    Sentence got;
    std::string_view message;
    std::string_view key;
    Params params;
  };
  const Case cases[] = {
      {words::file_unreadable("orders.dbf"),
       "'orders.dbf' could not be read: it is empty, damaged, or not the kind of file its name "
       "says.",
       "import.fileUnreadable",
       {{"file", "orders.dbf"}}},
      {words::file_gone("orders.dbf"),
       "'orders.dbf' is no longer where it was; check that it is still there and choose it "
       "again.",
       "import.fileGone",
       {{"file", "orders.dbf"}}},
      {words::grew(1, 3),
       "The file has 1 column now and had 3 when it was opened — open it again.",
       "import.grew",
       {{"count", "1"}, {"then", "3"}}},
      {words::grew(0, 1),
       "The file has 0 columns now and had 1 when it was opened — open it again.",
       "import.grew",
       {{"count", "0"}, {"then", "1"}}},
      {words::encoding_unknown("klingon"),
       "'klingon' is not an encoding a file can be read in here; choose another.",
       "import.encodingUnknown",
       {{"encoding", "klingon"}}},
      {words::memo_missing("a.dbf", {"Notes", "Memo"}, "a.dbt"),
       "The long text in 'Notes' and 'Memo' is kept in a separate file ('a.dbt') that is not "
       "beside 'a.dbf', so it will not be brought in. To bring it in, copy that file beside this "
       "one and open it again.",
       "import.memoMissing",
       {{"count", "2"},
        {"fields.1", "'Notes'"},
        {"fields.1Key", "import.named"},
        {"fields.1.name", "Notes"},
        {"fields.2", "'Memo'"},
        {"fields.2Key", "import.named"},
        {"fields.2.name", "Memo"},
        {"file", "a.dbf"},
        {"memo", "a.dbt"}}},
      {words::memo_unreadable("a.dbf", {"Notes", "Memo"}, "a.dbt", 1),
       "1 long-text value in 'Notes' and 'Memo' points at text that 'a.dbt' does not hold, so it "
       "will arrive empty. Everything else in 'a.dbf' will be imported.",
       "import.memoUnreadable",
       {{"count", "1"},
        {"fields.1", "'Notes'"},
        {"fields.1Key", "import.named"},
        {"fields.1.name", "Notes"},
        {"fields.2", "'Memo'"},
        {"fields.2Key", "import.named"},
        {"fields.2.name", "Memo"},
        {"file", "a.dbf"},
        {"memo", "a.dbt"}}},
      {words::memo_unreadable("b.dbf", {"Notes"}, "b.fpt", 3),
       "3 long-text values in 'Notes' point at text that 'b.fpt' does not hold, so they will "
       "arrive empty. Everything else in 'b.dbf' will be imported.",
       "import.memoUnreadable",
       {{"count", "3"},
        {"fields.1", "'Notes'"},
        {"fields.1Key", "import.named"},
        {"fields.1.name", "Notes"},
        {"file", "b.dbf"},
        {"memo", "b.fpt"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.message, c.message);
    EXPECT_EQ(c.got.said.key, c.key);
    EXPECT_EQ(c.got.said.params, c.params) << c.key;
  }
}

TEST(Words, SentenceJsonAndRefusal) {
  Sentence s = words::file_gone("orders.dbf");
  EXPECT_EQ(
      json::to_text(s),
      R"({"message":"'orders.dbf' is no longer where it was; check that it is still there )"
      R"(and choose it again.","said":{"key":"import.fileGone","params":{"file":"orders.dbf"}}})");
  ImportError e = words::refusal(s);
  auto* refused = std::get_if<import_error::Command>(&e);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->error, core::CommandError::invalid(s.message, s.said));
}

TEST(Unreadable, ReadersFailuresBecomeTheUsersSentence) {
  std::filesystem::path path = "/data/old/orders.dbf";
  auto sentence_of = [](const ImportError& e) -> std::optional<std::string> {
    auto* c = std::get_if<import_error::Command>(&e);
    if (c == nullptr) return std::nullopt;
    auto* said = c->error.said();
    return said ? std::optional(said->key + " " + said->params.at("file")) : std::nullopt;
  };
  EXPECT_EQ(sentence_of(unreadable(
                path, io_error(std::make_error_code(std::errc::no_such_file_or_directory)))),
            "import.fileGone orders.dbf");
  EXPECT_EQ(
      sentence_of(unreadable(path, io_error(std::make_error_code(std::errc::permission_denied)))),
      "import.fileUnreadable orders.dbf");
  EXPECT_EQ(sentence_of(unreadable(path, import_error::Dbase{"record length 0"})),
            "import.fileUnreadable orders.dbf");
  EXPECT_EQ(sentence_of(unreadable(path, import_error::Csv{"bad quote"})),
            "import.fileUnreadable orders.dbf");
  // a name that is not UTF-8 is shown with U+FFFD in place of its bad byte
  EXPECT_EQ(sentence_of(unreadable("/data/caf\xE9.dbf", import_error::Dbase{"x"})),
            "import.fileUnreadable caf\uFFFD.dbf");
  EXPECT_EQ(sentence_of(unreadable("/", import_error::Dbase{"x"})), "import.fileUnreadable /");
  // every other error comes back as it was
  ImportError other = import_error::Spreadsheet{"no sheet"};
  EXPECT_EQ(unreadable(path, other), other);
  ImportError message = import_error::Message{"no rows"};
  EXPECT_EQ(unreadable(path, message), message);
  EXPECT_EQ(message.text(), "no rows");
  EXPECT_EQ(ImportError(import_error::Csv{"x"}).text(), "csv: x");
}

Preview preview_with(std::vector<std::string> names) {
  Preview p;
  p.suggested_name = "Orders";
  for (auto& n : names) p.fields.push_back({std::move(n), "text", ft::Text{64}, {}});
  return p;
}

TEST(PreviewPlan, NamesAreTrimmedAndMadeDistinct) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"Total", "total", "TOTAL"}, {"Total", "total (2)", "TOTAL (3)"}},
      {{"", "  ", "Column"}, {"Column", "Column (2)", "Column (3)"}},
      {{"\u00C4", "\u00E4"}, {"\u00C4", "\u00E4"}},
      {{"Total (2)", "Total (2)"}, {"Total (2)", "Total (2) (2)"}},
      {{"A", "A (2)", "a"}, {"A", "A (2)", "a (3)"}},
      {{" Name\u00A0", "Town"}, {"Name", "Town"}},
      {{}, {}},
  };
  for (const auto& [names, want] : cases) {
    ImportPlan plan = preview_with(names).plan();
    std::vector<std::string> got;
    for (const auto& f : plan.fields) got.push_back(f.display_name);
    EXPECT_EQ(got, want);
  }
  Preview p = preview_with({"Price"});
  p.fields[0].field_type = ft::Decimal{2};
  ImportPlan plan = p.plan();
  EXPECT_EQ(plan.table_name, "Orders");
  EXPECT_TRUE(plan.widen);
  EXPECT_FALSE(plan.into);
  EXPECT_FALSE(plan.update);
  EXPECT_EQ(plan.types(), std::vector<core::FieldType>{ft::Decimal{2}});
  EXPECT_EQ(
      json::to_text(plan),
      R"({"table_name":"Orders","fields":[{"display_name":"Price","field_type":)"
      R"({"kind":"decimal","scale":2},"target":null}],"into":null,"widen":true,"update":null})");
}

TEST(PreviewJson, EveryMemberInOrder) {
  Preview p;
  p.suggested_name = "Kunden";
  p.fields.push_back({"NAME", "character", ft::Text{64}, {"M\u00FCller", "\u2014"}});
  p.rows = 2;
  p.skipped_deleted = 1;
  p.encoding = "IBM850";
  p.warnings = {"a warning"};
  p.remarks = {words::encoding_unknown("x")};
  EXPECT_EQ(json::to_text(p),
            "{\"suggested_name\":\"Kunden\",\"fields\":[{\"source_name\":\"NAME\","
            "\"source_type\":\"character\",\"field_type\":{\"kind\":\"text\",\"max_len\":64},"
            "\"samples\":[\"M\u00FCller\",\"\u2014\"]}],\"rows\":2,\"skipped_deleted\":1,"
            "\"encoding\":\"IBM850\",\"encoding_inferred\":false,\"warnings\":[\"a warning\"],"
            "\"parts\":[],\"part\":null,\"remarks\":[{\"message\":\"'x' is not an encoding a file "
            "can be read in here; choose another.\",\"said\":{\"key\":\"import.encodingUnknown\","
            "\"params\":{\"encoding\":\"x\"}}}]}");
}

TEST(PlanJson, ReadsBackWithDefaults) {
  auto plan = json::from_text<ImportPlan>(
      R"({"fields":[{"field_type":{"kind":"integer"},"display_name":"N","extra":1}],)"
      R"("table_name":"T"})");
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->table_name, "T");
  EXPECT_FALSE(plan->widen);
  EXPECT_FALSE(plan->into);
  ASSERT_EQ(plan->fields.size(), 1u);
  EXPECT_EQ(plan->fields[0].field_type, core::FieldType(ft::Integer{}));
  auto missing = json::from_text<ImportPlan>(R"({"table_name":"T","fields":[{}]})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing field `display_name`"), std::string::npos)
      << missing.error().message;
  // the matched records travel as triples
  auto update = json::from_text<update::Updating>(
      R"({"match_on":["id"],"read":{"file":"d","records":[[1,2,3]],"choice":null}})");
  ASSERT_TRUE(update) << update.error().message;
  ASSERT_TRUE(update->read);
  EXPECT_EQ(update->read->records, (std::vector<update::ReadRecord>{{1, 2, 3}}));
  EXPECT_FALSE(json::from_text<update::Updating>(
      R"({"match_on":[],"read":{"file":"d","records":[[1,2]]}})"));
  EXPECT_FALSE(json::from_text<update::Updating>(
      R"({"match_on":[],"read":{"file":"d","records":[[1,2,3,4]]}})"));
}

}  // namespace
}  // namespace orvan::import
