/*
 * Checks how a database file's tables are described by laying catalog rows over the schema SQLite
 * itself reports. Most tests build a real table through the fixture, add a `_sys_table_meta` row
 * and some `_sys_field_meta` rows, and then compare what the database object reads back. The
 * catalog supplies display names, precise types, order, rules and formatting, while the SQL
 * decides what is required, unique, generated or actually constrained. Later tests check that kept
 * descriptions follow each change, that naming operations trim and refuse input, and that the SQL
 * built for rules and defaults is accepted or refused before it reaches a table.
 */
#include <functional>

#include "orvan/core/formula/formula.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "storage/description.hpp"
#include "storage/field_catalog.hpp"
#include "orvan/core/storage/table_list.hpp"
#include "storage_fixture.hpp"

namespace orvan::core {
namespace {

using testing::run;
using testing::texts;

namespace ft = field_type;

// These six columns come before the user columns in each table the fixture makes, so the first
// user column is at position 6 counting from zero. Expected positions and column counts further
// down depend on that number.
constexpr std::string_view system_columns =
    "_id INTEGER PRIMARY KEY, _version INTEGER NOT NULL DEFAULT 1, _created_at TEXT, _created_by "
    "TEXT, "
    "_updated_at TEXT, _updated_by TEXT";

// The connection lives for one test. Tests call the helpers in the order table, then field,
// because a field row refers to its table's catalog row by foreign key.
class Describing : public testing::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    db_.emplace(made("d.crv"));
  }
  void TearDown() override {
    // The connection is closed before the base class tears down, so the database does not outlive
    // the directory its file belongs to.
    db_.reset();
    TempDir::TearDown();
  }
  Database& db() { return *db_; }

  // A table with its catalog row and one field row per (ident, name, type, order).
  void table(const std::string& ident, const std::string& display, const std::string& columns) {
    // The column text is pasted in as it is, so a caller may add constraints or generated columns.
    // STRICT limits the declared types to those SQLite allows there; tests that need types such as
    // POINT or VARCHAR must create their table by hand.
    run(db(), "CREATE TABLE " + Identifier(ident).quoted() + " (" + std::string(system_columns) +
                  ", " + columns + ") STRICT");
    run(db(), "INSERT INTO _sys_table_meta (table_ident, display_name) VALUES (" +
                  sql_literal(ident) + ", " + sql_literal(display) + ")");
  }
  // Writes only the catalog row and never touches the table, so a test can record a field that has
  // no column. The optional type lets the recorded type differ from the one in the definition. A
  // failed assertion here returns from this helper only, and the calling test goes on.
  void field(const std::string& table, FieldDef f, std::optional<FieldType> type = std::nullopt) {
    auto r = record_field(db(), table, f, type.value_or(f.field_type));
    ASSERT_TRUE(r.has_value()) << r.error().text();
  }
  // Sets only the four values given. Rules, formula and formatting stay at their defaults until a
  // test fills them in.
  static FieldDef def(const std::string& ident, const std::string& name, FieldType type,
                      std::int64_t order) {
    FieldDef f;
    f.ident = Identifier(ident);
    f.display_name = name;
    f.field_type = type;
    f.display_order = order;
    return f;
  }

  // Optional because the file can be opened only once SetUp has run, and must be closed at a
  // chosen point in TearDown.
  std::optional<Database> db_;
};

// With no catalog rows, the description is built from the schema alone: the table's own name
// serves as its display name, and each column's name as its label.
TEST_F(Describing, ATableOutsideTheCatalogIsGuessedFromItsColumns) {
  run(db(),
      "CREATE TABLE loose (_id INTEGER PRIMARY KEY, a BIGINT, b POINT, c DOUBLE PRECISION, d "
      "FLOAT, "
      "e VARCHAR(20), f BLOB, g NUMERIC, h, _version INTEGER)");
  auto t = db().describe_table(Identifier("loose"));
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_EQ(t->display_name, "loose");
  std::vector<std::string> idents;
  for (const auto& f : t->fields)
    idents.push_back(f.ident.text() + "@" + std::to_string(f.display_order));
  // The order is the position among all columns, counting from zero. The hidden `_id` takes 0, so
  // `a` is 1 and `h` is 8; `_version` at 9 is left out as well.
  EXPECT_EQ(idents,
            (std::vector<std::string>{"a@1", "b@2", "c@3", "d@4", "e@5", "f@6", "g@7", "h@8"}));
  std::vector<FieldType> types;
  for (const auto& f : t->fields) types.push_back(f.field_type);
  EXPECT_EQ(types, (std::vector<FieldType>{ft::Integer{}, ft::Integer{}, ft::Number{}, ft::Number{},
                                           ft::Text{}, ft::Text{}, ft::Text{}, ft::Text{}}));
  for (const auto& f : t->fields) {
    EXPECT_EQ(f.display_name, f.ident.text());
    EXPECT_FALSE(f.calculated);
    EXPECT_TRUE(f.rules.empty());
  }
  // A table without a catalog row grants all three rights and sets no further condition.
  EXPECT_EQ(t->rights, (RecordRights{true, true, true, std::nullopt}));
}

