// Snapshot names, listing a database's copies among other files, and the retention rule,
// on real folders.

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "app_fixture.hpp"
#include "orvan/app/backup/snapshots.hpp"

namespace orvan::app::backup {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::write_file;

// Keeps the order of the list, so comparing the result checks the sorting as well as which copies
// were found.
std::vector<std::string> stamps(const std::vector<Snapshot>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.stamp);
  return out;
}

// A stamp is eight digits, a hyphen and six digits, with or without a further hyphen and two
// digits. Only this shape counts, not the calendar or the clock: month 13, day 99 at 99:99:99
// passes.
TEST(Stamps, AreFifteenOrEighteenAsciiCharactersOfTheirShape) {
  // The row with \xc3\xa9 is 18 bytes long, as a suffixed stamp is, and its é covers bytes 14 and
  // 15 counted from zero, so a cut after 15 bytes falls inside the character. Its literal is split
  // because the "12" would otherwise be read as more hex digits of the escape. The last row opens
  // with a full-width two: 15 characters, but 17 bytes.
  const std::pair<const char*, bool> cases[] = {
      {"20250314-093005", true},     {"20250314-093005-02", true},
      {"20251399-999999", true},     {"00000000-000000", true},
      {"20250314-093005-", false},   {"20250314-093005-2", false},
      {"20250314-0930", false},      {"20250314-093005-02-03", false},
      {"20250314_093005", false},    {"2025031a-093005", false},
      {"20250314-093005+02", false}, {"20250314-09300\xc3\xa9" "12", false},
      {"", false},                   {"２0250314-093005", false},
  };
  for (const auto& [text, stamp] : cases) EXPECT_EQ(is_stamp(text), stamp) << text;
}

TEST(Stems, AreTheFileNameWithoutItsLastExtension) {
  EXPECT_EQ(snapshot_stem("/d/Books.crv"), "Books");
  EXPECT_EQ(snapshot_stem("Books.v2.crv"), "Books.v2");
  // A path that ends in a slash has no file name, so the stem falls back to the word "database"
  // instead of being empty.
  EXPECT_EQ(snapshot_stem("/d/"), "database");
  EXPECT_EQ(snapshot_stem(""), "database");
  // The byte 0xFF cannot occur in UTF-8. It becomes U+FFFD, the bytes EF BF BD, so the stem is
  // valid text but no longer matches the name on disk byte for byte.
  EXPECT_EQ(snapshot_stem("/d/B\xffks.crv"), "B\xef\xbf\xbdks");
}

TEST(SnapshotListing, NamesOnlyThisDatabasesCopiesOldestFirst) {
  TempFolder tmp;
  const fs::path dir = tmp / "Books Backups";
  const char* theirs[] = {
      "Books-20250314-093005-99.crv", "Books-20250314-093005.crv", "Books-20250314-093006.crv",
      "Books-20250314-093005-02.crv", "Books-20250313-235959.crv"};
  // Near misses: an extension in capitals, suffixes and times of the wrong length, a non-ASCII
  // character, an absent stamp, other stems that begin with Books, and a copy still being written.
  const char* not_theirs[] = {"Books-20250314-093005.CRV",
                              "Books-20250314-093005-1.crv",
                              "Books-20250314-0930.crv",
                              "Books-20250314-093005-02-03.crv",
                              "Books-20250314-09300\xc3\xa9" "12.crv",
                              "Books.crv",
                              "Books-.crv",
                              "Books-fetched-20260820-170000.crv",
                              "Books-2-20250314-093005.crv",
                              "Bookshelf-20250314-093005.crv",
                              "Other-20250314-093005.crv",
                              "Books-20250314-093005.crv.partial-0a1b2c3d",
                              "notes.txt"};
  for (const char* n : theirs) write_file(dir / n, "x");
  for (const char* n : not_theirs) write_file(dir / n, "x");

  const auto listed = list_snapshots(dir, "Books");
  // Stamps sort as text. 20250314-093005 is a prefix of its -02 and -99 forms and so comes before
  // them, and those come before 093006 because 5 and 6 are the first characters to differ.
  EXPECT_EQ(stamps(listed),
            (std::vector<std::string>{"20250313-235959", "20250314-093005",
                                      "20250314-093005-02", "20250314-093005-99",
                                      "20250314-093006"}));
  for (const Snapshot& s : listed) {
    EXPECT_EQ(s.path, dir / snapshot_name("Books", s.stamp));
    EXPECT_EQ(s.bytes, 1u);
  }
  EXPECT_EQ(listed[1].day(), "20250314");
  EXPECT_EQ(listed[2].day(), "20250314");  // a clash counts for its own day

  // The other database in the same folder sees only its own.
  EXPECT_EQ(stamps(list_snapshots(dir, "Other")), std::vector<std::string>{"20250314-093005"});
  // With the stem Books this file leaves "2-20250314-093005", which is not a stamp; with Books-2
  // it leaves a whole one. That is how a stem with a hyphen and a digit keeps its copies apart.
  EXPECT_EQ(stamps(list_snapshots(dir, "Books-2")), std::vector<std::string>{"20250314-093005"});
}

