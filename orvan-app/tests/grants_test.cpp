/*
 * Pins down how FileGrants answers for paths. A read or write grant is spent by the first take
 * that matches it, while an import grant can be asked about repeatedly until a new choice replaces
 * it. Paths match only as the exact text that was granted. Each test builds its own FileGrants, so
 * no grant carries over from one to the next.
 */
#include "orvan/app/grants.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orvan::app {
namespace {

TEST(FileGrants, AWriteGrantIsUsedOnce) {
  FileGrants g;
  g.allow_write("/home/a/out.csv");
  g.allow_write("/home/a/out.csv");  // picked twice: still one grant
  EXPECT_TRUE(g.take_write("/home/a/out.csv"));
  EXPECT_FALSE(g.take_write("/home/a/out.csv"));
  EXPECT_FALSE(g.take_read("/home/a/out.csv"));  // the sets are apart
}

TEST(FileGrants, AReadGrantIsUsedOnce) {
  FileGrants g;
  g.allow_read("/t/a.crvt");
  EXPECT_FALSE(g.take_write("/t/a.crvt"));
  EXPECT_TRUE(g.take_read("/t/a.crvt"));
  EXPECT_FALSE(g.take_read("/t/a.crvt"));
}

TEST(FileGrants, PathsWrittenAnotherWayAreRefused) {
  FileGrants g;
  const char* other_forms[] = {"/home//a/out.csv", "/home/a/out.csv/", "home/a/out.csv",
                               "/home/a/./out.csv"};
  for (const char* form : other_forms) {
    // Granting again in every round means a refusal can only come from the spelling, not from a
    // grant that an earlier round used up.
    g.allow_write("/home/a/out.csv");
    EXPECT_FALSE(g.take_write(form)) << form;
    g.allow_import("/home/a/out.csv");
    EXPECT_FALSE(g.may_import(form)) << form;
  }
}

TEST(FileGrants, ImportGrantsLastUntilTheNextChoice) {
  FileGrants g;
  g.allow_import_all({"/d/a.dbf", "/d/b.dbf"});
  for (int i = 0; i < 3; ++i) {  // preview, check, run, any number of times
    EXPECT_TRUE(g.may_import("/d/a.dbf"));
    EXPECT_TRUE(g.may_import("/d/b.dbf"));
  }
  g.allow_import("/e/c.csv");
  EXPECT_FALSE(g.may_import("/d/a.dbf"));
  EXPECT_FALSE(g.may_import("/d/b.dbf"));
  EXPECT_TRUE(g.may_import("/e/c.csv"));
}

TEST(FileGrants, GrantsAreSharedAcrossThreads) {
  FileGrants g;
  // The join ends the granting thread before the take, so the order is fixed.
  std::thread([&] { g.allow_write("/x"); }).join();
  EXPECT_TRUE(g.take_write("/x"));
}

TEST(NotChosen, NamesThePath) {
  EXPECT_EQ(not_chosen("/a b/c.csv"),
            "/a b/c.csv was not chosen in a file dialog, so it is not written or read");
}

}  // namespace
}  // namespace orvan::app
