/*
 * Tests what becomes of stored designs when a field is dropped, a relationship is deleted or a
 * field changes type. A typical test stores designs through Shop, runs the change and reads the
 * _sys_ tables back with SQL, so the rows themselves are checked. Drop calls the clean-up directly
 * and leaves the column in the table. Retype first makes a plan of what would be altered or lost
 * and then applies it, while RetypeApplied runs the mends inside a rebuild of the table. Where a
 * test asks which rows were rewritten, their updated_at is first set back to a fixed old date.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "orvan/core/finds/pins.hpp"
#include "schema_changes/calculated.hpp"
#include "schema_changes/rebuild.hpp"
#include "schema_changes/views.hpp"
#include "schema_ops/clean_up.hpp"
#include "schema_ops/field_usage.hpp"
#include "schema_ops/mending.hpp"
#include "schema_ops/report_joins.hpp"
#include "schema_ops_fixture.hpp"
#include "orvan/core/storage/transaction.hpp"
#include "orvan/core/users/permissions.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_ops;
using Texts = std::vector<std::string>;

class Drop : public Shop {
 protected:
  // Runs the clean-up for customers.city as the field drop does, every design's
  // `updated_at` first set back so that a rewrite shows.
  void drop_city() {
    sql("UPDATE _sys_forms SET updated_at = '2000-01-01 00:00:00';"
        "UPDATE _sys_reports SET updated_at = '2000-01-01 00:00:00';"
        "UPDATE _sys_macros SET updated_at = '2000-01-01 00:00:00'");
    // The definition and the formula context are taken while the table still has city, so that
    // formulas naming City can still be matched to the field.
    auto def = db().describe_table(Identifier("customers")).value();
    auto around = core::around(db(), def).value();
    auto r =
        clean_designs_after_drop(db(), Identifier("customers"), Identifier("city"), def, around);
    ASSERT_TRUE(r) << r.error().text();
  }
  // Lists the rows whose updated_at is no longer the date set by drop_city. It has to be called
  // after drop_city and for one of the three tables set back there; otherwise rows that nothing
  // rewrote would be listed too.
  Texts rewritten(const std::string& table) {
    return rows("SELECT name FROM " + table +
                " WHERE updated_at <> '2000-01-01 00:00:00' ORDER BY name");
  }
};

TEST_F(Drop, LeavesNoStoredDesignNamingTheField) {
  every_kind_of_reader();
  // The pins of City list and By city must go with their designs. Ship list reads orders.city, so
  // both the report and its pin stay.
  ASSERT_TRUE(pin_report(db(), "City list"));
  ASSERT_TRUE(pin_report(db(), "Ship list"));
  ASSERT_TRUE(pin_query(db(), "By city"));
  drop_city();

  // The find Oslo goes as a whole although just one of its two requests tests city. Shipped tests
  // the field of the same identifier on orders and stays.
  EXPECT_EQ(rows("SELECT table_ident || ':' || name FROM _sys_finds ORDER BY 1"),
            (Texts{"customers:Named", "orders:Shipped"}));
  // From find read its records from the deleted find; Depot list reads suppliers' city.
  EXPECT_EQ(rows("SELECT name FROM _sys_reports ORDER BY name"),
            (Texts{"Depot list", "Ship list"}));
  EXPECT_EQ(pin_board(db()).value().reports, Texts{"Ship list"});
  EXPECT_TRUE(pin_board(db()).value().queries.empty());
  EXPECT_EQ(rows("SELECT name FROM _sys_queries ORDER BY name"), (Texts{"Ship cities", "Sorted"}));
  // A worksheet that only sorted by the field stays, without that sort.
  EXPECT_EQ(rows("SELECT json_extract(definition, '$.sort') FROM _sys_queries WHERE name = "
                 "'Sorted'"),
            Texts{"[]"});
  EXPECT_EQ(rows("SELECT json_extract(definition, '$.group_by') FROM _sys_queries WHERE name = "
                 "'Sorted'"),
            Texts{R"(["region"])"});
  // The highlight on City is taken out of the list and the one on Region keeps its place. The
  // query needs no table name, since customers is the one table here with a field called name.
  EXPECT_EQ(rows("SELECT formatting FROM _sys_field_meta WHERE field_ident = 'name'"),
            Texts{R"([{"when":"Region = \"North\"","style":"Bold"}])"});

  // Forms: Card loses its item, Buttons both buttons (one tested, one set from the field),
  // Buyer its panel's sort; the others are not written.
  EXPECT_EQ(rewritten("_sys_forms"), (Texts{"Buttons", "Buyer", "Card"}));
  // The form is read and written back as a whole, so the item that stays gains the members it was
  // stored without: label, label_at and style_name. That is why field_item cannot give the
  // expected text here.
  EXPECT_EQ(rows("SELECT definition FROM _sys_forms WHERE name = 'Card'"),
            Texts{form_json("Card", R"({"item":"field","field":"name",)" + spot() +
                                        R"(,"label":null,"label_at":"above","style_name":null})")});
  // A form that has lost all its items is kept, empty, and not deleted.
  EXPECT_EQ(rows("SELECT definition FROM _sys_forms WHERE name = 'Buttons'"),
            Texts{form_json("Buttons", "")});
  // json_extract gives SQL NULL for a JSON null, so 1 means that the panel no longer has a sort.
  EXPECT_EQ(rows("SELECT json_extract(definition, '$.items[0].sort') IS NULL FROM _sys_forms "
                 "WHERE name = 'Buyer'"),
            Texts{"1"});
  EXPECT_EQ(rows("SELECT definition FROM _sys_forms WHERE name = 'Broken'"), Texts{"{not a form"});

  // Elsewhere sorts by city too, but it belongs to orders and is not written.
  EXPECT_EQ(rewritten("_sys_macros"), Texts{"Tidy"});
  // Tidy loses its only step and stays as an empty macro, so its row and name are still there.
  EXPECT_EQ(rows("SELECT json_array_length(definition, '$.steps') FROM _sys_macros WHERE name = "
                 "'Tidy'"),
            Texts{"0"});
  // The filter of Clerks becomes the formula false and not NULL, because NULL is how a grant
  // without a filter is stored and would lift the limit on that role. Broken keeps its filter on
  // Name and its unreadable access.
  EXPECT_EQ(
      rows("SELECT r.name || ':' || coalesce(p.row_filter, '-') || ':' || "
           "coalesce(p.field_access, '-') FROM _sys_permissions p JOIN _sys_roles r ON "
           "r.id = p.role_id WHERE p.table_ident = 'customers' AND r.name IN ('Clerks', "
           "'Viewers', 'Broken') ORDER BY r.name"),
      (Texts{"Broken:Name <> \"\":not json", "Clerks:false:-", R"(Viewers:-:{"city":"hidden"})"}));
  // Nothing reads the field any more; the role it was hidden from keeps it hidden, so that
  // the field's history stays kept from that role.
  FieldUsage after = field_usage(db(), Identifier("customers"), Identifier("city")).value();
  // Asks field_usage, a second path besides the raw rows, to confirm that no reader is left. The
  // unreadable form is still stored but is not counted as a user of the field.
  EXPECT_TRUE(after.forms.empty() && after.reports.empty() && after.saved_finds.empty() &&
              after.worksheets.empty() && after.macros.empty() && after.tests.empty() &&
              after.highlights.empty());
  EXPECT_EQ(after.roles, Texts{"Viewers"});
}

TEST_F(Drop, CertificatePanelsLoseTheFieldAndOnlyChangedDesignsAreWritten) {
  // A certificate carries a whole form inside the report. Its panel reaches customers from orders,
  // so customers.city stands there both as a column and as the sort.
  report("Certificate",
         R"({"name":"Certificate","table":"orders","layout":{"layout":"certificate","form":)" +
             form_json("Cert", panel("Orders of a customer", R"("name","city")",
                                     R"({"field":"city","descending":false})")) +
             "}}");
  report("Orders only", list_report("Orders only", "orders", R"({"field":"amount"})"));
  // This replaces the formatting of region with a single highlight, so that taking it out leaves
  // none.
  set_column("customers", "region", "formatting", R"([{"when":"City = \"x\"","style":"Bold"}])");
  // The same form is stored for both tables. It does not name city, and shows how far the removal
  // of buttons without steps reaches.
  form("customers", "Idle", form_json("Idle", button("Nothing", "")));
  form("orders", "Idle", form_json("Idle", button("Nothing", "")));
  drop_city();
  // The certificate is kept with a smaller panel, where a list report with the field as a column
  // would be deleted. Orders only does not read customers.city and keeps its old date.
  EXPECT_EQ(rewritten("_sys_reports"), Texts{"Certificate"});
  // The expected text is the remaining columns, a colon, and 1 for a sort that is now null.
  EXPECT_EQ(rows("SELECT json_extract(definition, '$.layout.form.items[0].columns') || ':' || "
                 "(json_extract(definition, '$.layout.form.items[0].sort') IS NULL) FROM "
                 "_sys_reports WHERE name = 'Certificate'"),
            Texts{R"(["name"]:1)"});
  // A lone highlight gone leaves NULL, not an empty list.
  EXPECT_EQ(rows("SELECT coalesce(formatting, 'NULL') FROM _sys_field_meta WHERE field_ident = "
                 "'region'"),
            Texts{"NULL"});
  // A button without steps goes from a form of the table only.
  EXPECT_EQ(rows("SELECT table_ident || ':' || json_array_length(definition, '$.items') FROM "
                 "_sys_forms WHERE name = 'Idle' ORDER BY 1"),
            (Texts{"customers:0", "orders:1"}));
}

TEST_F(Drop, FieldAccessOutlivesTheFieldAndNoLaterFieldTakesItsIdentifier) {
  // Clerks has an entry for city beside one for region; both must come through with the text
  // unchanged. Viewers has no entry for city at all.
  role("Clerks", "customers", "NULL", quoted_sql(R"({"city":"hidden","region":"read_only"})"));
  role("Viewers", "customers", "NULL", quoted_sql(R"({"region":"hidden"})"));
  drop_city();
  EXPECT_EQ(rows("SELECT r.name || ':' || coalesce(p.field_access, '-') FROM _sys_permissions p "
                 "JOIN _sys_roles r ON r.id = p.role_id WHERE p.table_ident = 'customers' "
                 "AND r.name IN ('Clerks', 'Viewers') ORDER BY r.name"),
            (Texts{R"(Clerks:{"city":"hidden","region":"read_only"})",
                   R"(Viewers:{"region":"hidden"})"}));
  // The kept access counts as the identifier once used, so a new field never inherits it.
  auto once = idents_once_used(db(), Identifier("customers")).value();
  EXPECT_NE(std::ranges::find(once, "city"), once.end());
}

TEST_F(Drop, ACertificateIsWrittenBackToItsOwnRow) {
  // The row's name differs from the one inside its JSON: only the row id finds it.
  report("Award", R"({"name":"Award","table":"orders","layout":{"layout":"certificate","form":)" +
                      form_json("Cert", panel("Orders of a customer", R"("name","city")", "null")) +
                      "}}");
  // This report differs from the name in the certificate's JSON by the case of one letter. Once
  // the certificate's row is renamed, a write that went by name could land on this row instead.
  report("award", list_report("award", "orders", R"({"field":"amount"})"));
  sql("UPDATE _sys_reports SET name = 'Award (old)' WHERE name = 'Award'");
  drop_city();
  EXPECT_EQ(rewritten("_sys_reports"), Texts{"Award (old)"});
  // The certificate gives its panel's columns; the list has no such path, so coalesce falls back
  // to the word list. Ordering by id keeps the rows as inserted, whatever their names.
  EXPECT_EQ(rows("SELECT name || ':' || coalesce(json_extract(definition, "
                 "'$.layout.form.items[0].columns'), json_extract(definition, '$.layout.layout')) "
                 "FROM _sys_reports ORDER BY id"),
            (Texts{R"(Award (old):["name"])", "award:list"}));
}

// A report's row can go by another name than the one in its JSON, and another row can
// hold that name: a report that cannot stay goes from its own row, and its row's name
// from the pins; the other row stays.
TEST_F(Drop, AReportThatCannotStayGoesFromItsOwnRow) {
  // Stored under the name Cities, then renamed, so the row says Cities (old) while its JSON still
  // says Cities. The next report takes the free name and does not read city.
  report("Cities", list_report("Cities", "customers", R"({"field":"city"})"));
  sql("UPDATE _sys_reports SET name = 'Cities (old)' WHERE name = 'Cities'");
  report("Cities", list_report("Cities", "customers", R"({"field":"name"})"));
  // Via (old) reads customers.name through the relationship. It therefore survives drop_city and
  // goes when the relationship is deleted, which puts the second way of losing a report through
  // the same test.
  report("Via", list_report("Via", "orders", R"({"via":"Orders of a customer","field":"name"})"));
  sql("UPDATE _sys_reports SET name = 'Via (old)' WHERE name = 'Via'");
  report("Via", list_report("Via", "orders", R"({"field":"amount"})"));
  // All four row names are pinned, so a pin removed by the name inside the JSON would show as the
  // wrong one missing.
  for (const char* name : {"Cities", "Cities (old)", "Via", "Via (old)"})
    ASSERT_TRUE(pin_report(db(), name));

  drop_city();
  DesignUsers taking;
  auto detached = schema_changes::delete_relationship(db(), "Orders of a customer", true, &taking);
  ASSERT_TRUE(detached) << detached.error().text();
  // The first column tells the two reports of one JSON name apart: name and amount belong to the
  // later rows, city and the column through the join to the renamed ones.
  EXPECT_EQ(rows("SELECT name || ':' || json_extract(definition, '$.layout.columns[0].field') "
                 "FROM _sys_reports ORDER BY name"),
            (Texts{"Cities:name", "Via:amount"}));
  EXPECT_EQ(pin_board(db()).value().reports, (Texts{"Cities", "Via"}));
}

TEST_F(Drop, NothingNamingTheFieldWritesNothing) {
  form("customers", "Plain", form_json("Plain", field_item("name")));
  macro("customers", "Other", R"({"step":"show_all"})");
  report("Names", list_report("Names", "customers", R"({"field":"name"})"));
  role("Clerks", "customers", quoted_sql("Name = \"A\""), "NULL");
  // The highlight on City from SetUp is still there and is cleaned up; the checks below cover the
  // forms, reports, macros and the filter stored in this test.
  drop_city();
  EXPECT_TRUE(rewritten("_sys_forms").empty());
  EXPECT_TRUE(rewritten("_sys_reports").empty());
  EXPECT_TRUE(rewritten("_sys_macros").empty());
  EXPECT_EQ(rows("SELECT row_filter FROM _sys_permissions WHERE row_filter IS NOT NULL"),
            Texts{"Name = \"A\""});
}

TEST_F(Drop, AFailureRollsBackWithTheCallersTransaction) {
  every_kind_of_reader();
  // The inner ORDER BY puts the definitions in a fixed order before they are joined, so the two
  // texts can be compared. Worksheets and permissions are not part of it.
  auto fingerprint = rows(
      "SELECT group_concat(definition, '|') FROM (SELECT definition FROM "
      "_sys_forms UNION ALL SELECT definition FROM _sys_reports UNION ALL "
      "SELECT definition FROM _sys_finds ORDER BY 1)");
  // The macro rewrite is refused half way through: everything before it is undone too.
  sql("CREATE TRIGGER no_macros BEFORE UPDATE ON _sys_macros BEGIN SELECT RAISE(ABORT, 'no'); "
      "END");
  auto def = db().describe_table(Identifier("customers")).value();
  auto around = core::around(db(), def).value();
  {
    // No commit follows, so leaving the block rolls the transaction back. The clean-up has to work
    // inside this transaction of its caller, or what it wrote before the macro step would remain.
    auto tx = Transaction::begin(db().handle());
    ASSERT_TRUE(tx);
    // Tidy tests City, so its rewrite meets the trigger and the error comes back as the result.
    auto r =
        clean_designs_after_drop(db(), Identifier("customers"), Identifier("city"), def, around);
    ASSERT_FALSE(r);
  }
  // Read after the block has closed, when the rollback is done.
  EXPECT_EQ(rows("SELECT group_concat(definition, '|') FROM (SELECT definition FROM _sys_forms "
                 "UNION ALL SELECT definition FROM _sys_reports UNION ALL SELECT definition FROM "
                 "_sys_finds ORDER BY 1)"),
            fingerprint);
}

TEST_F(Drop, UnreadableDesignsAreNamed) {
  form("customers", "Broken", "{not a form");
  find("customers", "Lost", "[1");
  macro("customers", "Fine", R"({"step":"show_all"})");
  // Inserted directly because macro() would wrap the text into readable JSON.
  sql("INSERT INTO _sys_macros (table_ident, name, definition) VALUES ('customers', 'Odd', 'x')");
  // Valid JSON, but not a report. It names no table, and is still listed when customers is asked
  // about.
  report("Gone", "{}");
  report("Fine", list_report("Fine", "customers", R"({"field":"name"})"));
  // Here the JSON is valid and names its table, but group_by is a number where a list belongs.
  query("Bad", R"({"table":"customers","group_by":7})");
  auto named = unreadable_designs(db(), Identifier("customers"));
  ASSERT_TRUE(named) << named.error().text();
  Texts got;
  for (const auto& n : *named) got.push_back(n.kind + "/" + n.name);
  // The names come grouped by kind, and a query is called a worksheet. The readable macro and
  // report, both called Fine, are not listed.
  EXPECT_EQ(got, (Texts{"find/Lost", "form/Broken", "macro/Odd", "report/Gone", "worksheet/Bad"}));
  // They stay as stored through a clean-up.
  drop_city();
  EXPECT_EQ(rows("SELECT count(*) FROM _sys_reports WHERE definition = '{}'"), Texts{"1"});
}

// ---- a relationship deleted ----

TEST_F(Drop, ReportsReadingThroughADeletedJoinAreNamedThenDetached) {
  // Mixed has a column of its own beside the one through the join, so something is left of it.
  // Only via has nothing else, and Other join goes through a different relationship.
  report("Mixed",
         list_report("Mixed", "orders",
                     R"({"field":"amount"},{"via":"Orders of a customer","field":"name"})"));
  report("Only via",
         list_report("Only via", "orders", R"({"via":"Orders of a customer","field":"city"})"));
  report("Other join",
         list_report("Other join", "orders", R"({"via":"Orders by city","field":"name"})"));
  form("orders", "Panel", form_json("Panel", panel("Orders of a customer", R"("name")")));
  ASSERT_TRUE(pin_report(db(), "Only via"));
  DesignUsers users;
  // With false the call refuses and names the users; with true, further down, it goes ahead and
  // changes them.
  auto refused = schema_changes::delete_relationship(db(), "Orders of a customer", false, &users);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().message());
  const auto& said = *refused.error().message();
  EXPECT_EQ(said.key, "join.inUse");
  // The three are the form Panel and the reports Mixed and Only via. The reports come second and
  // third, which leaves the first place to the form.
  EXPECT_EQ(said.params.at("count"), "3");
  EXPECT_EQ(said.params.at("uses.2"), "the report 'Mixed' uses it");
  EXPECT_EQ(said.params.at("uses.3Key"), "join.use.report");
  EXPECT_EQ(said.params.at("uses.3.report"), "Only via");
  // A refusal must not have touched the reports.
  EXPECT_EQ(rows("SELECT count(*) FROM _sys_reports"), Texts{"3"});

  DesignUsers taking;
  auto done = schema_changes::delete_relationship(db(), "Orders of a customer", true, &taking);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(rows("SELECT name FROM _sys_reports ORDER BY name"), (Texts{"Mixed", "Other join"}));
  // The remaining column is written back in full, with via and heading as null and a width of 1,
  // though it was stored with its field alone.
  EXPECT_EQ(rows("SELECT json_extract(definition, '$.layout.columns') FROM _sys_reports WHERE "
                 "name = 'Mixed'"),
            Texts{R"([{"via":null,"field":"amount","heading":null,"width":1}])"});
  // Only via was the one pinned report, and its pin went with it.
  EXPECT_TRUE(pin_board(db()).value().reports.empty());
}

// ---- a change of type ----

class Retype : public Shop {
 protected:
  // qty comes after name, city and region and so is fields[3] of customers, an index that tests
  // below rely on.
  void SetUp() override {
    Shop::SetUp();
    auto qty = field("qty", field_type::Text{}, "Qty");
    add("customers", qty);
  }
  // customers with `field` given `to`.
  TableDef after(const std::string& field_ident, FieldType to) {
    // Changes the type in a copy of the definition; the stored table keeps its old type.
    auto def = db().describe_table(Identifier("customers")).value();
    for (auto& f : def.fields)
      if (f.ident.text() == field_ident) f.field_type = to;
    return def;
  }
  // Uses EXPECT_TRUE because an ASSERT macro cannot return from a function that gives back a
  // value. On failure the test goes on with an empty plan.
  RetypePlan plan(const std::string& field_ident, FieldType from, FieldType to) {
    auto p = plan_retype(db(), Identifier("customers"), after(field_ident, to),
                         Identifier(field_ident), from, to);
    EXPECT_TRUE(p) << p.error().text();
    return p ? std::move(*p) : RetypePlan{};
  }
  static Texts texts_of(const std::vector<SaidItem>& items) {
    Texts out;
    for (const auto& i : items) out.push_back(i.text);
    return out;
  }
  // `value` is a JSON object such as {"type":"text","value":"12"}. When it is empty the member is
  // left out, as for the test empty, which compares with nothing.
  std::string crit(const std::string& field_ident, const std::string& test,
                   const std::string& value) {
    return R"({"requests":[{"criteria":[{"field":")" + field_ident + R"(","test":")" + test + "\"" +
           (value.empty() ? "" : R"(,"value":)" + value) + "}]}]}";
  }
};

TEST_F(Retype, FindsAreConvertedWhenTheyCanBeAndLostOtherwise) {
  find("customers", "Twelve", crit("qty", "is", R"({"type":"text","value":"12"})"));
  find("customers", "Letters", crit("qty", "is", R"({"type":"text","value":"abc"})"));
  find("customers", "Blank", crit("qty", "empty", ""));
  find("customers", "Names", crit("name", "is", R"({"type":"text","value":"abc"})"));
  report("On twelve", list_report("On twelve", "customers", R"({"field":"name"})",
                                  R"(,"records":{"records":"saved","value":"Twelve"})"));
  report("On letters", list_report("On letters", "customers", R"({"field":"name"})",
                                   R"(,"records":{"records":"saved","value":"Letters"})"));
  // The text 12 can become an integer and abc cannot. Twelve is named as affected because its
  // value is converted, Letters because it is lost, and On letters because it depends on Letters.
  auto p = plan("qty", field_type::Text{}, field_type::Integer{});
  EXPECT_EQ(texts_of(p.affected()), (Texts{"the saved find 'Letters'", "the saved find 'Twelve'",
                                           "the report 'On letters'"}));
  // The plan holds the three finds on qty in the order of their names. Names tests another field
  // and is not among them.
  ASSERT_EQ(p.mending.finds.size(), 3u);
  EXPECT_EQ(p.mending.finds[0].first, "Blank");
  // Blank is in the plan with a find to keep, but is missing from the list of affected designs,
  // since nothing in it changes.
  EXPECT_TRUE(p.mending.finds[0].second);
  // No value in the second place means that the find cannot be converted and will be deleted.
  EXPECT_FALSE(p.mending.finds[1].second);
  ASSERT_TRUE(p.mending.finds[2].second);
  EXPECT_EQ(std::get<test::Is>(p.mending.finds[2].second->requests[0].criteria[0].test).value,
            Value::integer(12));
  ASSERT_EQ(p.mending.reports.size(), 2u);
  EXPECT_FALSE(p.mending.reports[0].keep);  // On letters: its find is lost
  EXPECT_TRUE(p.mending.reports[1].keep);

  ASSERT_TRUE(apply_retype(db(), Identifier("customers"), p));
  EXPECT_EQ(rows("SELECT name FROM _sys_finds ORDER BY name"), (Texts{"Blank", "Names", "Twelve"}));
  // The type and the value are joined into one text, so integer12 shows that both were rewritten.
  EXPECT_EQ(rows("SELECT json_extract(definition, '$.requests[0].criteria[0].value.type') || "
                 "json_extract(definition, '$.requests[0].criteria[0].value.value') FROM "
                 "_sys_finds WHERE name = 'Twelve'"),
            Texts{"integer12"});
  EXPECT_EQ(rows("SELECT name FROM _sys_reports"), Texts{"On twelve"});
}

TEST_F(Retype, AFamilyKeptIsNotDescribed) {
  find("orders", "Big", crit("amount", "more_than", R"({"type":"decimal","value":"10.00"})"));
  // plan_mending is called directly here because the helper plan() is tied to customers. fields[2]
  // of orders is amount.
  auto orders = db().describe_table(Identifier("orders")).value();
  orders.fields[2].field_type = field_type::Number{};
  auto p = plan_mending(db(), Identifier("orders"), orders, Identifier("amount"),
                        field_type::Decimal{2}, field_type::Number{});
  ASSERT_TRUE(p);
  // From decimal to number the value 10.00 still suits the test more_than. The find is in the
  // plan, to be kept, but there is nothing to tell the user.
  EXPECT_TRUE(p->affected.empty());
  ASSERT_EQ(p->finds.size(), 1u);
  EXPECT_TRUE(p->finds[0].second);
}

TEST_F(Retype, ReportsLoseWhatNoLongerSuitsTheType) {
  report("Totals", list_report("Totals", "customers", R"({"field":"name"})"));
  // list_report has no place for totals inside the layout, so they are set afterwards. json()
  // makes SQLite store the arrays as JSON; without it they would go in as strings.
  sql(R"(UPDATE _sys_reports SET definition = json_set(definition, '$.layout.totals', )"
      R"(json('[{"field":"qty","summary":"count"},{"field":"qty","summary":"greatest"}]'), )"
      R"('$.parameters', json('[{"ask":"Which?","field":"qty","test":"contains"},)"
      R"({"ask":"Name?","field":"name","test":"contains"}]')))");
  // Despite its name, this chart's cell counts the field and does not average it, and a count
  // suits any type.
  report("Average", R"({"name":"Average","table":"customers","layout":{"layout":"chart",)"
                    R"("kind":"bar","label":"name","cell":{"field":"qty","summary":"count"}}})");
  report("Via", list_report("Via", "orders", R"({"via":"Orders of a customer","field":"qty"})"));
  // To memo: greatest goes, count stays; a contains question stays.
  auto memo = plan("qty", field_type::Text{}, field_type::Memo{});
  // The reports are in the order of their names: Average is 0, Totals is 1 and Via is 2. The
  // checks below go by these indexes.
  ASSERT_EQ(memo.mending.reports.size(), 3u);
  EXPECT_EQ(texts_of(memo.affected()), Texts{"the report 'Totals'"});
  const auto& totals = std::get<layout::List>(memo.mending.reports[1].report.layout).totals;
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_EQ(totals[0].summary, Summary::count);
  // A memo can still be asked whether it contains something, so both questions stay.
  EXPECT_EQ(memo.mending.reports[1].report.parameters.size(), 2u);
  // The report on orders that shows it through a column is kept as it is.
  EXPECT_EQ(memo.mending.reports[2].report.name, "Via");
  EXPECT_TRUE(memo.mending.reports[2].keep);
  // To a date: the contains question on the field goes.
  auto date = plan("qty", field_type::Text{}, field_type::Date{});
  EXPECT_EQ(date.mending.reports[1].report.parameters.size(), 1u);
  // The question that is left is the one on name, whose type did not change.
  EXPECT_EQ(date.mending.reports[1].report.parameters[0].field, Identifier("name"));
  EXPECT_TRUE(date.mending.reports[0].keep);  // a count of records stays usable
}

TEST_F(Retype, AChartThatAveragesTheFieldCannotStayWhenItBecomesText) {
  // The averaged amount is the chart's one cell. A list can lose a total and go on, but this chart
  // would have nothing to show, so the report cannot be kept.
  report("Mean", R"({"name":"Mean","table":"orders","layout":{"layout":"chart","kind":"bar",)"
                 R"("label":"city","cell":{"field":"amount","summary":"average"}}})");
  auto orders = db().describe_table(Identifier("orders")).value();
  orders.fields[2].field_type = field_type::Text{};
  auto p = plan_mending(db(), Identifier("orders"), orders, Identifier("amount"),
                        field_type::Decimal{2}, field_type::Text{});
  ASSERT_TRUE(p);
  ASSERT_EQ(p->reports.size(), 1u);
  EXPECT_FALSE(p->reports[0].keep);
  EXPECT_EQ(texts_of(p->affected), Texts{"the report 'Mean'"});
}

TEST_F(Retype, TheTablesOtherDesignsLoseOnlyWhatNoLongerChecks) {
  // This replaces the highlights from SetUp. Once qty is an integer, comparing it with the text x
  // no longer checks, while the highlight on Name still does.
  set_column("customers", "name", "formatting",
             R"([{"when":"Qty = \"x\"","style":"Bold"},{"when":"Name = \"x\"","style":"Bold"}])");
  set_column("customers", "region", "formatting", R"([{"when":"Region = \"x\"","style":"Bold"}])");
  // Both loses its test and keeps show_all; Gone loses its only step and goes. Empty had no steps
  // to begin with, and goes too because this form is being rewritten.
  form("customers", "Steps",
       form_json("Steps", button("Both", R"({"step":"only_if","when":"Qty = \"big\""},)"
                                         R"({"step":"show_all"})") +
                              "," + button("Gone", R"({"step":"only_if","when":"Qty = \"x\""})") +
                              "," + button("Empty", "")));
  // Holds just a button without steps. Nothing in it fails the check, so the form is not written,
  // unlike the form Idle when a field of its table is dropped.
  form("customers", "Still", form_json("Still", button("Empty", "")));
  macro("customers", "Mixed", R"({"step":"only_if","when":"Qty = \"x\""},{"step":"show_all"})");
  // Qty > 3 checks once qty is an integer, so this macro, like the filter of Counters, is left
  // alone.
  macro("customers", "Fine", R"({"step":"only_if","when":"Qty > 3"})");
  role("Clerks", "customers", quoted_sql("Qty = \"x\""), "NULL");
  role("Counters", "customers", quoted_sql("Qty > 3"), "NULL");
  sql("UPDATE _sys_forms SET updated_at = '2000-01-01 00:00:00';"
      "UPDATE _sys_macros SET updated_at = '2000-01-01 00:00:00'");

  auto p = plan("qty", field_type::Text{}, field_type::Integer{});
  EXPECT_EQ(texts_of(p.affected()),
            (Texts{"a highlight on 'Name'", "the form 'Steps'", "the macro 'Mixed'",
                   "the record filter of the role 'Clerks'"}));
  ASSERT_TRUE(apply_retype(db(), Identifier("customers"), p));
  EXPECT_EQ(rows("SELECT coalesce(formatting, 'NULL') FROM _sys_field_meta WHERE field_ident IN "
                 "('name', 'region') ORDER BY field_ident"),
            (Texts{R"([{"when":"Name = \"x\"","style":"Bold"}])",
                   R"([{"when":"Region = \"x\"","style":"Bold"}])"}));
  EXPECT_EQ(rows("SELECT name FROM _sys_forms WHERE updated_at <> '2000-01-01 00:00:00'"),
            Texts{"Steps"});
  // One button is left of three, and one step of its two.
  EXPECT_EQ(rows("SELECT json_extract(definition, '$.items') FROM _sys_forms WHERE name = 'Steps'"),
            Texts{R"([{"item":"button","label":"Both",)" + spot() +
                  R"(,"steps":[{"step":"show_all"}]}])"});
  EXPECT_EQ(rows("SELECT name || ':' || json_array_length(definition, '$.steps') FROM _sys_macros "
                 "WHERE updated_at <> '2000-01-01 00:00:00'"),
            Texts{"Mixed:1"});
  // As when a field is dropped, a filter that no longer works becomes false. Clerks was stored
  // first, so its row comes first by role_id.
  EXPECT_EQ(rows("SELECT row_filter FROM _sys_permissions WHERE row_filter IS NOT NULL ORDER BY "
                 "role_id"),
            (Texts{"false", "Qty > 3"}));
}

TEST_F(Retype, AFieldWithTwoBreakingRulesIsNamedOnce) {
  auto now = db().describe_table(Identifier("customers")).value();
  // Both rules stand on region and both compare qty with a text, so a list made by rule would name
  // Region twice.
  now.fields[2].rules = {rule::MustBeTrue{"Qty = \"a\""}, rule::MustBeTrue{"Qty <> \"b\""}};
  // Joining with & also works for an integer, so this calculated field does not break and must not
  // be named.
  FieldDef worked = worked_out("worked", "Qty & \"!\"");
  worked.display_name = "Worked";
  now.fields.push_back(worked);
  // Copied after the rules and the worked field were added, so the two definitions differ in the
  // type of qty and in nothing else. Neither is stored.
  auto later = now;
  later.fields[3].field_type = field_type::Integer{};
  auto broken = schema_changes::dependants_breaking(db(), now, later, Identifier("qty"));
  ASSERT_TRUE(broken) << broken.error().text();
  Texts got;
  for (const auto& [text, said] : *broken) got.push_back(text);
  EXPECT_EQ(got, Texts{"a rule on 'Region'"});
}

TEST_F(Retype, TheChangeDeletesOnlyWhatThePreviewNamed) {
  find("customers", "Letters", crit("qty", "is", R"({"type":"text","value":"abc"})"));
  report("On letters", list_report("On letters", "customers", R"({"field":"name"})",
                                   R"(,"records":{"records":"saved","value":"Letters"})"));
  // A count suits any type, so Sums stays. Lost carries its own find on qty with the text abc,
  // which cannot be converted, and so is deleted.
  query("Sums", R"({"table":"customers","group_by":["name"],)"
                R"("summaries":[{"field":"qty","summary":"count"}]})");
  query("Lost", R"({"table":"customers","group_by":["name"],"find":)" +
                    crit("qty", "is", R"({"type":"text","value":"abc"})") + "}");
  auto preview = plan("qty", field_type::Text{}, field_type::Integer{});
  Texts named = texts_of(preview.affected());
  // The SQL spells each design the way the plan does, for example the saved find 'Letters', so
  // that rows and preview can be compared as text.
  auto before = rows(
      "SELECT 'the saved find ''' || name || '''' FROM _sys_finds UNION ALL "
      "SELECT 'the report ''' || name || '''' FROM _sys_reports UNION ALL "
      "SELECT 'the saved summary ''' || name || '''' FROM _sys_queries");
  ASSERT_TRUE(apply_retype(db(), Identifier("customers"), preview));
  auto left = rows(
      "SELECT 'the saved find ''' || name || '''' FROM _sys_finds UNION ALL "
      "SELECT 'the report ''' || name || '''' FROM _sys_reports UNION ALL "
      "SELECT 'the saved summary ''' || name || '''' FROM _sys_queries");
  for (const auto& design : before) {
    bool gone = std::ranges::find(left, design) == left.end();
    if (gone) {
      // The check runs one way: what is gone must have been named. A design may be named and still
      // be there, as when it is only altered.
      EXPECT_NE(std::ranges::find(named, design), named.end()) << design;
    }
  }
  EXPECT_EQ(left, Texts{"the saved summary 'Sums'"});
}

// The retype as the change of type carries it out: the table rebuilt with the new type,
// its catalog row and the mends inside the rebuild's one transaction.
class RetypeApplied : public Retype {
 protected:
  DbResult<void> retype_qty_to_integer() {
    TableDef target = after("qty", field_type::Integer{});
    // The callback runs within the rebuild, and an error it returns makes the whole rebuild fail.
    // The catalog row is changed before the mends, so a definition read by them has the new type.
    return schema_changes::rebuild_table_with(
        db(), target, schema_changes::keep_every_field, std::nullopt,
        [&](Database& d) -> DbResult<void> {
          if (auto r = d.execute("UPDATE _sys_field_meta SET type_tag = 'integer', type_json = "
                                 "'{\"kind\":\"integer\"}' WHERE table_ident = 'customers' AND "
                                 "field_ident = 'qty'");
              !r)
            return r;
          return mend_designs_after_retype(d, Identifier("customers"), Identifier("qty"),
                                           field_type::Text{}, field_type::Integer{});
        });
  }
  // One find that can be converted, one that cannot, and one filter that breaks: a change, a
  // deletion and a replacement in a single run.
  void designs() {
    find("customers", "Twelve", crit("qty", "is", R"({"type":"text","value":"12"})"));
    find("customers", "Letters", crit("qty", "is", R"({"type":"text","value":"abc"})"));
    role("Clerks", "customers", quoted_sql("Qty = \"x\""), "NULL");
  }
  // Gathers the finds, the filters, the type in the catalog and the CREATE TABLE text, so that one
  // comparison covers the table as well as its designs.
  Texts stored() {
    return rows(
        "SELECT name || '=' || definition FROM _sys_finds UNION ALL SELECT "
        "coalesce(row_filter, '-') FROM _sys_permissions WHERE row_filter IS NOT NULL "
        "UNION ALL SELECT type_tag FROM _sys_field_meta WHERE field_ident = 'qty' "
        "UNION ALL SELECT sql FROM sqlite_schema WHERE name = 'customers'");
  }
};

TEST_F(RetypeApplied, TheMendsFollowTheRebuildAsPreviewed) {
  designs();
  // The preview has to be made before the change, while qty is still text and the finds are as
  // stored.
  auto preview = plan("qty", field_type::Text{}, field_type::Integer{});
  ASSERT_TRUE(retype_qty_to_integer());
  EXPECT_EQ(db().describe_table(Identifier("customers")).value().fields[3].field_type,
            FieldType(field_type::Integer{}));
  EXPECT_EQ(texts_of(preview.affected()),
            (Texts{"the saved find 'Letters'", "the saved find 'Twelve'",
                   "the record filter of the role 'Clerks'"}));
  EXPECT_EQ(rows("SELECT name FROM _sys_finds"), Texts{"Twelve"});
  EXPECT_EQ(rows("SELECT json_extract(definition, '$.requests[0].criteria[0].value.value') FROM "
                 "_sys_finds"),
            Texts{"12"});
  // The mend wrote false over the filter that compared qty with a text.
  EXPECT_EQ(rows("SELECT row_filter FROM _sys_permissions WHERE row_filter IS NOT NULL"),
            Texts{"false"});
}

TEST_F(RetypeApplied, AReportThatCannotStayGoesFromItsOwnRow) {
  designs();
  report("Letters list", list_report("Letters list", "customers", R"({"field":"name"})",
                                     R"(,"records":{"records":"saved","value":"Letters"})"));
  // The row that depends on the lost find now has another name than its JSON, and the next report
  // takes that name. Deleting by the name in the JSON would hit the wrong row.
  sql("UPDATE _sys_reports SET name = 'Letters list (old)' WHERE name = 'Letters list'");
  report("Letters list", list_report("Letters list", "customers", R"({"field":"name"})"));
  ASSERT_TRUE(pin_report(db(), "Letters list (old)"));
  ASSERT_TRUE(retype_qty_to_integer());
  // The report that stays has no records member, so coalesce gives all. A row reading saved would
  // mean that the wrong one was deleted.
  EXPECT_EQ(rows("SELECT name || ':' || coalesce(json_extract(definition, '$.records.records'), "
                 "'all') FROM _sys_reports"),
            Texts{"Letters list:all"});
  EXPECT_TRUE(pin_board(db()).value().reports.empty());
}

TEST_F(RetypeApplied, AFailingMendLeavesTheTableAndItsDesignsAsTheyWere) {
  designs();
  Texts before = stored();
  // Refuses the rewrite of the filter of Clerks, so the mend fails from within the rebuild.
  sql("CREATE TRIGGER no_filters BEFORE UPDATE ON _sys_permissions BEGIN SELECT RAISE(ABORT, "
      "'no'); END");
  ASSERT_FALSE(retype_qty_to_integer());
  // The column type, the catalog row, both finds and the filter must all be back. A rebuild that
  // committed before its mends would show up here.
  EXPECT_EQ(stored(), before);
  // SQLite answers with the single row ok when it finds no damage in the file.
  EXPECT_EQ(rows("PRAGMA integrity_check"), Texts{"ok"});
}

}  // namespace
}  // namespace orvan::core::testing
