#pragma once

// How much a database file's list of objects holds, read from its pages by the file format
// alone, before SQLite reads any of it: SQLite parses the whole list the first time a file
// is used, with memory in proportion to what the list says, so a file from elsewhere is
// measured first. The list is the table b-tree rooted at page 1: interior pages (0x05) lead
// to leaf pages (0x0D), each leaf cell one object, its payload size a varint at its start.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvan::core {

struct SchemaSize {
  std::uint64_t objects = 0;
  std::uint64_t bytes = 0;    // of every object's row, its SQL the most of it
  std::uint64_t largest = 0;  // the largest row
  // Some of the list's pages do not hang together (SQLite finds that too, and says so in
  // its own words): what they hold is not counted, the rest is.
  bool damaged = false;
  bool operator==(const SchemaSize&) const = default;
};

// Why the list was not measured: the file is no SQLite database or cannot be read.
enum class SchemaUnread : std::uint8_t { not_a_database };

// The file's list as its main file holds it (not its log). Stops counting once `most_bytes`
// is passed: the answer is then past it.
std::expected<SchemaSize, SchemaUnread> schema_size(const std::filesystem::path& file,
                                                    std::uint64_t most_bytes);

// The size the first 100 bytes of a database file say the whole file has: its page size
// times its page count, when the header keeps the count (its "version-valid-for" number is
// its change counter, as every file SQLite wrote since 3.7.0 has); none for bytes that are
// no such header. A copy cut short, even on a page boundary, is smaller than this.
std::optional<std::uint64_t> stated_size(std::string_view header);

}  // namespace orvan::core
