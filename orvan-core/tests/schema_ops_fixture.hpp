/*
 * Builds a small shop in a test database and fills it with stored designs for tests that drop a
 * field, delete a relationship or change a type. The free functions paste together JSON text for
 * forms and reports. Shop's members write such text straight into the _sys_ tables with SQL, past
 * any check made on saving, while tables, fields and relationships are made by the schema_changes
 * calls. SetUp has to run first, since the designs name its tables and joins; a test then adds
 * designs singly or calls every_kind_of_reader for the whole set.
 */
#pragma once

// A shop on a real file whose field customers.city is read by designs of every kind,
// beside look-alikes that must not count: a field of the same identifier on two other
// tables, a panel and a report column reaching those tables, a worksheet that only sorts.
// Designs are written as rows, the way they are stored, so a test can store one that no
// longer reads.

#include <string>

#include "schema_changes/fields.hpp"
#include "schema_changes/relationships.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes_fixture.hpp"

namespace orvan::core::testing {

// Doubles each single quote, so that O'Hara becomes 'O''Hara'. The statements here are joined as
// text, and a quote inside a name or formula would otherwise end the literal early.
inline std::string quoted_sql(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A button, field item or panel of a form's JSON, at a fixed place.
inline std::string spot() { return R"("at":{"x":0,"y":0,"w":4,"h":2})"; }
inline std::string field_item(const std::string& field) {
  return R"({"item":"field","field":")" + field + "\"," + spot() + "}";
}
// `steps` holds step objects joined by commas, without the brackets; an empty string gives a
// button with no steps. The label is pasted in as it is, so it must not contain a double quote.
inline std::string button(const std::string& label, const std::string& steps) {
  return R"({"item":"button","label":")" + label + "\"," + spot() + R"(,"steps":[)" + steps + "]}";
}
// `columns` is a list of JSON strings with their quotes, such as "name","city". `sort` is a JSON
// value, so its default is the word null and not an empty string.
inline std::string panel(const std::string& relationship, const std::string& columns,
                         const std::string& sort = "null") {
  return R"({"item":"related","relationship":")" + relationship + R"(","columns":[)" + columns +
         "]," + spot() + R"(,"sort":)" + sort + "}";
}
// The order of the keys and the two nulls at the end matter: tests compare this text whole with a
// definition the clean-up has written back, as for the form Buttons left with no items.
inline std::string form_json(const std::string& name, const std::string& items) {
  return R"({"name":")" + name + R"(","width":96,"items":[)" + items +
         R"(],"when_opened":null,"when_new":null})";
}
// `rest` lands after the layout's closing brace, so it has to open with a comma, as in
// ,"sort":[...].
inline std::string list_report(const std::string& name, const std::string& table,
                               const std::string& columns, const std::string& rest = "") {
  return R"({"name":")" + name + R"(","table":")" + table +
         R"(","layout":{"layout":"list","columns":[)" + columns + "]}" + rest + "}";
}

class Shop : public SchemaDb {
 protected:
  void SetUp() override {
    SchemaDb::SetUp();
    using namespace schema_changes;
    auto customers = table("customers", {field("name", field_type::Text{}, "Name"),
                                         field("city", field_type::Text{}, "City"),
                                         field("region", field_type::Text{}, "Region")});
    customers.display_name = "Customers";
    customers.fields[2].rules = {rule::MustBeTrue{"Region <> City"}};
    // Of these two highlights on name, the first reads City and the second does not, so a clean-up
    // has to take one and keep the other.
    customers.fields[0].formatting = {Highlight{"City = \"Oslo\"", "Bold"},
                                      Highlight{"Region = \"North\"", "Bold"}};
    make(customers);
    sql("CREATE UNIQUE INDEX together_name_city ON customers (name, city)");
    auto orders = table("orders", {field("customer", field_type::Integer{}, "Customer"),
                                   field("city", field_type::Text{}, "Ship city"),
                                   field("amount", field_type::Decimal{2}, "Amount")});
    orders.display_name = "Orders";
    make(orders);
    auto suppliers = table("suppliers", {field("city", field_type::Text{}, "Depot")});
    suppliers.display_name = "Suppliers";
    make(suppliers);
    join("Orders of a customer", "customers", "_id", "orders", "customer");
    // This join has customers.city as its own side; the next one meets a field called city on the
    // side of suppliers alone.
    join("Orders by city", "customers", "city", "orders", "city");
    join("Suppliers by region", "customers", "region", "suppliers", "city");
  }

