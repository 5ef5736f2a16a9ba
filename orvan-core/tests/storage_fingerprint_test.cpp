/*
 * Checks the fingerprint that summarises a database as row counts, integer column sums, column
 * shapes, a catalog of field types and a content digest per table. The fixture tests change a live
 * database through SQL and compare fingerprints taken before and after, showing which parts react
 * to a change and which differences in order are ignored. The remaining tests cover the JSON form:
 * its exact text, the round trip back, and what the reader accepts or refuses.
 */
#include "orvan/core/storage/fingerprint.hpp"
#include "storage_fixture.hpp"

namespace orvan::core {
namespace {

using testing::run;
using testing::texts;

// Gives each test its own new database file. `TearDown` closes the database before the base class
// cleans up, so the file is no longer in use by then.
class Fingerprinting : public testing::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    db_.emplace(made("f.crv"));
  }
  void TearDown() override {
    db_.reset();
    TempDir::TearDown();
  }
  // A failure is recorded but does not stop the test, which carries on with an empty fingerprint.
  // Tests that expect a failure call `db_->fingerprint()` directly instead.
  Fingerprint print() {
    auto p = db_->fingerprint();
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().text());
    return p.value_or(Fingerprint{});
  }
  std::optional<Database> db_;
};

TEST_F(Fingerprinting, CoversEveryTableButSqlitesOwnAndNoViews) {
  run(*db_, "CREATE VIEW v AS SELECT 1 AS x");
  auto p = print();
  // A new database has 21 tables that count, so adding or removing a built-in table changes these
  // three numbers. The two starting roles have ids 1 and 2, which makes the id sum 3.
  EXPECT_EQ(p.row_counts.size(), 21u);
  EXPECT_EQ(p.schema.size(), 21u);
  EXPECT_EQ(p.content.size(), 21u);
  EXPECT_EQ(p.row_counts.at("_sys_roles"), 2);
  EXPECT_EQ(p.row_counts.at("_sys_meta"), 4);
  EXPECT_FALSE(p.row_counts.contains("v"));
  EXPECT_FALSE(p.row_counts.contains("sqlite_sequence"));
  EXPECT_EQ(p.numeric_sums.at("_sys_roles.id"), 3);
  EXPECT_EQ(p.numeric_sums.at("_sys_roles.is_admin"), 1);
  EXPECT_TRUE(p.catalog.empty());
}

TEST_F(Fingerprinting, SumsColumnsWhoseTypeSaysInt) {
  // A column is summed when its declared type contains "int" in either case, so even `POINT`
  // qualifies, with 3 + 30 = 33. NULL adds nothing, leaving `b` at 2. The other columns are left
  // out although they hold numbers.
  run(*db_,
      "CREATE TABLE t (a BIGINT, b int, c POINT, d REAL, e TEXT, f, g NUMERIC);"
      "CREATE TABLE empty (n INTEGER);"
      "INSERT INTO t VALUES (1, 2, 3, 4.5, '6', 7, 8), (10, NULL, 30, 1, '1', 1, 1);");
  auto p = print();
  EXPECT_EQ(p.numeric_sums.at("t.a"), 11);
  EXPECT_EQ(p.numeric_sums.at("t.b"), 2);
  EXPECT_EQ(p.numeric_sums.at("t.c"), 33);
  for (const char* key : {"t.d", "t.e", "t.f", "t.g"})
    EXPECT_FALSE(p.numeric_sums.contains(key)) << key;
  EXPECT_EQ(p.row_counts.at("empty"), 0);
  // SQL's `SUM` over no rows gives NULL, but the fingerprint must report 0 here.
  EXPECT_EQ(p.numeric_sums.at("empty.n"), 0);
}

