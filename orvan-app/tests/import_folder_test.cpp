// A folder of an old desktop database listed for import: its dBase tables (written by
// python3-dbf, with their memo files) offered, every other file left out with its reason.

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app_fixture.hpp"
#include "orvan/app/import/folder.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/protocol/conversions.hpp"

namespace orvan::app::import {
namespace {

using testing_support::TempFolder;
using testing_support::write_file;
namespace fs = std::filesystem;

// Each test has its own dir_ and the tables go into its app subfolder, so a test can put link
// targets and other folders beside app without their showing up in its listing.
class FolderListings : public ::testing::Test {
 protected:
  // Two dBase III tables with memo fields and one without, as an Approach application
  // keeps them; python3-dbf names the files in lower case.
  void SetUp() override {
    const std::string program =
        "import dbf, os, sys\n"
        "os.chdir(sys.argv[1])\n"
        "for name, spec in [('customer', 'name C(20); notes M'), ('a', 'x C(5); m M'),\n"
        "                   ('orders', 'qty N(5,0)')]:\n"
        "    t = dbf.Table(name, spec, dbf_type='db3')\n"
        "    t.open(dbf.READ_WRITE)\n"
        "    t.close()\n";
    write_file(dir_ / "make.py", program);
    // The single quotes keep each path one shell argument. Output is thrown away, so made_ is all
    // that tells of a failure; SetUp does not fail on it, and only the test that needs real tables
    // asserts it.
    made_ = std::system(("/usr/bin/python3 '" + (dir_ / "make.py").native() + "' '" +
                         app().native() + "' >/dev/null 2>&1")
                            .c_str()) == 0;
    fs::remove(dir_ / "make.py");
  }
  // Creates the folder when asked; one that already exists is fine, so SetUp and the tests can
  // both call this.
  fs::path app() const {
    fs::create_directories(dir_ / "app");
    return dir_ / "app";
  }
  void touch(const fs::path& p, std::string text = "x") { write_file(p, text); }
  std::uint64_t size(const fs::path& p) const { return fs::file_size(p); }
  TempFolder dir_;
  bool made_ = false;
};

TEST_F(FolderListings, OffersTheTablesWithTheirMemosAndSaysWhyTheRestIsLeftOut) {
  ASSERT_TRUE(made_) << "python3-dbf is needed";
  const fs::path f = app();
  // The new names differ in case from their memo files, so CUSTOMER.DBF has to find customer.dbt
  // with case ignored. A.DBF and the later a.dbf are separate files, which needs a file system
  // that tells case apart.
  fs::rename(f / "customer.dbf", f / "CUSTOMER.DBF");
  fs::rename(f / "orders.dbf", f / "ORDERS.dbf");
  fs::rename(f / "a.dbf", f / "A.DBF");
  fs::rename(f / "a.dbt", f / "A.DBT");
  // customer.dbt stays as python3-dbf wrote it
  for (const char* name : {"A.FPT", "B.FPT", "APP.APR", "Sales.vew", "ORDERS.MDX", "cust.NDX",
                           "Thumbs.db", "PARTS.DB", "PARTS.PX", "PARTS.X01", "PARTS.YG0",
                           "PARTS.VAL", "LONE.X01", ".hidden.dbf", "README", "notes.txt", "a.dbf"})
    touch(f / name);
  touch(f / "Backup" / "OLD.DBF");  // inside a subfolder: never looked at
  fs::create_directory(f / "attic");
  // A link to a table elsewhere, a link to a table here, a link to nothing.
  touch(dir_ / "elsewhere" / "FAR.DBF");
  // Where a link leads decides its place: FAR.DBF ends outside the folder and is linked_out,
  // SAME.DBF ends at a table inside and is offered with that table's size, BROKEN.DBF ends nowhere
  // and falls under other.
  fs::create_symlink(dir_ / "elsewhere" / "FAR.DBF", f / "FAR.DBF");
  fs::create_symlink(f / "ORDERS.dbf", f / "SAME.DBF");
  fs::create_symlink(f / "nowhere.dbf", f / "BROKEN.DBF");
  // A name that is not UTF-8.
  touch(f / std::string("caf\xE9.dbf"));

  auto listing = folder(f);
  ASSERT_TRUE(listing) << listing.error().text();
  // Neighbouring files settle several cases. A.FPT is unused because the A tables already take
  // A.DBT, while B.FPT is an orphan with no table B. PARTS.X01 counts as paradox beside PARTS.DB,
  // but LONE.X01 has no such partner and is other. The one-byte a.dbf is still offered, so a table
  // need not have valid content to be listed.
  const FolderListing expected{
      f.native(),
      {
          {(f / "A.DBF").native(), "A.DBF", "A.DBT", size(f / "A.DBF")},
          {(f / "a.dbf").native(), "a.dbf", "A.DBT", 1},
          {(f / "CUSTOMER.DBF").native(), "CUSTOMER.DBF", "customer.dbt", size(f / "CUSTOMER.DBF")},
          {(f / "ORDERS.dbf").native(), "ORDERS.dbf", std::nullopt, size(f / "ORDERS.dbf")},
          {(f / "SAME.DBF").native(), "SAME.DBF", std::nullopt, size(f / "ORDERS.dbf")},
      },
      {
          {LeftOutReason::approach_view, {"APP.APR", "Sales.vew"}},
          {LeftOutReason::paradox, {"PARTS.DB", "PARTS.PX", "PARTS.VAL", "PARTS.X01", "PARTS.YG0"}},
          {LeftOutReason::index, {"cust.NDX", "ORDERS.MDX"}},
          {LeftOutReason::orphan_memo, {"B.FPT"}},
          {LeftOutReason::unused_memo, {"A.FPT"}},
          {LeftOutReason::linked_out, {"FAR.DBF"}},
          {LeftOutReason::unreadable_name, {"caf\uFFFD.dbf"}},
          {LeftOutReason::other,
           {".hidden.dbf", "BROKEN.DBF", "LONE.X01", "notes.txt", "README", "Thumbs.db"}},
      },
      {"attic", "Backup"},
  };
  // The parts are compared one by one first so that a failure shows which list differs; the whole
  // comparison then covers the folder path as well.
  EXPECT_EQ(listing->tables, expected.tables);
  EXPECT_EQ(listing->left_out, expected.left_out);
  EXPECT_EQ(listing->folders, expected.folders);
  EXPECT_EQ(*listing, expected);

  // Written in member order, the reasons as words, a table without memo as null.
  const auto tree = nlohmann::ordered_json::parse(json::to_text(*listing));
  std::vector<std::string> members;
  for (const auto& [k, v] : tree.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"folder", "tables", "left_out", "folders"}));
  // Index 3 is ORDERS.dbf, the first table without a memo. The path is spliced in as it stands,
  // which holds while it has no character that JSON escapes.
  EXPECT_EQ(tree["tables"][3].dump(), R"({"path":")" + (f / "ORDERS.dbf").native() +
                                          R"(","name":"ORDERS.dbf","memo":null,"size":)" +
                                          std::to_string(size(f / "ORDERS.dbf")) + "}");
  EXPECT_EQ(tree["left_out"][0]["reason"], "approach_view");
  EXPECT_EQ(tree["left_out"][7]["reason"], "other");
}

