#pragma once

// dBase tables and memo files written byte by byte for the tests, in a fresh folder per
// test that is removed afterwards.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvan/import/import_error.hpp"

namespace orvan::import::testing {

// The message of a worded refusal (an empty one for any other error).
inline core::Said said_of(const ImportError& e) {
  if (const auto* c = std::get_if<import_error::Command>(&e)) {
    if (const auto* invalid = std::get_if<core::command_error::Invalid>(&c->error)) {
      return invalid->said.value_or(core::Said{});
    }
  }
  return {};
}
// Its key, or the error's text when it is not a worded refusal.
inline std::string said_key(const ImportError& e) {
  auto said = said_of(e);
  return said.key.empty() ? e.text() : said.key;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvan-dbf-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
inline void put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  put32(s, 0, v);
  return s;
}

struct FieldLayout {
  std::string name;  // raw bytes, at most 11
  char type = 'C';
  std::uint8_t length = 10;
  std::uint8_t decimals = 0;
};

// A table: header, descriptors, terminator, the records (each given with its deletion
// flag and exactly its fields' bytes) and the 0x1A end mark. `claimed` replaces the
// record count of the header.
struct TableLayout {
  std::uint8_t version = 0x03;
  std::uint8_t language_driver = 0x03;
  std::vector<FieldLayout> fields;
  std::vector<std::string> records;
  std::optional<std::uint32_t> claimed;
  std::optional<std::uint16_t> record_length;
};

inline std::string table_bytes(const TableLayout& spec) {
  std::size_t header_length = 32 + 32 * spec.fields.size() + 1;
  std::size_t record_length = 1;
  for (const auto& f : spec.fields) record_length += f.length;
  std::string s(header_length, '\0');
  s[0] = static_cast<char>(spec.version);
  s[1] = 124;
  s[2] = 1;
  s[3] = 1;
  put32(s, 4, spec.claimed.value_or(static_cast<std::uint32_t>(spec.records.size())));
  put16(s, 8, static_cast<std::uint16_t>(header_length));
  put16(s, 10, spec.record_length.value_or(static_cast<std::uint16_t>(record_length)));
  s[29] = static_cast<char>(spec.language_driver);
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    const auto& f = spec.fields[i];
    std::size_t at = 32 + 32 * i;
    for (std::size_t k = 0; k < f.name.size() && k < 11; ++k) s[at + k] = f.name[k];
    s[at + 11] = f.type;
    s[at + 16] = static_cast<char>(f.length);
    s[at + 17] = static_cast<char>(f.decimals);
  }
  s[header_length - 1] = 0x0D;
  for (const auto& r : spec.records) s += r;
  s += '\x1a';
  return s;
}

// A field's bytes: the text padded on the right with blanks to `width`.
inline std::string pad(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}
// The same padded on the left, as numbers and memo pointers are stored.
inline std::string right(std::string text, std::size_t width) {
  return std::string(width - text.size(), ' ') + text;
}

}  // namespace orvan::import::testing
