/*
 * Checks how storage errors are worded, wrapped and copied. An error can carry a message for the
 * user (`Said`) and an index (`At`) around its original cause, and the tests pin the nesting
 * order: the index outermost, then the message, then the cause. Neither wrapper changes what
 * `text()` returns. The last test takes its errors from a real SQLite connection.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {
namespace {

// `text()` and the `fmt` formatter must agree for each case. `Stale` prints how many ids it holds,
// so {4, 9, 12} gives "3 row(s)". The byte FF is not valid UTF-8 and comes out as the replacement
// character, EF BF BD.
TEST(DbErrorText, EveryKindHasItsSentence) {
  std::filesystem::path p = "/d/shop.crv";
  struct Case {
    DbError error;
    std::string text;
  } cases[] = {
      {SqliteError::access("query returned no rows"), "sqlite: query returned no rows"},
      {json::ReadError{"missing field `x`"}, "json: missing field `x`"},
      {db_error::NotOurs{p}, "/d/shop.crv is not an Orvanta file"},
      {db_error::CannotOpen{p, "disk on fire"},
       "/d/shop.crv cannot be opened as a database: disk on fire"},
      {db_error::TooOld{p, 0}, "/d/shop.crv uses format 0, which this version no longer reads"},
      {db_error::NeedsMigrating{p, 12, 19}, "/d/shop.crv needs migrating from format 12 to 19"},
      {db_error::NoSuchTable{"orders"}, "no table named 'orders'"},
      {db_error::TableExists{"orders"}, "there is already a table called 'orders'"},
      {DbError::conflict("a user with the login 'ann' already exists"),
       "a user with the login 'ann' already exists"},
      {db_error::Stale{"orders", {4, 9, 12}}, "3 row(s) in 'orders' changed since you read them"},
      {DbError::invalid("a table needs a name"), "a table needs a name"},
      {db_error::NotOurs{std::filesystem::path("/d/bad\xFF.crv")},
       "/d/bad\xEF\xBF\xBD.crv is not an Orvanta file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

TEST(DbErrorSaid, AttachingKeepsTheTextAndNeverNests) {
  DbError stale = db_error::Stale{"orders", {1}};
  DbError once = stale.said(Said("first"));
  // The second message replaces the first, and the cause is still the bare `stale` error, not
  // `once`.
  DbError twice = once.said(Said("second"));
  ASSERT_TRUE(twice.is<db_error::Said>());
  const auto& s = *twice.get_if<db_error::Said>();
  EXPECT_EQ(s.said.key, "second");
  EXPECT_EQ(*s.cause, stale);
  EXPECT_EQ(twice.text(), stale.text());
  EXPECT_EQ(twice.message()->key, "second");
  EXPECT_EQ(stale.message(), nullptr);

  DbError at = DbError(db_error::Stale{"orders", {1}}).at(3);
  // Attaching a message to an indexed error puts it inside the index, giving `At` 3 around `Said`
  // "k" around `Stale`. `message()` still finds it through the outer layer.
  DbError marked = at.said(Said("k"));
  const auto* a = marked.get_if<db_error::At>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->at, 3u);
  ASSERT_TRUE(a->error->is<db_error::Said>());
  EXPECT_EQ(*a->error->get_if<db_error::Said>()->cause, stale);
  EXPECT_EQ(marked.message()->key, "k");

  // Wrapping an `At` again replaces the index and keeps the inner error.
  DbError moved = DbError(at).at(7);
  ASSERT_TRUE(moved.is<db_error::At>());
  EXPECT_EQ(moved.get_if<db_error::At>()->at, 7u);
  EXPECT_EQ(*moved.get_if<db_error::At>()->error, stale);
  EXPECT_EQ(moved.text(), stale.text());
}

TEST(DbErrorFrom, AValueRefusalIsInvalidWithItsMessage) {
  // Converting a value error keeps both forms: its plain message becomes the text of an `Invalid`
  // cause, and its `said()` is attached around that.
  ValueError v = ValueError::out_of_range("Age", "99999999999999999999");
  DbError e = DbError::from(v);
  ASSERT_TRUE(e.is<db_error::Said>());
  EXPECT_EQ(e.text(), v.message());
  EXPECT_EQ(*e.message(), v.said());
  EXPECT_TRUE(e.get_if<db_error::Said>()->cause->is<db_error::Invalid>());
}

TEST(DbErrorCopy, CopiesAreDeepAndIndependent) {
  DbError a = DbError::invalid("x").said(Said("k"));
  DbError b = a;
  // `b` is changed after the copy. If the two shared their nested parts, `a` could lose its key
  // "k".
  b = std::move(b).said(Said("other"));
  EXPECT_EQ(a.message()->key, "k");
  EXPECT_EQ(b.message()->key, "other");
}

TEST(SqliteReason, TheEnginesOwnWordsWithoutPrefix) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  int rc = sqlite3_exec(db, "SELECT * FROM nowhere", nullptr, nullptr, nullptr);
  // The error must be built before `sqlite3_close`, since the engine's message belongs to the
  // connection. `rc` is asserted only after closing, so a failed assertion does not leave the
  // connection open.
  SqliteError e = SqliteError::engine(db, sqlite3_extended_errcode(db));
  sqlite3_close(db);
  ASSERT_NE(rc, SQLITE_OK);
  EXPECT_EQ(sqlite_reason(e), "no such table: nowhere");
  EXPECT_EQ(DbError(e).text(), "sqlite: no such table: nowhere");
  // With no connection there is no specific message, so the reason falls back to the general
  // description of the code.
  SqliteError bare = SqliteError::code_only(SQLITE_NOTADB);
  EXPECT_EQ(sqlite_reason(bare), bare.description());
  EXPECT_NE(bare.description().find("file is not a database"), std::string::npos);
}

}  // namespace
}  // namespace orvan::core
