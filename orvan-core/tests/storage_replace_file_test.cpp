// Files replaced whole through a side file: each step made to fail in turn leaves the
// target as it was and no side file behind; links are never written through.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "failing_calls.hpp"
#include "orvan/core/storage/replace_file.hpp"

namespace orvan::core {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing target shows as a mismatch
// with the expected text.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line runs. An existing file is emptied first.
void put_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The names in `folder`.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  // A directory iterator promises no order; without sorting, comparing the lists could fail by
  // chance.
  std::sort(names.begin(), names.end());
  return names;
}

using core::testing::FailingCall;

// Gives each test a fresh folder and removes it with its contents, so names_in() sees only what
// that test left behind.
class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, which needs a writable array rather than a
    // pointer to a literal.
    char name[] = "/tmp/orvan-replace-XXXXXX";
    folder_ = ::mkdtemp(name);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(ReplaceFile, EachFailingStepLeavesTheOldFileAndNoSideFile) {
  const fs::path target = folder_ / "settings.json";
  const struct {
    FailingCall::Call call;
    int error;
    const char* what;
  } cases[] = {
      {FailingCall::open, EACCES, "the side file cannot be made"},
      {FailingCall::write, ENOSPC, "the disk is full"},
      {FailingCall::fsync, EIO, "the flush fails"},
      {FailingCall::rename, EROFS, "the rename is refused"},
  };
  for (const auto& c : cases) {
    // The empty path leaves the side name to replace_file(), the other one prescribes it; cleaning
    // up has to work for both.
    for (const fs::path& side : {fs::path(), folder_ / "settings.json.tmp"}) {
      put_file(target, "old");
      std::error_code ec;
      {
        // The inner block ends the FailingCall before the file and folder are read back for the
        // checks.
        FailingCall failing(c.call, c.error, folder_.string());
        ec = replace_file(target, "new text", {.side = side});
      }
      // The caller gets the errno of the step that failed, such as ENOSPC for the write; tidying
      // up afterwards must not replace it with an error of its own.
      EXPECT_EQ(ec, std::error_code(c.error, std::generic_category())) << c.what;
      EXPECT_EQ(file_text(target), "old") << c.what;
      EXPECT_EQ(names_in(folder_), std::vector<std::string>{"settings.json"}) << c.what;
    }
  }
  // An error_code is true when it holds an error, so ASSERT_FALSE means the call succeeded.
  ASSERT_FALSE(replace_file(target, "new text"));
  EXPECT_EQ(file_text(target), "new text");
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"settings.json"});
}

TEST_F(ReplaceFile, ANewFileIsMadeAndALinkAtTheSideNameIsNotWrittenThrough) {
  const fs::path victim = folder_ / "victim.txt";
  put_file(victim, "keep me");
  const fs::path side = folder_ / "out.json.part";
  // Opening the side name in the ordinary way would follow this link and overwrite victim.txt.
  fs::create_symlink(victim, side);
  ASSERT_FALSE(replace_file(folder_ / "out.json", "{}", {.side = side}));
  EXPECT_EQ(file_text(victim), "keep me");
  EXPECT_EQ(file_text(folder_ / "out.json"), "{}");
  // symlink_status does not follow links, so this asks about the side name itself: neither the
  // link nor a side file may remain.
  EXPECT_FALSE(fs::exists(fs::symlink_status(side)));
}

TEST_F(ReplaceFile, TheModeIsExactWhenAskedAndLessTheUmaskOtherwise) {
  // The umask belongs to the whole process, so the old value is kept and put back for the tests
  // that follow.
  const mode_t before = ::umask(022);
  // 0666 less the umask 022 gives 0644.
  ASSERT_FALSE(replace_file(folder_ / "open", "x", {.side = {}, .mode = 0666}));
  ASSERT_FALSE(replace_file(folder_ / "private", "x", {.side = {}, .mode = 0600, .exact_mode = true}));
  ::umask(077);
  // Under the umask 077 an ordinary creation with 0644 would end as 0600; exact_mode has to bring
  // it back to 0644.
  ASSERT_FALSE(replace_file(folder_ / "shared", "x", {.side = {}, .mode = 0644, .exact_mode = true}));
  ::umask(before);
  auto mode = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(folder_ / "open"), 0644u);
  EXPECT_EQ(mode(folder_ / "private"), 0600u);
  EXPECT_EQ(mode(folder_ / "shared"), 0644u);
}

TEST_F(ReplaceFile, ASideFileWrittenInStepsAndStartedAgainHoldsOnlyTheLastStart) {
  const fs::path target = folder_ / "download";
  put_file(target, "old");
  {
    auto side = SideFile::create(target, {.side = {}, .mode = 0600});
    ASSERT_TRUE(side);
    // A rename cannot cross file systems, so the side file has to lie beside its target.
    EXPECT_EQ(side->path().parent_path(), folder_);
    ASSERT_FALSE(side->write("first try, cut off"));
    // rewind() must drop the earlier bytes, not just move back. The first try is 18 characters and
    // "whole body" 10, so a mere seek would leave "whole body cut off".
    ASSERT_FALSE(side->rewind());
    ASSERT_FALSE(side->write("whole "));
    ASSERT_FALSE(side->write("body"));
    EXPECT_EQ(file_text(target), "old") << "nothing moves before it is placed";
    // Once placed, the file belongs to the target name: the end of this block must not remove it,
    // unlike the dropped side file below.
    ASSERT_FALSE(side->place());
  }
  EXPECT_EQ(file_text(target), "whole body");
  {
    // Dropped without being placed: it goes.
    auto side = SideFile::create(target);
    ASSERT_TRUE(side);
    ASSERT_FALSE(side->write("abandoned"));
  }
  EXPECT_EQ(file_text(target), "whole body");
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"download"});
}

}  // namespace
}  // namespace orvan::core
