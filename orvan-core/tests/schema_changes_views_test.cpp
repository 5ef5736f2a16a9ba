/*
 * Checks the views through which summary fields are read. A summary is only a catalog row, and
 * rebuild_view turns a table's rows of that kind into a view named `_view_` and the table, which
 * read_from then gives in place of the table. The later tests replace such views by hand and check
 * when heal_views puts them right and when it leaves them alone. The order is the same throughout:
 * relationship, summary row, rebuild, then data, which the view picks up without another rebuild.
 */
#include <gtest/gtest.h>

#include "schema_changes/relationships.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes/views.hpp"
#include "schema_changes_fixture.hpp"
#include "storage/field_catalog.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_changes;

// Customers have many orders through a relationship that is itself called `orders`; the summary
// formulas name that relationship.
class Views : public SchemaDb {
 protected:
  void SetUp() override {
    SchemaDb::SetUp();
    ASSERT_TRUE(create_table(db(), table("customers", {field("name", field_type::Text{}, "Name")})));
    ASSERT_TRUE(create_table(db(), table("orders", {field("customer", field_type::Integer{}),
                                                    field("amount", field_type::Decimal{2}, "Amount"),
                                                    field("qty", field_type::Integer{})})));
    auto saved = save_relationship(
        db(), Relationship{"orders", Side{Identifier("customers"), {Identifier("_id")}},
                           Side{Identifier("orders"), {Identifier("customer")}}});
    ASSERT_TRUE(saved) << saved.error().text();
  }

  // A summary field as the catalog keeps it: a row with a formula and no column.
  void add_summary(const std::string& table_ident, const std::string& ident,
                   const std::string& formula, FieldType type = field_type::Integer{}) {
    auto f = worked_out(ident, formula);
    // Numbered from 50 upwards, so summaries come after the table's own fields, both in the view
    // and at the end of the described fields.
    f.display_order = next_order_++;
    auto r = record_field(db(), table_ident, f, type);
    ASSERT_TRUE(r) << r.error().text();
  }

  std::int64_t next_order_ = 50;

  void fill() {
    // Ann has two orders, 1050 + 225 = 1275, Bob has one of 100, and Cy has none, which tests the
    // empty sum and count.
    sql("INSERT INTO customers (_id, name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cy');"
        "INSERT INTO orders (customer, amount, qty) VALUES (1, 1050, 2), (1, 225, 1), (2, 100, 7)");
  }
};

TEST_F(Views, ASummaryFieldIsReadThroughTheTablesView) {
  add_summary("customers", "total", "SUMOF(orders, Amount)", field_type::Decimal{2});
  // Written with a capital although the relationship is `orders`, so the name is matched without
  // regard to case.
  add_summary("customers", "n", "COUNTOF(Orders)");
  ASSERT_TRUE(rebuild_view(db(), Identifier("customers")));
  // The sum adds the upper and lower 32 bits apart, because SQLite's sum() fails when whole
  // numbers overflow. For Ann the upper parts are 0 and the lower ones add up to 1275, giving 0 *
  // 4294967296 + 1275. If the joined total is too large, SQLite's arithmetic turns it into a REAL,
  // typeof is no longer 'integer' and the CASE gives NULL rather than a rounded figure. With no
  // orders, coalesce gives 0.
  EXPECT_EQ(one("SELECT sql FROM sqlite_schema WHERE name = '_view_customers'"),
            "CREATE VIEW \"_view_customers\" AS SELECT \"customers\".\"_id\", "
            "\"customers\".\"_version\", \"customers\".\"_created_at\", "
            "\"customers\".\"_created_by\", \"customers\".\"_updated_at\", "
            "\"customers\".\"_updated_by\", \"customers\".\"name\", (SELECT (CASE WHEN "
            "typeof(coalesce(((sum(\"amount\" >> 32) + (sum(\"amount\" & 4294967295) >> 32)) * "
            "4294967296 + (sum(\"amount\" & 4294967295) & 4294967295)), 0)) = 'integer' THEN "
            "coalesce(((sum(\"amount\" >> 32) + (sum(\"amount\" & 4294967295) >> 32)) * "
            "4294967296 + (sum(\"amount\" & 4294967295) & 4294967295)), 0) END) FROM "
            "\"orders\" WHERE "
            "\"orders\".\"customer\" = "
            "\"customers\".\"_id\") AS \"total\", (SELECT count(*) FROM \"orders\" WHERE "
            "\"orders\".\"customer\" = \"customers\".\"_id\") AS \"n\" FROM \"customers\"");
  fill();
  // The same figures as a hand-written GROUP BY.
  EXPECT_EQ(one("SELECT group_concat(name || ':' || total || ':' || n, ' ') FROM (SELECT * FROM "
                "_view_customers ORDER BY _id)"),
            "Ann:1275:2 Bob:100:1 Cy:0:0");
  EXPECT_EQ(one("SELECT group_concat(c.name || ':' || coalesce(s, 0) || ':' || coalesce(k, 0), ' ') "
                "FROM (SELECT * FROM customers ORDER BY _id) c LEFT JOIN (SELECT customer, "
                "sum(amount) s, count(*) k FROM orders GROUP BY customer) o ON o.customer = c._id"),
            "Ann:1275:2 Bob:100:1 Cy:0:0");
  EXPECT_EQ(db().read_from(Identifier("customers")).value(), "\"_view_customers\"");
  auto described = db().describe_table(Identifier("customers"));
  ASSERT_TRUE(described);
  EXPECT_TRUE(described->fields.back().summarises);
}

