// The test tool's preview and rows commands end to end: every data row of a file that
// Python's csv module wrote comes back as the reference reader reads it, and a wrong
// command line or a file of no known kind is refused in the tool's own forms.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The status stays -1 when the command could not be started or did not exit normally, so such a
// run never matches the 0, 1 or 2 that the tests expect.
struct Ran {
  int status = -1;
  std::string out;
};

Ran run(const std::string& command) {
  Ran ran;
  // Standard error is dropped so that the captured text holds standard output alone; the tests
  // parse that text as JSON, and a stray diagnostic would break the parse.
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) ran.out.append(buffer, n);
    // pclose gives a wait status, not the exit code, so a plain comparison with 1 or 2 would fail.
    // WEXITSTATUS takes the code out, and only after WIFEXITED says that there is one.
    const int status = ::pclose(p);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return ran;
}

Ran devtool(const std::string& arguments) {
  return run(std::string(ORVAN_DEVTOOL) + " " + arguments);
}

// Reads one JSON value per line. A last line without a line break is kept: find gives npos, substr
// cuts the oversized length to what is left, and the position then moves to the end. An empty line
// is not valid JSON, so parse throws and the test fails.
std::vector<nlohmann::json> lines_of(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(nlohmann::json::parse(text.substr(at, end - at)));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

class DevtoolImport : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("orvan-devtool-import-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The single quotes keep a space in the temporary path from splitting it into two shell words.
  std::string q(const fs::path& p) const { return "'" + p.native() + "'"; }
  fs::path dir_;
};

TEST_F(DevtoolImport, RowsOfACsvFileEqualPythonsReading) {
  const fs::path csv = dir_ / "people.csv";
  const fs::path ref = dir_ / "ref.json";
  // Quotes, the delimiter and line breaks inside cells, an empty cell, non-Latin text.
  const std::string script =
      "import csv, json, sys\n"
      "rows = [['name', 'note', 'n'], ['Ann \"A\" Lee', 'a, b', '1'],\n"
      "        ['Βασίλης', 'two\\nlines', ''], ['東京', '', '3']]\n"
      "with open(sys.argv[1], 'w', newline='', encoding='utf-8') as f:\n"
      "    csv.writer(f).writerows(rows)\n"
      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
      "    json.dump(list(csv.reader(f))[1:], open(sys.argv[2], 'w'))\n";
  const fs::path py = dir_ / "make.py";
  std::ofstream(py) << script;
  if (run("python3 " + q(py) + " " + q(csv) + " " + q(ref)).status != 0)
    GTEST_SKIP() << "python3 is not installed";
  // The script wrote the records from the second one on ([1:]), so the header is not in the
  // reference and its row 0 is the tool's row 0.
  const auto expected = nlohmann::json::parse(std::ifstream(ref));

  const Ran rows = devtool("rows " + q(csv));
  ASSERT_EQ(rows.status, 0) << rows.out;
  const auto got = lines_of(rows.out);
  ASSERT_EQ(got.size(), expected.size()) << rows.out;
  for (std::size_t r = 0; r < got.size(); ++r) {
    ASSERT_EQ(got[r].size(), 3u) << rows.out;
    // Python's reader gives every cell as text, so only the two text columns can be compared
    // directly; the third is checked with its type below.
    for (std::size_t c = 0; c < 2; ++c) {
      const std::string want = expected[r][c];
      // Python reads an empty cell as '' where the tool gives null, as in the note of the third
      // record.
      if (want.empty()) {
        EXPECT_TRUE(got[r][c].is_null()) << "row " << r << " column " << c;
      } else {
        EXPECT_EQ(got[r][c]["value"], want) << "row " << r << " column " << c;
      }
    }
  }
  // The third column is whole numbers: typed as integers, the empty cell null.
  EXPECT_EQ(got[0][2], (nlohmann::json{{"type", "integer"}, {"value", 1}}));
  EXPECT_TRUE(got[1][2].is_null());

  const Ran preview = devtool("preview " + q(csv) + " --encoding utf-8");
  ASSERT_EQ(preview.status, 0) << preview.out;
  const auto p = nlohmann::json::parse(preview.out);
  // Four records were written and the first is the header. The line break inside the quoted
  // 'two\nlines' must not add a fourth row.
  EXPECT_EQ(p["rows"], 3);
  EXPECT_EQ(p["encoding"], "UTF-8");
  EXPECT_EQ(p["fields"][0]["source_name"], "name");
}

TEST_F(DevtoolImport, RefusalsAreTheToolsOwnForms) {
  // The temporary streams close at the end of their statements, so both files are complete on disk
  // before the tool starts.
  std::ofstream(dir_ / "a.pdf") << "x";
  std::ofstream(dir_ / "a.csv") << "a\n1\n";
  struct Case {
    std::string arguments;
    int status;
    std::string key;  // the refusal's message key, when it has one
  } cases[] = {
      {"preview " + q(dir_ / "a.pdf"), 1, ""},
      {"preview " + q(dir_ / "gone.csv"), 1, "import.fileGone"},
      {"rows " + q(dir_ / "a.csv") + " --encoding nonsense", 1, "import.encodingUnknown"},
      {"rows " + q(dir_ / "a.csv") + " --encoding", 2, ""},
      {"preview " + q(dir_ / "a.csv") + " --colour red", 2, ""},
      {"preview", 2, ""},
  };
  for (const auto& c : cases) {
    const Ran ran = devtool(c.arguments);
    EXPECT_EQ(ran.status, c.status) << c.arguments;
    // Only the cases with status 1 expect a JSON refusal on standard output; for a wrong command
    // line, status 2, the output is not looked at.
    if (c.status != 1) continue;
    const auto refusal = nlohmann::json::parse(ran.out);
    EXPECT_TRUE(refusal["error"].is_string()) << c.arguments;
    if (c.key.empty()) {
      EXPECT_TRUE(refusal["said"].is_null()) << c.arguments;
    } else {
      EXPECT_EQ(refusal["said"]["key"], c.key) << c.arguments;
    }
  }
}

}  // namespace
