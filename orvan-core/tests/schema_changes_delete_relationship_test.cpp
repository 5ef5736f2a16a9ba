#include <gtest/gtest.h>

#include "schema_changes/fields.hpp"
#include "schema_changes/relationships.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes_fixture.hpp"
#include "storage/field_catalog.hpp"
#include "orvan/core/storage/fingerprint.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_changes;

// Customers and their orders, joined twice: by record number ("orders") and by name
// ("by name"), with summaries across both.
class DeleteRelationship : public SchemaDb {
 protected:
  void SetUp() override {
    SchemaDb::SetUp();
    auto customers = table("customers", {field("name", field_type::Text{}, "Name")});
    customers.display_name = "Customers";
    ASSERT_TRUE(create_table(db(), customers));
    auto orders = table("orders", {field("customer", field_type::Integer{}),
                                   field("buyer", field_type::Text{}, "Buyer"),
                                   field("amount", field_type::Decimal{2}, "Amount")});
    orders.display_name = "Orders";
    ASSERT_TRUE(create_table(db(), orders));
    ASSERT_TRUE(save_relationship(
        db(), Relationship{"orders", Side{Identifier("customers"), {Identifier("_id")}},
                           Side{Identifier("orders"), {Identifier("customer")}}}));
    ASSERT_TRUE(save_relationship(
        db(), Relationship{"by name", Side{Identifier("customers"), {Identifier("name")}},
                           Side{Identifier("orders"), {Identifier("buyer")}}}));
    sql("INSERT INTO customers (_id, name) VALUES (1, 'Ann'), (2, 'Bob');"
        "INSERT INTO orders (customer, buyer, amount) VALUES (1, 'Ann', 1050), (1, 'Bob', 225)");
  }

  void summary(const std::string& table_ident, const std::string& ident, const std::string& shown,
               const std::string& formula) {
    auto f = field(ident, field_type::Integer{}, shown);
    f.formula = formula;
    f.display_order = next_order_++;
    auto r = add_field(db(), Identifier(table_ident), f);
    ASSERT_TRUE(r) << r.error().text();
  }

  std::vector<std::string> relationship_rows() {
    return texts(db(),
                 "SELECT r.name || ':' || f.from_field || '=' || f.to_field FROM "
                 "_sys_relationships r LEFT JOIN _sys_relationship_fields f ON f.relationship = "
                 "r.id ORDER BY r.name");
  }
  std::vector<std::string> fields_of(const std::string& table_ident) {
    return texts(db(), "SELECT field_ident FROM _sys_field_meta WHERE table_ident = '" +
                           table_ident + "' ORDER BY display_order");
  }
  std::vector<std::string> schema_sql() {
    return texts(db(),
                 "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_schema "
                 "ORDER BY name");
  }

  std::int64_t next_order_ = 10;
};

TEST_F(DeleteRelationship, SummariesAcrossItRefuseAndNameEveryUse) {
  summary("customers", "n", "Order count", "COUNTOF(ORDERS)");  // the name in any case
  summary("customers", "by_name_n", "Named orders", "COUNTOF([by name])");
  summary("orders", "peers", "Peers", "COUNTOF(orders)");  // from the far end
  // A summary that no longer compiles still names the relationship, and counts.
  auto lost = worked_out("lost", "SUMOF(orders, Vanished)");
  lost.display_name = "Lost";
  lost.display_order = 99;
  ASSERT_TRUE(record_field(db(), "customers", lost, field_type::Integer{}));
  const auto rows = relationship_rows();
  const auto before = schema_sql();

  auto r = delete_relationship(db(), "orders", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "'orders' is still in use: 'Order count' on Customers counts records through it; "
            "'Lost' on Customers counts records through it; 'Peers' on Orders counts records "
            "through it. Delete those first, or delete them together with the join.");
  const Said& said = *r.error().message();
  EXPECT_EQ(said.key, "join.inUse");
  EXPECT_EQ(said.params.at("name"), "orders");
  EXPECT_EQ(said.params.at("count"), "3");
  EXPECT_EQ(said.params.at("uses.1"), "'Order count' on Customers counts records through it");
  EXPECT_EQ(said.params.at("uses.1Key"), "join.use.summary");
  EXPECT_EQ(said.params.at("uses.1.field"), "Order count");
  EXPECT_EQ(said.params.at("uses.3.table"), "Orders");

  EXPECT_EQ(relationship_rows(), rows);
  EXPECT_EQ(schema_sql(), before);
  EXPECT_EQ(fields_of("customers"), (std::vector<std::string>{"name", "n", "by_name_n", "lost"}));
  // The relationship is exact about its name: another spelling is no relationship.
  EXPECT_TRUE(delete_relationship(db(), "Orders", false));
  EXPECT_EQ(relationship_rows(), rows);
}