TEST_F(Fingerprinting, SeesEveryKindOfChange) {
  run(*db_,
      "CREATE TABLE t (_id INTEGER PRIMARY KEY, n INTEGER, s TEXT, d TEXT DEFAULT 'x');"
      "INSERT INTO t (n, s) VALUES (1, 'a'), (2, 'b');"
      "INSERT INTO _sys_table_meta (table_ident, display_name) VALUES ('t', 'T');"
      "INSERT INTO _sys_field_meta (table_ident, field_ident, display_name, type_tag, type_json) "
      "VALUES ('t', 'n', 'N', 'integer', '{\"kind\":\"integer\"}');");
  Fingerprint base = print();
  EXPECT_EQ(print(), base);

  // The flags say which parts of the fingerprint must differ from `base`. Inserting n = 0 still
  // changes the sums, because the new row gets `_id` 3 and that column's sum goes from 3 to 6. A
  // changed `type_tag` shows in the catalog as well as in the content, since the metadata tables
  // are digested too. These statements change rows and not column definitions, so `schema` is
  // false throughout.
  struct Change {
    const char* sql;
    const char* undo;
    bool counts, sums, schema, catalog, content;
  } changes[] = {
      {"INSERT INTO t (n) VALUES (0)", "DELETE FROM t WHERE _id = 3", true, true, false, false,
       true},
      {"UPDATE t SET n = 5 WHERE _id = 1", "UPDATE t SET n = 1 WHERE _id = 1", false, true, false,
       false, true},
      // Text alone: a design, a display name, a password hash.
      {"UPDATE t SET s = 'z' WHERE _id = 1", "UPDATE t SET s = 'a' WHERE _id = 1", false, false,
       false, false, true},
      {"UPDATE _sys_table_meta SET display_name = 'Other'",
       "UPDATE _sys_table_meta SET display_name = 'T'", false, false, false, false, true},
      {"UPDATE _sys_field_meta SET type_tag = 'decimal'",
       "UPDATE _sys_field_meta SET type_tag = 'integer'", false, false, false, true, true},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.sql);
    run(*db_, c.sql);
    Fingerprint p = print();
    EXPECT_EQ(p.row_counts != base.row_counts, c.counts);
    EXPECT_EQ(p.numeric_sums != base.numeric_sums, c.sums);
    EXPECT_EQ(p.schema != base.schema, c.schema);
    EXPECT_EQ(p.catalog != base.catalog, c.catalog);
    EXPECT_EQ(p.content != base.content, c.content);
    // Undoing the change gives the next case the same starting point, and shows that the
    // fingerprint depends on present contents and not on past writes.
    run(*db_, c.undo);
    EXPECT_EQ(print(), base);
  }
  // Two changes to one integer column that cancel out still show in the digest.
  run(*db_, "UPDATE t SET n = 2 WHERE _id = 1; UPDATE t SET n = 1 WHERE _id = 2");
  Fingerprint swapped = print();
  EXPECT_EQ(swapped.numeric_sums, base.numeric_sums);
  EXPECT_NE(swapped.content, base.content);
}

TEST_F(Fingerprinting, ColumnOrderAndRowOrderDoNotMatterButShapesDo) {
  run(*db_,
      "CREATE TABLE a (x INTEGER, y TEXT NOT NULL DEFAULT 'q'); INSERT INTO a VALUES (1, 'p'), (2, "
      "'r');");
  Fingerprint one = print();
  // The replacement table is renamed to `a` so that both fingerprints use the same key. It holds
  // the same rows with columns and insertion order reversed, so neither may influence the digest.
  run(*db_,
      "CREATE TABLE b (y TEXT NOT NULL DEFAULT 'q', x INTEGER); INSERT INTO b VALUES ('r', 2), "
      "('p', 1);"
      "DROP TABLE a; ALTER TABLE b RENAME TO a;");
  Fingerprint reordered = print();
  EXPECT_EQ(reordered.schema.at("a"), one.schema.at("a"));
  EXPECT_EQ(reordered.content.at("a"), one.content.at("a"));
  EXPECT_EQ(reordered.numeric_sums, one.numeric_sums);

  // Dropping only NOT NULL must change the shape. The next step restores it and changes the
  // default from 'q' to 'other', so each property is tested on its own.
  run(*db_,
      "CREATE TABLE c (y TEXT DEFAULT 'q', x INTEGER); INSERT INTO c SELECT y, x FROM a;"
      "DROP TABLE a; ALTER TABLE c RENAME TO a;");
  EXPECT_NE(print().schema.at("a"), one.schema.at("a"));
  run(*db_,
      "CREATE TABLE c (y TEXT NOT NULL DEFAULT 'other', x INTEGER); INSERT INTO c SELECT y, x FROM "
      "a;"
      "DROP TABLE a; ALTER TABLE c RENAME TO a;");
  EXPECT_NE(print().schema.at("a"), one.schema.at("a"));
}

