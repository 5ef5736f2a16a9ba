/*
 * Reads the header of a dBase table and answers questions about the table without turning its
 * records into cells. The header parser fills a DbfHeader from the fixed part and the field
 * descriptors; the counts, the memo lookups and the type proposals then work from it. DbfSource
 * keeps that header with the path, and a pass over the records opens the table anew through
 * RecordStream. The code page is settled late: raw field names stay in the header and are decoded
 * when they are asked for.
 */
#include "orvan/import/dbf.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "dbf_internal.hpp"
#include "orvan/core/base/little_endian.hpp"
#include "orvan/core/storage/collation.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::import {

namespace {

using core::le16;
using core::le32;

// The bytes as ISO 8859-1 characters in UTF-8.
std::string latin1(std::string_view bytes) {
  // ISO 8859-1 numbers its characters as Unicode does, so each byte maps without a table and none
  // can fail: 0xE9 becomes the two bytes 0xC3 0xA9.
  std::string out;
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

ImportError refused_unreadable(const std::filesystem::path& path) {
  return words::refusal(words::file_unreadable(core::file_name_text(path)));
}

}  // namespace

std::expected<DbfHeader, ImportError> read_header_of(const ReadFile& file,
                                                     const std::filesystem::path& path) {
  std::array<std::uint8_t, 32> head{};
  auto got = read_up_to(file, 0, head);
  if (!got) return std::unexpected(io_error(got.error()));
  // A file shorter than the fixed part is reported as an I/O error, while a header whose contents
  // make no sense is refused as unreadable further down.
  if (*got < head.size()) {
    return std::unexpected(io_error(std::make_error_code(std::errc::io_error)));
  }
  DbfHeader header;
  header.header_length = le16(&head[8]);
  // The fixed part alone takes 32 bytes, so a header that holds at least one field has to be
  // longer.
  if (header.header_length <= 32) return std::unexpected(refused_unreadable(path));
  header.version = head[0];
  header.record_count = le32(&head[4]);
  header.record_length = le16(&head[10]);
  header.language_driver = head[29];

  // The header length is at most 65,535, so this reads at most 2,047 descriptors.
  for (std::uint64_t at = 32; at + 32 <= header.header_length; at += 32) {
    std::array<std::uint8_t, 32> d{};
    auto read = read_up_to(file, at, d);
    if (!read) return std::unexpected(io_error(read.error()));
    if (*read < d.size()) {
      return std::unexpected(io_error(std::make_error_code(std::errc::io_error)));
    }
    // A 0x0D in the first byte ends the list; what lies between it and the header's end is not
    // taken for fields. Without that mark the loop stops at the last whole 32-byte slot.
    if (d[0] == 0x0D) break;
    DbfField field;
    auto name = std::string_view(reinterpret_cast<const char*>(d.data()), 11);
    // The name ends at its first NUL; when there is none, find gives npos and all 11 bytes are
    // kept. The raw bytes stay beside the Latin-1 reading because field_names decodes them again
    // once the encoding is known.
    field.raw_name = std::string(name.substr(0, name.find('\0')));
    field.name = std::string(trim(latin1(field.raw_name)));
    field.type_letter = static_cast<char>(d[11]);
    field.length = d[16];
    field.decimal_count = d[17];
    header.descriptors.push_back(std::move(field));
  }
  // A header of 33 to 63 bytes has no room for a descriptor and ends up here, as does one whose
  // first slot starts with 0x0D. Callers can therefore rely on at least one field.
  if (header.descriptors.empty()) return std::unexpected(refused_unreadable(path));
  return header;
}

std::expected<DbfHeader, ImportError> read_header(const std::filesystem::path& path) {
  auto file = ReadFile::open(path);
  // Both steps pass their error through unreadable together with the path; read_header_of leaves
  // that to its caller.
  if (!file) return std::unexpected(unreadable(path, io_error(file.error())));
  auto header = read_header_of(*file, path);
  if (!header) return std::unexpected(unreadable(path, std::move(header.error())));
  return header;
}

std::optional<TextEncoding> language_driver_encoding(std::uint8_t byte) {
  struct Entry {
    std::uint8_t byte;
    std::string_view label;
  };
  static constexpr Entry table[] = {
      {0x01, "IBM437"},       {0x09, "IBM437"},       {0x0B, "IBM437"},
      {0x0D, "IBM437"},       {0x0F, "IBM437"},       {0x11, "IBM437"},
      {0x02, "IBM850"},       {0x0A, "IBM850"},       {0x0E, "IBM850"},
      {0x10, "IBM850"},       {0x12, "IBM850"},       {0x64, "IBM852"},
      {0x67, "IBM861"},       {0x08, "IBM865"},       {0x66, "IBM865"},
      {0x03, "windows-1252"}, {0x57, "windows-1252"}, {0x04, "macintosh"},
      {0x13, "Shift_JIS"},    {0x7B, "Shift_JIS"},    {0x4D, "GBK"},
      {0x7A, "GBK"},          {0x65, "IBM866"},       {0x78, "Big5"},
      {0x79, "EUC-KR"},       {0x7C, "windows-874"},  {0x7D, "windows-1255"},
      {0x7E, "windows-1256"}, {0xC8, "windows-1250"}, {0xC9, "windows-1251"},
      {0xCA, "windows-1254"}, {0xCB, "windows-1253"}, {0xF0, "UTF-8"},
  };
  // A byte that is not in the table gives none, which DbfSource::encoding turns into its marked
  // fallback.
  for (const Entry& e : table) {
    if (e.byte == byte) return for_label(e.label);
  }
  return std::nullopt;
}

std::expected<RecordCounts, ImportError> count_records(const std::filesystem::path& path,
                                                       const DbfHeader& header) {
  // Deleted records have to be included here, or the stream would skip them and the deleted count
  // would stay 0.
  auto stream = RecordStream::open(path, header, RecordStream::Deleted::Include);
  if (!stream) return std::unexpected(stream.error());
  RecordCounts counts;
  for (;;) {
    auto record = stream->next();
    if (!record) return std::unexpected(record.error());
    // The outer test is for a failed read, this one for the end of the table. A file cut short
    // ends here too, so the count is of whole records found, which can be lower than the header's.
    if (!*record) break;
    ++counts.present;
    if ((**record)[0] == '*') ++counts.deleted;
  }
  return counts;
}

std::expected<std::uint64_t, ImportError> count_deleted(const std::filesystem::path& path,
                                                        const DbfHeader& header) {
  // Reads the whole table, since the header fields kept here hold no count of deleted records.
  auto counts = count_records(path, header);
  if (!counts) return std::unexpected(counts.error());
  return counts->deleted;
}

bool is_own_file(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link is seen as a link and not as what it
  // points to.
  auto status = std::filesystem::symlink_status(path, ec);
  if (ec) return false;
  if (!std::filesystem::is_symlink(status)) return std::filesystem::is_regular_file(status);
  // A link counts only when its target lies directly in the same folder. Both sides are made
  // canonical first, because the folder may itself be reached through a link or a relative path; a
  // dangling link fails here and gives false.
  auto target = std::filesystem::canonical(path, ec);
  if (ec) return false;
  auto home = std::filesystem::canonical(folder, ec);
  if (ec) return false;
  return std::filesystem::is_regular_file(target, ec) && target.parent_path() == home;
}

std::expected<DbfSource, ImportError> DbfSource::open(std::filesystem::path path) {
  // Only the header is checked at this point; type letters and widths are checked when
  // RecordStream::open runs.
  auto header = read_header(path);
  if (!header) return std::unexpected(header.error());
  return DbfSource(std::move(path), std::move(*header));
}

std::pair<TextEncoding, bool> DbfSource::encoding() const {
  // An explicit choice goes before the table's own language byte. The second value is true only
  // for the fallback, so that a caller can tell an assumed encoding from a stated one.
  if (chosen_encoding) return {*chosen_encoding, false};
  if (auto known = language_driver_encoding(header_.language_driver)) return {*known, false};
  return {TextEncoding::windows_1252(), true};
}

std::vector<std::string> DbfSource::field_names() const {
  auto [enc, inferred] = encoding();
  std::vector<std::string> names;
  names.reserve(header_.descriptors.size());
  for (const DbfField& f : header_.descriptors) {
    // Decodes from the raw bytes on every call, so the names follow a change of chosen_encoding,
    // while DbfField::name keeps its Latin-1 reading.
    names.emplace_back(trim(decode(enc, f.raw_name, Marks::Ignore)));
  }
  return names;
}

std::optional<std::filesystem::path> DbfSource::memo_companion() const {
  bool has_memo = std::ranges::any_of(header_.descriptors,
                                      [](const DbfField& f) { return f.type_letter == 'M'; });
  if (!has_memo || !path_.has_stem()) return std::nullopt;
  std::string stem = core::fold(core::lossy_text(path_.stem().native()));
  std::filesystem::path folder = path_.parent_path();
  // A bare file name has an empty parent path, which the directory iterator cannot open.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<std::filesystem::path> fpt;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = core::fold(core::lossy_text(it->path().filename().native()));
    // Cutting at the last point matches how stem() cuts the table's name: "a.b.dbf" has the stem
    // "a.b" and so pairs with "a.b.fpt".
    auto dot = name.rfind('.');
    if (dot == std::string::npos || name.substr(0, dot) != stem) continue;
    if (!is_own_file(it->path(), folder)) continue;
    std::string_view ext = std::string_view(name).substr(dot + 1);
    // A dbt file wins at once, while an fpt file is only remembered, so the result between the two
    // does not depend on the order of the directory's entries.
    if (ext == "dbt") return it->path();
    if (ext == "fpt") fpt = it->path();
  }
  return fpt;
}

