// Any bytes as a memo file: reading blocks in the dBase III, dBase IV and FoxPro layouts
// gives a text no longer than the file, or none, and never reads past it; the pointer and
// soft-return readers take any bytes.
//
// Input: one byte choosing the layout, then the memo file's bytes.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvan/import/memo.hpp"
#include "scratch_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvan::import;
  if (size < 1) return 0;
  const std::uint8_t choice = data[0];
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const bool fox = choice & 1;
  const std::uint8_t version = (choice & 2) ? 0x8B : 0x83;
  const auto path = orvan::fuzz::scratch_file(fox ? "m.fpt" : "m.dbt", bytes.data(), bytes.size());
  auto memo = MemoFile::open(path, version);
  if (!memo) std::abort();
  if (memo->length() != bytes.size() || memo->block_size() == 0) std::abort();
  // Every block the file holds, up to a bound, and pointers made of the file's own bytes.
  for (std::uint64_t block = 0; block < 64; ++block) {
    auto text = memo->read(block);
    if (text && text->size() > bytes.size()) std::abort();
    if (text.has_value() && !memo->holds(block)) std::abort();
  }
  for (std::size_t at = 0; at + 10 <= bytes.size() && at < 640; at += 10) {
    Pointer p = pointer(bytes.subspan(at, 10));
    if (const auto* b = std::get_if<pointer_kind::Block>(&p)) {
      auto text = memo->read(b->number);
      if (text && text->size() > bytes.size()) std::abort();
    }
    pointer(bytes.subspan(at, 4));
  }
  std::string raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto lines = soft_returns_as_lines(raw, choice & 4);
  if (lines.size() != raw.size()) std::abort();
  return 0;
}
