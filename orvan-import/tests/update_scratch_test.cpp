#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvan/import/lib/adding.hpp"
#include "orvan/import/update/update.hpp"
#include "update_fixture.hpp"

namespace orvan::import::testing {
namespace {

namespace fs = std::filesystem;
using core::testing::host;

// An update whose working files go to a temporary folder of the test's own (TMPDIR, put
// back after the test), over 6,000 records that every row of the file changes.
class UpdateScratch : public PeopleFile {
 protected:
  static constexpr int rows = 6'000;

  void SetUp() override {
    PeopleFile::SetUp();
    if (const char* was = std::getenv("TMPDIR")) was_ = was;
    folder_ = at("temporary");
    fs::create_directory(folder_);
    point_at(folder_);
    Rows held;
    for (int i = 0; i < rows; ++i) {
      held.push_back({fmt::format("C{}", i), "old", "1"});
      file_.push_back({fmt::format("C{}", i), "new", "1"});
    }
    add(held);
  }
  void TearDown() override {
    if (was_)
      ::setenv("TMPDIR", was_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    PeopleFile::TearDown();
  }
  static void point_at(const fs::path& folder) { ::setenv("TMPDIR", folder.c_str(), 1); }
  std::size_t working_files() const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder_)) n += entry.is_regular_file();
    return n;
  }
  update::Updating plan() const { return {{Identifier("code")}, false, false, std::nullopt}; }
  update::Updating checked() {
    update::Updating with = plan();
    auto check = update::check(engine(), host(), mapping(), with, feed_of(file_));
    EXPECT_TRUE(check) << check.error().text();
    if (check) with.read = check->reading;
    return with;
  }
  std::string old_records() {
    return core::testing::first_text(db(), "SELECT count(*) FROM people WHERE name = 'old'");
  }
  // Prepares and commits inside a set of changes, kept only when the commit succeeds;
  // `during` is called at each report of the commit with what was prepared.
  std::expected<ImportOutcome, ImportError> run(
      const update::Updating& with, const RowFeed& commit_feed, std::atomic<bool>* stop = nullptr,
      const std::function<void(const update::Prepared&)>& during = {}) {
    const Mapping m = mapping();
    const Caller caller = host();
    auto prepared = update::prepare(engine(), caller, m, with, feed_of(file_));
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    Progress progress;
    progress.stop = stop;
    progress.report = [&](std::uint64_t, std::optional<std::uint64_t>) {
      if (during) during(*prepared);
    };
    auto changes = OpenChanges::begin(engine(), caller);
    if (!changes) return std::unexpected(std::move(changes.error()));
    auto outcome =
        update::commit(engine(), caller, m, Preview{}, commit_feed, *prepared, {}, progress);
    if (!outcome) return outcome;
    if (auto kept = changes->keep(); !kept) return std::unexpected(std::move(kept.error()));
    return outcome;
  }

  fs::path folder_;
  std::optional<std::string> was_;
  Rows file_;
};