TEST(SnapshotListing, AMissingFolderListsNothingAndPrunesNothing) {
  TempFolder tmp;
  EXPECT_TRUE(list_snapshots(tmp / "nowhere", "Books").empty());
  auto pruned = prune(tmp / "nowhere", "Books", 0, 0);
  ASSERT_TRUE(pruned) << pruned.error().text();
  EXPECT_TRUE(pruned->empty());
}

// The listing does not follow symbolic links: a link has the length of the target path it stores
// as its size, and one whose target is missing is listed all the same.
TEST(SnapshotListing, SizesAreThoseOfTheEntryItself) {
  TempFolder tmp;
  write_file(tmp / "big.bin", std::string(5000, 'x'));
  write_file(tmp / "Books-20250314-093005.crv", "abc");
  fs::create_symlink(tmp / "big.bin", tmp / "Books-20250314-093006.crv");
  fs::create_symlink(tmp / "gone.bin", tmp / "Books-20250314-093007.crv");
  const auto listed = list_snapshots(tmp.path(), "Books");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].bytes, 3u);
  EXPECT_EQ(listed[1].bytes, (tmp / "big.bin").string().size());  // the link, not its target
  EXPECT_EQ(listed[2].bytes, (tmp / "gone.bin").string().size());
}

// An unfinished copy is a snapshot name followed by .partial- and eight lowercase hex digits, or
// such a name with -journal or -wal after it, as SQLite names its side files.
TEST(UnfinishedCopies, AreDeletedAndNothingElse) {
  TempFolder tmp;
  const char* unfinished[] = {"Books-20250314-093005.crv.partial-0a1b2c3d",
                              "Books-20250314-093005-02.crv.partial-ffffffff",
                              "Books-20250314-093005.crv.partial-0a1b2c3d-journal",
                              "Books-20250314-093005.crv.partial-0a1b2c3d-wal"};
  const char* kept[] = {"Books-20250314-093005.crv",
                        "Other-20250314-093005.crv.partial-0a1b2c3d",
                        "Books-2-20250314-093005.crv.partial-0a1b2c3d",
                        "Books-20250314-093005.crv.partial-0A1B2C3D",
                        "Books-20250314-093005.crv.partial-0a1b2c3",
                        "notes.partial-0a1b2c3d"};
  for (const char* n : unfinished) write_file(tmp / n, "half");
  for (const char* n : kept) write_file(tmp / n, "x");
  EXPECT_EQ(discard_unfinished(tmp.path(), "Books"), 4u);
  for (const char* n : unfinished) EXPECT_FALSE(fs::exists(tmp / n)) << n;
  for (const char* n : kept) EXPECT_TRUE(fs::exists(tmp / n)) << n;
}

TEST(FreeNames, TakeTheNextClashSuffixAndRunOutAfterNinetyNine) {
  TempFolder tmp;
  const std::string stamp = "20250314-093005";
  EXPECT_EQ(free_name(tmp.path(), "Books", stamp), tmp / "Books-20250314-093005.crv");
  write_file(tmp / "Books-20250314-093005.crv", "x");
  EXPECT_EQ(free_name(tmp.path(), "Books", stamp), tmp / "Books-20250314-093005-02.crv");
  for (int n = 2; n <= 98; ++n) write_file(tmp / snapshot_name("Books", stamp, n), "x");
  EXPECT_EQ(free_name(tmp.path(), "Books", stamp), tmp / "Books-20250314-093005-99.crv");
  write_file(tmp / "Books-20250314-093005-99.crv", "x");
  // The plain name and the suffixes 02 to 99 allow 99 copies in one second. Then there is no name
  // to give, since a three-digit suffix would not have a stamp's shape.
  EXPECT_EQ(free_name(tmp.path(), "Books", stamp), std::nullopt);
  // Another second is free again.
  EXPECT_EQ(free_name(tmp.path(), "Books", "20250314-093006"), tmp / "Books-20250314-093006.crv");
}

// One retention case: copies written as (day, time) pairs, the policy, and which survive.
struct Retained {
  const char* what;
  std::vector<std::string> stamps;
  std::uint32_t keep_recent;
  // How many of the latest days that have a copy keep their newest one. Days without a copy are
  // not counted, so gaps do not use up the number. A copy survives if this rule or keep_recent
  // keeps it.
  std::uint32_t keep_days;
  std::set<std::string> survivors;
};