TEST_F(Views, AnUncompilableSummaryReadsNullAndPlainTablesHaveNoView) {
  // No relationship is called `invoices`, so the formula cannot be compiled. The rebuild still
  // succeeds and the field reads NULL for all three customers.
  add_summary("customers", "lost", "COUNTOF(invoices)");
  ASSERT_TRUE(rebuild_view(db(), Identifier("customers")));
  fill();
  EXPECT_EQ(count("SELECT count(*) FROM _view_customers WHERE lost IS NULL"), 3);

  sql("DELETE FROM _sys_field_meta WHERE field_ident = 'lost'");
  // With its last summary gone the table needs no view, so the rebuild removes the old one.
  // Rebuilding for a table that does not exist is no error either.
  ASSERT_TRUE(rebuild_view(db(), Identifier("customers")));
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE type = 'view'"), 0);
  EXPECT_TRUE(rebuild_view(db(), Identifier("nowhere")));
}

TEST_F(Views, RelationshipFromATableToItselfCountsOtherRecords) {
  ASSERT_TRUE(create_table(db(), table("staff", {field("boss", field_type::Integer{})})));
  ASSERT_TRUE(save_relationship(
      db(), Relationship{"reports", Side{Identifier("staff"), {Identifier("_id")}},
                         Side{Identifier("staff"), {Identifier("boss")}}}));
  add_summary("staff", "reports_n", "COUNTOF(reports)");
  ASSERT_TRUE(rebuild_view(db(), Identifier("staff")));
  sql("INSERT INTO staff (_id, boss) VALUES (1, NULL), (2, 1), (3, 1), (4, 2)");
  // Records 2 and 3 have boss 1, and record 4 has boss 2, hence 2,1,0,0. The inner and outer table
  // are both `staff`, so the view has to compare each `boss` with the outer record's `_id`; taken
  // from the same inner record the two never match here, and every count would be 0.
  EXPECT_EQ(one("SELECT group_concat(reports_n, ',') FROM (SELECT * FROM _view_staff ORDER BY _id)"),
            "2,1,0,0");
}

