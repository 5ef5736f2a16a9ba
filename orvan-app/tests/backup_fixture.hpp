#pragma once

// What the backup tests share: raw SQL on a database file past the program's own checks,
// as damage or an older program leaves it.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.hpp"

namespace orvan::app::testing_support {

inline void raw_sql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// The names in a folder, sorted; none for a folder that is not there.
inline std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Waits for a thread of the program (the snapshot thread, a folder's watch) to make `holds`
// true; the thread's own pace decides how long.
template <class F>
bool eventually(F holds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Makes the "code" column of table "codes" NOT NULL in the file's schema without looking
// at the rows: a row without a code then breaks it, which SQLite's own check finds in
// the file and in every copy of it.
inline void require_codes(const std::filesystem::path& file) {
  raw_sql(file,
          "PRAGMA writable_schema = ON; "
          "UPDATE sqlite_master SET sql = replace(sql, '\"code\" TEXT,', '\"code\" TEXT NOT NULL,') "
          "WHERE name = 'codes'; PRAGMA writable_schema = OFF");
}

// A fresh database with an engine over it (see engine_fixture.hpp).
class BackupFile : public core::testing::EngineFile {
 protected:
  // A table "codes" whose one row has no code, then made to require one: the file is
  // damaged as SQLite's own check sees it, and so is every copy of it.
  void codes_with_a_broken_row() {
    ok(core::testing::host(), R"({"command":"create_table","args":{"display_name":"Codes",
        "fields":[{"display_name":"Code","field_type":{"kind":"text","max_len":3}}]}})");
    ok(core::testing::host(),
       R"({"command":"commit_edit","args":{"table":"codes","edits":[{"edit":"insert","values":{}}]}})");
    require_codes(at("e.crv"));
  }
};

}  // namespace orvan::app::testing_support
