/*
 * Checks what a caller is told when a command fails: to_command_error takes an application,
 * sharing or import error and gives a CommandError made of a kind, a sentence and, in many cases,
 * a Said with a key and named values. The errors are built by hand and whole results are compared,
 * so a changed word, key or value fails a check. Errors nest, and the conversion looks inside: a
 * full disk beneath a backup gets the disk's sentence, not the backup's. The import conversion
 * adds no keys of its own.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>

#include "orvan/app/app_error.hpp"
#include "orvan/app/import/error.hpp"
#include "orvan/core/protocol/conversions.hpp"

namespace orvan::app {
namespace {

using core::BackupError;
using core::CommandError;
using core::DbError;
using core::Said;
using core::SqliteError;

TEST(ApplicationConversion, KeepsMessagesAndNamesTheirKeys) {
  using namespace app_error;
  EXPECT_EQ(to_command_error(AppError(NothingOpen{})),
            CommandError::invalid("no database is open", Said("file.nothingOpen")));
  EXPECT_EQ(to_command_error(AppError(OpenElsewhere{})),
            CommandError::invalid("that database is open in another window",
                                  Said("file.openInAnotherWindow")));
  // A bare message has no key and gets none, while the Refusal below brings its own, which is
  // passed on unchanged.
  EXPECT_EQ(to_command_error(AppError(Message{"pick a file"})),
            CommandError::invalid("pick a file"));
  EXPECT_EQ(to_command_error(AppError(Refusal{"no", Said("a.b")})),
            CommandError::invalid("no", Said("a.b")));
  // Only a failure whose errno says what the user can do about it is a refusal.
  EXPECT_EQ(to_command_error(AppError(Io{"Permission denied", 0, {}})),
            CommandError::internal("Permission denied"));
  // The words the error came with are dropped here: the sentence is built from the errno and the
  // path, and the path is also a value of the key.
  EXPECT_EQ(to_command_error(AppError(Io{"Permission denied", EACCES, "/d/Shop.crv"})),
            CommandError::invalid("You do not have permission to write to /d/Shop.crv",
                                  Said("file.noPermission", {{"path", "/d/Shop.crv"}})));
  // A backup's failure is never bare: its own key, else one that carries its words.
  EXPECT_EQ(to_command_error(AppError(Backup{BackupError::message("a copy already exists")})),
            CommandError::invalid("a copy already exists",
                                  Said("backup.failed", {{"why", "a copy already exists"}})));
  EXPECT_EQ(to_command_error(AppError(Backup{
                BackupError::message("gone", Said("backup.noSuchPoint", {{"stamp", "1"}}))})),
            CommandError::invalid("gone", Said("backup.noSuchPoint", {{"stamp", "1"}})));
  // EIO has no sentence of its own, so the backup's key stays. The path appears among its values
  // but not in the English text, and "why" holds the system's words without the "io: " in front.
  EXPECT_EQ(to_command_error(
                AppError(Backup{BackupError::io({EIO, std::generic_category()}, "/d/x.crv")})),
            CommandError::invalid(
                "io: Input/output error",
                Said("backup.io", {{"path", "/d/x.crv"}, {"why", "Input/output error"}})));
  // Three layers are unwrapped here: Backup, BackupError and DbError. SQLITE_FULL inside them says
  // what the user can do, so its sentence and key win over backup.failed and SQLite's own message.
  EXPECT_EQ(
      to_command_error(AppError(Backup{BackupError::database(DbError(SqliteError{
          SqliteError::Source::Engine, SQLITE_FULL, SQLITE_FULL, "database or disk is full"}))})),
      CommandError::invalid("The disk is full: nothing was saved", Said("file.diskFull")));
  // Both sides go through a conversion, so this fixes that the wrapper changes nothing, not what
  // the sentence for a missing table is.
  EXPECT_EQ(to_command_error(AppError(Db{DbError::no_such_table("t")})),
            to_command_error(DbError::no_such_table("t")));
}

TEST(SharingConversion, IsAlwaysInvalidAndKeepsTheKeyOfTheSentence) {
  using namespace sharing_error;
  const std::string_view link_broke =
      "The connection to the host broke off before it answered. Check that the host is still on "
      "and sharing the database, then try again.";
  // The reason is the error's text with its kind in front, such as "json: bad", and the same text
  // is the key's "reason" value.
  auto not_followed = [](std::string_view reason) {
    return fmt::format(
        "The host answered in a way this computer could not follow ({}). Check that both run the "
        "same version of Orvanta, then try again.",
        reason);
  };
  // For Net errors, the key decides between similar rows. An Io or Protocol error that carries a
  // Said keeps its text, with "io: " or "protocol: " in front, and that key. Without one, Io
  // becomes the broken link sentence and Protocol the one about an answer that could not be
  // followed. Refused passes on the host's words with no prefix. ProtocolMismatch{3, 4} holds this
  // side's number first, while the sentence names the server's 4 first.
  const std::vector<std::pair<SharingError, CommandError>> cases = {
      {NothingOpen{}, CommandError::invalid("no database is open", Said("file.nothingOpen"))},
      {NotSharing{},
       CommandError::invalid(
           "this database is not being shared, so no computer can pair with it. Start sharing it first",
           Said("sharing.notSharing"))},
      {NoAddress{},
       CommandError::invalid(
           "that computer advertised no address this one can reach — check that both computers "
           "are on the same network",
           Said("desk.noAddress"))},
      {NotPaired{},
       CommandError::invalid(
           "this computer has not paired with that one — pair it first, with the code its screen "
           "shows",
           Said("desk.notPaired"))},
      {SharedByOther{"Desk 2"},
       CommandError::invalid("this window is working in a database that Desk 2 is sharing, so it "
                             "cannot share it again. Only the host can share it",
                             Said("sharing.sharedByOther", {{"host", "Desk 2"}}))},
      {Message{"m"}, CommandError::invalid("m")},
      {Message{"not saved: locked", Said("desk.pairingNotSaved", {{"reason", "locked"}})},
       CommandError::invalid("not saved: locked",
                             Said("desk.pairingNotSaved", {{"reason", "locked"}}))},
      {OpenElsewhere{}, CommandError::invalid("that database is open in another window",
                                              Said("file.openInAnotherWindow"))},
      {Net{net::net_error::Refused{"wrong code", Said("pair.wrongCode")}},
       CommandError::invalid("wrong code", Said("pair.wrongCode"))},
      {Net{net::net_error::ProtocolMismatch{3, 4}},
       CommandError::invalid("the server speaks protocol 4, this build speaks 3",
                             Said("net.protocolMismatch", {{"theirs", "4"}, {"ours", "3"}}))},
      // A link that broke off, as when the host went away, in words of its own.
      {Net{net::net_error::Tls{"handshake failed"}},
       CommandError::invalid(std::string(link_broke), Said("net.linkBroke"))},
      {Net{net::net_error::Io{"the connection ended inside a frame"}},
       CommandError::invalid(std::string(link_broke), Said("net.linkBroke"))},
      {Net{net::net_error::Io{"Broken pipe"}},
       CommandError::invalid(std::string(link_broke), Said("net.linkBroke"))},
      // A sentence of this side keeps its kind's text and carries its key.
      {Net{net::net_error::Io{"cannot connect to 10.0.0.5:5000: Connection refused",
                              Said("net.cannotConnect", {{"address", "10.0.0.5:5000"}})}},
       CommandError::invalid("io: cannot connect to 10.0.0.5:5000: Connection refused",
                             Said("net.cannotConnect", {{"address", "10.0.0.5:5000"}}))},
      {Net{net::net_error::Protocol{"nothing to dial", Said("net.nothingToDial")}},
       CommandError::invalid("protocol: nothing to dial", Said("net.nothingToDial"))},
      {Net{net::net_error::Json{"bad"}},
       CommandError::invalid(not_followed("json: bad"),
                             Said("net.exchangeFailed", {{"reason", "json: bad"}}))},
      {Net{net::net_error::Protocol{"reply 3 does not match request 2"}},
       CommandError::invalid(
           not_followed("protocol: reply 3 does not match request 2"),
           Said("net.exchangeFailed", {{"reason", "protocol: reply 3 does not match request 2"}}))},
  };
  for (const auto& [error, expected] : cases) {
    // Several rows expect the same sentence, so the trace shows the text of the error before
    // conversion to tell which row failed.
    SCOPED_TRACE(error.text());
    EXPECT_EQ(to_command_error(error), expected);
  }
}

TEST(ImportConversion, PassesARefusedCommandAndWordsTheRestAsInvalid) {
  // A refusal met during an import is already a CommandError. It comes out of its two wrappers
  // unchanged, still denied and with its key, and is not reworded as invalid.
  CommandError denied =
      CommandError::denied("add records to 'orders'", Said("denied.create", {{"table", "orders"}}));
  EXPECT_EQ(to_command_error(ImportServiceError(
                import_service_error::Importer{orvan::import::import_error::Command{denied}})),
            denied);
  // Importer errors are worded with their kind in front, as in "csv: bad quote", and Storage reads
  // "database: ". Message has no prefix. The rows outside Importer are whole sentences, some built
  // from the extension or path they carry.
  const std::vector<std::pair<ImportServiceError, std::string_view>> cases = {
      {import_service_error::NothingOpen{}, "no database is open"},
      {import_service_error::UnknownKind{".xyz"}, "Orvanta does not know how to read .xyz files"},
      {import_service_error::OtherProduct{"open the dBase files instead", std::nullopt},
       "open the dBase files instead"},
      {import_service_error::NoExtension{"/tmp/data"},
       "/tmp/data has no file extension, so there is no telling what is in it"},
      {import_service_error::Importer{orvan::import::import_error::Csv{"bad quote"}},
       "csv: bad quote"},
      {import_service_error::Importer{orvan::import::import_error::Io{"gone", {}}}, "io: gone"},
      {import_service_error::Importer{orvan::import::import_error::Dbase{"short"}}, "dbase: short"},
      {import_service_error::Importer{orvan::import::import_error::Spreadsheet{"x"}},
       "spreadsheet: x"},
      {import_service_error::Importer{orvan::import::import_error::Access{"y"}}, "access: y"},
      {import_service_error::Importer{
           orvan::import::import_error::Storage{DbError::no_such_table("t")}},
       "database: no table named 't'"},
      {import_service_error::Importer{orvan::import::import_error::Message{"plain"}}, "plain"},
  };
  for (const auto& [error, message] : cases) {
    SCOPED_TRACE(message);
    // No Said, not even for "no database is open": the import path names none.
    EXPECT_EQ(to_command_error(error), CommandError::invalid(std::string(message)));
  }
}

}  // namespace
}  // namespace orvan::app
