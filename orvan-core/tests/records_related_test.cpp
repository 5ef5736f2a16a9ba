/*
 * Checks the reading of records on the far side of a relationship, starting from one record on
 * either side. The fixture builds three tables, joins them by saved relationships and fills them
 * with a small fixed set of rows, and the expected ids and counts are worked out from those rows.
 * Paging, sorting, limits and counts are checked along with what the caller may see, at both ends
 * of the join. Refusals are compared by their text and, where there is one, by their message key.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "records/related.hpp"
#include "schema_changes/relationships.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes/views.hpp"
#include "schema_changes_fixture.hpp"
#include "storage/field_catalog.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_changes;
namespace ft = field_type;

std::vector<std::int64_t> page_ids(const RowPage& page) {
  std::vector<std::int64_t> out;
  for (const Row& r : page.rows) out.push_back(r.id);
  return out;
}

Side side(std::string table, std::vector<std::string> fields) {
  Side s{Identifier(std::move(table)), {}};
  for (auto& f : fields) s.fields.emplace_back(std::move(f));
  return s;
}

SortKey by(std::string field, bool descending = false) {
  return SortKey{Identifier(std::move(field)), descending};
}

// Customer 1 has orders 1, 2, 4, 5 and 7 by number. Order 5 carries customer 3's code, so "orders
// of" and "by code" lead from it to different customers, and a test can tell which one was
// followed.
class Related : public SchemaDb {
 protected:
  void SetUp() override {
    // The base set-up comes first because the tables are created in the database it provides. If
    // an ASSERT fails anywhere in here, GoogleTest skips the test body.
    SchemaDb::SetUp();
    auto code = field("code", ft::Text{}, "Code");
    code.unique = true;
    ASSERT_TRUE(create_table(db(), table("customers", {code, field("name", ft::Text{}, "Name")})));
    ASSERT_TRUE(create_table(
        db(), table("orders", {field("customer", ft::Integer{}, "Customer"),
                               field("cust_code", ft::Memo{}, "Customer code"),
                               field("item", ft::Text{}, "Item"), field("qty", ft::Integer{}, "Qty"),
                               field("note", ft::Text{}, "Note")})));
    ASSERT_TRUE(create_table(db(), table("staff", {field("boss", ft::Integer{}, "Boss")})));
    save("orders of", side("customers", {"_id"}), side("orders", {"customer"}));
    save("by code", side("customers", {"code"}), side("orders", {"cust_code"}));
    // Joins staff to itself: a record's `_id` on the from side meets the `boss` of others on the
    // to side.
    save("reports", side("staff", {"_id"}), side("staff", {"boss"}));
    sql("INSERT INTO customers (_id, code, name) VALUES (1, 'A1', 'Ann'), (2, NULL, 'Bob'), "
        "(3, 'C3', 'Cy');"
        "INSERT INTO orders (_id, customer, cust_code, item, qty, note, _created_by) VALUES "
        "(1, 1, 'A1', 'pen', 3, 'x', 'ann'), (2, 1, 'A1', 'ink', 5, 'y', 'ann'), "
        "(3, 2, NULL, 'cap', 1, 'z', 'bob'), (4, 1, 'A1', 'pad', 3, 'x', 'ann'), "
        "(5, 1, 'C3', 'box', 9, 'y', 'ann'), (6, 3, 'C3', 'tag', 2, 'x', 'cy'), "
        "(7, 1, 'A1', 'cup', 3, 'z', 'ann');"
        "INSERT INTO staff (_id, boss) VALUES (1, NULL), (2, 1), (3, 1), (4, 2)");
  }

  void save(std::string name, Side from, Side to) {
    // Goes through the real save with its checks, so a relationship it would refuse has to be
    // written into the system tables directly.
    auto r = save_relationship(db(), Relationship{std::move(name), std::move(from), std::move(to)});
    ASSERT_TRUE(r) << r.error().text();
  }

  // Two separate filters apply: `start_filter` decides whether the starting record can be seen,
  // and `sight` limits the far table's rows and fields.
  DbResult<RowPage> related(std::string_view relationship, std::string table, std::int64_t id,
                            std::vector<SortKey> sort = {}, std::uint64_t offset = 0,
                            std::uint32_t limit = 50, std::optional<std::string> start_filter = {},
                            const records::Sight& sight = {}) {
    return related_rows(db(), relationship, Identifier(std::move(table)), id, sort, offset, limit,
                        start_filter, sight);
  }
};

TEST_F(Related, APageOfTheRelatedRecordsWithItsCounts) {
  // Offset 1 skips box, and the limit of 3 stops before cup, the last of the three orders tied at
  // quantity 3.
  auto page = related("orders of", "customers", 1, {by("qty", true)}, 1, 3);
  ASSERT_TRUE(page) << page.error().text();
  // By qty, most first: box 9, ink 5, then pen, pad and cup at 3 in id order.
  EXPECT_EQ(page_ids(*page), (std::vector<std::int64_t>{2, 1, 4}));
  EXPECT_EQ(page->offset, 1u);
  // `total` is the five orders of this customer; `table_total` is all seven orders, whoever they
  // belong to.
  EXPECT_EQ(page->total, 5u);
  EXPECT_EQ(page->table_total, 7u);
  EXPECT_EQ(page->columns, (std::vector<Identifier>{Identifier("customer"), Identifier("cust_code"),
                                                    Identifier("item"), Identifier("qty"),
                                                    Identifier("note")}));
  const Row& ink = page->rows[0];
  EXPECT_EQ(ink.values[2], Value::text("ink"));
  EXPECT_EQ(ink.values[3], Value::integer(5));
  EXPECT_EQ(ink.audit.created_by, "ann");

  // Past the end: no rows, the counts as ever, the offset as asked.
  auto past = related("orders of", "customers", 1, {}, 40, 10);
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->rows.empty());
  EXPECT_EQ(past->offset, 40u);
  EXPECT_EQ(past->total, 5u);
  EXPECT_EQ(past->table_total, 7u);
}

TEST_F(Related, TheLimitIsKeptBetweenOneAndAThousand) {
  // Adds ids 100 to 1105, which is 1,006 orders for customer 3. With order 6 that makes 1,007,
  // enough for the upper bound of 1,000 to cut the page while the total stays whole.
  sql("WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 1105) "
      "INSERT INTO orders (_id, customer, item, qty) SELECT i, 3, 'bulk', i % 7 FROM n");
  struct Case {
    std::uint32_t limit;
    std::size_t rows;
  };
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{999, 999}, Case{1000, 1000}, Case{5000, 1000}}) {
    auto page = related("orders of", "customers", 3, {by("item")}, 0, c.limit);
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(page->rows.size(), c.rows) << "limit " << c.limit;
    EXPECT_EQ(page->total, 1007u);
  }
}

TEST_F(Related, EitherEndMayStartAndATableMayJoinItself) {
  // From an order to its customer, by the code it holds.
  auto customer = related("by code", "orders", 5);
  ASSERT_TRUE(customer) << customer.error().text();
  EXPECT_EQ(page_ids(*customer), std::vector<std::int64_t>{3});
  EXPECT_EQ(customer->columns, (std::vector<Identifier>{Identifier("code"), Identifier("name")}));
  EXPECT_EQ(customer->table_total, 3u);

  // A table joined to itself starts from the from side: whom does each one lead?
  struct Case {
    std::int64_t id;
    std::vector<std::int64_t> reports;
  };
  // Both ends are the same table, so the table's name cannot say which end is meant, and the from
  // side is taken. Staff 1 leads 2 and 3, staff 2 leads 4, and staff 4 leads nobody, which gives
  // an empty page and not an error.
  for (const Case& c : {Case{1, {2, 3}}, Case{2, {4}}, Case{4, {}}}) {
    auto page = related("reports", "staff", c.id);
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(page_ids(*page), c.reports) << c.id;
    EXPECT_EQ(page->total, c.reports.size());
  }
}

TEST_F(Related, AnEmptyJoinFieldMeetsNothing) {
  // Bob has no code; order 3 has no code either, and still does not meet him.
  auto page = related("by code", "customers", 2, {}, 5, 10);
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_TRUE(page->rows.empty());
  EXPECT_EQ(page->total, 0u);
  EXPECT_EQ(page->offset, 0u);
  EXPECT_EQ(page->table_total, 7u);
  EXPECT_EQ(page->columns.size(), 5u);
}

TEST_F(Related, OnlyWhatTheCallerMaySeeIsReadOrCounted) {
  records::Sight sight;
  // The filter tests a field that is itself hidden, which has to work: hiding takes the column out
  // of the result but not out of the filter's reach. Orders 3 and 7 have note "z", so the table
  // total falls from 7 to 5 and customer 1's orders from 5 to 4.
  sight.row_filter = "\"note\" <> 'z'";
  sight.hidden = {Identifier("note")};
  auto page = related("orders of", "customers", 1, {by("item")}, 0, 50, std::nullopt, sight);
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(page_ids(*page), (std::vector<std::int64_t>{5, 2, 4, 1}));  // box, ink, pad, pen
  EXPECT_EQ(page->total, 4u);
  EXPECT_EQ(page->table_total, 5u);
  ASSERT_EQ(page->columns.size(), 4u);
  EXPECT_EQ(page->rows[0].values.size(), 4u);

  // A starting record the caller's filter hides is as missing as one that does not exist.
  for (auto [id, filter] : std::vector<std::pair<std::int64_t, std::optional<std::string>>>{
           {1, "\"name\" <> 'Ann'"}, {99, std::nullopt}}) {
    auto hidden = related("orders of", "customers", id, {}, 0, 50, filter);
    ASSERT_FALSE(hidden) << id;
    EXPECT_EQ(hidden.error().text(),
              fmt::format("there is no record {} in 'customers' that you can see", id));
    EXPECT_EQ(*hidden.error().message(),
              Said("sight.noSuchRecord", {{"id", std::to_string(id)}, {"table", "customers"}}));
  }
}

TEST_F(Related, RefusesWhatItCannotFollow) {
  records::Sight no_customer;
  no_customer.hidden = {Identifier("customer")};
  records::Sight no_qty;
  no_qty.hidden = {Identifier("qty")};
  struct Case {
    std::string relationship, table;
    std::vector<SortKey> sort;
    records::Sight sight;
    std::string text;
    std::string key;  // empty: no Said
  };
  // Relationship names are matched with their letter case, so "Orders of" is unknown. A
  // relationship whose join field is hidden cannot be followed, even though that field was not
  // asked for, and that refusal carries text but no message key. Sorting by a hidden field reads
  // the same as sorting by an absent one.
  std::vector<Case> cases{
      {"Orders of", "customers", {}, {}, "there is no relationship called 'Orders of'",
       "join.noSuch"},
      {"orders of", "staff", {}, {}, "'orders of' does not join anything to 'staff'",
       "join.notFrom"},
      {"orders of", "customers", {}, no_customer, "there is no field 'customer'", ""},
      {"orders of", "customers", {by("qty")}, no_qty, "there is no field 'qty' in 'orders'",
       "schema.noSuchField"},
      {"orders of", "customers", {by("nope")}, {}, "there is no field 'nope' in 'orders'",
       "schema.noSuchField"},
  };
  for (const Case& c : cases) {
    auto r = related(c.relationship, c.table, 1, c.sort, 0, 50, std::nullopt, c.sight);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
    if (c.key.empty()) {
      EXPECT_EQ(r.error().message(), nullptr) << c.text;
    } else {
      ASSERT_NE(r.error().message(), nullptr) << c.text;
      EXPECT_EQ(r.error().message()->key, c.key);
    }
  }
}

TEST_F(Related, AJoinValueIsMatchedByWhatTheFarFieldStores) {
  // A pair that the checks would refuse, as an older file might hold it: text against a
  // whole number.
  ASSERT_TRUE(create_table(db(), table("tags", {field("label", ft::Text{}, "Label")})));
  // Writing the system tables directly avoids the checks in saving. Tag 1's text "7" can be turned
  // into a whole number and "seven" cannot.
  sql("INSERT INTO tags (_id, label) VALUES (1, '7'), (2, 'seven');"
      "INSERT INTO _sys_relationships (id, name, from_table, to_table) VALUES "
      "(90, 'loose', 'tags', 'orders');"
      "INSERT INTO _sys_relationship_fields VALUES (90, 0, 'label', 'customer')");
  sql("INSERT INTO orders (_id, customer, item) VALUES (8, 7, 'far')");
  // The text "7" is turned into the number 7 before matching, and so meets order 8.
  auto page = related("loose", "tags", 1);
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(page_ids(*page), std::vector<std::int64_t>{8});
  // A value that the far field cannot hold is refused with an error naming that field by its
  // label, not answered with an empty page.
  auto refused = related("loose", "tags", 2);
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().message(), nullptr);
  EXPECT_EQ(refused.error().message()->key, "value.wrongType");
  EXPECT_NE(refused.error().text().find("Customer"), std::string::npos) << refused.error().text();
}

TEST_F(Related, SummaryFieldsOfTheFarTableAreReadThroughItsView) {
  auto n = worked_out("n_orders", "COUNTOF([orders of])");
  // A high display order puts the new field after the others, which is why the checks below look
  // at the last column and the last value.
  n.display_order = 9;
  ASSERT_TRUE(record_field(db(), "customers", n, ft::Integer{}));
  // The view has to be rebuilt once the field is recorded, since the summary's value is read
  // through it.
  ASSERT_TRUE(rebuild_view(db(), Identifier("customers")));
  auto page = related("by code", "orders", 1);
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->columns.back(), Identifier("n_orders"));
  ASSERT_EQ(page->rows.size(), 1u);
  // Order 1 leads by code to customer 1. The count follows "orders of", which gives 5; counting by
  // code would give 4, because order 5 carries another code.
  EXPECT_EQ(page->rows[0].values.back(), Value::integer(5));
}

}  // namespace
}  // namespace orvan::core::testing
