// Any bytes: the CSV reader gives the same records whether the text comes whole or in
// pieces, never holds more cell bytes than it was given, counts every line break, and a
// reader with small record limits either agrees or stops at a record that is too large;
// counting cells gives the same records with empty cells.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/import/csv_reader.hpp"

namespace {

using orvan::import::CsvReader;
using orvan::import::CsvRecord;
using orvan::import::CsvSink;

struct Got {
  std::uint64_t line;
  std::vector<std::string> cells;
  bool operator==(const Got&) const = default;
};

struct Collect : CsvSink {
  std::vector<Got> got;
  bool record(const CsvRecord& r) override {
    got.push_back({r.line, {r.cells.begin(), r.cells.end()}});
    return true;
  }
};

// The records of `text` fed to `reader` in pieces of `piece` bytes, with its fault and
// its count of lines.
std::vector<Got> read(CsvReader& reader, std::string_view text, std::size_t piece,
                      const orvan::import::CsvFault** fault, std::uint64_t* lines) {
  Collect sink;
  bool going = true;
  for (std::size_t at = 0; going && at < text.size(); at += piece)
    going = reader.feed(text.substr(at, piece), sink);
  if (going) reader.finish(sink);
  *fault = reader.fault();
  *lines = reader.line();
  return sink.got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr char delimiters[] = {',', ';', '\t', '|'};
  const char delimiter = delimiters[data[0] % 4];
  const std::size_t piece = 1 + data[1] % 97;
  std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  const orvan::import::CsvFault* fault = nullptr;
  std::uint64_t lines = 0;
  CsvReader whole_reader(delimiter);
  const std::vector<Got> whole = read(whole_reader, text, text.size() + 1, &fault, &lines);
  if (fault != nullptr) std::abort();

  std::uint64_t breaks = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    breaks += text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'));
  if (lines != breaks + 1) std::abort();

  std::size_t bytes = 0;
  std::uint64_t last_line = 0;
  for (const Got& g : whole) {
    if (g.cells.empty() || g.line < last_line || g.line > lines) std::abort();
    last_line = g.line;
    for (const auto& c : g.cells) bytes += c.size();
  }
  if (bytes > text.size()) std::abort();

  std::uint64_t piece_lines = 0;
  CsvReader piece_reader(delimiter);
  if (read(piece_reader, text, piece, &fault, &piece_lines) != whole || fault != nullptr ||
      piece_lines != lines)
    std::abort();

  // Counting gives the same lines and numbers of cells, every cell empty.
  CsvReader counting_reader(delimiter, CsvReader::Cells::Counted);
  const std::vector<Got> counted = read(counting_reader, text, piece, &fault, &piece_lines);
  if (fault != nullptr || counted.size() != whole.size()) std::abort();
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (counted[i].line != whole[i].line || counted[i].cells.size() != whole[i].cells.size())
      std::abort();
    for (const auto& c : counted[i].cells)
      if (!c.empty()) std::abort();
  }

  constexpr std::size_t small = 64, few = 8;
  CsvReader small_reader(delimiter, CsvReader::Cells::Kept, small, few);
  const std::vector<Got> limited = read(small_reader, text, piece, &fault, &piece_lines);
  if (fault == nullptr) {
    if (limited != whole) std::abort();
  } else {
    // Every record before the long one agrees; the long one is there, past the limit.
    if (limited.size() >= whole.size()) std::abort();
    for (std::size_t i = 0; i < limited.size(); ++i)
      if (limited[i] != whole[i]) std::abort();
    const Got& long_one = whole[limited.size()];
    std::size_t held = 0;
    for (const auto& c : long_one.cells) held += c.size();
    const bool too_big = fault->cells ? long_one.cells.size() > few : held > small;
    if (long_one.line != fault->line || !too_big) std::abort();
  }
  return 0;
}
