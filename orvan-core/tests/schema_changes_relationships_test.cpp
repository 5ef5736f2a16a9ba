#include <gtest/gtest.h>

#include "schema_changes/relationships.hpp"
#include "schema_changes/tables.hpp"
#include "schema_changes_fixture.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_changes;

Side side(std::string table, std::vector<std::string> fields) {
  Side s{Identifier(std::move(table)), {}};
  for (auto& f : fields) s.fields.emplace_back(std::move(f));
  return s;
}

class Relationships : public SchemaDb {
 protected:
  void SetUp() override {
    SchemaDb::SetUp();
    auto code = field("code", field_type::Text{}, "Code");
    code.unique = true;
    ASSERT_TRUE(create_table(db(), table("customers", {code, field("name", field_type::Text{20}),
                                                       field("joined", field_type::Date{})})));
    ASSERT_TRUE(create_table(db(), table("orders", {field("customer", field_type::Integer{}),
                                                    field("cust_code", field_type::Memo{}),
                                                    field("total", field_type::Decimal{2}),
                                                    field("at", field_type::Timestamp{})})));
  }
  Relationship join(std::string name, Side from, Side to) {
    return Relationship{std::move(name), std::move(from), std::move(to)};
  }
};

TEST_F(Relationships, SavedListedAndFoundWithTheirDirections) {
  auto saved = save_relationship(
      db(), join("  buyer  ", side("orders", {"customer"}), side("customers", {"_id"})));
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(saved->name, "buyer");
  EXPECT_EQ(saved->to_field_names, std::vector<std::string>{"Record number"});
  EXPECT_EQ(saved->to_many, Many::One);
  EXPECT_EQ(saved->from_many, Many::Several);

  auto by_code =
      save_relationship(db(), join("by code", side("orders", {"cust_code"}), side("customers", {"code"})));
  ASSERT_TRUE(by_code) << by_code.error().text();
  EXPECT_EQ(by_code->to_field_names, std::vector<std::string>{"Code"});
  EXPECT_EQ(by_code->to_many, Many::One);  // a unique field

  auto list = list_relationships(db());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "buyer");
  EXPECT_EQ((*list)[1].name, "by code");

  auto one = relationship(db(), "buyer");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->from, side("orders", {"customer"}));
  auto none = relationship(db(), "Buyer");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "there is no relationship called 'Buyer'");
  EXPECT_EQ(none.error().message()->key, "join.noSuch");

  EXPECT_EQ(relationships_using(db(), "customers", "code").value(),
            std::vector<std::string>{"by code"});
  EXPECT_EQ(relationships_using(db(), "orders", "customer").value(),
            std::vector<std::string>{"buyer"});
}

TEST_F(Relationships, ResavingUnderTheSameNameReplacesItWithANewId) {
  auto r = join("buyer", side("orders", {"customer"}), side("customers", {"_id"}));
  ASSERT_TRUE(save_relationship(db(), r));
  ASSERT_TRUE(save_relationship(
      db(), join("by code", side("orders", {"cust_code"}), side("customers", {"code"}))));
  auto first = count("SELECT id FROM _sys_relationships WHERE name = 'buyer'");
  ASSERT_TRUE(save_relationship(db(), r));
  EXPECT_GT(count("SELECT id FROM _sys_relationships WHERE name = 'buyer'"), first);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_relationships"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_relationship_fields"), 2);
}

TEST_F(Relationships, ATwinInEitherDirectionIsRefused) {
  ASSERT_TRUE(save_relationship(db(), join("buyer", side("orders", {"customer"}),
                                           side("customers", {"_id"}))));
  auto crossed = save_relationship(
      db(), join("orders of", side("customers", {"_id"}), side("orders", {"customer"})));
  ASSERT_FALSE(crossed);
  EXPECT_EQ(crossed.error().text(),
            "'buyer' already joins 'customers' to 'orders' on those fields. One join is enough: "
            "a formula or a panel can use 'buyer' — or rename it, if the name is what you want "
            "to change.");
  EXPECT_EQ(*crossed.error().message(),
            Said("join.twin", {{"twin", "buyer"}, {"from", "customers"}, {"to", "orders"}}));

  // Two pairs in another order are another join.
  ASSERT_TRUE(save_relationship(db(), join("pair", side("orders", {"customer", "cust_code"}),
                                           side("customers", {"_id", "code"}))));
  EXPECT_TRUE(save_relationship(db(), join("pair 2", side("orders", {"cust_code", "customer"}),
                                           side("customers", {"code", "_id"}))));
}

