// The records update checks matched, kept behind tokens between a check and its run.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "orvan/app/import/kept_readings.hpp"
#include "orvan/import/update/matched.hpp"

namespace orvan::app::import {
namespace {

using namespace std::chrono_literals;

// A reading of `records` matched records.
lib::update::Reading reading_of(int records) {
  // Builds the records through a shared pointer, so the object can be filled first and then handed
  // to the reading; the token stays unset until `keep` gives one.
  auto matched = std::make_shared<lib::update::Matched>();
  // With `records` at 3 this adds {1, 0, 2}, {2, 0, 3} and {3, 0, 4}: ids rise by one, which the
  // 3000-byte figure in the bounds test rests on.
  for (int i = 0; i < records; ++i) matched->add({i + 1, 0, std::uint64_t(i) + 2});
  matched->shrink();
  lib::update::Reading r;
  r.file = "digest";
  r.records = std::move(matched);
  return r;
}

// Scopes made here differ by file alone, so equal file names give equal scopes and a later check
// replaces the earlier one.
KeptReadings::Scope scope(const std::string& file) {
  return {"window-1", file, "people", "Ann#1"};
}

// The store reads its time from `now`, so a test moves time by adding to it. The lambda captures
// `this`, so an object of this type must stay where it was built.
struct Clocked {
  std::chrono::steady_clock::time_point now{};
  KeptReadings kept;
  explicit Clocked(std::size_t entries = KeptReadings::default_entries,
                   std::size_t budget = KeptReadings::default_budget)
      : kept([this] { return now; }, entries, budget) {}
  // The key of the refusal, or "" when the records were found.
  std::string found(lib::update::Reading r, const KeptReadings::Scope& where) {
    // `r` is a copy, so clearing its records leaves the caller's reading alone and proves that any
    // records seen afterwards came from `find`.
    r.records.reset();
    auto f = kept.find(r, where, "People");
    if (!f) return f.error().said.key;
    return r.records ? "" : "found without records";
  }
};

TEST(KeptReadings, AKeptCheckIsFoundByItsTokenWhereItWasMadeAndNowhereElse) {
  Clocked c;
  lib::update::Reading r = reading_of(3);
  // Taken before `keep` empties the reading; the later comparison is of pointers, so it shows that
  // the very same records come back.
  const auto records = r.records;
  c.kept.keep(r, scope("a.csv"));
  EXPECT_EQ(r.token.size(), 32u);
  EXPECT_EQ(r.token.find_first_not_of("0123456789abcdef"), std::string::npos) << r.token;
  EXPECT_FALSE(r.records) << "the answer carries the token alone";

  lib::update::Reading back = r;
  ASSERT_TRUE(c.kept.find(back, scope("a.csv"), "People"));
  EXPECT_EQ(back.records, records);

  const struct {
    const char* label;
    KeptReadings::Scope where;
  } elsewhere[] = {
      {"another window or database", {"window-2", "a.csv", "people", "Ann#1"}},
      {"another file", {"window-1", "b.csv", "people", "Ann#1"}},
      {"another table", {"window-1", "a.csv", "orders", "Ann#1"}},
      {"another person", {"window-1", "a.csv", "people", "Bob#2"}},
  };
  for (const auto& e : elsewhere) {
    SCOPED_TRACE(e.label);
    EXPECT_EQ(c.found(r, e.where), "import.update.checkForeign");
  }
  // Four foreign lookups came before this one, so a refusal must not remove the entry.
  EXPECT_EQ(c.found(r, scope("a.csv")), "") << "still there for its own window";

  lib::update::Reading forged = r;
  // Swapping the first digit keeps the length and the hex form, so only the lookup itself can
  // refuse the token.
  forged.token[0] = forged.token[0] == '0' ? '1' : '0';
  EXPECT_EQ(c.found(forged, scope("a.csv")), "import.update.checkUnknown");
  forged.token.clear();
  EXPECT_EQ(c.found(forged, scope("a.csv")), "import.update.checkUnknown");
}

TEST(KeptReadings, ACheckExpiresAfterAnHourAndIsSaidToHaveExpired) {
  Clocked c;
  lib::update::Reading r = reading_of(2);
  c.kept.keep(r, scope("a.csv"));
  // One second short of the life is still found; exactly the life is already expired.
  c.now += KeptReadings::life - 1s;
  EXPECT_EQ(c.found(r, scope("a.csv")), "");
  c.now += 1s;
  EXPECT_EQ(c.found(r, scope("a.csv")), "import.update.checkExpired");
  EXPECT_EQ(c.kept.size(), 0u) << "its records are let go";
  EXPECT_EQ(c.found(r, scope("a.csv")), "import.update.checkExpired") << "and it says so again";
}

TEST(KeptReadings, WhatIsKeptStaysWithinItsBoundsLettingTheOldestGoFirst) {
  // Each reading of 1000 records in id order packs to 3000 bytes.
  Clocked c(3, 7000);
  // Two readings take 6000 of the 7000 bytes and a third would make 9000, so the budget drops `a`
  // although three entries are allowed.
  lib::update::Reading a = reading_of(1000), b = reading_of(1000), d = reading_of(1000);
  c.kept.keep(a, scope("a.csv"));
  c.kept.keep(b, scope("b.csv"));
  EXPECT_EQ(c.kept.size(), 2u);
  c.kept.keep(d, scope("d.csv"));
  EXPECT_EQ(c.kept.size(), 2u) << "a third would pass the budget";
  EXPECT_LE(c.kept.held_bytes(), 7000u);
  EXPECT_EQ(c.found(a, scope("a.csv")), "import.update.checkUnknown");
  EXPECT_EQ(c.found(b, scope("b.csv")), "");
  EXPECT_EQ(c.found(d, scope("d.csv")), "");

  // Five times the records of the others, past the whole budget by itself, so both earlier
  // readings go.
  lib::update::Reading big = reading_of(5000);
  c.kept.keep(big, scope("big.csv"));
  EXPECT_EQ(c.kept.size(), 1u) << "the newest is kept whatever its size";
  EXPECT_EQ(c.found(big, scope("big.csv")), "");

  // One-record readings stay far below the default budget, so here the entry limit of 2 decides.
  Clocked few(2);
  lib::update::Reading x = reading_of(1), y = reading_of(1), z = reading_of(1);
  few.kept.keep(x, scope("x.csv"));
  few.kept.keep(y, scope("y.csv"));
  few.kept.keep(z, scope("z.csv"));
  EXPECT_EQ(few.kept.size(), 2u);
  EXPECT_EQ(few.found(x, scope("x.csv")), "import.update.checkUnknown");
}

TEST(KeptReadings, ANewCheckOfTheSameFileLetsTheOneBeforeGoAndARunDropsItsOwn) {
  Clocked c;
  lib::update::Reading first = reading_of(2), second = reading_of(2), other = reading_of(2);
  c.kept.keep(first, scope("a.csv"));
  c.kept.keep(other, scope("b.csv"));
  // Equal scope, not age, decides here: `first` goes and `other`, kept after it, stays.
  c.kept.keep(second, scope("a.csv"));
  EXPECT_NE(first.token, second.token);
  EXPECT_EQ(c.found(first, scope("a.csv")), "import.update.checkUnknown");
  EXPECT_EQ(c.found(second, scope("a.csv")), "");
  EXPECT_EQ(c.kept.size(), 2u);
  c.kept.drop(second.token);
  EXPECT_EQ(c.found(second, scope("a.csv")), "import.update.checkUnknown");
  EXPECT_EQ(c.found(other, scope("b.csv")), "");
}

}  // namespace
}  // namespace orvan::app::import