// A table of many megabytes is hashed in several batches: the same rows inserted in the
// opposite order give the same digest, count and sums, and one changed character in the
// middle changes the digest alone.
TEST_F(Fingerprinting, ALargeTableDigestsAlikeInAnyRowOrder) {
  // Each text is its number padded with zeros to 300 characters, about 9 million characters in
  // total. Appending ASC or DESC sets the insertion order, and with it the hidden rowids, which
  // must not affect the digest.
  const std::string rows =
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 30000) "
      "SELECT i, printf('%0300d', i) FROM c ORDER BY i ";
  run(*db_, "CREATE TABLE big (n INTEGER, s TEXT); INSERT INTO big " + rows + "ASC;");
  const Fingerprint ascending = print();
  EXPECT_EQ(ascending.row_counts.at("big"), 30000);
  EXPECT_EQ(ascending.numeric_sums.at("big.n"), 30000LL * 30001 / 2);
  run(*db_, "DELETE FROM big; INSERT INTO big " + rows + "DESC;");
  EXPECT_EQ(print(), ascending);
  // Only the text of row 15000 changes, so the count and the sum of `n` stay as they were.
  run(*db_, "UPDATE big SET s = replace(s, '0', '1') WHERE n = 15000");
  const Fingerprint changed = print();
  EXPECT_NE(changed.content.at("big"), ascending.content.at("big"));
  EXPECT_EQ(changed.row_counts, ascending.row_counts);
  EXPECT_EQ(changed.numeric_sums, ascending.numeric_sums);
}

TEST_F(Fingerprinting, AnOverflowingSumFailsTheWhole) {
  // The first value is the largest signed 64-bit integer, so adding 1 makes SQLite's sum overflow.
  // The whole fingerprint is then refused instead of leaving that column out.
  run(*db_, "CREATE TABLE big (n INT); INSERT INTO big VALUES (9223372036854775807), (1);");
  auto p = db_->fingerprint();
  ASSERT_FALSE(p.has_value());
  EXPECT_TRUE(p.error().is<db_error::Sqlite>());
  EXPECT_NE(p.error().text().find("integer overflow"), std::string::npos) << p.error().text();
  // An INT column keeps 1.5 as a real number, because converting it would lose the fraction. The
  // sum is then not an integer, and this fails as well.
  run(*db_, "DELETE FROM big; INSERT INTO big VALUES (1.5)");
  EXPECT_FALSE(db_->fingerprint().has_value());
}

TEST_F(Fingerprinting, ColumnShapesAndTheCatalogMap) {
  run(*db_, "CREATE TABLE s (b TEXT NOT NULL, a INTEGER PRIMARY KEY, c DEFAULT (1 + 2))");
  auto shapes = db_->column_shapes(Identifier("s")).value();
  // Shapes come back sorted by name, not in declaration order. A missing type becomes an empty
  // string, and the default is kept as unevaluated SQL without its outer parentheses. The primary
  // key is not reported as NOT NULL because the declaration does not say so.
  EXPECT_EQ(shapes, (std::vector<ColumnShape>{{"a", "INTEGER", false, std::nullopt, true},
                                              {"b", "TEXT", true, std::nullopt, false},
                                              {"c", "", false, "1 + 2", false}}));
  run(*db_,
      "INSERT INTO _sys_table_meta (table_ident, display_name) VALUES ('s', 'S'), ('B', 'B');"
      "INSERT INTO _sys_field_meta (table_ident, field_ident, display_name, type_tag, type_json) "
      "VALUES "
      "('s', 'b', 'b', 'text', '{}'), ('s', 'a', 'a', 'integer', '{}'), ('B', 'z', 'z', 'memo', "
      "'{}');");
  auto catalog = db_->catalog_shape().value();
  // Tables and fields are both sorted by identifier in byte order, so "B" precedes "s", and "a"
  // precedes "b" although it was inserted later.
  EXPECT_EQ(catalog,
            (CatalogShape{{"B", {{"z", "memo"}}}, {"s", {{"a", "integer"}, {"b", "text"}}}}));
  EXPECT_EQ(db_->all_tables().value().front(), "_sys_app_tables");
}