// The match is by substring and ignores case, as in SQLite's affinity rules: POINT contains INT
// and so becomes Integer. REAL, FLOAT and DOUBLE give Number. Whatever is left is Text, including
// BLOB, NUMERIC and an empty declaration, for which SQLite itself would choose other affinities.
TEST(Affinity, GuessesOnlyThreeTypes) {
  struct Case {
    const char* declared;
    FieldType type;
  } cases[] = {{"INTEGER", ft::Integer{}},  {"bigint", ft::Integer{}},
               {"POINT", ft::Integer{}},    {"REAL", ft::Number{}},
               {"float", ft::Number{}},     {"DOUBLE PRECISION", ft::Number{}},
               {"VARCHAR(20)", ft::Text{}}, {"BLOB", ft::Text{}},
               {"NUMERIC", ft::Text{}},     {"", ft::Text{}},
               {"DATE", ft::Text{}},        {"BOOLEAN", ft::Text{}}};
  for (const auto& c : cases) EXPECT_EQ(field_type_from_affinity(c.declared), c.type) << c.declared;
}

// Internal tables get the same error as a table that does not exist, so a caller cannot tell the
// two apart. table_exists answers false for them as a successful result, not as an error.
TEST_F(Describing, SystemAndForeignTablesAreNotTables) {
  for (const char* name : {"_sys_meta", "sqlite_sequence", "nothing"}) {
    auto t = db().describe_table(Identifier(name));
    ASSERT_FALSE(t.has_value()) << name;
    EXPECT_EQ(t.error(), DbError::no_such_table(name));
    EXPECT_EQ(t.error().text(), std::string("no table named '") + name + "'");
    EXPECT_FALSE(db().table_exists(name).value());
  }
  // A view is no table either, even though it has an ordinary name and can be selected from.
  run(db(), "CREATE VIEW v AS SELECT 1 AS x");
  EXPECT_FALSE(db().table_exists("v").value());
}

TEST_F(Describing, CatalogRowsGiveNamesTypesOrderRulesAndHighlights) {
  table("clients", "Clients", "name TEXT NOT NULL, age INTEGER, note TEXT");
  auto name = def("name", "Full name", ft::Text{40}, 2);
  name.formatting = {Highlight{"Age > 60", "Bold"}};
  field("clients", name);
  auto age = def("age", "Age", ft::Integer{}, 1);
  // Three rules go into the catalog, but a rule is reported only while the table's SQL still holds
  // its constraint. The number that ends the constraint name is the rule's index in this list.
  age.rules = {rule::Between{Value::integer(0), Value::integer(10)},
               rule::Between{Value::integer(0), Value::integer(150)},
               rule::OneOf{{Value::integer(1)}, false}};
  field("clients", age);
  // Only the constraint of the rule at position 1 is in the table's SQL.
  run(db(), "DROP TABLE clients");
  // Dropping the table leaves its catalog rows in place, so the new table is described with the
  // names and types recorded before.
  run(db(), "CREATE TABLE clients (" + std::string(system_columns) +
                ", name TEXT NOT NULL, age INTEGER CONSTRAINT \"chk_clients_age_1\" CHECK (age "
                "BETWEEN 0 AND 150), "
                "note TEXT) STRICT");
  auto t = db().describe_table(Identifier("clients"));
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_EQ(t->display_name, "Clients");
  ASSERT_EQ(t->fields.size(), 3u);
  EXPECT_EQ(t->fields[0].ident.text(), "age");
  // `chk_clients_age_1` matches index 1, the range 0 to 150. The rules at 0 and 2 have no
  // constraint and are dropped, although the catalog still lists them.
  EXPECT_EQ(t->fields[0].rules, (std::vector<Rule>{age.rules[1]}));
  EXPECT_EQ(t->fields[1].ident.text(), "name");
  EXPECT_EQ(t->fields[1].display_name, "Full name");
  EXPECT_EQ(t->fields[1].field_type, FieldType(ft::Text{40}));
  // The definition never set this; it is read from the column's NOT NULL.
  EXPECT_TRUE(t->fields[1].required);
  EXPECT_EQ(t->fields[1].formatting, name.formatting);
  // Without a catalog row: its name, its guessed type, its position among all columns.
  EXPECT_EQ(t->fields[2].ident.text(), "note");
  // The six system columns take 0 to 5, `name` is 6, `age` is 7 and `note` is 8. Such a large
  // number usually puts a column without a catalog row after the recorded ones, here after orders
  // 1 and 2.
  EXPECT_EQ(t->fields[2].display_order, 8);
}