TEST_F(DeleteRelationship, TakingDependantsRemovesTheSummariesAndRemakesTheViews) {
  summary("customers", "n", "Order count", "COUNTOF(orders)");
  summary("customers", "by_name_n", "Named orders", "COUNTOF([by name])");
  summary("orders", "peers", "Peers", "COUNTOF(orders)");

  auto r = delete_relationship(db(), "orders", true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(relationship_rows(), std::vector<std::string>{"by name:name=buyer"});
  EXPECT_EQ(count("SELECT count(*) FROM _sys_relationship_fields"), 1);
  EXPECT_EQ(fields_of("customers"), (std::vector<std::string>{"name", "by_name_n"}));
  EXPECT_EQ(fields_of("orders"), (std::vector<std::string>{"customer", "buyer", "amount"}));
  // Orders has no summary left, so no view; the customers' view keeps only the other join.
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE name = '_view_orders'"), 0);
  const auto view =
      one("SELECT sql FROM sqlite_schema WHERE name = '_view_customers'").value_or("");
  EXPECT_EQ(view.find("\"n\""), std::string::npos) << view;
  EXPECT_EQ(one("SELECT group_concat(name || ':' || by_name_n, ' ') FROM (SELECT * FROM "
                "_view_customers ORDER BY _id)"),
            "Ann:1 Bob:1");
  auto described = db().describe_table(Identifier("customers"));
  ASSERT_TRUE(described);
  EXPECT_EQ(described->fields.size(), 2u);
  EXPECT_EQ(relationship(db(), "orders").error().message()->key, "join.noSuch");
}

TEST_F(DeleteRelationship, WithoutUsesItGoesWhetherStoredOrListedOrNot) {
  summary("customers", "by_name_n", "Named orders", "COUNTOF([by name])");
  // Nothing follows "orders": it goes without taking anything.
  ASSERT_TRUE(delete_relationship(db(), "orders", false));
  EXPECT_EQ(relationship_rows(), std::vector<std::string>{"by name:name=buyer"});

  // A name nothing has changes nothing.
  ASSERT_TRUE(delete_relationship(db(), "nobody", false));
  EXPECT_EQ(relationship_rows(), std::vector<std::string>{"by name:name=buyer"});

  // A stored join whose field is gone is not listed, and nothing can follow it: it goes,
  // and the summary that named it stays (its view reads it as nothing).
  sql("UPDATE _sys_relationship_fields SET to_field = 'gone'");
  ASSERT_TRUE(list_relationships(db()).value().empty());
  ASSERT_TRUE(delete_relationship(db(), "by name", false));
  EXPECT_TRUE(relationship_rows().empty());
  EXPECT_EQ(count("SELECT count(*) FROM _sys_relationship_fields"), 0);
  EXPECT_EQ(fields_of("customers"), (std::vector<std::string>{"name", "by_name_n"}));
  EXPECT_EQ(count("SELECT count(*) FROM _view_customers WHERE by_name_n IS NULL"), 2);
}

TEST_F(DeleteRelationship, AFailureOnTheWayLeavesTheFileAsItWas) {
  summary("customers", "n", "Order count", "COUNTOF(orders)");
  summary("orders", "peers", "Peers", "COUNTOF(orders)");
  // The relationship's own row is the last thing deleted before the views: refusing it
  // comes after the summaries' catalog rows and the pairs are gone inside the transaction.
  sql("CREATE TRIGGER hold BEFORE DELETE ON _sys_relationships BEGIN SELECT RAISE(ABORT, "
      "'held'); END");
  const auto print = db().fingerprint();
  ASSERT_TRUE(print);
  const auto rows = relationship_rows();
  const auto before = schema_sql();

  auto r = delete_relationship(db(), "orders", true);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("held"), std::string::npos) << r.error().text();
  EXPECT_EQ(db().fingerprint().value(), *print);
  EXPECT_EQ(relationship_rows(), rows);
  EXPECT_EQ(schema_sql(), before);
  EXPECT_EQ(fields_of("customers"), (std::vector<std::string>{"name", "n"}));
  EXPECT_EQ(one("SELECT group_concat(n, ' ') FROM (SELECT * FROM _view_customers ORDER BY _id)"),
            "2 0");

  // With the hold gone the same call goes through, and no transaction was left open.
  sql("DROP TRIGGER hold");
  ASSERT_TRUE(delete_relationship(db(), "orders", true));
  EXPECT_EQ(fields_of("customers"), std::vector<std::string>{"name"});
  EXPECT_EQ(sqlite3_cli(at("shop.orvan"), "PRAGMA integrity_check"), "ok\n");
}

// The row reader the schema changes share: typed columns, strict about storage classes.
TEST_F(DeleteRelationship, RowsAreReadAsTheirColumnsTypesOrNotAtAll) {
  auto st = db().statement(
      "SELECT _id, name, CASE WHEN _id = 1 THEN NULL ELSE name END FROM customers ORDER BY _id");
  ASSERT_TRUE(st);
  auto rows = all_rows<std::int64_t, std::string, std::optional<std::string>>(*st);
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ(*rows, (std::vector<std::tuple<std::int64_t, std::string, std::optional<std::string>>>{
                       {1, "Ann", std::nullopt}, {2, "Bob", "Bob"}}));

  auto none = db().statement("SELECT name FROM customers WHERE _id = 99");
  EXPECT_TRUE(all_rows<std::string>(*none).value().empty());

  // A text where a whole number belongs ends the reading with the column's refusal.
  auto wrong = db().statement("SELECT _id, name FROM customers ORDER BY _id");
  auto refused = all_rows<std::int64_t, std::int64_t>(*wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "sqlite: invalid column type Text at index 1, name name (wanted Integer)");
}

}  // namespace
}  // namespace orvan::core::testing
