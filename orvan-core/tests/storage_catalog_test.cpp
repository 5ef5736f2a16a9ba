/*
 * Fixes the shape of a newly created database: its catalog tables, indexes, columns, constraints
 * and first rows, and the metadata and identity kept in _sys_meta. The schema tests compare
 * SQLite's own description of the file with literal lists, so a change to the catalog has to be
 * made in both places. The later tests follow the database id through creation, loss, renewal and
 * read-only access, and check that the peek functions answer with nothing when a file cannot serve
 * them. Tests make their own files, so their order does not matter.
 */
#include <regex>

#include "orvan/core/storage/database.hpp"
#include "storage_fixture.hpp"

namespace orvan::core {
namespace {

using testing::raw_sql;
using testing::run;
using testing::texts;
using testing::write_file;

// Adds nothing to the temporary folder of its base; tests that need a catalog create one with
// made().
class Catalog : public testing::TempDir {};

TEST_F(Catalog, ANewFileHoldsExactlyTheCatalogObjects) {
  auto db = made("c.crv");
  // Names starting with sqlite are left out here because SQLite makes those tables itself; they
  // are checked separately below.
  EXPECT_EQ(
      texts(db,
            "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER "
            "BY name"),
      (std::vector<std::string>{"_sys_app_tables",
                                "_sys_applied",
                                "_sys_apps",
                                "_sys_devices",
                                "_sys_field_meta",
                                "_sys_finds",
                                "_sys_forms",
                                "_sys_history",
                                "_sys_macros",
                                "_sys_meta",
                                "_sys_permissions",
                                "_sys_queries",
                                "_sys_relationship_fields",
                                "_sys_relationships",
                                "_sys_reports",
                                "_sys_roles",
                                "_sys_signins",
                                "_sys_styles",
                                "_sys_table_meta",
                                "_sys_user_roles",
                                "_sys_users"}));
  // Indexes that SQLite builds for PRIMARY KEY and UNIQUE constraints have no SQL text, so this
  // condition keeps only those created by an explicit statement.
  EXPECT_EQ(
      texts(
          db,
          "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
      (std::vector<std::string>{"idx_sys_applied_at", "idx_sys_applied_person",
                                "idx_sys_history_row", "idx_sys_signins_at"}));
  EXPECT_EQ(texts(db, "SELECT count(*) FROM sqlite_schema WHERE type IN ('view', 'trigger')"),
            std::vector<std::string>{"0"});
  // SQLite adds sqlite_sequence by itself as soon as a table uses AUTOINCREMENT, so its presence
  // is expected and no other table of that kind is.
  EXPECT_EQ(
      texts(db, "SELECT name FROM sqlite_schema WHERE name LIKE 'sqlite%' AND type = 'table'"),
      std::vector<std::string>{"sqlite_sequence"});
  // Every catalog table is STRICT.
  EXPECT_EQ(
      texts(
          db,
          "SELECT count(*) FROM pragma_table_list WHERE schema = 'main' AND name LIKE '\\_sys\\_%' "
          "ESCAPE '\\' AND strict = 1"),
      std::vector<std::string>{"21"});
  // Both roles have fixed ids, and only role 1 has the administrator flag.
  EXPECT_EQ(texts(db, "SELECT id || '|' || name || '|' || is_admin FROM _sys_roles ORDER BY id"),
            (std::vector<std::string>{"1|Administrator|1", "2|User|0"}));
  EXPECT_EQ(texts(db, "SELECT count(*) FROM _sys_users"), std::vector<std::string>{"0"});
}

TEST_F(Catalog, ColumnsDefaultsAndKeysAreAsSpecified) {
  auto db = made("c.crv");
  // Describes each column as name, type, not-null flag, default and place in the primary key, with
  // "-" for no default. So "field_ident TEXT 1 - 2" is a required text without a default that
  // comes second in the key.
  auto shape = [&](const std::string& table) {
    return texts(db,
                 "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                 "coalesce(dflt_value, '-') "
                 "|| ' ' || pk, ', ') FROM pragma_table_info('" +
                     table + "')")
        .front();
  };
  EXPECT_EQ(
      shape("_sys_table_meta"),
      "table_ident TEXT 1 - 1, display_name TEXT 1 - 0, description TEXT 0 - 0, folder TEXT 0 - 0, "
      "created_at TEXT 1 datetime('now') 0, updated_at TEXT 1 datetime('now') 0, last_id INTEGER 1 "
      "0 0");
  EXPECT_EQ(shape("_sys_field_meta"),
            "table_ident TEXT 1 - 1, field_ident TEXT 1 - 2, display_name TEXT 1 - 0, type_tag "
            "TEXT 1 - 0, "
            "type_json TEXT 1 - 0, display_order INTEGER 1 0 0, description TEXT 0 - 0, formula "
            "TEXT 0 - 0, "
            "rules TEXT 0 - 0, formatting TEXT 0 - 0");
  // The id shows 0 for not-null although it is the key: an INTEGER PRIMARY KEY stands for the
  // rowid, and SQLite fills it in when an insert leaves it out.
  EXPECT_EQ(shape("_sys_reports"),
            "id INTEGER 0 - 1, name TEXT 1 - 0, folder TEXT 0 - 0, definition TEXT 1 - 0, "
            "created_at TEXT 1 datetime('now') 0, updated_at TEXT 1 datetime('now') 0");
  EXPECT_EQ(
      shape("_sys_history"),
      "id INTEGER 0 - 1, table_ident TEXT 1 - 0, row_id INTEGER 1 - 0, field_ident TEXT 0 - 0, at "
      "TEXT 1 - 0, "
      "by TEXT 1 - 0, by_user_id INTEGER 0 - 0, old TEXT 0 - 0, new TEXT 0 - 0, kind TEXT 1 - 0");
  // The column listing does not show AUTOINCREMENT, so the stored CREATE statement is searched.
  // The keyword keeps the id of a deleted user or device from being given out again.
  for (const char* t : {"_sys_users", "_sys_devices"}) {
    EXPECT_NE(texts(db, std::string("SELECT sql FROM sqlite_schema WHERE name = '") + t + "'")
                  .front()
                  .find("AUTOINCREMENT"),
              std::string::npos)
        << t;
  }
}

TEST_F(Catalog, ConstraintsHold) {
  auto db = made("c.crv");
  // True when the statement fails for whatever reason. A statement that is accepted really runs,
  // so its row stays for the checks that follow.
  auto refused = [&](const std::string& sql) { return !db.execute(sql).has_value(); };
  run(db, "INSERT INTO _sys_macros (table_ident, name, definition) VALUES ('t', 'invoice', '[]')");
  // Macro names are unique within a table without regard to case: "Invoice" collides with
  // "invoice" in t, while the same name in u is accepted just below.
  EXPECT_TRUE(refused(
      "INSERT INTO _sys_macros (table_ident, name, definition) VALUES ('t', 'Invoice', '[]')"));
  EXPECT_FALSE(refused(
      "INSERT INTO _sys_macros (table_ident, name, definition) VALUES ('u', 'Invoice', '[]')"));
  // This first app gets id 1, which the cascade part further down relies on when it puts a table
  // into app 1.
  run(db, "INSERT INTO _sys_apps (name, position) VALUES ('sales', 1)");
  EXPECT_TRUE(refused("INSERT INTO _sys_apps (name, position) VALUES ('Sales', 2)"));
  // Role 1 exists, so the foreign key is met and the refusal is about the value 2 for can_read.
  EXPECT_TRUE(
      refused("INSERT INTO _sys_permissions (role_id, table_ident, can_read) VALUES (1, 't', 2)"));
  // The outcome is limited to a fixed set of words: "maybe" is refused and "throttled" is
  // accepted.
  EXPECT_TRUE(refused("INSERT INTO _sys_signins (login, outcome) VALUES ('ann', 'maybe')"));
  EXPECT_FALSE(refused("INSERT INTO _sys_signins (login, outcome) VALUES ('ann', 'throttled')"));

  // Cascades, with foreign keys on.
  run(db,
      "INSERT INTO _sys_roles (id, name) VALUES (3, 'Clerk');"
      "INSERT INTO _sys_users (login, display_name) VALUES ('ann', 'Ann');"
      "INSERT INTO _sys_user_roles VALUES (1, 3);"
      "INSERT INTO _sys_permissions (role_id, table_ident) VALUES (3, 'orders');"
      "INSERT INTO _sys_table_meta (table_ident, display_name) VALUES ('orders', 'Orders');"
      "INSERT INTO _sys_field_meta (table_ident, field_ident, display_name, type_tag, type_json) "
      "  VALUES ('orders', 'n', 'N', 'text', '{}');"
      "INSERT INTO _sys_app_tables (app_id, table_ident, position) VALUES (1, 'orders', 1);"
      "DELETE FROM _sys_roles WHERE id = 3;"
      "DELETE FROM _sys_table_meta WHERE table_ident = 'orders';");
  // Four counts are joined into one text, so "0000" means that all four tables are empty. Deleting
  // role 3 must clear its user link and permission, and deleting the orders entry must clear its
  // field and its place in the app.
  EXPECT_EQ(
      texts(db,
            "SELECT (SELECT count(*) FROM _sys_user_roles) || (SELECT count(*) FROM "
            "_sys_permissions) || "
            "(SELECT count(*) FROM _sys_field_meta) || (SELECT count(*) FROM _sys_app_tables)"),
      std::vector<std::string>{"0000"});
  // The table "ghost" has no row in _sys_table_meta, so the foreign key must refuse a field that
  // belongs to it.
  EXPECT_TRUE(refused(
      "INSERT INTO _sys_field_meta (table_ident, field_ident, display_name, type_tag, type_json) "
      "VALUES ('ghost', 'n', 'N', 'text', '{}')"));
}

TEST_F(Catalog, MetaValuesOfANewFile) {
  auto db = made("c.crv", "Corner Shop");
  EXPECT_EQ(db.meta("display_name").value(), std::optional<std::string>("Corner Shop"));
  EXPECT_EQ(db.meta("created_by").value(), std::optional<std::string>("1.6.0"));
  // A new file has no history_since entry at all; reading it succeeds and yields no value.
  EXPECT_FALSE(db.meta("history_since").value().has_value());
  auto created = db.meta("created_at").value();
  ASSERT_TRUE(created.has_value());
  EXPECT_TRUE(std::regex_match(*created, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << *created;
  // The four entries are display_name, created_by, created_at and database_id. A further entry
  // written at creation has to be counted here.
  EXPECT_EQ(texts(db, "SELECT count(*) FROM _sys_meta"), std::vector<std::string>{"4"});
  // The creation stamp is written only once.
  run(db,
      "INSERT INTO _sys_meta (key, value) VALUES ('created_at', 'later') ON CONFLICT(key) DO "
      "NOTHING");
  EXPECT_EQ(db.meta("created_at").value(), created);
}

TEST_F(Catalog, MetaReadsAndReplaces) {
  auto db = made("c.crv");
  // A key that is not there is a successful read without a value, unlike the failed read at the
  // end of this test.
  EXPECT_EQ(db.meta("never").value(), std::nullopt);
  ASSERT_TRUE(db.set_meta("k", "one").has_value());
  ASSERT_TRUE(db.set_meta("k", "two").has_value());
  EXPECT_EQ(db.meta("k").value(), std::optional<std::string>("two"));
  // The second set_meta must replace the row, not add another one under the same key.
  EXPECT_EQ(texts(db, "SELECT count(*) FROM _sys_meta WHERE key = 'k'"),
            std::vector<std::string>{"1"});
  // With the table gone the query itself fails, and that must arrive as an SQLite error and not as
  // a missing value.
  run(db, "DROP TABLE _sys_meta");
  auto broken = db.meta("k");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().is<db_error::Sqlite>());
}

TEST_F(Catalog, DatabaseIdsAreRandomHexAndGivenOnlyOnce) {
  // regex_match has to cover the whole text, so an id is exactly 32 lower-case hex digits.
  std::regex shape("[0-9a-f]{32}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = new_database_id();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);

  auto db = made("c.crv");
  auto id = db.database_id().value();
  ASSERT_TRUE(id.has_value());
  // A file that has an id keeps it, and no time of giving is recorded, because the id came with
  // the creation.
  db.ensure_database_id();
  EXPECT_EQ(db.database_id().value(), id);
  EXPECT_FALSE(db.meta("database_id_given_at").value().has_value());

  // Removing the row imitates a file that never got an id; ensuring one must then make a new id
  // and record when that happened.
  run(db, "DELETE FROM _sys_meta WHERE key = 'database_id'");
  db.ensure_database_id();
  auto given = db.database_id().value();
  ASSERT_TRUE(given.has_value());
  EXPECT_TRUE(std::regex_match(*given, shape));
  EXPECT_NE(given, id);
  auto at = db.meta("database_id_given_at").value();
  ASSERT_TRUE(at.has_value());
  EXPECT_TRUE(std::regex_match(*at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

TEST_F(Catalog, EnsuringAnIdOnAReadOnlyFileWritesNothing) {
  {
    // The inner scope closes the writing connection, so the file lies without an id and unopened
    // when it is peeked at.
    auto db = made("c.crv");
    run(db, "DELETE FROM _sys_meta WHERE key = 'database_id'");
  }
  auto peeked = Database::peek(at("c.crv"));
  ASSERT_TRUE(peeked.has_value());
  // The call reports nothing back, so only the reads that follow can show that no id was written.
  peeked->ensure_database_id();
  EXPECT_FALSE(peeked->database_id().value().has_value());
  EXPECT_FALSE(peek_database_id(at("c.crv")).has_value());

  // The background opener gives it one.
  auto opened = Database::open(at("c.crv"));
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->database_id().value().has_value());
}

TEST_F(Catalog, PeekMetaGivesNoneOnAnyFailure) {
  auto db = made("c.crv");
  // Peeking works while another connection has the file open.
  EXPECT_EQ(peek_database_id(at("c.crv")), db.database_id().value());
  EXPECT_EQ(peek_meta(at("c.crv"), "display_name"), std::optional<std::string>("Shop"));
  EXPECT_EQ(peek_meta(at("c.crv"), "nothing"), std::nullopt);
  // Three ways to fail follow: a file that is no database, a real database without the catalog,
  // and a path with no file. Each must give no value instead of an error.
  write_file(at("text.crv"), "not a database at all, just words in a file that is long enough\n");
  raw_sql(at("plain.crv"), "CREATE TABLE t(x)");
  EXPECT_EQ(peek_database_id(at("text.crv")), std::nullopt);
  EXPECT_EQ(peek_database_id(at("plain.crv")), std::nullopt);
  EXPECT_EQ(peek_database_id(at("missing.crv")), std::nullopt);
  // SQLite creates a missing file when it opens one for writing by default, so this makes sure
  // that a mere look does not leave an empty database behind.
  EXPECT_FALSE(std::filesystem::exists(at("missing.crv")));
}

TEST_F(Catalog, CreationIsUtcAndTheIdStampIsLocal) {
  // Kathmandu is 5 hours 45 minutes ahead of UTC and has no summer time, so local and UTC clocks
  // differ in the minutes as well as the hour.
  setenv("TZ", "Asia/Kathmandu", 1);
  // Makes the C library take up the changed variable, on which SQLite's 'localtime' depends.
  tzset();
  {
    auto db = made("c.crv");
    run(db, "DELETE FROM _sys_meta WHERE key = 'database_id'");
    db.ensure_database_id();
    auto created = db.meta("created_at").value().value();
    auto given = db.meta("database_id_given_at").value().value();
    auto utc_now = texts(db, "SELECT datetime('now')").front();
    auto local_now = texts(db, "SELECT datetime('now', 'localtime')").front();
    // The first 13 characters are the date and the hour, so a few seconds between the stamp and
    // the query do not normally matter.
    EXPECT_EQ(created.substr(0, 13), utc_now.substr(0, 13));
    EXPECT_EQ(given.substr(0, 13), local_now.substr(0, 13));
    // Characters 11 to 15 are hours and minutes, for example 10:00 against 15:45. If the zone had
    // not taken effect they would be equal and the checks above would tell nothing apart.
    EXPECT_NE(utc_now.substr(11, 5), local_now.substr(11, 5));
  }
  // The zone belongs to the whole process, so it is cleared again for tests that run afterwards.
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace orvan::core
