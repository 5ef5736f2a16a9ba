#include "restore_file.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "storage/database.hpp"

namespace orvan::app::backup {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::read_file;
using testing_support::write_file;

void write_marker(const fs::path& db, const std::string& source) {
  write_file(sidecar(db, "restore-marker.json"),
             R"({"staged_at": "", "source": ")" + source + R"(", "pending": ")" + sidecar(db, "restore-pending").string() +
                 R"(", "replaced": ")" + replaced_path(db, 42).string() + R"(", "extra": 1})");
}

TEST(SideFiles, AreNamedAfterTheWholeFileName) {
  EXPECT_EQ(sidecar("/d/Books.crv", "restore-pending"), fs::path("/d/Books.crv.restore-pending"));
  EXPECT_EQ(replaced_path("/d/Books.crv", 1756070400), fs::path("/d/Books.crv.replaced-1756070400.crv"));
}

TEST(PendingRestore, IsReadFromTheMarkerOrIsNone) {
  TempFolder tmp;
  const fs::path db = tmp / "Books.crv";
  EXPECT_FALSE(pending_restore(db));
  write_marker(db, "/snap/a.crv");
  auto staged = pending_restore(db);
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->source, "/snap/a.crv");
  write_file(sidecar(db, "restore-marker.json"), R"({"pending": "p", "replaced": "r", "source": "s"})");
  EXPECT_FALSE(pending_restore(db));  // all four members are required
}

TEST(ApplyPendingRestore, WithNothingStagedTouchesNothing) {
  TempFolder tmp;
  write_file(tmp / "Books.crv", "data");
  auto applied = apply_pending_restore(tmp / "Books.crv");
  ASSERT_TRUE(applied);
  EXPECT_FALSE(*applied);
  EXPECT_EQ(read_file(tmp / "Books.crv"), "data");
}

TEST(ApplyPendingRestore, AMissingStagedCopyPutsTheDatabaseBackAndFails) {
  TempFolder tmp;
  const fs::path db = tmp / "Books.crv";
  write_file(db, "the database");
  write_file(fs::path(db.string() + "-wal"), "its log");
  write_marker(db, "/snap/a.crv");
  auto applied = apply_pending_restore(db);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().text(), "the restore could not be completed and " + db.string() + " has been left as it was");
  EXPECT_EQ(read_file(db), "the database");
  EXPECT_EQ(read_file(fs::path(db.string() + "-wal")), "its log");
  EXPECT_FALSE(fs::exists(replaced_path(db, 42)));
  EXPECT_FALSE(fs::exists(sidecar(db, "restore-marker.json")));
}

TEST(ApplyPendingRestore, WithoutADatabaseTheStagedCopyTakesItsPlace) {
  TempFolder tmp;
  const fs::path db = tmp / "Books.crv";
  { ASSERT_TRUE(core::Database::create(tmp / "source.crv", "Source")); }
  fs::copy_file(tmp / "source.crv", sidecar(db, "restore-pending"));
  write_marker(db, (tmp / "source.crv").string());
  auto applied = apply_pending_restore(db);
  ASSERT_TRUE(applied);
  ASSERT_TRUE(*applied);
  EXPECT_EQ(**applied, (AppliedRestore{(tmp / "source.crv").string(), std::nullopt, false}));
  EXPECT_EQ(core::peek_meta(db, "display_name"), "Source");
  EXPECT_FALSE(fs::exists(sidecar(db, "restore-pending")));
}

TEST(SetAside, RecognisesTheProgramsOwnCopies) {
  struct Row {
    const char* path;
    bool set_aside;
  };
  const Row rows[] = {
      {"/d/Books.crv.replaced-1756070400.crv", true},
      {"/d/Books.crv.replaced-0.crv", true},
      {"/d/Books.crv.replaced-007.crv", false},  // formed again without the zeros
      {"/d/Books.crv.replaced-.crv", false},
      {"/d/Books.crv.replaced-12.CRV", false},
      {"/d/.replaced-12.crv", false},
      {"/d/Books.crv.replaced-99999999999999999999.crv", false},
      {"/d/Books.v7.backup.crv", true},
      {"/d/Books.crv", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_set_aside(row.path), row.set_aside) << row.path;
}

}  // namespace
}  // namespace orvan::app::backup