std::optional<MemoFile> DbfSource::memo_file() const {
  auto companion = memo_companion();
  if (!companion) return std::nullopt;
  auto memo = MemoFile::open(*companion, header_.version);
  // A memo file that cannot be opened looks the same as none. A RecordDecoder without a memo file
  // lists the fields whose pointers are not empty as missed.
  if (!memo) return std::nullopt;
  return std::move(*memo);
}

std::expected<std::vector<std::vector<Pointer>>, ImportError> DbfSource::memo_pointers(
    std::optional<std::uint64_t> limit) const {
  std::vector<std::vector<Pointer>> lists;
  auto memo = memo_ranges(header_);
  // Without memo fields the table is not opened at all and the list is empty, not one empty list
  // per record.
  if (memo.empty()) return lists;
  auto stream = RecordStream::open(path_, header_, RecordStream::Deleted::Skip);
  if (!stream) return std::unexpected(unreadable(path_, stream.error()));
  while (!limit || lists.size() < *limit) {
    auto record = stream->next();
    if (!record) return std::unexpected(unreadable(path_, record.error()));
    if (!*record) break;
    std::vector<Pointer> list;
    list.reserve(memo.size());
    // The pointers are taken before the next call to next(), which may overwrite the bytes behind
    // the record.
    for (const FieldRange& r : memo) list.push_back(pointer(r.of(**record)));
    lists.push_back(std::move(list));
  }
  return lists;
}

