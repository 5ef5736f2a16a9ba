#include <gtest/gtest.h>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/records/row.hpp"
#include "orvan/core/records/sort_key.hpp"
#include "records_fixture.hpp"

namespace orvan::core {
namespace {

using testing::Column;
using testing::field;
using testing::run;
namespace ft = field_type;

TEST(RowJson, WritesEveryMemberInOrderWithAbsentStampsAsNull) {
  Row row{9007199254740993, 2, {Value::integer(9007199254740993), Value::null()}, {}};
  row.audit.created_by = "Ann";
  EXPECT_EQ(json::to_text(row),
            R"({"id":9007199254740993,"version":2,"values":[{"type":"integer","value":)"
            R"("9007199254740993"},{"type":"null"}],"audit":{"created_at":null,)"
            R"("created_by":"Ann","updated_at":null,"updated_by":null}})");
}

TEST(RowJson, ReadsWithoutAuditAndRefusesWithoutValues) {
  auto row = json::from_text<Row>(R"({"values":[],"version":1,"id":4,"extra":true})");
  ASSERT_TRUE(row.has_value()) << row.error().message;
  EXPECT_EQ(*row, (Row{4, 1, {}, Audit{}}));

  auto missing = json::from_text<Row>(R"({"id":4,"version":1})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field `values` at line 1 column 20");
  EXPECT_FALSE(json::from_text<Row>(R"({"id":4,"id":5,"version":1,"values":[]})").has_value());
}

TEST(RowJson, PageRoundTripsAndNeedsAllFiveMembers) {
  RowPage page{{Identifier("name")}, {Row{1, 0, {Value::text("a")}, {}}}, 3, 10, 12};
  std::string text = json::to_text(page);
  EXPECT_EQ(text.substr(0, 30), R"({"columns":["name"],"rows":[{")");
  EXPECT_NE(text.find(R"("offset":3,"total":10,"table_total":12})"), std::string::npos);
  auto back = json::from_text<RowPage>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, page);
  EXPECT_FALSE(json::from_text<RowPage>(R"({"columns":[],"rows":[],"offset":0,"total":0})"));
}

TEST(RowJson, AuditReadsMissingMembersAsAbsent) {
  auto audit = json::from_text<Audit>(R"({"updated_by":"Bo"})");
  ASSERT_TRUE(audit.has_value());
  EXPECT_EQ(audit->updated_by, std::optional<std::string>("Bo"));
  EXPECT_FALSE(audit->created_at.has_value());
}

TEST(SortKeyJson, FieldAloneIsAscending) {
  auto key = json::from_text<SortKey>(R"({"field":"name"})");
  ASSERT_TRUE(key.has_value());
  EXPECT_FALSE(key->descending);
}

TEST(RecordColumns, CalculatedAndSummaryFieldsAreReadButNotWritten) {
  TableDef t;
  t.fields = {field("name", "Name", ft::Text{}), field("total", "Total", ft::Number{}),
              field("count", "Count", ft::Integer{})};
  t.fields[1].calculated = true;
  t.fields[2].summarises = true;
  EXPECT_EQ(row_columns(t, true),
            (std::vector<std::string>{"\"_id\"", "\"_version\"", "\"name\"", "\"total\"",
                                      "\"count\"", "\"_created_at\"", "\"_created_by\"",
                                      "\"_updated_at\"", "\"_updated_by\""}));
  EXPECT_EQ(row_columns(t, false),
            (std::vector<std::string>{"\"_id\"", "\"_version\"", "\"name\"", "\"total\"",
                                      "\"count\""}));
  EXPECT_EQ(stored_columns(t, true),
            (std::vector<std::string>{"_id", "_version", "_created_at", "_created_by",
                                      "_updated_at", "_updated_by", "name"}));
  EXPECT_EQ(stored_columns(t, false), (std::vector<std::string>{"_id", "_version", "name"}));
}

class RowReading : public testing::RecordsFile {};

TEST_F(RowReading, ReadsValuesByTypeAndStamps) {
  table("orders", "Orders",
        {{field("what", "What", ft::Text{})}, {field("price", "Price", ft::Decimal{2})}});
  run(db(),
      "INSERT INTO orders (_id, _version, _created_by, what, price) VALUES (3, 7, 'Ann', 'tea', "
      "150)");
  auto def = db().describe_table(Identifier("orders"));
  ASSERT_TRUE(def.has_value());
  auto audit = carries_audit(db(), Identifier("orders"));
  ASSERT_TRUE(audit.has_value());
  ASSERT_TRUE(*audit);
  std::string list;
  for (const auto& c : row_columns(*def, true)) list += (list.empty() ? "" : ", ") + c;
  auto st = db().statement("SELECT " + list + " FROM orders");
  ASSERT_TRUE(st.has_value());
  ASSERT_TRUE(st->row().has_value());
  auto row = read_row(*st, *def, true);
  ASSERT_TRUE(row.has_value()) << row.error().description();
  EXPECT_EQ(row->id, 3);
  EXPECT_EQ(row->version, 7);
  EXPECT_EQ(row->values, (std::vector<Value>{Value::text("tea"), Value::decimal("1.50")}));
  EXPECT_EQ(row->audit.created_by, std::optional<std::string>("Ann"));
  EXPECT_FALSE(row->audit.created_at.has_value());

  // a result with fewer columns than the description fails the row
  auto short_st = db().statement("SELECT _id, _version, what FROM orders");
  ASSERT_TRUE(short_st->row().has_value());
  EXPECT_FALSE(read_row(*short_st, *def, false).has_value());
  // a non-integer version fails it too
  auto odd = db().statement("SELECT _id, 'x', what, price FROM orders");
  ASSERT_TRUE(odd->row().has_value());
  EXPECT_FALSE(read_row(*odd, *def, false).has_value());
}

TEST_F(RowReading, ThreeAuditColumnsOfFourCountAsNone) {
  table("bare", "Bare", {{field("a", "A", ft::Text{})}}, false);
  run(db(), "ALTER TABLE bare ADD COLUMN _created_at TEXT");
  run(db(), "ALTER TABLE bare ADD COLUMN _created_by TEXT");
  run(db(), "ALTER TABLE bare ADD COLUMN _updated_at TEXT");
  auto three = carries_audit(db(), Identifier("bare"));
  ASSERT_TRUE(three.has_value());
  EXPECT_FALSE(*three);
  run(db(), "ALTER TABLE bare ADD COLUMN _updated_by TEXT");
  EXPECT_TRUE(*carries_audit(db(), Identifier("bare")));
}

}  // namespace
}  // namespace orvan::core