TEST(FingerprintJson, WritesInByteOrderAndReadsBack) {
  Fingerprint p;
  // Uppercase letters have lower byte values, so "B" is written before "a" whatever order the
  // entries are given in.
  p.row_counts = {{"a", 1}, {"B", 2}};
  p.numeric_sums = {{"a.n", -5}};
  p.schema = {
      {"a", {{"n", "INTEGER", true, std::nullopt, false}, {"s", "TEXT", false, "'x'", false}}}};
  p.catalog = {{"a", {{"n", "integer"}}}};
  p.content = {{"a", "00ff"}};
  std::string text = fingerprint_json(p);
  EXPECT_EQ(
      text,
      R"({"row_counts":{"B":2,"a":1},"numeric_sums":{"a.n":-5},"schema":{"a":[{"name":"n","declared_type":)"
      R"("INTEGER","not_null":true,"default":null,"primary_key":false},{"name":"s","declared_type":"TEXT",)"
      R"("not_null":false,"default":"'x'","primary_key":false}]},"catalog":{"a":[["n","integer"]]},)"
      R"("content":{"a":"00ff"}})");
  auto back = read_fingerprint(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, p);
  EXPECT_EQ(fingerprint_json(*back), text);
}

TEST(FingerprintJson, ReadingRules) {
  // Keys may come in any order and unknown ones are ignored. A missing `default` reads as no
  // default, and a missing `content` as empty.
  auto shape_without_default = read_fingerprint(
      R"({"catalog":{},"schema":{"t":[{"name":"x","declared_type":"","not_null":false,"primary_key":true,"more":1}]},)"
      R"("numeric_sums":{},"row_counts":{},"other":[1,2]})");
  ASSERT_TRUE(shape_without_default.has_value()) << shape_without_default.error().message;
  EXPECT_EQ(shape_without_default->schema.at("t").front().default_sql, std::nullopt);
  EXPECT_TRUE(shape_without_default->content.empty());
  // Objects may also be written as arrays with values in the order the writer uses: counts, sums,
  // schema, catalog. The trailing content can be left out here too.
  auto as_arrays =
      read_fingerprint(R"([{"t":1},{},{"t":[["x","",false,null,true]]},{"t":[["a","text"]]}])");
  ASSERT_TRUE(as_arrays.has_value()) << as_arrays.error().message;
  EXPECT_EQ(as_arrays->row_counts.at("t"), 1);

  // Only the start of each message is compared. 18446744073709551615 is a whole number but exceeds
  // the signed 64-bit maximum, so it is refused differently from 1.5. Text after the closing brace
  // is an error even when the object itself is complete.
  struct Case {
    const char* text;
    const char* starts;
  } refused[] = {
      {R"({"row_counts":{},"numeric_sums":{},"schema":{}})", "missing field `catalog`"},
      {R"({"row_counts":{},"row_counts":{},"numeric_sums":{},"schema":{},"catalog":{}})",
       "duplicate field `row_counts`"},
      {R"({"row_counts":{"t":1.5},"numeric_sums":{},"schema":{},"catalog":{}})",
       "invalid type: floating point"},
      {R"({"row_counts":{"t":18446744073709551615},"numeric_sums":{},"schema":{},"catalog":{}})",
       "invalid value"},
      {R"({"row_counts":{},"numeric_sums":{},"schema":{},"catalog":{"t":[["a"]]}})",
       "invalid length 1"},
      {R"({"row_counts":{},"numeric_sums":{},"schema":{},"catalog":{}} x)", "trailing characters"},
  };
  for (const auto& c : refused) {
    auto r = read_fingerprint(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_TRUE(r.error().message.starts_with(c.starts)) << c.text << ": " << r.error().message;
  }
}

}  // namespace
}  // namespace orvan::core