core::FieldType proposed_type(const DbfField& field) {
  namespace ft = core::field_type;
  switch (field.type_letter) {
    case 'C':
      // A field of length 0 still gets a text type of length 1.
      return ft::Text{std::max<std::uint32_t>(field.length, 1)};
    case 'N':
      if (field.decimal_count != 0) return ft::Decimal{field.decimal_count};
      return ft::Integer{};
    case 'F':
      if (field.decimal_count != 0) return ft::Decimal{field.decimal_count};
      return ft::Number{};
    case 'I':
      return ft::Integer{};
    case 'Y':
      // Four places, to match currency_cell, which reads the stored integer as ten-thousandths.
      return ft::Decimal{4};
    case 'B':
      return ft::Number{};
    case 'L':
      return ft::Boolean{};
    case 'D':
      return ft::Date{};
    case 'T':
      return ft::Timestamp{};
    case 'M':
      return ft::Memo{};
    default:
      return ft::Text{std::nullopt};
  }
}

std::string source_type(const DbfField& field) {
  // A letter of 0x80 or more would not be valid UTF-8 by itself and shows as "?". The forms are
  // "N(10,2)" with decimals and "C(20)" without.
  char letter = static_cast<unsigned char>(field.type_letter) < 0x80 ? field.type_letter : '?';
  if (field.decimal_count != 0) {
    return fmt::format("{}({},{})", letter, field.length, field.decimal_count);
  }
  return fmt::format("{}({})", letter, field.length);
}

}  // namespace orvan::import
