/*
 * Checks the store that remembers, per report, which page files may be written, where a page was
 * last saved and which templates may be used. The store tests build it over a JSON file in their
 * own temporary folder, change it through its allow and note calls, then check its answers or the
 * lists it reads back. The file is the state that counts: a test that rewrites it behind a living
 * store sees the next answer change. A report is identified by database and name together, which
 * the last test pins separately.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.hpp"
#include "orvan/app/web_page/grants.hpp"

namespace orvan::app::web_page {
namespace grants_tests {

using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;

const ForReport sales{"db1", "Sales"};
// Has the same report name as sales but another database, so a grant that leaked between databases
// would show.
const ForReport other{"db2", "Sales"};

TEST(WebPageGrants, NothingIsGrantedWithoutAFile) {
  TempFolder dir;
  WebPageGrants grants(dir / "deep" / "web-pages.json");
  EXPECT_FALSE(grants.may_write(sales, "/a.html"));
  EXPECT_FALSE(grants.saved_to(sales));
  EXPECT_FALSE(grants.template_for(sales, "/t.html"));
  grants.allow_page(sales, "/a.html");
  // Pins the layout on disk: two-space indent, fixed key order, empty lists written out and no
  // final newline. The folder deep was not made by the test, so the first grant has to create it.
  EXPECT_EQ(read_file(dir / "deep" / "web-pages.json"),
            "{\n  \"granted\": [\n    {\n      \"database\": \"db1\",\n      \"report\": "
            "\"Sales\",\n      "
            "\"path\": \"/a.html\"\n    }\n  ],\n  \"saved\": [],\n  \"templates\": [],\n  "
            "\"chosen_templates\": []\n}");
  EXPECT_TRUE(grants.may_write(sales, "/a.html"));
  EXPECT_FALSE(grants.may_write(other, "/a.html"));
  // Paths are compared exactly, so one trailing space makes a different, ungranted path.
  EXPECT_FALSE(grants.may_write(sales, "/a.html "));
  EXPECT_FALSE(std::filesystem::exists(dir / "deep" / "web-pages.json.part"));
}

TEST(WebPageGrants, KeepsTheNewestTwoHundredOnceEach) {
  TempFolder dir;
  WebPageGrants grants(dir / "web-pages.json");
  grants.allow_page(sales, "/a.html");
  grants.allow_page(sales, "/a.html");
  grants.allow_page(other, "/a.html");
  // Three calls leave two entries: the repeated pair is kept once, while the same path under the
  // other database counts separately.
  EXPECT_EQ(grants.read().granted.size(), 2u);
  grants.write(Remembered{});
  // Grants p0 to p200, one more than the 200 kept, so p0 is pushed out and p1 becomes the oldest
  // survivor.
  for (int i = 0; i < 201; ++i) grants.allow_page(sales, "/p" + std::to_string(i) + ".html");
  EXPECT_FALSE(grants.may_write(sales, "/p0.html"));
  EXPECT_TRUE(grants.may_write(sales, "/p1.html"));
  EXPECT_TRUE(grants.may_write(sales, "/p200.html"));
  EXPECT_EQ(grants.read().granted.size(), 200u);
}

TEST(WebPageGrants, SavedPathsAndTemplatesPerReport) {
  TempFolder dir;
  WebPageGrants grants(dir / "web-pages.json");
  grants.note_saved(sales, "/one.html");
  grants.note_saved(other, "/other.html");
  grants.note_saved(sales, "/two.html");
  // A report has one saved path and the later one replaces it, so three notes for two reports
  // leave two entries.
  EXPECT_EQ(grants.saved_to(sales), "/two.html");
  EXPECT_EQ(grants.read().saved.size(), 2u);

  // Without a report the template becomes usable, but no report gets it as its own choice.
  grants.allow_template(std::nullopt, "/free.html");
  EXPECT_TRUE(grants.read().chosen_templates.empty());
  grants.allow_template(sales, "/t1.html");
  grants.allow_template(sales, "/t2.html");
  EXPECT_EQ(grants.read().chosen_templates,
            std::vector<Kept>{WebPageGrants::kept(sales, "/t2.html")});
  // A named template that is allowed wins over the report's own choice. One that is not allowed
  // falls back to that choice, here /t2.html, and to nothing for a report without one.
  EXPECT_EQ(grants.template_for(sales, "/free.html"), "/free.html");
  EXPECT_EQ(grants.template_for(sales, "/never.html"), "/t2.html");
  EXPECT_FALSE(grants.template_for(other, "/never.html"));
  // A chosen template that 200 newer ones pushed out is no longer used.
  for (int i = 0; i < 200; ++i)
    grants.allow_template(std::nullopt, "/n" + std::to_string(i) + ".html");
  EXPECT_FALSE(grants.template_for(sales, "/never.html"));
}

TEST(WebPageGrants, ADamagedFileGrantsNothing) {
  TempFolder dir;
  const auto file = dir / "web-pages.json";
  WebPageGrants grants(file);
  const std::string good =
      R"({"extra":1,"granted":[{"path":"/a.html","report":"Sales","database":"db1","more":[1]}]})";
  struct Row {
    std::string text;
    bool granted;
  };
  // Unknown members and another key order are accepted. Trailing text, a missing path, a repeated
  // key, an object in place of the list, a byte that is not UTF-8 and a cut-off file each void the
  // whole file.
  const Row rows[] = {
      {good, true},
      {good + " x", false},
      {R"({"granted":[{"report":"Sales","database":"db1"}]})", false},
      {R"({"granted":[],"granted":[{"path":"/a.html","report":"Sales","database":"db1"}]})", false},
      {R"({"granted":{"path":"/a.html"}})", false},
      {"\xff{}", false},
      {good.substr(0, good.size() / 2), false},
  };
  for (const Row& row : rows) {
    write_file(file, row.text);
    EXPECT_EQ(grants.may_write(sales, "/a.html"), row.granted) << row.text;
  }
  write_file(file, good + "garbage");
  // A change made over a damaged file starts from nothing, so /a.html is not recovered and only
  // the new grant remains.
  grants.allow_page(sales, "/b.html");
  EXPECT_EQ(grants.read().granted, std::vector<Kept>{WebPageGrants::kept(sales, "/b.html")});
}

TEST(WebPageGrants, ChangesFromManyThreadsAreAllKept) {
  TempFolder dir;
  WebPageGrants grants(dir / "web-pages.json");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run; the store can be
    // shared by reference because every thread is joined before it goes away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i)
        grants.allow_page(sales, "/t" + std::to_string(t) + "-" + std::to_string(i) + ".html");
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads times 10 distinct paths make 80, well under the limit of 200, so a lower number can
  // only mean that one thread's change overwrote another's.
  EXPECT_EQ(grants.read().granted.size(), 80u);
}

TEST(WebPageGrants, AStaleSideFileOrALinkInItsPlaceIsNotWrittenThrough) {
  TempFolder dir;
  const auto file = dir / "web-pages.json";
  write_file(dir / "elsewhere.txt", "keep me");
  // The link sits where the side file goes, so simply opening that path for writing would
  // overwrite elsewhere.txt.
  std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "web-pages.json.part");
  WebPageGrants grants(file);
  grants.allow_page(sales, "/a.html");
  EXPECT_EQ(read_file(dir / "elsewhere.txt"), "keep me");
  EXPECT_TRUE(grants.may_write(sales, "/a.html"));
}

TEST(ForReport, DatabaseThenFingerprintThenNothing) {
  // The database id wins over the fingerprint, which serves only when there is no id. White space
  // around the report name is dropped.
  EXPECT_EQ(ForReport::of(std::string("id"), std::string("fp"), "  Sales \n"),
            (ForReport{"id", "Sales"}));
  EXPECT_EQ(ForReport::of(std::nullopt, std::string("fp"), "Sales"), (ForReport{"fp", "Sales"}));
  EXPECT_EQ(ForReport::of(std::nullopt, std::nullopt, "Sales"), (ForReport{"", "Sales"}));
}

}  // namespace grants_tests
}  // namespace orvan::app::web_page