// Rules and formatting fall back to empty lists when their JSON cannot be parsed, so the table
// stays usable. A type has no such fallback, and one unreadable type fails the whole description.
TEST_F(Describing, UnreadableJsonBreaksOnlyWhatItMust) {
  table("t", "T", "a TEXT, b TEXT");
  field("t", def("a", "A", ft::Text{}, 0));
  field("t", def("b", "B", ft::Text{}, 1));
  run(db(),
      "UPDATE _sys_field_meta SET rules = 'not json', formatting = '{' WHERE field_ident = 'a'");
  auto t = db().describe_table(Identifier("t"));
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_TRUE(t->fields[0].rules.empty());
  EXPECT_TRUE(t->fields[0].formatting.empty());

  run(db(), "UPDATE _sys_field_meta SET type_json = 'not json' WHERE field_ident = 'b'");
  auto broken = db().describe_table(Identifier("t"));
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().is<db_error::Json>()) << broken.error().text();
  EXPECT_TRUE(broken.error().text().starts_with("json: ")) << broken.error().text();
  // The list of tables fails with it; the names alone do not.
  EXPECT_FALSE(db().list_tables().has_value());
  // Names and counts do not need the field types, so they still work while the type of `b` is
  // unreadable.
  EXPECT_EQ(db().table_names().value(), std::vector<std::string>{"t"});
  EXPECT_EQ(db().count_tables().value(), 1u);
}

// A unique index on one user column makes that field unique, and one on several makes a group.
// Here `u_did` counts for neither because it includes the system column `_id`, `u_expr` because
// its key is an expression, and `plain` because it is not unique.
TEST_F(Describing, UniqueIndexesMakeUniqueFieldsAndGroups) {
  table("t", "T", "a TEXT, b TEXT, c TEXT, d TEXT");
  run(db(),
      "CREATE UNIQUE INDEX u_a ON t(a); CREATE UNIQUE INDEX u_bc ON t(b, c); CREATE UNIQUE INDEX "
      "u_did ON "
      "t(d, _id); CREATE UNIQUE INDEX u_expr ON t(lower(d)); CREATE INDEX plain ON t(c, d);");
  auto t = db().describe_table(Identifier("t"));
  ASSERT_TRUE(t.has_value()) << t.error().text();
  std::vector<std::string> unique;
  for (const auto& f : t->fields) {
    if (f.unique) unique.push_back(f.ident.text());
  }
  EXPECT_EQ(unique, std::vector<std::string>{"a"});
  EXPECT_EQ(t->unique_together,
            (std::vector<std::vector<Identifier>>{{Identifier("b"), Identifier("c")}}));
  // A key that is an expression has no column name, so it comes back as an empty optional and
  // still holds its place in the list.
  auto keys = db().index_columns("u_expr").value();
  EXPECT_EQ(keys, (std::vector<std::optional<std::string>>{std::nullopt}));
}

// What a formula means depends on the column behind it. A generated column is calculated, a
// catalog row with no column is a summary field, and an ordinary column ignores any formula
// recorded for it.
TEST_F(Describing, CalculatedAndSummaryFields) {
  table("o", "Orders",
        "qty INTEGER, price INTEGER, total INTEGER GENERATED ALWAYS AS (qty * price) VIRTUAL, "
        "code TEXT DEFAULT 'x'");
  field("o", def("qty", "Qty", ft::Integer{}, 1));
  field("o", def("price", "Price", ft::Integer{}, 1));
  auto total = def("total", "Total", ft::Integer{}, 3);
  total.formula = "Qty * Price";
  field("o", total);
  auto code = def("code", "Code", ft::Text{}, 4);
  code.formula = "not a calculated column";
  field("o", code);
  // The table has no column called `lines`. That absence, together with the formula, is what makes
  // this a summary field.
  auto lines = def("lines", "Lines", ft::Integer{}, 0);
  lines.formula = "count(Lines)";
  lines.formatting = {Highlight{"Lines > 2", "Big"}};
  field("o", lines);

  auto t = db().describe_table(Identifier("o"));
  ASSERT_TRUE(t.has_value()) << t.error().text();
  std::vector<std::string> order;
  for (const auto& f : t->fields) order.push_back(f.ident.text());
  // The summary field of order 0 first; fields of equal order keep column order.
  EXPECT_EQ(order, (std::vector<std::string>{"lines", "qty", "price", "total", "code"}));
  const auto& s = t->fields[0];
  // A summary field counts as calculated too, so code that must tell it from a generated column
  // has to look at `summarises`.
  EXPECT_TRUE(s.calculated && s.summarises);
  EXPECT_FALSE(s.required || s.unique);
  EXPECT_EQ(s.formula, std::optional<std::string>("count(Lines)"));
  EXPECT_EQ(s.formatting, lines.formatting);
  EXPECT_FALSE(s.default_value.has_value());
  const auto& g = t->fields[3];
  // The formula reported is the catalog text with display names, `Qty * Price`, and not the SQL
  // expression `qty * price` stored in the table.
  EXPECT_TRUE(g.calculated);
  EXPECT_FALSE(g.summarises);
  EXPECT_EQ(g.formula, std::optional<std::string>("Qty * Price"));
  EXPECT_FALSE(g.default_value.has_value());
  // A plain column's catalog formula is not taken; its DEFAULT is read back.
  const auto& c = t->fields[4];
  EXPECT_FALSE(c.calculated);
  EXPECT_EQ(c.formula, std::nullopt);
  EXPECT_EQ(c.default_value, std::optional<FieldDefault>(field_default::Value{Value::text("x")}));
}