TEST_F(FolderListings, AnEmptyFolderListsNothingAndAMissingOneIsRefused) {
  fs::create_directory(dir_ / "empty");
  auto empty = folder(dir_ / "empty");
  ASSERT_TRUE(empty) << empty.error().text();
  // An empty folder is a success with three empty lists, not an error.
  EXPECT_EQ(*empty, (FolderListing{(dir_ / "empty").native(), {}, {}, {}}));
  EXPECT_TRUE(is_folder(dir_ / "empty"));

  touch(dir_ / "plain.dbf");
  fs::create_symlink(dir_ / "empty", dir_ / "link");
  EXPECT_TRUE(is_folder(dir_ / "link"));
  // A missing path and a plain file are refused alike, with the same key and wording.
  for (const fs::path& p : {dir_ / "missing", dir_ / "plain.dbf"}) {
    SCOPED_TRACE(p.native());
    EXPECT_FALSE(is_folder(p));
    auto refused = folder(p);
    ASSERT_FALSE(refused);
    core::CommandError e = app::to_command_error(refused.error());
    // Stops here on null, since the next line dereferences the result.
    ASSERT_NE(e.said(), nullptr);
    EXPECT_EQ(e.said()->key, "import.folderUnreadable");
    EXPECT_EQ(refused.error().text(), "The folder '" + p.native() +
                                          "' could not be read; check that it is still there "
                                          "and that you may open it.");
  }
}

TEST(FolderNames, SortByTheirLowerCaseFormsThenByThemselves) {
  std::vector<std::string> names = {"b.dbf",  "a.dbf", "A.dbf", "Äb.dbf",
                                    "äa.dbf", "a",     "ab",    "Z.dbf"};
  // A.dbf and a.dbf share the lower-case form a.dbf, so their own bytes decide and A comes first.
  // The input has them the other way round, and a stable sort would leave them so if name_before
  // called them equal. Ä folds to ä, which puts äa.dbf before Äb.dbf, and both follow Z.dbf
  // because their first UTF-8 byte is above z.
  std::stable_sort(names.begin(), names.end(), name_before);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "A.dbf", "a.dbf", "ab", "b.dbf", "Z.dbf",
                                             "äa.dbf", "Äb.dbf"}));
}

}  // namespace
}  // namespace orvan::app::import
