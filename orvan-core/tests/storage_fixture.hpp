#pragma once

// A fresh temporary folder per test, and small helpers to look at database files from
// outside the storage layer: raw connections, file digests, the sqlite3 command line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/base/sha256.hpp"
#include "orvan/core/storage/database.hpp"

namespace orvan::core::testing {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvan-storage-XXXXXX").native();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path at(const std::string& name) const { return dir_ / name; }

  // A new database, or the test fails.
  Database made(const std::string& name, std::string_view display = "Shop") {
    auto db = Database::create(at(name), display);
    if (!db) ADD_FAILURE() << db.error().text();
    return std::move(*db);
  }

  fs::path dir_;
};

// Runs SQL on a plain connection of its own (no settings of ours), for setting up
// files the program would not make itself.
inline void raw_sql(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  std::string why = message != nullptr ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << why << "\n" << sql;
}

// The first column of every row, as text, from a plain connection.
inline std::vector<std::string> raw_texts(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        const auto* t = sqlite3_column_text(st, 0);
        out.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "<null>");
      }
    } else {
      out.push_back(std::string("<error> ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// The file's digest; empty when it cannot be read.
inline std::string file_sha256(const fs::path& file) {
  auto read = core::sha256_of_file(file);
  return read ? read->sha256 : std::string();
}

inline void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// What a shell command writes to its output and error streams, one string.
inline std::string program_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// The sqlite3 command-line tool's output for `sql` on `file`, one string.
inline std::string sqlite3_cli(const fs::path& file, const std::string& sql) {
  return program_output("sqlite3 '" + file.native() + "' \"" + sql + "\"");
}

// Writes `bytes` into the file in place, as `cp` does: truncated, then written.
inline void write_in_place(const fs::path& file, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The key of the sentence an error carries, or "" when it carries none.
inline std::string said_key(const DbError& e) { return e.message() ? e.message()->key : ""; }

// Runs a statement on a `Database` and gives the first column of every row as text.
inline std::vector<std::string> texts(Database& db, const std::string& sql) {
  std::vector<std::string> out;
  auto st = db.statement(sql);
  if (!st) {
    ADD_FAILURE() << st.error().text() << "\n" << sql;
    return out;
  }
  while (true) {
    auto row = st->step();
    if (!row) {
      ADD_FAILURE() << row.error().description() << "\n" << sql;
      return out;
    }
    if (!*row) return out;
    if (st->is_null(0)) {
      out.emplace_back("<null>");
    } else if (auto t = st->text(0)) {
      out.push_back(*t);
    } else if (auto i = st->integer(0)) {
      out.push_back(std::to_string(*i));
    } else {
      out.emplace_back("<other>");
    }
  }
}

inline void run(Database& db, const std::string& sql) {
  auto r = db.execute(sql);
  ASSERT_TRUE(r.has_value()) << r.error().text() << "\n" << sql;
}

}  // namespace orvan::core::testing