TEST_F(Describing, TheTableListSummarisesEachTable) {
  // A new file holds internal tables already, yet the lists are empty and both counts are zero.
  EXPECT_TRUE(db().table_names().value().empty());
  EXPECT_TRUE(db().list_tables().value().empty());
  EXPECT_EQ(db().count_tables().value(), 0u);
  EXPECT_EQ(db().total_user_rows().value(), 0);

  table("Zoo", "Zoo", "a TEXT");
  table("apple", "Apple", "a TEXT, b TEXT GENERATED ALWAYS AS (upper(a)) VIRTUAL");
  auto s = def("n", "N", ft::Integer{}, 5);
  s.formula = "count(x)";
  field("apple", s);
  run(db(), "UPDATE _sys_table_meta SET folder = 'Fruit' WHERE table_ident = 'apple'");
  // Made without a catalog row, to show that such tables are listed and counted as well.
  run(db(), "CREATE TABLE bare (_id INTEGER PRIMARY KEY, x TEXT)");
  run(db(),
      "INSERT INTO Zoo (a) VALUES ('1'), ('2'); INSERT INTO apple (a) VALUES ('3'); INSERT INTO "
      "bare VALUES (1, 'x')");

  // The order goes by byte value, so the capital in `Zoo` comes before the small letter in
  // `apple`.
  EXPECT_EQ(db().table_names().value(), (std::vector<std::string>{"Zoo", "apple", "bare"}));
  auto list = db().list_tables().value();
  // `apple` has three fields: the column `a`, the generated column `b` and the summary field `n`,
  // which exists only in the catalog. System columns are not counted, which leaves one for `Zoo`
  // and one for `bare`.
  EXPECT_EQ(list, (std::vector<TableSummary>{{Identifier("Zoo"), "Zoo", 1, std::nullopt},
                                             {Identifier("apple"), "Apple", 3, "Fruit"},
                                             {Identifier("bare"), "bare", 1, std::nullopt}}));
  EXPECT_EQ(json::to_text(list[1]),
            R"({"ident":"apple","display_name":"Apple","field_count":3,"folder":"Fruit"})");
  EXPECT_EQ(json::to_text(list[0]),
            R"({"ident":"Zoo","display_name":"Zoo","field_count":1,"folder":null})");
  EXPECT_EQ(db().count_tables().value(), 3u);
  // Two rows in `Zoo`, one in `apple` and one in `bare`. Catalog rows are not included.
  EXPECT_EQ(db().total_user_rows().value(), 4);
  // Unlike a description, this list includes the system columns. The generated column `b` is
  // present, but the summary field `n` is not, since the table has no such column.
  EXPECT_EQ(db().column_names(Identifier("apple")).value(),
            (std::vector<std::string>{"_id", "_version", "_created_at", "_created_by",
                                      "_updated_at", "_updated_by", "a", "b"}));
  // An unknown table yields an empty list here, where describe_table would return an error.
  EXPECT_TRUE(db().column_names(Identifier("nothing")).value().empty());
}

