/*
 * Checks a bounded list of time-stamped lines, first on private journals with a fixed clock, then
 * through the process-wide one that journal::note and the panic hook write into. Each panic test
 * makes a worker thread fail, joins it, and then reads the last line of Journal::global(), so the
 * join has to come before the read. Lines pile up in the global journal from test to test, which
 * is why those tests look at its back and not at its size.
 */
#include "orvan/app/journal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "orvan/app/base/fault.hpp"

namespace orvan::app {
namespace {

Journal fixed_journal() {
  // The clock is handed in as a callable, so whole lines can be compared. Its stamp has 19
  // characters.
  return Journal([] { return std::string("2026-01-02 03:04:05"); });
}

TEST(Journal, KeepsTheNewest400Lines) {
  Journal j = fixed_journal();
  for (int i = 1; i <= 401; ++i) j.note("line " + std::to_string(i));
  auto lines = j.lines();
  ASSERT_EQ(lines.size(), 400u);
  EXPECT_EQ(lines.front(), "2026-01-02 03:04:05  line 2");
  EXPECT_EQ(lines.back(), "2026-01-02 03:04:05  line 401");
  j.note("one more");
  lines = j.lines();
  ASSERT_EQ(lines.size(), 400u);
  EXPECT_EQ(lines.front(), "2026-01-02 03:04:05  line 3");
  EXPECT_EQ(lines.back(), "2026-01-02 03:04:05  one more");
}

TEST(Journal, TrimsTrailingWhiteSpaceOnly) {
  Journal j = fixed_journal();
  j.note("  leading kept\n\n  ");
  // An empty note still makes a line, holding just the stamp and the two separating spaces.
  j.note("");
  j.note("inner\nbreak\u2003\u00a0");  // Unicode spaces at the end go too
  j.note(std::string("text\u0085"));   // NEL is white space as well
  auto lines = j.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "2026-01-02 03:04:05    leading kept");
  EXPECT_EQ(lines[1], "2026-01-02 03:04:05  ");
  EXPECT_EQ(lines[2], "2026-01-02 03:04:05  inner\nbreak");
  EXPECT_EQ(lines[3], "2026-01-02 03:04:05  text");
}

TEST(Journal, StampsWithTheLocalTime) {
  Journal j;
  j.note("x");
  EXPECT_TRUE(
      std::regex_match(j.lines().at(0), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  x)")));
  EXPECT_TRUE(Journal().lines().empty());
}

TEST(Journal, ThreadsNotingAtOnceAllGetTheirLinesIn) {
  Journal j = fixed_journal();
  // Both writers spin on this flag, so neither gets far ahead while the other thread is still
  // being started.
  std::atomic<bool> go{false};
  auto writer = [&](char tag) {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 150; ++i) j.note(std::string(1, tag) + std::to_string(i));
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  go = true;
  a.join();
  b.join();
  auto lines = j.lines();
  // Two times 150 stays under the limit of 400, so no line is dropped and both counters below can
  // start at 0.
  ASSERT_EQ(lines.size(), 300u);
  // Each writer's own lines keep their order.
  int next_a = 0, next_b = 0;
  for (const auto& line : lines) {
    // Skips the 19 characters of the stamp and the two spaces after it.
    const std::string text = line.substr(21);
    if (text[0] == 'a')
      EXPECT_EQ(text, "a" + std::to_string(next_a++));
    else
      EXPECT_EQ(text, "b" + std::to_string(next_b++));
  }
  EXPECT_EQ(next_a, 150);
  EXPECT_EQ(next_b, 150);
}

TEST(JournalNote, WritesTheTextAsGivenToTheErrorStreamAndTrimmedToTheJournal) {
  testing::internal::CaptureStderr();
  journal::note("startup failed\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Orvanta: startup failed\n\n");
  const auto lines = Journal::global().lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with("  startup failed"));
}

// One process-wide hook: every panic test runs through it.
class Panics : public testing::Test {
 protected:
  static void SetUpTestSuite() { journal::note_panics(); }
};

TEST_F(Panics, AFaultOnAWorkerThreadIsRecordedAndTheJournalStillWorks) {
  testing::internal::CaptureStderr();
  // Must stay directly above the spawn line, with the check on that one line, or the expected
  // number no longer matches the recorded one.
  const unsigned line = __LINE__ + 1;
  std::thread worker = spawn([] { check(1 + 1 == 3, "the sum is off"); });
  worker.join();
  const std::string err = testing::internal::GetCapturedStderr();

  auto lines = Journal::global().lines();
  ASSERT_FALSE(lines.empty());
  const std::string& last = lines.back();
  const std::string expected_tail = ":" + std::to_string(line) + ":";
  EXPECT_TRUE(std::regex_match(
      last,
      std::regex(
          R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  panic: panicked at .*journal_test\.cpp:\d+:\d+:\nthe sum is off)")))
      << last;
  // The pattern accepts any line number; this ties the record to the line of the failing check.
  EXPECT_NE(last.find(expected_tail), std::string::npos) << last;
  // The standard report still reaches the error stream, after the journal line.
  EXPECT_NE(err.find("panicked at "), std::string::npos);
  EXPECT_NE(err.find("the sum is off"), std::string::npos);

  Journal::global().note("after the fault");
  EXPECT_TRUE(Journal::global().lines().back().ends_with("  after the fault"));
}

TEST_F(Panics, APanicWithoutMessageEndsWithItsLocation) {
  testing::internal::CaptureStderr();
  std::thread worker = spawn([] { panic_without_message(); });
  worker.join();
  testing::internal::GetCapturedStderr();
  const std::string last = Journal::global().lines().back();
  EXPECT_TRUE(
      std::regex_match(last, std::regex(R"(.*  panic: panicked at .*journal_test\.cpp:\d+:\d+)")))
      << last;
}

TEST_F(Panics, AnExceptionLeavingAThreadIsRecordedAtTheThreadsRoot) {
  testing::internal::CaptureStderr();
  // Starts as true so that the false expected below can come only from what run_guarded returned.
  bool finished = true;
  std::thread worker(
      [&] { finished = run_guarded([] { throw std::runtime_error("disk on fire"); }); });
  worker.join();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(finished);
  const std::string last = Journal::global().lines().back();
  EXPECT_TRUE(last.ends_with(":\ndisk on fire")) << last;
  EXPECT_NE(last.find("panic: panicked at "), std::string::npos);
}

TEST(PanicDescription, NamesTheLocationAndTheMessage) {
  // With a message, a colon and a line break follow the column; without one the text ends at the
  // column.
  EXPECT_EQ(describe(Panic{"src/a.cpp", 12, 7, "boom", true}), "panicked at src/a.cpp:12:7:\nboom");
  EXPECT_EQ(describe(Panic{"src/a.cpp", 12, 7, "", false}), "panicked at src/a.cpp:12:7");
}

}  // namespace
}  // namespace orvan::app
