#pragma once

// Records of a found set as CSV, as the caller may see them: UTF-8 with a byte order
// mark, CR LF after every line, the display names as the header, cells fenced in double
// quotes when they need it, and texts that a spreadsheet would take for a formula led by
// an apostrophe (header cells too).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/finds/find.hpp"
#include "orvan/core/records/sight.hpp"
#include "orvan/core/records/sort_key.hpp"
#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {

class Database;

// The most an export sent as text may hold, byte order mark included.
inline constexpr std::size_t csv_text_limit = 33'554'432;

// The text of one value in a cell, before fencing.
std::string written_down(const Value& value);
// A text with the apostrophe put in front when it would start a formula.
std::string neutralised(std::string text);

struct CsvText {
  std::string text;
  std::uint64_t records = 0;
};

// Writes beside `path` and renames into place, so a failure leaves any earlier file whole.
DbResult<std::uint64_t> export_csv(Database& db, const Identifier& table,
                                   const std::optional<Find>& find,
                                   const std::vector<SortKey>& sort,
                                   const std::filesystem::path& path, const records::Sight& sight);
DbResult<CsvText> export_csv_text(Database& db, const Identifier& table,
                                  const std::optional<Find>& find, const std::vector<SortKey>& sort,
                                  const records::Sight& sight);

}  // namespace orvan::core