// An object may have its keys in any order, with unknown ones ignored and a missing folder read as
// none. An array is read by position instead. The identifier, display name and field count have no
// fallback; a missing one is noticed only when the object closes, so column 32 in the first
// refused case is the closing brace.
TEST(TableSummaryJson, ReadsInAnyOrderAndRefusesWhatIsMissing) {
  auto a = json::from_text<TableSummary>(
      R"({"field_count":2,"extra":1,"display_name":"A","ident":"a"})");
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_EQ(*a, (TableSummary{Identifier("a"), "A", 2, std::nullopt}));
  auto arr = json::from_text<TableSummary>(R"(["a","A",2,"F"])");
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(arr->folder, std::optional<std::string>("F"));
  struct Case {
    const char* text;
    const char* message;
  } refused[] = {
      {R"({"ident":"a","display_name":"A"})", "missing field `field_count` at line 1 column 32"},
      {R"({"ident":"a","ident":"b","display_name":"A","field_count":1})",
       "duplicate field `ident` at line 1 column 21"},
      {R"(["a","A"])",
       "invalid length 2, expected struct TableSummary with 5 elements at line 1 column 9"},
      {R"("a")", "invalid type: string \"a\", expected struct TableSummary at line 1 column 3"},
  };
  for (const auto& c : refused) {
    auto r = json::from_text<TableSummary>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST_F(Describing, RetiredTablesAndReadSources) {
  EXPECT_TRUE(db().retired_tables().value().empty());
  ASSERT_TRUE(db().set_meta("retired_tables", R"(["clients","old_orders"])").has_value());
  EXPECT_EQ(db().retired_tables().value(), (std::vector<std::string>{"clients", "old_orders"}));
  // Valid JSON of the wrong shape is read as no retired tables instead of as an error.
  ASSERT_TRUE(db().set_meta("retired_tables", R"({"not":"a list"})").has_value());
  EXPECT_TRUE(db().retired_tables().value().empty());

  table("clients", "Clients", "a TEXT");
  // Reads go to the table itself until a view named `_view_` plus the table's name exists. The
  // result is already quoted, ready to be placed in a FROM clause.
  EXPECT_EQ(db().read_from(Identifier("clients")).value(), "\"clients\"");
  run(db(), "CREATE VIEW _view_clients AS SELECT * FROM clients");
  EXPECT_EQ(db().read_from(Identifier("clients")).value(), "\"_view_clients\"");
  // The table is not checked for existence, so an unknown name is simply quoted and returned.
  EXPECT_EQ(db().read_from(Identifier("nothing")).value(), "\"nothing\"");
}

// A description, a column list and a read source are read once and kept, but never past a
// change of the file: made here, by another connection, to the schema alone, or undone by
// a rollback.
TEST_F(Describing, WhatIsKeptFollowsEveryChange) {
  table("t", "T", "a TEXT, b INTEGER");
  field("t", def("a", "A", ft::Text{}, 0));
  field("t", def("b", "B", ft::Integer{}, 1));
  const Identifier t("t");
  // Puts the three kept readings into one string, so that a stale copy of any of them shows up in
  // the comparison. For example, `T A B |8 "t"` means display name T, fields A and B, eight
  // columns (six system and two user) and reads from the table itself. An exclamation mark after a
  // field means it is unique.
  auto shown = [&] {
    auto d = db().describe_table(t);
    if (!d) return std::string("<") + d.error().text() + ">";
    std::string out = d->display_name;
    for (const FieldDef& f : d->fields) out += " " + f.display_name + (f.unique ? "!" : "");
    auto cols = db().column_names(t).value_or(std::vector<std::string>{});
    out += " |" + std::to_string(cols.size()) + " " + db().read_from(t).value_or("?");
    return out;
  };
  struct Step {
    std::string what;
    std::function<void()> change;
    std::string seen;
  };
  const std::filesystem::path file = at("d.crv");
  // The steps build on one another: each expected text includes all earlier changes, so they
  // cannot be reordered or removed one at a time. Column `c` shows its own name because only the
  // table was altered and no catalog row was added for it.
  const std::vector<Step> steps{
      {"as made", [] {}, "T A B |8 \"t\""},
      {"read again unchanged", [] {}, "T A B |8 \"t\""},
      {"renamed on this connection",
       [&] {
         run(db(), "UPDATE _sys_table_meta SET display_name = 'Tee' WHERE table_ident = 't'");
       },
       "Tee A B |8 \"t\""},
      {"renamed by another connection",
       [&] {
         testing::raw_sql(file,
                          "UPDATE _sys_field_meta SET display_name = 'Ay' WHERE field_ident = 'a'");
       },
       "Tee Ay B |8 \"t\""},
      {"a unique index, a schema change alone",
       [&] { run(db(), "CREATE UNIQUE INDEX t_b ON t (b)"); }, "Tee Ay B! |8 \"t\""},
      {"a column added by another connection",
       [&] { testing::raw_sql(file, "ALTER TABLE t ADD COLUMN c TEXT"); }, "Tee Ay B! c |9 \"t\""},
      {"a view by another connection",
       [&] { testing::raw_sql(file, "CREATE VIEW _view_t AS SELECT * FROM t"); },
       "Tee Ay B! c |9 \"_view_t\""},
      {"a rename rolled back after it was read inside the transaction",
       [&] {
         run(db(), "BEGIN");
         run(db(), "UPDATE _sys_table_meta SET display_name = 'Gone' WHERE table_ident = 't'");
         // Reading here gives the database a chance to keep a description of uncommitted data.
         // After the rollback that copy must not be used, or the table would still be shown as
         // `Gone`.
         EXPECT_EQ(db().describe_table(t).value().display_name, "Gone");
         run(db(), "ROLLBACK");
       },
       "Tee Ay B! c |9 \"_view_t\""},
      {"dropped by another connection",
       [&] { testing::raw_sql(file, "DROP VIEW _view_t; DROP TABLE t"); }, "<no table named 't'>"},
  };
  for (const Step& s : steps) {
    s.change();
    // The first reading must notice the change. The second has nothing new to notice and must give
    // the same answer from whatever was kept.
    EXPECT_EQ(shown(), s.seen) << s.what;
    EXPECT_EQ(shown(), s.seen) << s.what << ", read a second time";
  }
}

// Inside one steady scope the file is asked once whether another connection changed it;
// this connection's own changes, a schema change alone among them, are still seen at once.
TEST_F(Describing, InsideOneCommandAnotherConnectionIsLookedForOnce) {
  table("t", "T", "a TEXT, b INTEGER");
  field("t", def("a", "A", ft::Text{}, 0));
  field("t", def("b", "B", ft::Integer{}, 1));
  const Identifier t("t");
  const std::filesystem::path file = at("d.crv");
  auto shown = [&] {
    auto d = db().describe_table(t);
    if (!d) return std::string("<") + d.error().text() + ">";
    std::string out = d->display_name;
    for (const FieldDef& f : d->fields) out += " " + f.display_name + (f.unique ? "!" : "");
    return out;
  };
  {
    // The scope lasts until this object is destroyed, so it has to be held in a named variable.
    // The reading just below is the one that asks about other connections.
    const auto steady = db().steady();
    EXPECT_EQ(shown(), "T A B");
    run(db(), "UPDATE _sys_table_meta SET display_name = 'Tee' WHERE table_ident = 't'");
    EXPECT_EQ(shown(), "Tee A B");
    run(db(), "CREATE UNIQUE INDEX t_b ON t (b)");
    EXPECT_EQ(shown(), "Tee A B!");
    // This change is already in the file, but the scope has asked its one question, so `A` stays
    // in the results until the scope ends.
    testing::raw_sql(file,
                     "UPDATE _sys_field_meta SET display_name = 'Ay' WHERE field_ident = 'a'");
    {
      // A nested scope joins the outer one and does not ask again. Otherwise an inner step could
      // see different data from the command it belongs to.
      const auto inner = db().steady();
      EXPECT_EQ(shown(), "Tee A B!") << "the command began before the other connection's change";
    }
    EXPECT_EQ(shown(), "Tee A B!");
  }
  // Outside any scope each reading asks again, so the other connection's `Ay` appears now.
  EXPECT_EQ(shown(), "Tee Ay B!");
  // The scope is opened before the other connection writes, yet `Bee` is seen below. The question
  // is therefore asked at the first reading in a scope and not when the scope opens.
  const auto steady = db().steady();
  testing::raw_sql(file, "UPDATE _sys_field_meta SET display_name = 'Bee' WHERE field_ident = 'b'");
  EXPECT_EQ(shown(), "Tee Ay Bee!") << "the next command sees it";
  run(db(), "BEGIN");
  run(db(), "UPDATE _sys_table_meta SET display_name = 'Gone' WHERE table_ident = 't'");
  EXPECT_EQ(shown(), "Gone Ay Bee!");
  run(db(), "ROLLBACK");
  // A rollback on this connection is noticed inside the scope as well, so the uncommitted `Gone`
  // does not linger.
  EXPECT_EQ(shown(), "Tee Ay Bee!");
}

// A table needs a view when it has a summary field, since that field has no column to read. `a`
// lacks its view and is reported, `b` has one that supplies `n`, and `c` has no summary field and
// needs none.
TEST_F(Describing, ViewsThatNeedHealingAreFound) {
  table("a", "A", "x TEXT");
  table("b", "B", "x TEXT");
  table("c", "C", "x TEXT");
  auto s = def("n", "N", ft::Integer{}, 1);
  s.formula = "count(x)";
  field("a", s);
  field("b", s);
  run(db(), "CREATE VIEW _view_b AS SELECT *, 1 AS n FROM b");
  EXPECT_EQ(db().tables_needing_views().value(), std::vector<std::string>{"a"});
  // SQLite does not resolve a view's columns when the view is created, so this statement succeeds
  // even though `b` no longer has a column `x`. The new view fails when it is read, and it lacks
  // `n` too, so its mere existence is not enough.
  run(db(),
      "ALTER TABLE b RENAME COLUMN x TO y; DROP VIEW _view_b; CREATE VIEW _view_b AS SELECT x FROM "
      "b");
  EXPECT_EQ(db().tables_needing_views().value(), (std::vector<std::string>{"a", "b"}));
}

// Adds nothing to the fixture; it only gives these tests a group name of their own.
class Naming : public Describing {};

TEST_F(Naming, FoldersAreTrimmedAndBlankClears) {
  table("clients", "Clients", "a TEXT");
  // Old, fixed times make a change visible without waiting for the clock: `updated_at` must move
  // away from its value, while `created_at` must keep it.
  run(db(),
      "UPDATE _sys_table_meta SET updated_at = '2000-01-01 00:00:00', created_at = '1999-01-01 "
      "00:00:00'");
  ASSERT_TRUE(db().set_table_folder(Identifier("clients"), "  Sales  ").has_value());
  EXPECT_EQ(texts(db(), "SELECT folder FROM _sys_table_meta"), std::vector<std::string>{"Sales"});
  EXPECT_NE(texts(db(), "SELECT updated_at FROM _sys_table_meta").front(), "2000-01-01 00:00:00");
  EXPECT_EQ(texts(db(), "SELECT created_at || display_name FROM _sys_table_meta").front(),
            "1999-01-01 00:00:00Clients");
  // A folder of nothing but spaces is stored as NULL, not as an empty string, so there is one way
  // to say that a table has no folder.
  ASSERT_TRUE(db().set_table_folder(Identifier("clients"), "   ").has_value());
  EXPECT_EQ(texts(db(), "SELECT folder FROM _sys_table_meta"), std::vector<std::string>{"<null>"});
  // A folder is set again first, because clearing one that is already NULL would prove nothing.
  ASSERT_TRUE(db().set_table_folder(Identifier("clients"), "X").has_value());
  ASSERT_TRUE(db().set_table_folder(Identifier("clients"), std::nullopt).has_value());
  EXPECT_EQ(texts(db(), "SELECT folder FROM _sys_table_meta"), std::vector<std::string>{"<null>"});
  EXPECT_EQ(db().set_table_folder(Identifier("ghost"), "X").error(),
            DbError::no_such_table("ghost"));
}

TEST_F(Naming, DisplayNamesAreTrimmedAndMustNotBeBlank) {
  table("clients", "Clients", "a TEXT");
  // The name starts with a no-break space, which trimming only ASCII blanks would leave in place.
  ASSERT_TRUE(db().set_table_display_name(Identifier("clients"), "\u00A0 Customers ").has_value());
  EXPECT_EQ(texts(db(), "SELECT display_name FROM _sys_table_meta"),
            std::vector<std::string>{"Customers"});
  auto blank = db().set_table_display_name(Identifier("clients"), " \t ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().text(), "a table needs a name");
  // The error carries a message key beside its English text, so callers can recognise it without
  // comparing wording.
  EXPECT_EQ(*blank.error().message(), Said("schema.tableNeedsName"));
  EXPECT_EQ(db().set_table_display_name(Identifier("ghost"), "G").error(),
            DbError::no_such_table("ghost"));
}

TEST_F(Naming, ANameAnotherTableShowsIsTaken) {
  table("clients", "Clients", "a TEXT");
  table("orders", "Orders", "a TEXT");
  // Both names are compared trimmed and without regard to case, so ` oRDERS ` collides with
  // `Orders`. The message repeats the name as typed, less the spaces, and not as the other table
  // spells it.
  auto taken = db().check_table_name_free(Identifier("clients"), " oRDERS ");
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().text(), "there is already a table called 'oRDERS'");
  // The readable message wraps the underlying error, so a caller that wants to know whether this
  // was a conflict must look at the cause.
  EXPECT_TRUE(taken.error().get_if<db_error::Said>()->cause->is<db_error::Conflict>());
  EXPECT_EQ(*taken.error().message(), Said("schema.tableTaken", {{"table", "oRDERS"}}));
  // The table's own name is not held against it, which allows a change of case alone.
  EXPECT_TRUE(db().check_table_name_free(Identifier("clients"), "CLIENTS").has_value());
  EXPECT_TRUE(db().check_table_name_free(Identifier("clients"), "Orders 2").has_value());
}

class FieldCatalog : public Describing {};

TEST_F(FieldCatalog, RowsRecordThePassedTypeAndNullForEmptyLists) {
  table("t", "T", "a INTEGER");
  // The definition says Integer but Decimal is passed, and the row must record the passed type.
  field("t", def("a", "A", ft::Integer{}, 3), FieldType(ft::Decimal{2}));
  EXPECT_EQ(
      texts(db(),
            "SELECT type_tag || ' ' || type_json || ' ' || display_order || ' ' || "
            "coalesce(rules, 'NULL') || ' ' || coalesce(formatting, 'NULL') FROM _sys_field_meta"),
      std::vector<std::string>{"decimal " + type_json(ft::Decimal{2}) + " 3 NULL NULL"});
  // A second row for the same field of the same table is refused by SQLite itself, and the first
  // is not overwritten.
  auto again = record_field(db(), "t", def("a", "A", ft::Integer{}, 3), ft::Integer{});
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is<db_error::Sqlite>());
  // There is no catalog row for `ghost`, so this also shows that foreign keys are enforced on the
  // connection.
  auto orphan = record_field(db(), "ghost", def("a", "A", ft::Integer{}, 3), ft::Integer{});
  ASSERT_FALSE(orphan.has_value());
  EXPECT_NE(orphan.error().text().find("FOREIGN KEY"), std::string::npos) << orphan.error().text();
}

// A round trip: the rules become CHECK clauses, the clauses go into a real table, and describing
// that table must give the same rules back. Each name ends in the rule's index, which is the link
// describe_table relies on to decide which rules still hold.
TEST_F(FieldCatalog, RuleChecksAreNamedByPositionAndDescribedBack) {
  auto age = def("age", "Age", ft::Integer{}, 1);
  age.rules = {rule::Between{Value::integer(0), std::nullopt},
               rule::Between{std::nullopt, Value::integer(150)},
               rule::OneOf{{Value::integer(1), Value::integer(2), Value::integer(99)}, false}};
  formula::Around around;
  around.table.ident = Identifier("clients");
  around.table.fields = {age};
  auto clauses = rule_checks("clients", ft::Integer{}, age, around);
  ASSERT_TRUE(clauses.has_value()) << clauses.error().text();
  ASSERT_EQ(clauses->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE((*clauses)[i].starts_with("CONSTRAINT \"chk_clients_age_" + std::to_string(i) +
                                          "\" CHECK ("))
        << (*clauses)[i];
  }
  std::string sql = "CREATE TABLE clients (" + std::string(system_columns) + ", age INTEGER";
  for (const auto& c : *clauses) sql += ", " + c;
  run(db(), sql + ") STRICT");
  run(db(),
      "INSERT INTO _sys_table_meta (table_ident, display_name) VALUES ('clients', 'Clients')");
  field("clients", age);
  auto t = db().describe_table(Identifier("clients"));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->fields[0].rules, age.rules);
  // The value 2 is in the list and between 0 and 150. The value 5 passes both bounds but is not in
  // the list, so its refusal shows that the third constraint works on its own.
  run(db(), "INSERT INTO clients (age) VALUES (2)");
  EXPECT_FALSE(db().execute("INSERT INTO clients (age) VALUES (5)").has_value());
  EXPECT_TRUE(rule_checks("clients", ft::Integer{}, def("x", "X", ft::Integer{}, 0), around)
                  .value()
                  .empty());
}