  void make(const TableDef& t) {
    auto r = schema_changes::create_table(db(), t);
    ASSERT_TRUE(r) << r.error().text();
  }
  void join(const std::string& name, const std::string& from, const std::string& from_field,
            const std::string& to, const std::string& to_field) {
    using namespace schema_changes;
    auto r =
        save_relationship(db(), Relationship{name, Side{Identifier(from), {Identifier(from_field)}},
                                             Side{Identifier(to), {Identifier(to_field)}}});
    ASSERT_TRUE(r) << r.error().text();
  }
  // Takes the field by value to set its display order. The counter is shared by all tables, so two
  // fields added in one test get different orders.
  void add(const std::string& table_ident, FieldDef f) {
    f.display_order = next_order_++;
    auto r = schema_changes::add_field(db(), Identifier(table_ident), f);
    ASSERT_TRUE(r) << r.error().text();
  }
  // Replaces the whole column: setting `formatting` on name also removes the two highlights from
  // SetUp.
  void set_column(const std::string& table_ident, const std::string& field_ident,
                  const std::string& column, const std::string& json) {
    sql("UPDATE _sys_field_meta SET " + column + " = " + quoted_sql(json) +
        " WHERE table_ident = " + quoted_sql(table_ident) +
        " AND field_ident = " + quoted_sql(field_ident));
  }

  void form(const std::string& table_ident, const std::string& name, const std::string& json) {
    sql("INSERT INTO _sys_forms (table_ident, name, definition) VALUES (" +
        quoted_sql(table_ident) + ", " + quoted_sql(name) + ", " + quoted_sql(json) + ")");
  }
  // Puts the name in the row and in the JSON, and wraps the steps itself. A macro meant to be
  // unreadable has to be inserted with sql() instead.
  void macro(const std::string& table_ident, const std::string& name, const std::string& steps) {
    sql("INSERT INTO _sys_macros (table_ident, name, definition) VALUES (" +
        quoted_sql(table_ident) + ", " + quoted_sql(name) + ", " +
        quoted_sql(R"({"name":")" + name + R"(","steps":[)" + steps + "]}") + ")");
  }
  void find(const std::string& table_ident, const std::string& name, const std::string& json) {
    sql("INSERT INTO _sys_finds (table_ident, name, definition) VALUES (" +
        quoted_sql(table_ident) + ", " + quoted_sql(name) + ", " + quoted_sql(json) + ")");
  }
  // No table_ident is stored for a query or a report; the table it reads stands in its JSON.
  void query(const std::string& name, const std::string& json) {
    sql("INSERT INTO _sys_queries (name, definition) VALUES (" + quoted_sql(name) + ", " +
        quoted_sql(json) + ")");
  }
  void report(const std::string& name, const std::string& json) {
    sql("INSERT INTO _sys_reports (name, definition) VALUES (" + quoted_sql(name) + ", " +
        quoted_sql(json) + ")");
  }
  // A role with a grant on `table_ident`; `filter` and `access` are SQL (NULL or a quoted text).
  void role(const std::string& name, const std::string& table_ident, const std::string& filter,
            const std::string& access) {
    sql("INSERT INTO _sys_roles (name) VALUES (" + quoted_sql(name) + ")");
    // The grant finds its role by name, so the role's row must go in first. Without it the SELECT
    // would give no row and the statement would insert nothing, with no error.
    sql("INSERT INTO _sys_permissions (role_id, table_ident, can_read, row_filter, field_access) "
        "SELECT id, " +
        quoted_sql(table_ident) + ", 1, " + filter + ", " + access +
        " FROM _sys_roles WHERE name = " + quoted_sql(name));
  }

