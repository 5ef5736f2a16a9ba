#pragma once

// What the benchmarks share: fields described as the program describes them, scratch
// files with a table made the way the program makes one, and a plain SQLite connection to
// the same file for the hand-written side.

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/schema/field_def.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "orvan/core/storage/database.hpp"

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

// A table described as the program describes one, its fields shown in the order given.
inline core::TableDef table_of(const std::string& ident, const std::string& display_name,
                               std::vector<core::FieldDef> fields) {
  core::TableDef t;
  t.ident = core::Identifier(ident);
  t.display_name = display_name;
  t.fields = std::move(fields);
  for (std::size_t i = 0; i < t.fields.size(); ++i) t.fields[i].display_order = std::int64_t(i);
  return t;
}

// A fresh folder "{prefix}-XXXXXX" in the system's temporary folder.
inline std::filesystem::path scratch_folder(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).native();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

// A new database at `file` called `name`, made as the program makes one, holding `table`.
inline core::Database made_with(const std::filesystem::path& file, const std::string& name,
                                const core::TableDef& table) {
  core::Database db = std::move(core::Database::create(file, name).value());
  if (!core::schema_changes::create_table(db, table)) std::abort();
  return db;
}

// A scratch folder holding one such database, called "Bench"; both go with the object.
struct ScratchFile {
  std::filesystem::path dir;
  std::filesystem::path file;
  std::optional<core::Database> db;
  core::TableDef table;

  ScratchFile(const std::string& file_name, core::TableDef t)
      : dir(scratch_folder("orvan-bench")), file(dir / file_name), table(std::move(t)) {
    db.emplace(made_with(file, "Bench", table));
  }
  ~ScratchFile() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
};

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