// The second argument counts from midnight: 43200 gives 120000, and 199 * 60 = 11940 gives 3
// hours, 199 % 60 = 19 minutes and 0 seconds, so 031900.
std::string stamp_of(int day, int second) {
  return fmt::format("202503{:02}-{:02}{:02}{:02}", day, second / 3600, second / 60 % 60,
                     second % 60);
}

std::vector<Retained> retention_cases() {
  std::vector<Retained> cases;
  // The worked example: a and b on day 1, c on day 2, d and e on day 3; two recent, three
  // days: only a goes.
  cases.push_back({"five snapshots, two recent and three days",
                   {"20250301-090000", "20250301-170000", "20250302-080000", "20250303-070000",
                    "20250303-120000"},
                   2,
                   3,
                   {"20250301-170000", "20250302-080000", "20250303-070000", "20250303-120000"}});

  Retained one_day{"two hundred in one day", {}, 96, 14, {}};
  for (int i = 0; i < 200; ++i) one_day.stamps.push_back(stamp_of(14, i * 60));
  // The newest 96 of 200 are numbers 104 to 199. The day rule picks number 199, which is among
  // them already, so it adds nothing.
  for (int i = 104; i < 200; ++i) one_day.survivors.insert(stamp_of(14, i * 60));
  cases.push_back(one_day);

  // Days 1 … 29 hold one copy each, day 30 the other 91: the newest 96 are day 30's and
  // days 25 … 29's; the 14 most recent days reach back to day 17.
  Retained month{"a hundred and twenty over thirty days", {}, 96, 14, {}};
  for (int day = 1; day <= 29; ++day) month.stamps.push_back(stamp_of(day, 43200));
  for (int i = 0; i < 91; ++i) month.stamps.push_back(stamp_of(30, i * 60));
  // Days 25 to 29 are kept by both rules but count once: 13 + 91 = 104 copies survive, and the 16
  // of days 1 to 16 go.
  for (int day = 17; day <= 29; ++day) month.survivors.insert(stamp_of(day, 43200));
  for (int i = 0; i < 91; ++i) month.survivors.insert(stamp_of(30, i * 60));
  cases.push_back(month);

  Retained few{"ninety-six over ninety-six seconds", {}, 96, 14, {}};
  // The day starts again at 1 after 28 while the second keeps rising, so the stamps are distinct
  // but not in date order. There are exactly as many as keep_recent, so none goes although they
  // cover more than 14 days.
  for (int i = 0; i < 96; ++i) few.stamps.push_back(stamp_of(i % 28 + 1, i));
  few.survivors.insert(few.stamps.begin(), few.stamps.end());
  cases.push_back(few);

  // Old days still count: a database left alone keeps its last snapshot days.
  cases.push_back({"no recent ones: the newest of each of three days",
                   {"20240101-010000", "20240101-020000", "20240105-010000", "20240105-020000",
                    "20240109-010000", "20240109-020000", "20240201-010000", "20240201-020000"},
                   0,
                   3,
                   {"20240105-020000", "20240109-020000", "20240201-020000"}});
  cases.push_back({"no days: the newest three",
                   {"20240101-010000", "20240102-010000", "20240103-010000", "20240104-010000",
                    "20240105-010000"},
                   3,
                   0,
                   {"20240103-010000", "20240104-010000", "20240105-010000"}});
  // The one recent copy is 093006, which is also the newest of the 14th. The second day is the
  // 13th, where 235959-02 is later than the plain 235959. 093005-02 is chosen by neither rule and
  // goes.
  cases.push_back({"a clash suffix sorts after its second and counts for its day",
                   {"20250314-093006", "20250314-093005-02", "20250314-093005",
                    "20250313-235959-02", "20250313-235959"},
                   1,
                   2,
                   {"20250313-235959-02", "20250314-093006"}});
  cases.push_back({"nothing at all", {}, 0, 0, {}});
  return cases;
}