  // Designs that read customers.city, each beside a look-alike that does not.
  void every_kind_of_reader() {
    FieldDef label = worked_out("label", "City & \"!\"");
    label.display_name = "Label";
    add("customers", label);
    // This formula names no field. It depends on customers.city through the relationship, whose
    // customers side is that field.
    FieldDef spent = field("cities", field_type::Integer{}, "Same city");
    spent.formula = "COUNTOF([Orders by city])";
    add("orders", spent);

    form("customers", "Card", form_json("Card", field_item("city") + "," + field_item("name")));
    form("customers", "Buttons",
         form_json("Buttons",
                   button("Check", R"({"step":"only_if","when":"City = \"Oslo\""},)"
                                   R"({"step":"only_if","when":"City <> \"\""})") +
                       "," +
                       button("Set", R"({"step":"set_field","field":"region","formula":"City"})")));
    form("customers", "Plain", form_json("Plain", field_item("name")));
    form("customers", "Depots", form_json("Depots", panel("Suppliers by region", R"("city")")));
    form("orders", "Order card", form_json("Order card", panel("Orders of a customer", "")));
    // The panel shows just the name; customers.city is read by its sort alone.
    form("orders", "Buyer",
         form_json("Buyer", panel("Orders of a customer", R"("name")",
                                  R"({"field":"city","descending":false})")));
    form("orders", "Own city", form_json("Own city", field_item("city")));
    form("customers", "Broken", "{not a form");

    macro("customers", "Tidy", R"({"step":"run_macro_if","when":"City = \"\"","then":"Other"})");
    macro("customers", "Other", R"({"step":"show_all"})");
    macro("orders", "Elsewhere", R"({"step":"sort_by","field":"city"})");

    // The criterion on city is in the second request, so a check that stops at the first would
    // miss it.
    find("customers", "Oslo",
         R"({"requests":[{"criteria":[{"field":"name","test":"not_empty"}],"omit":false},)"
         R"({"criteria":[{"field":"city","test":"empty"}],"omit":true}]})");
    find("customers", "Named", R"({"requests":[{"criteria":[{"field":"name","test":"empty"}]}]})");
    find("orders", "Shipped", R"({"requests":[{"criteria":[{"field":"city","test":"empty"}]}]})");

    query("By city", R"({"table":"customers","group_by":["city"]})");
    query("Sorted", R"({"table":"customers","group_by":["region"],)"
                    R"("sort":[{"field":"city","descending":false}]})");
    query("Ship cities", R"({"table":"orders","group_by":["city"]})");

    report("City list", list_report("City list", "customers", R"({"field":"city"})"));
    // Sorting by city is enough to lose a report when the field is dropped, unlike the worksheet
    // Sorted, which stays without its sort.
    report("sorted names", list_report("sorted names", "customers", R"({"field":"name"})",
                                       R"(,"sort":[{"field":"city","descending":true}])"));
    // Names no field called city, but takes its records from the find Oslo, and so goes when that
    // find is deleted.
    report("From find", list_report("From find", "customers", R"({"field":"name"})",
                                    R"(,"records":{"records":"saved","value":"Oslo"})"));
    report("Order list",
           list_report("Order list", "orders", R"({"via":"Orders of a customer","field":"city"})"));
    report("Ship list", list_report("Ship list", "orders", R"({"field":"city"})"));
    report("Depot list", list_report("Depot list", "customers",
                                     R"({"via":"Suppliers by region","field":"city"})"));

    role("Clerks", "customers", quoted_sql("City = \"Oslo\""), "NULL");
    role("Viewers", "customers", "NULL", quoted_sql(R"({"city":"hidden"})"));
    // The filter can be read and the access cannot; neither names city, so both texts must survive
    // a clean-up as they are.
    role("Broken", "customers", quoted_sql("Name <> \"\""), quoted_sql("not json"));
    role("Empty", "customers", "NULL", quoted_sql("{}"));
  }

  std::vector<std::string> rows(const std::string& sql_text) { return texts(db(), sql_text); }

  std::int64_t next_order_ = 10;
};

}  // namespace orvan::core::testing
