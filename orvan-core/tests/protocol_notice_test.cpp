#include <gtest/gtest.h>

#include "orvan/core/protocol/new_field.hpp"
#include "orvan/core/protocol/notice.hpp"
#include "protocol_fixture.hpp"

namespace fx = orvan::protocol_fixture;

namespace orvan::core {
namespace {

using fx::by_text;
using fx::by_tree;
using fx::refusal;

TEST(NoticeJson, WritesEachKindWithItsFieldsInOrder) {
  const std::vector<std::pair<Notice, std::string_view>> cases = {
      {notice::RowChanged{Identifier("t"), 4}, R"({"notice":"row_changed","table":"t","id":4})"},
      {notice::RowDeleted{Identifier("t"), -4}, R"({"notice":"row_deleted","table":"t","id":-4})"},
      {notice::SchemaChanged{}, R"({"notice":"schema_changed"})"},
      {notice::RecordBusy{Identifier("t"), 9007199254740993, "Ann"},
       R"({"notice":"record_busy","table":"t","id":9007199254740993,"holder":"Ann"})"},
      {notice::RecordFreed{Identifier("t"), 1}, R"({"notice":"record_freed","table":"t","id":1})"},
      {notice::MaintenanceOn{"Ann"}, R"({"notice":"maintenance_on","holder":"Ann"})"},
      {notice::MaintenanceOff{}, R"({"notice":"maintenance_off"})"},
      {notice::PeopleChanged{}, R"({"notice":"people_changed"})"},
      {notice::DatabaseRenamed{"Stock"}, R"({"notice":"database_renamed","display_name":"Stock"})"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [n, text] = cases[i];
    SCOPED_TRACE(text);
    EXPECT_EQ(n.index(), i);
    EXPECT_EQ(json::to_text(n), text);
    EXPECT_EQ(json::text_size(n), text.size());
    EXPECT_EQ(by_text<Notice>(text).value(), n);
    EXPECT_EQ(by_tree<Notice>(text).value(), n);
  }
}

TEST(NoticeJson, ReadsTheTagAnywhereAndTheArrayForm) {
  const std::vector<std::pair<std::string_view, Notice>> cases = {
      {R"({"table":"t","id":4,"notice":"row_changed"})", notice::RowChanged{Identifier("t"), 4}},
      {R"({"notice":"schema_changed","table":"t"})", notice::SchemaChanged{}},
      {R"({"notice":"row_changed","table":"t","id":4,"holder":"x"})",
       notice::RowChanged{Identifier("t"), 4}},
      {R"(["record_busy","t",4,"Ann"])", notice::RecordBusy{Identifier("t"), 4, "Ann"}},
      {R"(["people_changed"])", notice::PeopleChanged{}},
  };
  for (const auto& [text, n] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(by_text<Notice>(text).value(), n);
    EXPECT_EQ(by_tree<Notice>(text).value(), n);
  }
  EXPECT_EQ(json::to_text(by_text<Notice>(R"({"notice":"schema_changed","table":"t"})").value()),
            R"({"notice":"schema_changed"})");
}

TEST(NoticeJson, RefusesWithTheProtocolsTexts) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"5", "invalid type: integer `5`, expected internally tagged enum Notice"},
      {R"({"table":"t"})", "missing field `notice`"},
      {"[]", "missing field `notice`"},
      {R"({"notice":"row_changed","notice":"row_changed","table":"t","id":1})",
       "duplicate field `notice`"},
      {R"({"notice":"Row_Changed"})",
       "unknown variant `Row_Changed`, expected one of `row_changed`, `row_deleted`, "
       "`schema_changed`, "
       "`record_busy`, `record_freed`, `maintenance_on`, `maintenance_off`, `people_changed`, "
       "`database_renamed`"},
      {R"({"notice":"row_changed","table":"t"})", "missing field `id`"},
      {R"({"notice":"row_changed"})", "missing field `table`"},
      {R"({"notice":"row_changed","table":"t","id":"4"})",
       R"(invalid type: string "4", expected i64)"},
      {R"({"notice":"row_changed","table":"t","id":1,"id":2})", "duplicate field `id`"},
      {R"(["row_changed","t"])",
       "invalid length 1, expected struct variant Notice::RowChanged with 2 elements"},
      {R"(["record_busy","t",1])",
       "invalid length 2, expected struct variant Notice::RecordBusy with 3 elements"},
      {R"(["maintenance_on"])",
       "invalid length 0, expected struct variant Notice::MaintenanceOn with 1 element"},
      {R"(["database_renamed"])",
       "invalid length 0, expected struct variant Notice::DatabaseRenamed with 1 element"},
      {R"(["row_changed","t",1,2,3])", "invalid length 4, expected 2 elements in sequence"},
      {R"(["maintenance_on","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["schema_changed",1])", "invalid length 1, expected 0 elements in sequence"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    std::string text = refusal(by_text<Notice>(input));
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_NE(text.find(" at line 1 column "), std::string::npos);
    if (input.find("\"notice\":\"row_changed\",\"notice\"") == std::string_view::npos &&
        input.find("\"id\":1,\"id\"") == std::string_view::npos) {
      EXPECT_EQ(refusal(by_tree<Notice>(input)), expected) << "the tree road words it alike";
    }
  }
}

