#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "orvan/core/protocol/conversions.hpp"
#include "orvan/core/protocol/ipc.hpp"
#include "protocol_fixture.hpp"

namespace fx = orvan::protocol_fixture;

namespace orvan::core {
namespace {

using fx::by_text;
using fx::by_tree;
using fx::refusal;
namespace ce = command_error;

TEST(CommandErrorJson, WritesEachKindWithSaidAlwaysAndAtOnlyWhenPresent) {
  Said said("schema.noSuchTable", {{"table", "orders"}});
  const std::vector<std::pair<CommandError, std::string_view>> cases = {
      {ce::NotFound{"table 'orders'", said},
       R"({"error":"not_found","data":{"what":"table 'orders'","said":{"key":"schema.noSuchTable","params":{"table":"orders"}}}})"},
      {ce::Conflict{"taken", std::nullopt, std::nullopt},
       R"({"error":"conflict","data":{"what":"taken","said":null}})"},
      {ce::Conflict{"taken", std::nullopt, 0},
       R"({"error":"conflict","data":{"what":"taken","said":null,"at":0}})"},
      {ce::Stale{"orders", {12, 15}},
       R"({"error":"stale","data":{"table":"orders","rows":[12,15]}})"},
      {ce::Invalid{"bad", std::nullopt, 3},
       R"({"error":"invalid","data":{"message":"bad","said":null,"at":3}})"},
      {ce::Denied{"change the tables and fields of this database", std::nullopt},
       R"({"error":"denied","data":{"action":"change the tables and fields of this database","said":null}})"},
      {ce::Internal{"disk"}, R"({"error":"internal","data":{"message":"disk"}})"},
  };
  for (const auto& [error, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json::to_text(error), text);
    EXPECT_EQ(json::text_size(error), text.size());
    EXPECT_EQ(by_text<CommandError>(text).value(), error);
    EXPECT_EQ(by_tree<CommandError>(text).value(), error);
    EXPECT_EQ(ipc_error_value(error), nlohmann::json::parse(text))
        << "the IPC rejection is the object itself";
  }
}

TEST(CommandErrorJson, ReadsEitherOrderAndRefusesWhatIsNotAnError) {
  auto stale = by_text<CommandError>(R"({"data":{"table":"t","rows":[]},"error":"stale"})");
  ASSERT_TRUE(stale);
  EXPECT_EQ(*stale, CommandError(ce::Stale{"t", {}}));
  EXPECT_EQ(stale->text(), "0 row(s) in 't' changed since you read them");
  EXPECT_EQ(by_text<CommandError>(
                R"({"error":"invalid","data":{"message":"m","said":null,"at":null,"x":[1]}})")
                .value(),
            CommandError::invalid("m"));
  EXPECT_EQ(by_text<CommandError>(R"(["internal",{"message":"m"}])").value(),
            CommandError::internal("m"));
  EXPECT_EQ(by_text<CommandError>(R"({"error":{"denied":null},"data":{"action":"a"}})").value(),
            CommandError::denied("a"));
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {R"({"error":"NotFound","data":{"what":"x"}})",
       "unknown variant `NotFound`, expected one of `not_found`, `conflict`, `stale`, `invalid`, "
       "`denied`, "
       "`internal`"},
      {R"({"error":"stale","data":["t",[]]})",
       "invalid type: sequence, expected struct variant CommandError::Stale"},
      {R"({"error":"stale"})", "missing field `data`"},
      {R"({"data":{}})", "missing field `error`"},
      {R"({"error":"not_found","data":{}})", "missing field `what`"},
      {R"({"error":"stale","data":{"table":"t"}})", "missing field `rows`"},
      {R"({"error":"internal","data":{"message":"a"},"data":{"message":"b"}})",
       "duplicate field `data`"},
      {"[]", "invalid length 0, expected adjacently tagged enum CommandError"},
      {R"({"error":"invalid","data":{"message":"m","at":-1}})",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(refusal(by_text<CommandError>(input)).substr(0, expected.size()), expected);
  }
}

TEST(CommandErrorText, ShowsEachKindsLineWithoutSaidOrAt) {
  Said s("k");
  EXPECT_EQ(CommandError(ce::NotFound{"table 'orders'", s}).text(), "not found: table 'orders'");
  EXPECT_EQ(CommandError(ce::Conflict{"taken", s, 2}).text(), "conflict: taken");
  EXPECT_EQ(CommandError(ce::Stale{"orders", {1, 2, 3}}).text(),
            "3 row(s) in 'orders' changed since you read them");
  EXPECT_EQ(CommandError(ce::Invalid{"bad", s, 1}).text(), "invalid request: bad");
  EXPECT_EQ(CommandError(ce::Denied{"add records to 'orders'", s}).text(),
            "not permitted: add records to 'orders'");
  EXPECT_EQ(CommandError(ce::Internal{"disk full"}).text(), "internal error: disk full");
  EXPECT_EQ(fmt::format("{}", CommandError::internal("x")), "internal error: x");
}

TEST(CommandErrorSaid, AttachesOnlyWhereTheKindCarriesOne) {
  Said first("a.first"), second("a.second");
  CommandError denied = with_said(CommandError::denied("act", first), second);
  EXPECT_EQ(denied, CommandError::denied("act", second));
  EXPECT_EQ(with_said(CommandError(ce::Conflict{"w", std::nullopt, 4}), second),
            CommandError(ce::Conflict{"w", second, 4}));
  CommandError stale = ce::Stale{"t", {1}};
  EXPECT_EQ(with_said(stale, second), stale);
  EXPECT_EQ(with_said(CommandError::internal("m"), second), CommandError::internal("m"));
  EXPECT_EQ(CommandError::internal("m").said(), nullptr);
}

TEST(CommandErrorIpc, AnErrorThatCannotBeAValueRejectsWithAString) {
  nlohmann::json value = ipc_error_value(CommandError::internal("bad \xff byte"));
  ASSERT_TRUE(value.is_string());
  EXPECT_EQ(value.get<std::string>(),
            "the error could not be written as JSON: it holds text that is not UTF-8");
}

// ---- conversions ----

TEST(StorageConversion, EachKindBecomesItsCommandError) {
  using db_error::CannotOpen, db_error::Json, db_error::Misplaced, db_error::NeedsMigrating,
      db_error::NotOurs, db_error::Stale, db_error::TableExists, db_error::TooNew, db_error::TooOld;
  const std::string path = "/home/ann/Stock.crv";
  const std::vector<std::pair<DbError, CommandError>> cases = {
      {DbError::no_such_table("orders"),
       CommandError::not_found("table 'orders'",
                               Said("schema.noSuchTable", {{"table", "orders"}}))},
      {DbError(TooNew{path, 21, 19}),
       CommandError::invalid(
           "/home/ann/Stock.crv was made by a newer version of Orvanta (format 21; this version "
           "reads up to 19). Update Orvanta to open it.",
           Said("file.tooNew", {{"path", path}, {"found", "21"}, {"supported", "19"}}))},
      {DbError(NotOurs{path}), CommandError::invalid("/home/ann/Stock.crv is not an Orvanta file",
                                                     Said("file.notAnCrv", {{"path", path}}))},
      {DbError(CannotOpen{path, "it is a folder, not a file"}),
       CommandError::invalid(
           "/home/ann/Stock.crv cannot be opened as a database: it is a folder, not a file",
           Said("file.cannotOpen", {{"path", path}, {"why", "it is a folder, not a file"}}))},
      {DbError(TooOld{path, 3}),
       CommandError::internal(
           "/home/ann/Stock.crv uses format 3, which this version no longer reads")},
      {DbError(NeedsMigrating{path, 18, 19}),
       CommandError::internal("/home/ann/Stock.crv needs migrating from format 18 to 19")},
      {DbError(TableExists{"orders"}),
       CommandError::conflict("there is already a table called 'orders'",
                              Said("schema.tableTaken", {{"table", "orders"}}))},
      {DbError::conflict("that name is taken"), CommandError::conflict("that name is taken")},
      {DbError(Stale{"orders", {4, 5}}), CommandError(ce::Stale{"orders", {4, 5}})},
      {DbError::invalid("no"), CommandError::invalid("no")},
      {DbError(Json{"expected value"}), CommandError::internal("json: expected value")},
      // Writes the file system would not take are told in the user's words.
      {DbError(SqliteError{SqliteError::Source::Engine, SQLITE_READONLY, SQLITE_READONLY_DBMOVED,
                           "attempt to write a readonly database"}),
       CommandError::invalid("This database is read-only here", Said("file.readOnly"))},
      {DbError(SqliteError{SqliteError::Source::Engine, SQLITE_FULL, SQLITE_FULL,
                           "database or disk is full"})
           .at(2),
       CommandError(ce::Invalid{"The disk is full: nothing was saved", Said("file.diskFull"), 2})},
      {DbError(SqliteError{SqliteError::Source::Engine, SQLITE_IOERR, SQLITE_IOERR_READ,
                           "disk I/O error"}),
       CommandError::internal("sqlite: disk I/O error")},
      // A disk that turned read-only or failed under the work, as SQLite met it.
      {DbError(SqliteError{SqliteError::Source::Engine, SQLITE_IOERR, SQLITE_IOERR_WRITE,
                           "disk I/O error", EROFS, path}),
       CommandError::invalid(path + " is on a disk that is read-only here, so nothing can be "
                                    "written there",
                             Said("file.readOnlyDisk", {{"path", path}}))},
      {DbError(SqliteError{SqliteError::Source::Engine, SQLITE_IOERR, SQLITE_IOERR_FSYNC,
                           "disk I/O error", EIO, path}),
       CommandError::invalid(path + " could not be read or written: the disk it is on reported a "
                                    "failure, so nothing more was saved. Check the disk, then "
                                    "open the database again",
                             Said("file.diskFailed", {{"path", path}}))},
      {DbError(SqliteError{SqliteError::Source::Engine, SQLITE_CORRUPT, SQLITE_CORRUPT,
                           "database disk image is malformed", 0, path}),
       file_damaged()},
  };
  for (const auto& [db, expected] : cases) {
    SCOPED_TRACE(db.text());
    EXPECT_EQ(to_command_error(db), expected);
  }
  // A misplaced file carries the placement check's own message.
  Hazard sync = hazard::SyncFolder{"Dropbox"};
  CommandError misplaced = to_command_error(DbError(Misplaced{path, sync}));
  ASSERT_TRUE(std::holds_alternative<ce::Invalid>(misplaced));
  EXPECT_EQ(std::get<ce::Invalid>(misplaced).message, path + " " + english(sync));
  EXPECT_EQ(*misplaced.said(), said(sync, path));
}

TEST(StorageConversion, SaidAndPositionSurviveOnlyWhereTheKindCarriesThem) {
  Said mine("custom.key", {{"x", "1"}});
  // A Said replaces the table's own where the kind carries one, and is dropped elsewhere.
  EXPECT_EQ(to_command_error(DbError::no_such_table("t").said(mine)),
            CommandError::not_found("table 't'", mine));
  EXPECT_EQ(to_command_error(DbError(db_error::Stale{"t", {1}}).said(mine)),
            CommandError(ce::Stale{"t", {1}}));
  EXPECT_EQ(to_command_error(DbError(db_error::TooOld{"/f.crv", 2}).said(mine)).said(), nullptr);
  // Positions reach Conflict and Invalid only.
  EXPECT_EQ(to_command_error(DbError::invalid("bad").at(3)),
            CommandError(ce::Invalid{"bad", std::nullopt, 3}));
  EXPECT_EQ(to_command_error(DbError::conflict("dup").at(0)),
            CommandError(ce::Conflict{"dup", std::nullopt, 0}));
  EXPECT_EQ(to_command_error(DbError::no_such_table("t").at(2)),
            CommandError::not_found("table 't'", Said("schema.noSuchTable", {{"table", "t"}})));
  // Both layers: the Said and the position.
  EXPECT_EQ(to_command_error(DbError::invalid("bad").said(mine).at(1)),
            CommandError(ce::Invalid{"bad", mine, 1}));
  // Nested layers: the outermost wins.
  Said outer("outer.key");
  db_error::Said inner_said{mine, BoxedError(DbError::invalid("bad"))};
  db_error::Said outer_said{outer, BoxedError(DbError(std::move(inner_said)))};
  EXPECT_EQ(to_command_error(DbError(std::move(outer_said))), CommandError::invalid("bad", outer));
  db_error::At inner_at{BoxedError(DbError::invalid("bad")), 1};
  db_error::At outer_at{BoxedError(DbError(std::move(inner_at))), 7};
  EXPECT_EQ(to_command_error(DbError(std::move(outer_at))),
            CommandError(ce::Invalid{"bad", std::nullopt, 7}));
}

}  // namespace
}  // namespace orvan::core
