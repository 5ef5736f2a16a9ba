/*
 * Opens files of older formats and checks that they arrive at format 20 with their data, their id
 * marks and a copy of the file as it was. An old file is made first, sometimes altered through a
 * raw connection, and then opened with `open_as_found`, which upgrades it. Raw connections read
 * the results and the copies, since they upgrade nothing themselves. The last tests restore one
 * file over another and carry the replaced file's id and marks across; they work on paths, so both
 * databases are closed before that.
 */
#include "orvan/core/storage/fingerprint.hpp"
#include "orvan/core/storage/migration.hpp"
#include "orvan/core/users/logs.hpp"
#include "storage_fixture.hpp"
#include "storage_old_formats.hpp"

namespace orvan::core {
namespace {

using testing::file_sha256;
using testing::make_old_database;
using testing::raw_sql;
using testing::raw_texts;
using testing::run;
using testing::texts;

class Migration : public testing::TempDir {};

// A user table as the program kept them before format 12 (no audit columns).
const std::string orders =
    "CREATE TABLE orders (_id INTEGER PRIMARY KEY, _version INTEGER NOT NULL DEFAULT 1, name TEXT);"
    "INSERT INTO orders (_id, name) VALUES (4, 'a'), (9, 'b'), (12, 'c');"
    "INSERT INTO _sys_table_meta (table_ident, display_name) VALUES ('orders', 'Orders');"
    "INSERT INTO _sys_users (id, login, display_name) VALUES (7, 'ann', 'Ann');"
    "INSERT INTO _sys_user_roles VALUES (7, 1);";

// Measures the upgraded files against a database made new, so the expected catalog is not written
// out here. Only the number 20 has to follow when a format is added, together with the upper end
// of the loop.
TEST_F(Migration, EveryOlderFormatReachesTheCurrentCatalog) {
  // Indexes that SQLite makes by itself for UNIQUE and PRIMARY KEY have no SQL text and are left
  // out. Filtering on `tbl_name` drops the user table together with anything that belongs to it,
  // as the new database has no such table.
  const std::string objects =
      "SELECT type || ' ' || name FROM sqlite_schema WHERE sql IS NOT NULL AND tbl_name <> "
      "'orders' ORDER BY name";
  Fingerprint fresh;
  std::vector<std::string> fresh_objects;
  {
    auto db = made("fresh.crv");
    fresh = db.fingerprint().value();
    fresh_objects = texts(db, objects);
  }
  for (int format = 1; format <= 19; ++format) {
    SCOPED_TRACE(format);
    std::string name = "f" + std::to_string(format) + ".crv";
    make_old_database(at(name), format, orders);
    {
      auto db = Database::open_as_found(at(name));
      ASSERT_TRUE(db.has_value()) << db.error().text();
      EXPECT_EQ(db->format_version().value_or(0), 20);
      // Not const, because `schema[table]` below adds an empty entry for a table that is missing,
      // which then fails the comparison by name.
      auto print = db->fingerprint().value();
      // The catalog tables come out with the same columns, types, defaults and keys.
      for (const auto& [table, shapes] : fresh.schema)
        EXPECT_EQ(print.schema[table], shapes) << table;
      EXPECT_EQ(texts(*db, objects), fresh_objects);
      // Checked in the SQL text, in capitals because SQLite keeps the keyword as it was typed.
      for (const char* t : {"_sys_users", "_sys_devices"}) {
        EXPECT_NE(
            texts(*db, std::string("SELECT upper(sql) FROM sqlite_schema WHERE name = '") + t + "'")
                .front()
                .find("AUTOINCREMENT"),
            std::string::npos)
            << t;
      }
      // What the file held is still there.
      EXPECT_EQ(texts(*db, "SELECT group_concat(_id) FROM orders"),
                std::vector<std::string>{"4,9,12"});
      EXPECT_EQ(texts(*db, "SELECT user_id || ':' || role_id FROM _sys_user_roles"),
                std::vector<std::string>{"7:1"});
      // The mark is the highest id, 12, and not the number of records, 3.
      EXPECT_EQ(texts(*db, "SELECT last_id FROM _sys_table_meta WHERE table_ident = 'orders'"),
                std::vector<std::string>{"12"});
      // Six are the `_id` and `_version` the table began with and the four audit columns, created
      // and updated, each with a time and a user. The underscore is escaped because LIKE takes a
      // bare one for any character.
      EXPECT_EQ(texts(*db,
                      "SELECT count(*) FROM pragma_table_info('orders') WHERE name LIKE '\\_%' "
                      "ESCAPE '\\'"),
                std::vector<std::string>{"6"});
      EXPECT_EQ(db->meta("database_id").value(),
                std::optional<std::string>("0123456789abcdef0123456789abcdef"));
      EXPECT_TRUE(db->meta("history_since").value().has_value());
    }
    // The copy holds the file exactly as it was, at its format.
    auto copy = at("f" + std::to_string(format) + ".v" + std::to_string(format) + ".backup.crv");
    ASSERT_TRUE(std::filesystem::exists(copy));
    // Read through a raw connection, as opening the copy with `open_as_found` would upgrade it
    // too.
    EXPECT_EQ(raw_texts(copy, "PRAGMA user_version"),
              std::vector<std::string>{std::to_string(format)});
    EXPECT_EQ(raw_texts(copy, "SELECT group_concat(_id) FROM orders"),
              std::vector<std::string>{"4,9,12"});
  }
}

TEST_F(Migration, Format11GainsExactlyTheMissingAuditColumns) {
  // Two of the four audit columns are there already. Adding those again would fail as duplicates,
  // so just `_created_by` and `_updated_by` may be added, and they end up after `total` because
  // SQLite puts new columns last.
  make_old_database(
      at("s.crv"), 11,
      "CREATE TABLE \"Orders\" (_id INTEGER PRIMARY KEY, _version INTEGER, _created_at TEXT, "
      "_updated_at TEXT, total INTEGER);");
  auto db = Database::open_as_found(at("s.crv"));
  ASSERT_TRUE(db.has_value()) << db.error().text();
  EXPECT_EQ(
      texts(*db, "SELECT group_concat(name || ':' || type, ',') FROM pragma_table_info('Orders')"),
      std::vector<std::string>{"_id:INTEGER,_version:INTEGER,_created_at:TEXT,_updated_at:TEXT,"
                               "total:INTEGER,_created_by:TEXT,"
                               "_updated_by:TEXT"});
}

TEST_F(Migration, SignInRowsOfAnOlderFileEachStandForOneAttempt) {
  // Format 19 is the last one before the current, so a single step runs, and the rows written
  // below name no count.
  make_old_database(at("s.crv"), 19);
  raw_sql(at("s.crv"),
          "INSERT INTO _sys_signins (at, login, outcome, address) VALUES "
          "('2026-03-09 14:05:09', 'ann', 'ok', '10.0.0.1'), ('2026-03-09 14:05:10', 'eve', 'device_revoked', NULL)");
  auto db = Database::open_as_found(at("s.crv"));
  ASSERT_TRUE(db.has_value()) << db.error().text();
  EXPECT_EQ(texts(*db, "SELECT login || ' ' || outcome || ' ' || count FROM _sys_signins ORDER BY id"),
            (std::vector<std::string>{"ann ok 1", "eve device_revoked 1"}));
  auto read = sign_ins(*db, std::nullopt, 0);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  ASSERT_EQ(read->entries.size(), 2u);
  // The newest attempt comes first: eve at 14:05:10 before ann at 14:05:09.
  EXPECT_EQ(read->entries[0].login, "eve");
  EXPECT_EQ(read->entries[0].count, 1);
  // A row never stands for fewer than one attempt.
  EXPECT_FALSE(db->execute("UPDATE _sys_signins SET count = 0 WHERE login = 'ann'").has_value());
}

TEST_F(Migration, QuotesInTableNamesSurviveTheSteps) {
  // The table is called it's "x", with both kinds of quote. As an identifier its double quotes are
  // doubled, as a string its single quote is, and a step that mixes up the two fails here or looks
  // for another table.
  make_old_database(
      at("q.crv"), 11,
      "CREATE TABLE \"it's \"\"x\"\"\" (_id INTEGER PRIMARY KEY, _version INTEGER);"
      "INSERT INTO \"it's \"\"x\"\"\" (_id) VALUES (3);"
      "INSERT INTO _sys_table_meta (table_ident, display_name) VALUES ('it''s \"x\"', 'Odd');");
  auto db = Database::open_as_found(at("q.crv"));
  ASSERT_TRUE(db.has_value()) << db.error().text();
  EXPECT_EQ(texts(*db, "SELECT count(*) FROM pragma_table_info('it''s \"x\"')"),
            std::vector<std::string>{"6"});
  // The mark 3 can come only from the table's one record, so the step that looks for the highest
  // id found the table under its quoted name.
  EXPECT_EQ(texts(*db, "SELECT last_id FROM _sys_table_meta"), std::vector<std::string>{"3"});
}

TEST_F(Migration, MarksComeFromRecordsAndFromTheHistoryOfDeletedOnes) {
  make_old_database(
      at("h.crv"), 17,
      orders +
          "CREATE TABLE empty (_id INTEGER PRIMARY KEY, _version INTEGER);"
          "INSERT INTO _sys_table_meta (table_ident, display_name) VALUES ('empty', 'Empty');");
  // Record 15 no longer exists, but the history knows it was deleted. The highest living record is
  // 12, so a mark taken from the records alone would let 15 be handed out a second time.
  raw_sql(at("h.crv"),
          "INSERT INTO _sys_history (table_ident, row_id, at, by, kind) VALUES ('orders', 15, 'x', "
          "'ann', 'deleted')");
  auto db = Database::open_as_found(at("h.crv"));
  ASSERT_TRUE(db.has_value()) << db.error().text();
  // The mark is the larger of 12 and 15; a table with neither records nor history gets 0.
  EXPECT_EQ(texts(*db, "SELECT table_ident || '=' || last_id FROM _sys_table_meta ORDER BY 1"),
            (std::vector<std::string>{"empty=0", "orders=15"}));
  EXPECT_TRUE(std::filesystem::exists(at("h.v17.backup.crv")));
  EXPECT_TRUE(texts(*db, "SELECT name FROM sqlite_schema WHERE name = '_sys_macros'").size() == 1);
}

TEST_F(Migration, AutoincrementInAnyCaseIsRecognised) {
  make_old_database(at("a.crv"), 15, orders);
  // With foreign keys enforced, dropping a table first deletes its rows, which the rows pointing
  // at them could stop or be deleted with. Off, the role row 7:1 outlives the swap and can be
  // checked at the end.
  raw_sql(at("a.crv"),
          "PRAGMA foreign_keys = OFF;"
          "CREATE TABLE u2 (id INTEGER PRIMARY KEY autoincrement, login TEXT NOT NULL UNIQUE, "
          "display_name TEXT "
          "NOT NULL, password_hash TEXT, is_active INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT "
          "NULL DEFAULT "
          "(datetime('now'))) STRICT;"
          "INSERT INTO u2 SELECT * FROM _sys_users; DROP TABLE _sys_users; ALTER TABLE u2 RENAME "
          "TO _sys_users;");
  auto users_sql =
      raw_texts(at("a.crv"), "SELECT sql FROM sqlite_schema WHERE name = '_sys_users'");
  auto db = Database::open_as_found(at("a.crv"));
  ASSERT_TRUE(db.has_value()) << db.error().text();
  // The same text, small letters included, shows that the upgrade recognised the keyword and left
  // the table as it was.
  EXPECT_EQ(texts(*db, "SELECT sql FROM sqlite_schema WHERE name = '_sys_users'"), users_sql);
  EXPECT_NE(texts(*db, "SELECT sql FROM sqlite_schema WHERE name = '_sys_devices'")
                .front()
                .find("AUTOINCREMENT"),
            std::string::npos);
  EXPECT_EQ(texts(*db, "SELECT user_id || ':' || role_id FROM _sys_user_roles"),
            std::vector<std::string>{"7:1"});
}

TEST_F(Migration, AFailingStepKeepsTheStepsBeforeIt) {
  // An index named like the table step 9 creates makes that step fail.
  make_old_database(at("s.crv"), 5, orders + "CREATE INDEX _sys_queries ON orders(name);");
  // Starting from 5, the steps to 6, 7 and 8 succeed and are kept, and the step to 9 fails. The
  // file therefore stands at 8, while the copy made before the first step stays at 5.
  auto first = Database::open_as_found(at("s.crv"));
  ASSERT_FALSE(first.has_value());
  ASSERT_TRUE(first.error().is<db_error::Invalid>());
  std::string text = first.error().text();
  EXPECT_TRUE(text.starts_with("migrating " + at("s.crv").native() + " to format 9 failed: "))
      << text;
  // Three steps were kept, so the message must not say the database is unchanged; it names the
  // format reached and where the copy is.
  EXPECT_EQ(text.find("unchanged"), std::string::npos) << text;
  EXPECT_NE(text.find("left at format 8"), std::string::npos) << text;
  EXPECT_NE(text.find(at("s.v5.backup.crv").native()), std::string::npos) << text;
  EXPECT_EQ(raw_texts(at("s.crv"), "PRAGMA user_version"), std::vector<std::string>{"8"});
  EXPECT_EQ(raw_texts(at("s.v5.backup.crv"), "PRAGMA user_version"), std::vector<std::string>{"5"});

  // The next open starts from 8, with a copy of its own; failing at once, it says so.
  auto second = Database::open_as_found(at("s.crv"));
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().text().find("to format 9 failed"), std::string::npos);
  EXPECT_NE(second.error().text().find("The database is unchanged and a backup is at " +
                                       at("s.v8.backup.crv").native()),
            std::string::npos)
      << second.error().text();
  EXPECT_EQ(raw_texts(at("s.v8.backup.crv"), "PRAGMA user_version"), std::vector<std::string>{"8"});
  EXPECT_EQ(raw_texts(at("s.v5.backup.crv"), "PRAGMA user_version"), std::vector<std::string>{"5"});