TEST(NewsJson, ReadsAndWritesWholeOrNotAtAll) {
  News nothing_new{7, false, {}};
  EXPECT_EQ(json::to_text(nothing_new), R"({"high":7,"start_over":false,"notices":[]})");
  EXPECT_EQ(by_text<News>(R"({"notices":[],"start_over":true,"high":18446744073709551615,"x":1})")
                .value(),
            (News{18446744073709551615u, true, {}}));
  EXPECT_EQ(by_text<News>(R"([3,false,[["schema_changed"]]])").value(),
            (News{3, false, {notice::SchemaChanged{}}}));
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {R"({"high":1,"start_over":false,"notices":[{"notice":"row_changed","table":"t","id":1},{"notice":"gone"}]})",
       "unknown variant `gone`"},
      {R"({"start_over":false})", "missing field `high`"},
      {R"({"high":1})", "missing field `start_over`"},
      {R"({"high":1,"start_over":false})", "missing field `notices`"},
      {R"([1,false])", "invalid length 2, expected struct News with 3 elements"},
      {R"("news")", R"(invalid type: string "news", expected struct News)"},
      {R"({"high":-1,"start_over":false,"notices":[]})",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(refusal(by_tree<News>(input)).substr(0, expected.size()), expected);
  }
}

// A field with only its name and type given.
NewField named(std::string name, FieldType type) {
  NewField f;
  f.display_name = std::move(name);
  f.field_type = type;
  return f;
}

TEST(NewFieldJson, TakesDefaultsForAllButTheFirstTwo) {
  NewField plain = named("Name", field_type::Text{std::nullopt});
  auto read =
      by_text<NewField>(R"({"field_type":{"kind":"text","max_len":null},"display_name":"Name"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, plain);
  EXPECT_EQ(
      json::to_text(*read),
      R"({"display_name":"Name","field_type":{"kind":"text","max_len":null},"required":false,"unique":false,)"
      R"("formula":null,"default_value":null})");
  EXPECT_EQ(by_tree<NewField>(R"(["Name",{"kind":"text","max_len":null}])").value(), plain);
  EXPECT_EQ(by_tree<NewField>(R"(["Name",{"kind":"memo"},true])").value().required, true);
  EXPECT_EQ(
      by_text<NewField>(
          R"({"display_name":"","field_type":{"kind":"memo"},"formula":null,"calculated":true})")
          .value(),
      named("", field_type::Memo{}));
  EXPECT_EQ(by_text<NewField>(R"({"display_name":"F","field_type":{"kind":"memo"},"formula":""})")
                .value()
                .formula,
            std::optional<std::string>(""));
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"{}", "missing field `display_name`"},
      {R"({"display_name":"a"})", "missing field `field_type`"},
      {R"({"display_name":"a","field_type":{"kind":"memo"},"required":null})",
       "invalid type: null, expected a boolean"},
      {R"({"display_name":1,"field_type":{"kind":"memo"}})",
       "invalid type: integer `1`, expected a string"},
      {R"(["a"])", "invalid length 1, expected struct NewField with 6 elements"},
      {"true", "invalid type: boolean `true`, expected struct NewField"},
      {R"({"display_name":"a","field_type":{"kind":"memo"},"unique":true,"unique":false})",
       "duplicate field `unique`"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(refusal(by_text<NewField>(input)).substr(0, expected.size()), expected);
  }
  EXPECT_EQ(
      refusal(by_text<NewField>(R"(["a",{"kind":"memo"},false,false,null,null,1])")).substr(0, 19),
      "trailing characters");
}

TEST(NewFieldJson, CountsEveryByteItWrites) {
  NewField quoted = named("a\"\nb", field_type::Integer{});
  NewField plain = named("axyb", field_type::Integer{});
  EXPECT_EQ(json::text_size(quoted), json::text_size(plain) + 2);
  EXPECT_EQ(json::text_size(quoted), json::to_text(quoted).size());
  NewField full{
      "N", field_type::Decimal{2}, true, true, "[A] * 2", FieldDefault(field_default::Now{})};
  EXPECT_EQ(json::text_size(full), json::to_text(full).size());
  // Neither formula nor default: the two nulls and their members are counted.
  std::string written = json::to_text(plain);
  EXPECT_NE(written.find(R"(,"formula":null,"default_value":null})"), std::string::npos) << written;
}

}  // namespace
}  // namespace orvan::core