TEST(Retention, KeepsTheNewestAndTheNewestOfEachRecentDayAndNothingElse) {
  for (const Retained& c : retention_cases()) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    const fs::path dir = tmp / "Books Backups";
    fs::create_directories(dir);
    for (const std::string& s : c.stamps) write_file(dir / snapshot_name("Books", s), s);
    // Copies of other databases and files that only look alike are never touched.
    const std::vector<std::string> foreign = {"Books-fetched-20250314-093005.crv",
                                              "Books-2-20250101-000000.crv",
                                              "Other-20240101-000000.crv",
                                              "Books-20240101-000000.CRV", "Books.crv"};
    for (const std::string& n : foreign) write_file(dir / n, "theirs");

    const auto listed = list_snapshots(dir, "Books");
    const auto kept = keepers(listed, c.keep_recent, c.keep_days);
    std::set<std::string> kept_stamps;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      kept_stamps.insert(kept[i]->stamp);
      // The comparison is strict, so it also shows that a copy chosen by both rules appears once;
      // the set above would hide a repeat.
      if (i > 0) {
        EXPECT_LT(kept[i - 1]->stamp, kept[i]->stamp) << "kept oldest first";
      }
    }
    EXPECT_EQ(kept_stamps, c.survivors);

    auto deleted = prune(dir, "Books", c.keep_recent, c.keep_days);
    ASSERT_TRUE(deleted) << deleted.error().text();
    EXPECT_EQ(deleted->size(), c.stamps.size() - c.survivors.size());
    std::vector<std::string> deleted_stamps;
    for (const fs::path& d : *deleted)
      deleted_stamps.push_back(stamp_in(d.filename().native(), "Books").value_or(""));
    EXPECT_TRUE(std::is_sorted(deleted_stamps.begin(), deleted_stamps.end())) << "oldest first";
    EXPECT_EQ(stamps(list_snapshots(dir, "Books")),
              std::vector<std::string>(c.survivors.begin(), c.survivors.end()));
    for (const std::string& n : foreign) EXPECT_TRUE(fs::exists(dir / n)) << n;
    // A second pruning finds nothing more to do.
    auto again = prune(dir, "Books", c.keep_recent, c.keep_days);
    // Deleting the other copies changes neither which are the newest nor which is the newest of
    // its day, so the same counts choose the same files again.
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
  }
}

TEST(Retention, ADeletionThatFailsStopsThePruningAfterWhatItDeleted) {
  TempFolder tmp;
  write_file(tmp / "Books-20250301-000000.crv", "x");
  // std::filesystem::remove would delete an empty folder like this one as readily as a file, so
  // the test holds only while the deletion in prune refuses folders.
  fs::create_directories(tmp / "Books-20250302-000000.crv");  // a folder of a snapshot's name
  write_file(tmp / "Books-20250303-000000.crv", "x");
  write_file(tmp / "Books-20250304-000000.crv", "x");
  // One recent copy and no days keep 0304, so 0301, 0302 and 0303 are due, oldest first. 0301
  // goes, 0302 fails and 0303 stays: stopping leaves too many copies, not too few.
  auto pruned = prune(tmp.path(), "Books", 1, 0);
  ASSERT_FALSE(pruned);
  EXPECT_EQ(pruned.error().text().substr(0, 4), "io: ") << pruned.error().text();
  EXPECT_FALSE(fs::exists(tmp / "Books-20250301-000000.crv"));
  EXPECT_TRUE(fs::exists(tmp / "Books-20250302-000000.crv"));
  EXPECT_TRUE(fs::exists(tmp / "Books-20250303-000000.crv"));
  EXPECT_TRUE(fs::exists(tmp / "Books-20250304-000000.crv"));
}

TEST(Retention, OffsiteCopiesArePrunedByKeyAndStopAtTheFirstRefusal) {
  std::vector<Snapshot> offsite;
  for (int i = 1; i <= 5; ++i) {
    const std::string stamp = fmt::format("2025030{}-000000", i);
    // The path of an offsite snapshot is its key in the store, prefix included, and prune_remote
    // hands that text to the callback.
    offsite.push_back({fs::path("backups") / snapshot_name("Books", stamp), stamp, 10});
  }
  std::vector<std::string> asked;
  auto remove_all = [&](const std::string& key) -> std::expected<void, std::string> {
    asked.push_back(key);
    return {};
  };
  auto deleted = prune_remote(remove_all, offsite, 2, 0);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, (std::vector<std::string>{"backups/Books-20250301-000000.crv",
                                                "backups/Books-20250302-000000.crv",
                                                "backups/Books-20250303-000000.crv"}));
  EXPECT_EQ(asked, *deleted);

  // The refusal below goes by the length of this list, so it has to start empty.
  asked.clear();
  auto refuse_second = [&](const std::string& key) -> std::expected<void, std::string> {
    asked.push_back(key);
    if (asked.size() == 2) return std::unexpected("access denied");
    return {};
  };
  auto stopped = prune_remote(refuse_second, offsite, 2, 0);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "access denied");
  // The second request was refused, so the third key, though due as well, was not asked for.
  EXPECT_EQ(asked.size(), 2u);
}

}  // namespace
}  // namespace orvan::app::backup