TEST_F(Relationships, ChecksRefuseInTheirOrder) {
  struct Case {
    Relationship r;
    std::string key;
    std::string text;
  };
  std::vector<std::string> nine(9, "customer"), eight(8, "_id"), nine_ids(9, "_id");
  std::vector<Case> cases{
      {join("   ", side("orders", {"customer"}), side("customers", {"_id"})), "join.needsName",
       "a relationship needs a name"},
      {join("x", side("orders", {}), side("customers", {"_id", "code", "name"})),
       "join.needsFields", "a relationship needs a field on each side"},
      {join("x", side("orders", nine), side("customers", eight)), "join.unpaired",
       "the fields are matched in pairs, and this has 9 on the 'orders' side and 8 on the "
       "'customers' side"},
      {join("x", side("orders", nine), side("customers", nine_ids)), "join.tooMany",
       "a relationship can match on at most 8 fields a side"},
      {join("x", side("orders", {"nope"}), side("customers", {"_id"})), "schema.noSuchField",
       "no field 'nope' in 'orders'"},
      {join("x", side("customers", {"_id", "zzz"}), side("orders", {"cust_code", "customer"})),
       "join.incomparable",
       "'Record number' in 'customers' holds whole numbers, and 'cust_code' in 'orders' holds "
       "long text — their values cannot match"},
      {join("x", side("customers", {"joined"}), side("orders", {"at"})), "join.incomparable",
       "'joined' in 'customers' holds dates, and 'at' in 'orders' holds dates and times — their "
       "values cannot match"},
      {join("x", side("_sys_users", {"_id"}), side("orders", {"customer"})), "schema.systemName",
       "'_sys_users' is a name the program keeps for its own tables"},
  };
  for (const auto& c : cases) {
    auto r = save_relationship(db(), c.r);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error().text(), c.text);
    ASSERT_NE(r.error().message(), nullptr);
    EXPECT_EQ(r.error().message()->key, c.key);
  }
  EXPECT_EQ(count("SELECT count(*) FROM _sys_relationships"), 0);
  // Eight pairs pass the counts; text of up to 20 meets long text.
  EXPECT_TRUE(save_relationship(db(), join("eight", side("orders", {"customer", "customer", "customer", "customer", "customer", "customer", "customer", "customer"}), side("customers", eight))));
  EXPECT_TRUE(save_relationship(db(), join("names", side("customers", {"name"}), side("orders", {"cust_code"}))));
}

TEST_F(Relationships, AmountsMeetOnlyAmountsOfTheSameScale) {
  ASSERT_TRUE(create_table(db(), table("prices", {field("cents", field_type::Decimal{2}),
                                                  field("whole", field_type::Integer{}),
                                                  field("mills", field_type::Decimal{3})})));
  for (auto far : {"whole", "mills"}) {
    auto r = save_relationship(db(), join("x", side("orders", {"total"}), side("prices", {far})));
    ASSERT_FALSE(r) << far;
    EXPECT_EQ(r.error().message()->key, "join.incomparable");
  }
  EXPECT_TRUE(save_relationship(db(), join("x", side("orders", {"total"}), side("prices", {"cents"}))));
}

TEST_F(Relationships, AJoinWhoseFieldIsGoneIsNotListedButStillUsed) {
  ASSERT_TRUE(save_relationship(db(), join("buyer", side("orders", {"customer"}),
                                           side("customers", {"_id"}))));
  sql("UPDATE _sys_relationship_fields SET from_field = 'gone'");
  EXPECT_TRUE(list_relationships(db()).value().empty());
  EXPECT_FALSE(relationship(db(), "buyer"));
  EXPECT_EQ(relationships_using(db(), "orders", "gone").value(), std::vector<std::string>{"buyer"});
}

TEST_F(Relationships, SidesTellOneOrSeveralAndWriteColumns) {
  TableDef def = table("t", {field("a", field_type::Text{}), field("b", field_type::Text{}),
                             field("c", field_type::Text{})});
  def.unique_together.push_back({Identifier("a"), Identifier("b")});
  EXPECT_FALSE(side("t", {"a"}).is_unique(def));
  EXPECT_TRUE(side("t", {"a", "b", "c"}).is_unique(def));
  EXPECT_TRUE(side("t", {"c", "_id"}).is_unique(def));
  EXPECT_EQ(side("t", {"_id", "amount"}).columns("\"t\""),
            (std::vector<std::string>{"\"t\".\"_id\"", "\"t\".\"amount\""}));
  EXPECT_EQ(side("t", {"_id", "zz"}).field_names(def),
            (std::vector<std::string>{"Record number", "zz"}));
  Relationship self{"self", side("t", {"a"}), side("t", {"b"})};
  EXPECT_EQ(self.other_end("t")->first, self.from);
  EXPECT_FALSE(self.other_end("u"));
}

}  // namespace
}  // namespace orvan::core::testing