TEST_F(UpdateScratch, AWorkingFileThatCannotBeMadeRefusesTheCheckAndTheRunInWords) {
  const update::Updating with = checked();
  const struct {
    const char* label;
    fs::path folder;
  } cases[] = {
      {"a folder that is not there", at("missing")},
      {"a file where the folder should be", at("e.crv")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    point_at(c.folder);
    auto check = update::check(engine(), host(), mapping(), plan(), feed_of(file_));
    ASSERT_FALSE(check);
    EXPECT_EQ(refusal_key(check.error()), "import.update.scratchFailed");
    const auto* said = std::get<import_error::Command>(check.error()).error.said();
    ASSERT_TRUE(said);
    EXPECT_EQ(said->params.at("folder"), c.folder.string());
    auto ran = run(with, feed_of(file_));
    ASSERT_FALSE(ran);
    EXPECT_EQ(refusal_key(ran.error()), "import.update.scratchFailed");
    EXPECT_EQ(old_records(), std::to_string(rows));
  }
  point_at(folder_);
  EXPECT_TRUE(run(with, feed_of(file_))) << "the same plan runs once the folder is there";
  EXPECT_EQ(old_records(), "0");
}

TEST_F(UpdateScratch, TheWorkingFileIsThereWhileTheUpdateWorksAndGoneWhateverTheEnd) {
  // A file whose reading fails after its first batch of rows.
  const RowFeed cut = [this](std::span<const core::FieldType> types, const BatchSink& sink,
                             std::size_t batch_rows) -> std::expected<Tally, ImportError> {
    Rows first(file_.begin(), file_.begin() + static_cast<long>(batch_rows));
    auto read = feed_of(first)(types, sink, batch_rows);
    if (!read) return read;
    return std::unexpected(ImportError(import_error::Message{"the disk went away"}));
  };
  Rows edited = file_;
  edited.back()[1] = "edited";
  std::atomic<bool> stop{false};
  std::vector<std::size_t> seen;  // working files at each report
  const auto watch = [&] { seen.push_back(working_files()); };
  // A check or a run of the file `feed`; with `stops`, asked to stop at its first report.
  const auto checking = [&](RowFeed feed, bool stops) {
    return [&, feed, stops]() -> std::expected<void, ImportError> {
      Progress progress;
      progress.stop = &stop;
      progress.report = [&](auto, auto) {
        watch();
        stop = stops;
      };
      auto c = update::check(engine(), host(), mapping(), plan(), feed, progress);
      if (!c) return std::unexpected(c.error());
      return {};
    };
  };
  const auto running = [&](RowFeed feed, bool stops) {
    return [&, feed, stops]() -> std::expected<void, ImportError> {
      auto r = run(checked(), feed, &stop, [&](const update::Prepared&) {
        watch();
        stop = stops;
      });
      if (!r) return std::unexpected(r.error());
      return {};
    };
  };
  const struct {
    const char* label;
    std::function<std::expected<void, ImportError>()> work;
    std::optional<std::string> key;  // the refusal's, none when it succeeds
  } cases[] = {
      {"a check", checking(feed_of(file_), false), std::nullopt},
      {"a check stopped", checking(feed_of(file_), true), "import.halted"},
      {"a check whose file fails to read", checking(cut, false), "the disk went away"},
      {"a run stopped", running(feed_of(file_), true), "import.halted"},
      {"a run whose file changed", running(feed_of(edited), false), "import.update.fileChanged"},
      {"a run", running(feed_of(file_), false), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    stop = false;
    seen.clear();
    auto done = c.work();
    if (c.key) {
      ASSERT_FALSE(done);
      EXPECT_EQ(refusal_key(done.error()), *c.key);
    } else {
      EXPECT_TRUE(done) << done.error().text();
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 1u) << "one working file while the update works";
    EXPECT_EQ(working_files(), 0u);
  }
  EXPECT_EQ(old_records(), "0") << "only the last run changed the records";
}

TEST_F(UpdateScratch, TheMarksOfTheRowsStayOnDiskBesideABatchInMemory) {
  std::size_t most = 0;
  auto ran = run(checked(), feed_of(file_), nullptr, [&](const update::Prepared& p) {
    most = std::max(most, p.matcher->marks_held());
  });
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->updated, static_cast<std::uint64_t>(rows));
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, update::Matcher::marks_read_at_once);
  EXPECT_LT(most, static_cast<std::size_t>(rows));
}

TEST_F(UpdateScratch, AWorkingFileLeftByAKilledImportIsRemovedByTheNextOneAndNoOtherFile) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  const struct {
    const char* label;
    const char* name;
    bool aged;
    bool held;  // its lock taken, as a working update holds it
    bool kept;
  } cases[] = {
      {"left by a killed import", "orvan-update-dead01", true, false, false},
      {"of an update still working", "orvan-update-live01", true, true, true},
      {"just made, not yet locked", "orvan-update-new001", false, false, true},
      {"someone else's file", "notes-orvan-update", true, false, true},
  };
  std::vector<int> locks;
  for (const auto& c : cases) {
    const fs::path path = folder_ / c.name;
    std::ofstream(path) << "pages";
    if (c.aged) fs::last_write_time(path, old);
    if (c.held) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
      locks.push_back(fd);
    }
  }
  auto check = update::check(engine(), host(), mapping(), plan(), feed_of(file_));
  ASSERT_TRUE(check) << check.error().text();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder_ / c.name), c.kept) << c.label;
  for (int fd : locks) ::close(fd);
  EXPECT_EQ(working_files(), 3u) << "the check's own file is gone";
}

}  // namespace
}  // namespace orvan::import::testing
