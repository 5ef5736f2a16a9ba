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
#include "import/held.hpp"
#include "import/preview.hpp"
#include "import/run.hpp"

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
  // The check from held rows beside the same check reading the file; both must agree.
  lib::ImportCheck both(HeldRows& held, const fs::path& file, const ReadOptions& options,
                        const lib::ImportPlan& plan) {
    auto from_held = check(engine(), host(), file, options, plan, {}, {}, &held);
    auto from_file = check(engine(), host(), file, options, plan, {}, {}, nullptr);
    EXPECT_TRUE(from_held) << from_held.error().text();
    EXPECT_TRUE(from_file) << from_file.error().text();
    if (!from_held || !from_file) return {};
    EXPECT_EQ(*from_held, *from_file);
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

  const std::string table = core::testing::first_text(
      db(), "SELECT table_ident FROM _sys_table_meta WHERE display_name = 'Counts'");
  const std::vector<std::string> idents = core::testing::texts(
      db(), "SELECT field_ident FROM _sys_field_meta WHERE table_ident = '" + table +
                "' ORDER BY display_order");
  ASSERT_EQ(idents.size(), 3u);
  HeldRows held;
  lib::ImportPlan plan = made;
  plan.into = core::Identifier(table);
  for (std::size_t i = 0; i < 3; ++i) plan.fields[i].target = core::Identifier(idents[i]);
  plan.update = lib::update::Updating{{core::Identifier(idents[0])}, false, false, std::nullopt};
  const lib::ImportCheck by_name = both(held, file, {}, plan);
  ASSERT_TRUE(by_name.update);
  EXPECT_EQ(by_name.update->unchanged, 500u);
  const std::uint64_t after_first = held.file_reads();

  plan.update->match_on = {core::Identifier(idents[0]), core::Identifier(idents[2])};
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

}  // namespace
}  // namespace orvan::app::import
