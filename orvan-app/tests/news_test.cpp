/*
 * Exercises NewsPump, which reads a number from its source once per period and calls back when it
 * differs from the reading before. In most of these tests Steps replaces the sleep, so a test sets
 * a number, lets one period pass with step() and then looks at the calls made. Two short tests at
 * the end cover raise_to and the script that tells a page the number.
 */
#include "orvan/app/news.hpp"

#include <gtest/gtest.h>

#include "session_fakes.hpp"

namespace orvan::app {
namespace {

using testing_support::Steps;

// A window's pump over a number the test sets, with the calls it made.
struct Window {
  // Guards high and calls, which the pump's two lambdas and the test both use.
  std::mutex m;
  std::optional<std::uint64_t> high;
  std::vector<std::uint64_t> calls;
  Steps steps;
  // Declared last so that it is destroyed first: its lambdas capture this and use the members
  // above.
  std::unique_ptr<NewsPump> pump;

  void start() {
    pump = NewsPump::start(std::make_unique<EngineNews>(
                               [this]() -> std::optional<std::uint64_t> {
                                 std::lock_guard lock(m);
                                 return high;
                               },
                               steps.sleep()),
                           [this](std::uint64_t n) {
                             std::lock_guard lock(m);
                             calls.push_back(n);
                           });
  }
  void set(std::optional<std::uint64_t> n) {
    std::lock_guard lock(m);
    high = n;
  }
  std::vector<std::uint64_t> made() {
    std::lock_guard lock(m);
    return calls;
  }
};

TEST(NewsPump, TheFirstReadingOnlySetsTheMark) {
  Window w;
  w.set(3);
  w.start();
  w.steps.step();  // first reading: 3, no call
  EXPECT_TRUE(w.made().empty());
  w.set(4);
  w.steps.step();
  EXPECT_EQ(w.made(), std::vector<std::uint64_t>{4});
  w.steps.step();  // unchanged: nothing
  EXPECT_EQ(w.made(), std::vector<std::uint64_t>{4});
}

TEST(NewsPump, SeveralChangesInOnePeriodGiveOneCall) {
  Window w;
  w.set(0);
  w.start();
  w.steps.step();
  // 1 and 2 are overwritten before the next reading, so 5 is all the pump sees.
  w.set(1);
  w.set(2);
  w.set(5);
  w.steps.step();
  EXPECT_EQ(w.made(), std::vector<std::uint64_t>{5});
}

TEST(NewsPump, AWindowWithoutADatabaseCallsNothingAndStartsOverWhenOneOpens) {
  Window w;
  w.start();
  w.steps.step();
  w.steps.step();
  w.set(9);
  w.steps.step();  // the first reading after the empty spell
  EXPECT_TRUE(w.made().empty());
  // An empty reading clears the mark, so the 2 that follows is a first reading again and not a
  // change from 9.
  w.set(std::nullopt);
  w.steps.step();
  w.set(2);
  w.steps.step();
  EXPECT_TRUE(w.made().empty());
  w.set(1);  // a lower number counts as a change too
  w.steps.step();
  EXPECT_EQ(w.made(), std::vector<std::uint64_t>{1});
}

TEST(NewsPump, DroppingItWhileItSleepsReturnsAtOnceAndNoCallFollows) {
  std::atomic<int> calls{0};
  std::atomic<std::uint64_t> high{1};
  // The source gives a new number at each reading, so a second reading would have led to a call.
  auto pump = NewsPump::start(
      std::make_unique<EngineNews>([&]() -> std::optional<std::uint64_t> { return high++; }),
      [&](std::uint64_t) { ++calls; });
  const auto started = std::chrono::steady_clock::now();
  pump.reset();
  // Had reset() waited for the sleep to run out, this would take a whole period.
  EXPECT_LT(std::chrono::steady_clock::now() - started, news_period);
  EXPECT_EQ(calls, 0);
}

TEST(NewsPump, EndsWithItsSource) {
  auto pump =
      NewsPump::start(std::make_unique<testing_support::EndedSource>(), [](std::uint64_t) {});
  while (pump->running()) std::this_thread::yield();
  EXPECT_FALSE(pump->running());
}

TEST(RaiseTo, KeepsTheHighestNumberPushed) {
  std::atomic<std::uint64_t> latest{0};
  raise_to(latest, 7);
  // A late, lower number must not undo a higher one.
  raise_to(latest, 5);
  EXPECT_EQ(latest, 7u);
  raise_to(latest, 8);
  EXPECT_EQ(latest, 8u);
}

TEST(NewsScript, CallsThePageGlobalWithTheNumber) {
  // The "&&" makes the script do nothing on a page that has not defined the global.
  EXPECT_EQ(news_script(42), "window.__orvanNews && window.__orvanNews(42)");
}

}  // namespace
}  // namespace orvan::app