// A default is turned into SQL and, where the column's type carries a check, tried against that
// check first. A bad default is thus reported when it is chosen and not when a record is later
// inserted.
TEST_F(FieldCatalog, DefaultsAreProvedAgainstTheColumnsCheck) {
  Identifier code("code");
  auto short_text = FieldType(ft::Text{3});
  // Three characters are exactly the limit of `Text{3}`, so the value is accepted and comes back
  // as a quoted SQL literal.
  auto ok = db().default_sql(field_default::Value{Value::text("abc")}, code, short_text, "Code");
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(*ok, "'abc'");
  // A value the column's check would refuse: written through an expression, since a
  // fixed value is already measured against the type.
  auto too_long = db().default_sql(field_default::Expression{"'abcd'"}, code, short_text, "Code");
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().text(),
            "'Code' cannot hold that, so it cannot be its default value either.");
  EXPECT_EQ(*too_long.error().message(), Said("default.cannotHold", {{"field", "Code"}}));
  auto fixed_too_long =
      db().default_sql(field_default::Value{Value::text("abcd")}, code, short_text, "Code");
  EXPECT_FALSE(fixed_too_long.has_value());

  // Types without a check are not evaluated at all.
  for (FieldType type : {FieldType(ft::Memo{}), FieldType(ft::Integer{}), FieldType(ft::Number{}),
                         FieldType(ft::Decimal{2}), FieldType(ft::Text{})}) {
    auto sql = db().default_sql(field_default::Expression{"1 + 1"}, code, type, "Code");
    EXPECT_TRUE(sql.has_value()) << sql.error().text();
  }
  auto today = db().default_sql(field_default::Today{}, Identifier("d"), ft::Date{}, "Day");
  ASSERT_TRUE(today.has_value()) << today.error().text();
  // The current date suits a Date column but not an Integer one, and the mismatch is reported as
  // invalid input.
  auto wrong = db().default_sql(field_default::Today{}, Identifier("d"), ft::Integer{}, "Day");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().is<db_error::Invalid>());
}

// The samples cover a subquery, text that closes the bracket early to add further statements, and
// a function whose result changes from call to call.
TEST_F(FieldCatalog, UnsafeExpressionsAreRefusedBeforeTheyRun) {
  table("t", "T", "a TEXT");
  run(db(), "INSERT INTO t (a) VALUES ('kept')");
  for (const char* sql : {"(SELECT count(*) FROM t)", "1) AS x; DELETE FROM t; SELECT (1",
                          "random()", "1); DROP TABLE t; --"}) {
    auto r = db().default_sql(field_default::Expression{sql}, Identifier("b"), ft::Boolean{}, "B");
    ASSERT_FALSE(r.has_value()) << sql;
    // The error must be Invalid and not one from SQLite, which shows that the expression was
    // refused by inspection and did not merely fail while running.
    EXPECT_TRUE(r.error().is<db_error::Invalid>()) << sql << ": " << r.error().text();
  }
  // The row is still there, so neither the DELETE nor the DROP among the samples was carried out.
  EXPECT_EQ(texts(db(), "SELECT a FROM t"), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace orvan::core
