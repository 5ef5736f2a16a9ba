#pragma once

// What the benchmarks share: fields described as the program describes them, and a plain
// SQLite connection to the same file for the hand-written side.

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "schema/field_def.hpp"

namespace orvan::bench {

inline core::FieldDef field(const std::string& ident, core::FieldType type,
                            std::int64_t order = 0) {
  core::FieldDef f;
  f.ident = core::Identifier(ident);
  f.display_name = ident;
  f.field_type = std::move(type);
  f.display_order = order;
  return f;
}

struct Plain {
  sqlite3* db = nullptr;
  explicit Plain(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      std::abort();
  }
  ~Plain() { sqlite3_close(db); }
  Plain(const Plain&) = delete;
  Plain& operator=(const Plain&) = delete;
};

}  // namespace orvan::bench