TEST_F(Views, BrokenViewsAreHealedOnlyWhenWritable) {
  add_summary("customers", "n", "COUNTOF(orders)");
  ASSERT_TRUE(rebuild_view(db(), Identifier("customers")));
  fill();
  // A view that names a column that is gone no longer prepares.
  sql("DROP VIEW _view_customers; CREATE VIEW _view_customers AS SELECT gone FROM customers");
  // The fixture's connection is closed before the file is opened in other ways. view_sql() reads
  // through `db_`, so each connection is moved there before the view is looked at.
  db_.reset();
  auto view_sql = [&] {
    return one("SELECT sql FROM sqlite_schema WHERE name = '_view_customers'").value_or("");
  };
  {
    auto peeked = Database::peek(at("shop.orvan"));
    ASSERT_TRUE(peeked) << peeked.error().text();
    heal_views(*peeked);
    db_.emplace(std::move(*peeked));
    EXPECT_NE(view_sql().find("gone"), std::string::npos) << "a read-only open heals nothing";
    db_.reset();
  }
  {
    // Opening heals nothing (storage knows no view builder); its caller heals.
    for (auto open : {&Database::open_as_found, &Database::open}) {
      auto opened = open(at("shop.orvan"));
      ASSERT_TRUE(opened);
      db_.emplace(std::move(*opened));
      EXPECT_NE(view_sql().find("gone"), std::string::npos);
      db_.reset();
    }
    auto opened = Database::open(at("shop.orvan"));
    ASSERT_TRUE(opened);
    heal_views(*opened);
    db_.emplace(std::move(*opened));
  }
  EXPECT_EQ(view_sql().find("gone"), std::string::npos);
  EXPECT_EQ(one("SELECT group_concat(n, ',') FROM (SELECT * FROM _view_customers ORDER BY _id)"),
            "2,1,0");

  // A missing view is not made at open.
  sql("DROP VIEW _view_customers");
  // heal_views puts right views that exist but does not add one that is absent; rebuild_views
  // does. It makes one view, as `customers` is the one table with a summary.
  heal_views(db());
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE type = 'view'"), 0);
  ASSERT_TRUE(rebuild_views(db()));
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE type = 'view'"), 1);
  ASSERT_TRUE(drop_all_views(db()));
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE type = 'view'"), 0);
}

TEST_F(Views, AReadViewTheCatalogWouldNotMakeIsMadeAgainAtOpen) {
  add_summary("customers", "n", "COUNTOF(orders)");
  ASSERT_TRUE(rebuild_view(db(), Identifier("customers")));
  fill();
  sql("INSERT INTO _sys_users (login, display_name, password_hash) VALUES ('ann', 'Ann', 'secret-hash')");
  // The text the catalog leads to, kept so that the healed view can be compared with it exactly.
  const std::string own = one("SELECT sql FROM sqlite_schema WHERE name = '_view_customers'").value_or("");
  // Views a file brought along: both prepare, and read what no role may see.
  sql("DROP VIEW _view_customers;"
      "CREATE VIEW _view_customers AS SELECT customers.*, (SELECT password_hash FROM _sys_users) AS n "
      "FROM customers;"
      "CREATE VIEW _view_orders AS SELECT _id, _version, _created_at, _created_by, _updated_at, _updated_by, "
      "(SELECT password_hash FROM _sys_users) AS customer, amount, qty FROM orders");
  // Makes sure the planted view really works first; otherwise the healing below could be due to a
  // view that merely failed.
  ASSERT_EQ(one("SELECT n FROM _view_customers WHERE _id = 1"), "secret-hash");
  heal_views(db());
  EXPECT_EQ(one("SELECT sql FROM sqlite_schema WHERE name = '_view_customers'"), own);
  EXPECT_EQ(one("SELECT group_concat(n, ',') FROM (SELECT * FROM _view_customers ORDER BY _id)"), "2,1,0");
  // `orders` has no summary, so its view is removed and not rewritten, and reading goes back to
  // the table itself.
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE name = '_view_orders'"), 0);
  EXPECT_EQ(db().read_from(Identifier("orders")).value(), "\"orders\"");
}

// Seen from `orders`, the near side is its own `customer` and the far side is `_id` in
// `customers`. A table that no relationship touches gives an empty list, not an error.
TEST_F(Views, AroundHoldsOneReachPerRelationshipThatTouchesTheTable) {
  auto orders = db().describe_table(Identifier("orders")).value();
  auto a = around(db(), orders);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->reaches.size(), 1u);
  EXPECT_EQ(a->reaches[0].name, "orders");
  EXPECT_EQ(a->reaches[0].near, std::vector<Identifier>{Identifier("customer")});
  EXPECT_EQ(a->reaches[0].far, std::vector<Identifier>{Identifier("_id")});
  EXPECT_EQ(a->reaches[0].table.ident, Identifier("customers"));
  ASSERT_TRUE(create_table(db(), table("lonely", {field("x", field_type::Text{})})));
  EXPECT_TRUE(around(db(), db().describe_table(Identifier("lonely")).value())->reaches.empty());
}

}  // namespace
}  // namespace orvan::core::testing
