// A check after a change of plan answers from the rows the service already holds for the
// file as it is now, and always answers what a read of the file would: every held answer
// is compared with a check that reads the file itself.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "engine_fixture.hpp"
#include "orvan/app/import/held.hpp"
#include "orvan/app/import/preview.hpp"
#include "orvan/app/import/run.hpp"

namespace orvan::app::import {
namespace {

namespace fs = std::filesystem;
using core::testing::host;

class HeldChecks : public core::testing::EngineFile {
 protected:
  // A CSV of Python's csv module: a name, a count that is sometimes not a number, a date.
  fs::path orders(const std::string& name, int rows) {
    const fs::path file = at(name);
    const fs::path script = at("make.py");
    testing_support::write_file(
        script,
        "import csv, sys\n"
        "with open(sys.argv[1], 'w', newline='', encoding='utf-8') as f:\n"
        "    w = csv.writer(f)\n"
        "    w.writerow(['Name', 'Qty', 'When'])\n"
        "    for i in range(int(sys.argv[2])):\n"
        "        w.writerow(['n%05d' % i, 'some' if i % 9 == 0 else i, '2024-01-%02d' % (i % 28 + 1)])\n");
    const std::string command = "/usr/bin/python3 '" + script.native() + "' '" + file.native() +
                                "' " + std::to_string(rows) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return file;
  }
  lib::ImportPlan plan_of(const fs::path& file) {
    auto p = preview(file, {});
    EXPECT_TRUE(p) << p.error().text();
    return p ? p->plan : lib::ImportPlan{};
  }
  // `plan` aimed at the three fields of the table named `display`, in order; no `into`
  // when there is no such table.
  lib::ImportPlan into_table(const std::string& display, lib::ImportPlan plan) {
    const std::string table = core::testing::first_text(
        db(), "SELECT table_ident FROM _sys_table_meta WHERE display_name = '" + display + "'");
    const std::vector<std::string> idents = core::testing::texts(
        db(), "SELECT field_ident FROM _sys_field_meta WHERE table_ident = '" + table +
                  "' ORDER BY display_order");
    EXPECT_EQ(idents.size(), plan.fields.size());
    if (idents.size() != plan.fields.size()) return plan;
    plan.into = core::Identifier(table);
    for (std::size_t i = 0; i < idents.size(); ++i)
      plan.fields[i].target = core::Identifier(idents[i]);
    return plan;
  }
  // A check without the token of its kept records, which each check makes anew.
  static lib::ImportCheck untokened(lib::ImportCheck c) {
    if (c.update) c.update->reading.token.clear();
    return c;
  }
  // The check from held rows beside the same check reading the file; both must agree.
  lib::ImportCheck both(HeldRows& held, const fs::path& file, const ReadOptions& options,
                        const lib::ImportPlan& plan) {
    auto from_held = check(engine(), host(), file, options, plan, {}, {}, &held);
    auto from_file = check(engine(), host(), file, options, plan, {}, {}, nullptr);
    EXPECT_TRUE(from_held) << from_held.error().text();
    EXPECT_TRUE(from_file) << from_file.error().text();
    if (!from_held || !from_file) return {};
    EXPECT_EQ(untokened(*from_held), untokened(*from_file));
    return *from_held;
  }
};

TEST_F(HeldChecks, AChangeOfPlanIsCheckedWithoutReadingTheFileAgainUnlessItsTypesOrTheFileChange) {
  const fs::path file = orders("Orders.csv", 3000);
  HeldRows held;
  lib::ImportPlan plan = plan_of(file);
  ASSERT_EQ(plan.fields.size(), 3u);
  const core::FieldType first = plan.fields[1].field_type;
  const core::FieldType whole{core::field_type::Integer{}};

  struct Step {
    const char* what;
    std::function<void(lib::ImportPlan&, ReadOptions&)> change;
    std::uint64_t reads;  // file reads the held checks made so far
    std::uint64_t qty_emptied;
  };
  ReadOptions options;
  const std::vector<Step> steps = {
      {"the first check reads the file", [](auto&, auto&) {}, 1, 0},
      {"a new name is no new read",
       [](lib::ImportPlan& p, ReadOptions&) { p.table_name = "Orders kept"; }, 1, 0},
      {"a column of numbers read as whole numbers is read once",
       [&](lib::ImportPlan& p, ReadOptions&) { p.fields[1].field_type = whole; }, 2, 334},
      {"back to the first types answers from memory",
       [&](lib::ImportPlan& p, ReadOptions&) { p.fields[1].field_type = first; }, 2, 0},
      {"the whole numbers again, from memory",
       [&](lib::ImportPlan& p, ReadOptions&) { p.fields[1].field_type = whole; }, 2, 334},
      {"another reading option reads the file",
       [](lib::ImportPlan&, ReadOptions& o) { o.encoding = "windows-1252"; }, 3, 334},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(plan, options);
    const lib::ImportCheck answer = both(held, file, options, plan);
    EXPECT_EQ(held.file_reads(), step.reads);
    ASSERT_EQ(answer.emptied.size(), 3u);
    EXPECT_EQ(answer.emptied[1], step.qty_emptied);
  }
  EXPECT_GT(held.held_bytes(), 0u);

  // More rows in the file: its size changes, so it is read again and the rows held for
  // its earlier state are let go.
  {
    std::ofstream more(file, std::ios::app);
    more << "late,x,2024-02-01\r\n";
  }
  const lib::ImportCheck grown = both(held, file, options, plan);
  EXPECT_EQ(held.file_reads(), 4u);
  EXPECT_EQ(grown.emptied[1], 335u);
}

TEST_F(HeldChecks, AnUpdateCheckOnAnotherMatchAnswersFromTheHeldRows) {
  const fs::path file = orders("Counts.csv", 500);
  lib::ImportPlan made = plan_of(file);
  made.table_name = "Counts";
  made.fields[1].field_type = core::FieldType(core::field_type::Text{});
  auto ran = import::run(engine(), host(), file, {}, made);
  ASSERT_TRUE(ran) << ran.error().text();

  HeldRows held;
  lib::ImportPlan plan = into_table("Counts", made);
  ASSERT_TRUE(plan.into);
  const core::Identifier name = *plan.fields[0].target, when = *plan.fields[2].target;
  plan.update = lib::update::Updating{{name}, false, false, std::nullopt};
  const lib::ImportCheck by_name = both(held, file, {}, plan);
  ASSERT_TRUE(by_name.update);
  EXPECT_EQ(by_name.update->unchanged, 500u);
  const std::uint64_t after_first = held.file_reads();

  plan.update->match_on = {name, when};
  plan.update->add_rest = true;
  const lib::ImportCheck by_two = both(held, file, {}, plan);
  ASSERT_TRUE(by_two.update);
  EXPECT_EQ(by_two.update->unchanged, 500u);
  EXPECT_EQ(held.file_reads(), after_first) << "the same types answer from memory";
}

TEST_F(HeldChecks, RowsThatDoNotFitTheBudgetAreReadFromTheFileEveryTime) {
  const fs::path file = orders("Big.csv", 2000);
  HeldRows held(4096);
  const lib::ImportPlan plan = plan_of(file);
  both(held, file, {}, plan);
  both(held, file, {}, plan);
  EXPECT_EQ(held.file_reads(), 2u);
  EXPECT_EQ(held.held_bytes(), 0u);
}

// A file too large to hold: its first check reads every row; later checks of it as it is
// now look at its first rows and say so, their counts those of the sample alone, while an
// update check and a run still read every row.
TEST_F(HeldChecks, AFileTooLargeToHoldIsCheckedOnASampleAfterItsFirstWholeRead) {
  const fs::path file = orders("Large.csv", 3000);  // every ninth Qty is no number
  HeldRows held(4096, HeldRows::default_entries, 500);
  lib::ImportPlan plan = plan_of(file);
  plan.table_name = "Large";
  const core::FieldType whole{core::field_type::Integer{}};
  const core::FieldType memo{core::field_type::Memo{}};
  const core::FieldType date{core::field_type::Date{}};
  auto sampled = [&](const lib::ImportPlan& p) {
    auto answer = check(engine(), host(), file, {}, p, {}, {}, &held);
    EXPECT_TRUE(answer) << answer.error().text();
    return answer ? *answer : lib::ImportCheck{};
  };
  auto read_whole = [&](const lib::ImportPlan& p) {
    auto answer = check(engine(), host(), file, {}, p, {}, {}, nullptr);
    EXPECT_TRUE(answer) << answer.error().text();
    return answer ? *answer : lib::ImportCheck{};
  };

  plan.fields[1].field_type = whole;
  const lib::ImportCheck first = sampled(plan);
  EXPECT_EQ(first, read_whole(plan)) << "the first check reads every row";
  EXPECT_EQ(first.emptied[1], 334u);
  EXPECT_FALSE(first.sample);

  struct Case {
    const char* what;
    core::FieldType qty, when;
    std::vector<std::uint64_t> in_sample, in_file;
  };
  // Rows 0 to 499 hold 56 of the 334 Qty values that are no number.
  const Case cases[] = {
      {"values past the sample are not counted", whole, date, {0, 56, 0}, {0, 334, 0}},
      {"a column that converts everywhere agrees", memo, date, {0, 0, 0}, {0, 0, 0}},
      {"a type no row fits counts the sample's rows", whole, whole, {0, 56, 500}, {0, 334, 3000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lib::ImportPlan p = plan;
    p.fields[1].field_type = c.qty;
    p.fields[2].field_type = c.when;
    const lib::ImportCheck answer = sampled(p);
    const lib::ImportCheck exact = read_whole(p);
    EXPECT_EQ(answer.sample, (lib::CheckSample{500, 3000}));
    EXPECT_EQ(answer.emptied, c.in_sample);
    EXPECT_EQ(exact.emptied, c.in_file);
    EXPECT_FALSE(exact.sample);
    lib::ImportCheck same = answer;
    same.sample.reset();
    same.emptied = exact.emptied;
    EXPECT_EQ(same, exact) << "only the counts differ";
  }

  // The run reads every row whatever the checks looked at.
  auto ran = import::run(engine(), host(), file, {}, plan);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->rows_imported, 3000u);
  EXPECT_EQ(ran->emptied, (std::vector<std::uint64_t>{0, 334, 0}));

  // An update matches every row, so its check reads them all.
  lib::ImportPlan updating = into_table("Large", plan);
  ASSERT_TRUE(updating.into);
  updating.update = lib::update::Updating{{*updating.fields[0].target}, false, false, std::nullopt};
  const lib::ImportCheck update = sampled(updating);
  EXPECT_FALSE(update.sample);
  ASSERT_TRUE(update.update);
  EXPECT_EQ(update.update->unchanged, 3000u);
  EXPECT_EQ(untokened(update), untokened(read_whole(updating)));

  // Adding to that table is checked on the sample too, its doubles remark as in full.
  lib::ImportPlan adding = updating;
  adding.update.reset();
  const lib::ImportCheck added = sampled(adding);
  EXPECT_EQ(added.sample, (lib::CheckSample{500, 3000}));
  EXPECT_EQ(added.emptied, (std::vector<std::uint64_t>{0, 56, 0}));
  EXPECT_EQ(added.remarks, read_whole(adding).remarks);
  EXPECT_EQ(added.remarks.size(), 1u);

  // A file that changes is read whole again by its next check.
  {
    std::ofstream more(file, std::ios::app);
    more << "late,x,2024-02-01\r\n";
  }
  const lib::ImportCheck grown = sampled(plan);
  EXPECT_FALSE(grown.sample);
  EXPECT_EQ(grown.emptied[1], 335u);
  EXPECT_EQ(sampled(plan).sample, (lib::CheckSample{500, 3001}));
}

// A file whose rows all fit in the sample is never said to be sampled.
TEST_F(HeldChecks, ASampleThatHoldsTheWholeFileIsNoSample) {
  const fs::path file = orders("Wide.csv", 300);
  HeldRows held(1024, HeldRows::default_entries, 300);
  const lib::ImportPlan plan = plan_of(file);
  for (int i = 0; i < 3; ++i) {
    const lib::ImportCheck answer = both(held, file, {}, plan);
    EXPECT_FALSE(answer.sample) << "check " << i;
  }
  EXPECT_EQ(held.counted(*Source::open(file, {}), {}), 300u);
}

}  // namespace
}  // namespace orvan::app::import
