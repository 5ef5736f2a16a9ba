// Describing a backup file: a real copy of a real database, files the storage layer
// refuses, and the rule that decides which problems make a backup unusable.

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "backup_fixture.hpp"
#include "orvan/app/backup/inspection.hpp"
#include "engine_fixture.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/users/devices.hpp"

namespace orvan::app::backup {
namespace {

namespace fs = std::filesystem;
using core::testing::host;


class Inspection : public testing_support::BackupFile {};

TEST_F(Inspection, DescribesACopyWithItsRecordsDevicesAndStamps) {
  items();
  add_items(5);
  ASSERT_TRUE(core::enrol_device(db(), "Laptop"));
  ASSERT_TRUE(core::enrol_device(db(), "Desk"));
  auto revoked = core::enrol_device(db(), "Old phone");
  ASSERT_TRUE(revoked);
  auto listed = core::list_devices(db());
  ASSERT_TRUE(listed && listed->size() == 3);
  ASSERT_TRUE(core::revoke_device(db(), listed->back().id));
  const fs::path copy = at("copy.crv");
  ASSERT_TRUE(db().backup_to(copy));

  auto report = inspect(copy);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->path, copy);
  EXPECT_EQ(report->database_name, "Shop");
  EXPECT_EQ(report->format_version, core::CURRENT_FORMAT);
  ASSERT_TRUE(report->taken_at);
  EXPECT_EQ(report->taken_at->size(), std::string("2025-03-14 09:30:05").size());
  EXPECT_EQ(report->bytes, fs::file_size(copy));
  EXPECT_EQ(report->tables, 1u);
  EXPECT_EQ(report->total_rows, 5);
  EXPECT_TRUE(report->problems.empty());
  EXPECT_EQ(report->paired_devices, 3u);  // the revoked one too

  // Every member present and in order, an empty problem list included.
  const std::string text = json::to_text(*report);
  const std::string expected_start = "{\"path\":\"" + copy.string() +
                                     "\",\"database_name\":\"Shop\",\"format_version\":20,"
                                     "\"taken_at\":\"" + *report->taken_at + "\",\"bytes\":";
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start) << text;
  EXPECT_NE(text.find(",\"tables\":1,\"total_rows\":5,\"problems\":[],\"paired_devices\":3}"),
            std::string::npos)
      << text;
}

TEST_F(Inspection, AFileNeverCopiedHasNoStampAndANamelessOneAnEmptyName) {
  testing_support::raw_sql(at("e.crv"), "DELETE FROM _sys_meta WHERE key = 'display_name'");
  auto report = inspect(at("e.crv"));
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->database_name, "");
  EXPECT_EQ(report->taken_at, std::nullopt);
  const std::string text = json::to_text(*report);
  EXPECT_NE(text.find("\"database_name\":\"\",\"format_version\":20,\"taken_at\":null,"),
            std::string::npos)
      << text;
}

TEST_F(Inspection, DamageInsideAFileThatOpensIsReportedAndBlocks) {
  codes_with_a_broken_row();
  const fs::path copy = at("copy.crv");
  // Through a connection of its own, as the snapshot thread copies: it reads the schema
  // as the file now holds it.
  auto source = core::Database::open(at("e.crv"));
  ASSERT_TRUE(source) << source.error().text();
  auto copied = source->backup_to(copy);
  ASSERT_TRUE(copied) << copied.error().text();
  auto report = inspect(copy);
  ASSERT_TRUE(report) << report.error().text();
  ASSERT_EQ(report->problems.size(), 1u);
  EXPECT_EQ(report->problems[0].invariant, "storage");
  EXPECT_NE(report->problems[0].detail.find("NULL value in codes.code"), std::string::npos)
      << report->problems[0].detail;
  EXPECT_TRUE(has_blocking_problem(report->problems));
}

TEST_F(Inspection, ReadsWithoutChangingTheFile) {
  items();
  add_items(2);
  const fs::path copy = at("copy.crv");
  ASSERT_TRUE(db().backup_to(copy));
  const std::string before = testing_support::read_file(copy);
  ASSERT_TRUE(inspect(copy));
  EXPECT_EQ(testing_support::read_file(copy), before);
  EXPECT_FALSE(fs::exists(copy.string() + "-wal"));
  EXPECT_FALSE(fs::exists(copy.string() + "-shm"));
}

TEST(InspectionRefusals, NameWhatFailed) {
  testing_support::TempFolder tmp;
  testing_support::write_file(tmp / "notes.crv", "not a database at all, only some words");
  fs::create_directories(tmp / "folder.crv");
  struct Case {
    fs::path path;
    std::string begins;
  };
  const Case cases[] = {
      {tmp / "missing.crv", "io: "},
      {tmp / "folder.crv", "database: "},
      {tmp / "notes.crv", "database: "},
  };
  for (const Case& c : cases) {
    auto report = inspect(c.path);
    ASSERT_FALSE(report) << c.path;
    EXPECT_EQ(report.error().text().substr(0, c.begins.size()), c.begins)
        << c.path << ": " << report.error().text();
  }
}

TEST(BlockingProblems, AreExactlyStorageAndSystemColumns) {
  struct Case {
    const char* invariant;
    bool blocks;
  };
  const Case cases[] = {{"storage", true},     {"system-columns", true}, {"references", false},
                        {"catalog", false},    {"Storage", false},       {"storage ", false},
                        {"system-column", false}, {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(is_blocking({c.invariant, "detail"}), c.blocks) << '"' << c.invariant << '"';
    // One blocking problem among others blocks the whole list.
    EXPECT_EQ(has_blocking_problem({{"references", "a"}, {c.invariant, "b"}}), c.blocks)
        << c.invariant;
  }
  EXPECT_FALSE(has_blocking_problem({}));
}

}  // namespace
}  // namespace orvan::app::backup