  // With the index gone the name is free, and the upgrade goes on from format 8.
  raw_sql(at("s.crv"), "DROP INDEX _sys_queries");
  auto third = Database::open_as_found(at("s.crv"));
  ASSERT_TRUE(third.has_value()) << third.error().text();
  EXPECT_EQ(third->format_version().value_or(0), 20);
}

TEST_F(Migration, OnlyThisDatabasesOwnCopyIsReused) {
  // An unrelated file under the copy's name is neither taken for the copy nor touched.
  raw_sql(at("s.v18.backup.crv"), "CREATE TABLE unrelated(x)");
  // The digest is taken before the upgrade, so that any byte written to the file later would show.
  std::string unrelated = file_sha256(at("s.v18.backup.crv"));
  make_old_database(at("s.crv"), 18, orders);
  {
    auto db = Database::open_as_found(at("s.crv"));
    ASSERT_TRUE(db.has_value()) << db.error().text();
  }
  EXPECT_EQ(file_sha256(at("s.v18.backup.crv")), unrelated);
  // The usual name is taken by the unrelated file, so the copy gets -2 after the file's own name.
  // The ending stays as it was, which is why it is still recognised as an upgrade copy.
  ASSERT_TRUE(std::filesystem::exists(at("s-2.v18.backup.crv")));
  EXPECT_EQ(raw_texts(at("s-2.v18.backup.crv"), "PRAGMA user_version"),
            std::vector<std::string>{"18"});
  EXPECT_TRUE(is_upgrade_copy(at("s-2.v18.backup.crv")));

  // A copy of this very database at this format, left by an earlier attempt, is reused.
  make_old_database(at("t.crv"), 18, orders);
  // A byte-for-byte copy has the same database id and the same format, the two things that mark it
  // as this database's own.
  std::filesystem::copy_file(at("t.crv"), at("t.v18.backup.crv"));
  std::string kept = file_sha256(at("t.v18.backup.crv"));
  {
    auto db = Database::open_as_found(at("t.crv"));
    ASSERT_TRUE(db.has_value()) << db.error().text();
  }
  // An unchanged digest, and no file with -2, show that the copy was neither written again nor
  // doubled.
  EXPECT_EQ(file_sha256(at("t.v18.backup.crv")), kept);
  EXPECT_FALSE(std::filesystem::exists(at("t-2.v18.backup.crv")));

  // Another database's copy (a different id) is not this one's.
  make_old_database(at("u.crv"), 18, orders, "ffffffffffffffffffffffffffffffff");
  // The file under u's copy name holds the id of t, while u was made with an id of its own. Name
  // and format agree, so the id alone tells them apart, and u gets a second copy.
  std::filesystem::copy_file(at("t.v18.backup.crv"), at("u.v18.backup.crv"));
  { EXPECT_TRUE(Database::open_as_found(at("u.crv")).has_value()); }
  EXPECT_TRUE(std::filesystem::exists(at("u-2.v18.backup.crv")));
}

TEST_F(Migration, ACopyThatCannotBeWrittenStopsBeforeAnyStep) {
  // The copy's name runs past what the file system allows (255 bytes), while the file's
  // own name and its journal's still fit.
  std::string name(242, 'n');
  // The file's name is 242 + 4 = 246 bytes, and 254 with "-journal" after it. The copy's ending,
  // ".v10.backup.crv", is 15 bytes long and makes 257.
  auto path = at(name + ".crv");
  make_old_database(path, 10, orders);
  auto db = Database::open_as_found(path);
  ASSERT_FALSE(db.has_value());
  ASSERT_TRUE(db.error().is<db_error::Invalid>());
  EXPECT_TRUE(
      db.error().text().starts_with("could not back up " + path.native() + " before migrating: "))
      << db.error().text();
  EXPECT_EQ(raw_texts(path, "PRAGMA user_version"), std::vector<std::string>{"10"});
  // A file at format 10 has `_sys_styles` and not yet `_sys_apps`. The two counts show that the
  // tables stayed at 10 as well, and not just the version number.
  EXPECT_EQ(raw_texts(path, "SELECT count(*) FROM sqlite_schema WHERE name = '_sys_styles'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(raw_texts(path, "SELECT count(*) FROM sqlite_schema WHERE name = '_sys_apps'"),
            std::vector<std::string>{"0"});
}

TEST(UpgradeCopyNames, AreRecognisedExactly) {
  // An ending of .crv is taken off first and a missing one does no harm; other dots belong to the
  // name, so shop.2024 stays whole.
  EXPECT_EQ(upgrade_copy_path("/home/ann/shop.crv", 7),
            std::filesystem::path("/home/ann/shop.v7.backup.crv"));
  EXPECT_EQ(upgrade_copy_path("/home/ann/shop", 7),
            std::filesystem::path("/home/ann/shop.v7.backup.crv"));
  EXPECT_EQ(upgrade_copy_path("shop.2024.crv", 7),
            std::filesystem::path("shop.2024.v7.backup.crv"));
  // The number must be written the plain way, with no leading zero and no sign, and must fit 32
  // bits: 2147483647 passes and 99999999999 does not. Something has to stand before ".v7", and a
  // name with a byte that is not valid UTF-8 is refused.
  struct Case {
    const char* path;
    bool copy;
  } cases[] = {
      {"shop.v7.backup.crv", true},
      {"/x/my.shop.v12.backup.crv", true},
      {"shop.v07.backup.crv", false},
      {"shop.v.backup.crv", false},
      {"shop.v-1.backup.crv", false},
      {"shop.backup.crv", false},
      {".v7.backup.crv", false},
      {"shop.v7.backup.db", false},
      {"shop.v99999999999.backup.crv", false},
      {"shop.v2147483647.backup.crv", true},
      {"sh\xFFop.v7.backup.crv", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_upgrade_copy(c.path), c.copy) << c.path;
}

class Carrying : public testing::TempDir {};

TEST_F(Carrying, TheReplacedFilesIdentityMovesIntoTheRestoredOne) {
  auto replaced = at("replaced.crv");
  auto restored = at("restored.crv");
  {
    auto a = made("replaced.crv");
    run(a, "INSERT INTO _sys_meta VALUES ('database_id_given_at', '2024-01-01 10:00:00')");
    auto b = made("restored.crv");
    // The id was given in May and the backup taken in June, so the id is the one the backup was
    // made with.
    run(b,
        "INSERT INTO _sys_meta VALUES ('database_id_given_at', '2024-05-01 10:00:00'), "
        "('backup_taken_at', '2024-06-01 10:00:00')");
  }
  // Read before the carrying, so the comparison is with the id the replaced file had at the start.
  auto old_id = peek_database_id(replaced);
  // True tells that the restored file took over an id in place of its own; the time the id was
  // given moves along with it.
  EXPECT_TRUE(carry_database_id(replaced, restored));
  EXPECT_EQ(peek_database_id(restored), old_id);
  EXPECT_EQ(peek_meta(restored, "database_id_given_at"),
            std::optional<std::string>("2024-01-01 10:00:00"));
  // Carrying again: the ids already agree, nothing is written.
  std::string before = file_sha256(restored);
  EXPECT_FALSE(carry_database_id(replaced, restored));
  EXPECT_EQ(file_sha256(restored), before);
}

TEST_F(Carrying, AnIdGivenAfterTheBackupIsNotTheBackupsOwn) {
  {
    auto a = made("replaced.crv");
    // The replaced file has no time for its id, which is why none is left in the restored file at
    // the end.
    run(a, "DELETE FROM _sys_meta WHERE key = 'database_id_given_at'");
    auto b = made("restored.crv");
    // Here the id was given in July, after the backup of June, so it came with the restoring and
    // was not in the backup.
    run(b,
        "INSERT INTO _sys_meta VALUES ('database_id_given_at', '2024-07-01 10:00:00'), "
        "('backup_taken_at', '2024-06-01 10:00:00')");
  }
  // False does not mean that nothing was written: the restored file does have the replaced one's
  // id afterwards. It tells that no id of the backup's own was given up.
  EXPECT_FALSE(carry_database_id(at("replaced.crv"), at("restored.crv")));
  EXPECT_EQ(peek_database_id(at("restored.crv")), peek_database_id(at("replaced.crv")));
  EXPECT_EQ(peek_meta(at("restored.crv"), "database_id_given_at"), std::nullopt);
  // Without an id of its own to replace, nothing happens.
  EXPECT_FALSE(carry_database_id(at("missing.crv"), at("restored.crv")));
}

TEST_F(Carrying, IdMarksAreRaisedNeverLowered) {
  {
    auto a = made("replaced.crv");
    // The mark of `clients` is 0 although it has a record 40, so the records have to be counted as
    // well as the marks.
    run(a,
        "CREATE TABLE clients (_id INTEGER PRIMARY KEY); INSERT INTO clients VALUES (40);"
        "CREATE TABLE orders (_id INTEGER PRIMARY KEY);"
        "INSERT INTO _sys_table_meta (table_ident, display_name, last_id) VALUES ('clients', 'C', "
        "0), "
        "('orders', 'O', 5), ('gone', 'G', 90);");
    auto b = made("restored.crv");
    run(b,
        "INSERT INTO _sys_table_meta (table_ident, display_name, last_id) VALUES ('clients', 'C', "
        "3), "
        "('orders', 'O', 60);");
  }
  carry_id_marks(at("replaced.crv"), at("restored.crv"));
  // For `clients` the record 40 beats the restored mark 3, and for `orders` the restored 60 stays
  // above 5. 'gone' has no row in the restored file and gets none.
  EXPECT_EQ(raw_texts(at("restored.crv"),
                      "SELECT table_ident || '=' || last_id FROM _sys_table_meta ORDER BY 1"),
            (std::vector<std::string>{"clients=40", "orders=60"}));
  carry_id_marks(at("missing.crv"), at("restored.crv"));
  // A missing file is passed over and, just as important, not created: SQLite's default way of
  // opening would leave an empty file at the path.
  EXPECT_FALSE(std::filesystem::exists(at("missing.crv")));
}

}  // namespace
}  // namespace orvan::core
