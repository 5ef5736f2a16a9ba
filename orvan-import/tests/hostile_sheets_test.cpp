// Spreadsheets that claim far more than they hold (repeats, places past the last row or
// column, strings of hundreds of megabytes, entities, deep nesting), made at test time by
// Python's zipfile (hostile_sheets.py), through the import's preview, check and run into a
// real database. Each runs in a child process whose resident memory is watched: it must
// answer every step with its sentence, soon, and without its memory growing past a bound.
// Resident memory rather than an address-space limit, which the sanitizers' reservations
// would exceed at once.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "orvan/app/import/preview.hpp"
#include "orvan/app/import/run.hpp"
#include "orvan/core/protocol/conversions.hpp"

namespace orvan::app::import {
namespace {

namespace fs = std::filesystem;
using core::testing::host;

// The most resident memory a child may hold beyond what its parent holds (the child
// starts with no more than that), and the most processor time it may spend on all three
// steps: its own time, however busy the machine is with other work. A child that waits
// instead of working is ended by a far longer wait on the clock.
constexpr long kGrowthKib = 384 * 1024;
constexpr double kCpuSeconds = 20;
constexpr auto kStuck = std::chrono::minutes(10);

// The processor time a process has spent, user and system, in seconds (0 when it is gone).
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // After the command's name in parentheses: state is field 3, utime 14 and stime 15.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i >= 14) ticks += std::stoull(field);
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The resident memory of a process, in KiB, from /proc (0 when it is gone).
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

// An import error as the page receives it: its said key, a tab and its text.
std::string said_and_text(const ImportServiceError& error) {
  const core::CommandError e = app::to_command_error(error);
  return (e.said() != nullptr ? e.said()->key : "") + "\t" + error.text();
}

struct Outcome {
  std::string answers;  // one line per step
  long growth_kib = 0;  // the child's peak beyond what its parent holds
  bool over = false, late = false;
};

class HostileSheets : public core::testing::EngineFile {
 protected:
  static void SetUpTestSuite() {
    files_ = fs::temp_directory_path() / ("orvan-hostile-" + std::to_string(::getpid()));
    fs::create_directories(files_);
    const std::string command =
        "/usr/bin/python3 '" ORVAN_HOSTILE_SCRIPT "' '" + files_.native() + "'";
    made_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() { fs::remove_all(files_); }

  // Preview, check and run of `file` in a child, its memory watched from here.
  Outcome through_import(const fs::path& file) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const long before = resident_kib(::getpid());
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(out[0]);
      std::string answers;
      const ReadOptions options;
      lib::ImportPlan plan;
      plan.table_name = "Hostile";
      plan.fields.push_back({"Column 1", core::field_type::Text{}, std::nullopt});
      auto previewed = preview(file, options);
      answers += previewed ? "previewed\n" : said_and_text(previewed.error()) + "\n";
      auto checked = check(engine(), host(), file, options, plan);
      answers += checked ? "checked\n" : said_and_text(checked.error()) + "\n";
      auto ran = import::run(engine(), host(), file, options, plan);
      answers += ran ? "ran\n" : said_and_text(ran.error()) + "\n";
      const bool written =
          ::write(out[1], answers.data(), answers.size()) == static_cast<ssize_t>(answers.size());
      ::_exit(written ? 0 : 1);
    }
    ::close(out[1]);
    Outcome outcome;
    long peak = 0;
    const auto stuck = std::chrono::steady_clock::now() + kStuck;
    for (;;) {
      pollfd ready{out[0], POLLIN, 0};
      if (::poll(&ready, 1, 10) > 0) {
        char buffer[4096];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        outcome.answers.append(buffer, static_cast<std::size_t>(got));
      }
      peak = std::max(peak, resident_kib(child));
      if (peak - before > kGrowthKib) outcome.over = true;
      if (cpu_seconds(child) > kCpuSeconds || std::chrono::steady_clock::now() > stuck)
        outcome.late = true;
      if (outcome.over || outcome.late) {
        ::kill(child, SIGKILL);
        break;
      }
    }
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    outcome.growth_kib = std::max(peak, usage.ru_maxrss) - before;
    return outcome;
  }

  static inline fs::path files_;
  static inline bool made_ = false;
};

TEST_F(HostileSheets, EachIsAnsweredWithItsSentenceSoonAndInBoundedMemory) {
  ASSERT_TRUE(made_) << "python3 writes the files";
  const std::string too_large =
      "import.sheetTooLarge\tThe sheet “Sheet1” is too large to import: it reaches past row "
      "1,048,576 or column 16,384, or has more than 100,000,000 cells with values.";
  const std::string declared =
      "import.sheetDeclaresType\tThe workbook cannot be read: one of its parts declares a "
      "document type, which no real workbook does.";
  // What the preview answers, and the check and the run (the same unless given).
  const struct {
    std::string file, answer, then = "";
  } cases[] = {
      {"repeats.ods", too_large},
      {"late.ods", too_large},
      {"wide.ods", too_large},
      {"deep.ods",
       "import.sheetNestedTooDeep\tThe sheet “Sheet1” cannot be read: its parts are nested more "
       "than 256 levels deep, which no real workbook is."},
      {"doctype.ods", declared},
      {"laughs.xlsx", declared},
      {"sheets.xlsx",
       "import.tooManySheets\tThe workbook lists 100000 sheets, more than the 65,535 a workbook "
       "can hold, so it cannot be imported."},
      {"string.xlsx",
       "import.sheetTextTooLong\tThe sheet “Sheet1” holds a text longer than 16 MiB, more than "
       "one value can hold, so it cannot be imported."},
      {"inline.xlsx",
       "import.sheetTextTooLong\tThe sheet “Sheet1” holds a text longer than 16 MiB, more than "
       "one value can hold, so it cannot be imported."},
      {"copies.xlsx",
       "import.sheetRowTooLarge\tRow 1 of the sheet “Sheet1” holds more than 32 MiB of text, "
       "more than one record can hold, so the sheet cannot be imported."},
      {"reused.xlsx", "previewed",
       "import.sheetBatchTooLarge\tThe rows of the sheet “Sheet1” up to row 10 hold more than "
       "128 MiB of text together, more than the import can hold at once, so the sheet cannot be "
       "imported."},
  };
  for (const auto& c : cases) {
    const Outcome outcome = through_import(files_ / c.file);
    EXPECT_FALSE(outcome.over) << c.file << " grew past " << kGrowthKib << " KiB";
    EXPECT_FALSE(outcome.late) << c.file << " took more than " << kCpuSeconds
                               << " s of processor time";
    const std::string then = c.then.empty() ? c.answer : c.then;
    EXPECT_EQ(outcome.answers, c.answer + "\n" + then + "\n" + then + "\n")
        << c.file << " (" << outcome.growth_kib << " KiB)";
  }
}

}  // namespace
}  // namespace orvan::app::import
