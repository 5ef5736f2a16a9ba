#pragma once

// dBase tables (.dbf, among them the tables of Lotus Approach applications) read for
// import: the header and field descriptors, the text encoding from the language-driver
// byte, the records streamed in file order with their memo texts, a preview, and the
// records converted to planned field types in batches.
//
// Layout (numbers little-endian):
//   0       version byte (picks the memo layout)
//   4–7     number of records          8–9    header length (offset of the first record)
//   10–11   record length, the deletion flag included
//   29      language-driver byte (picks the encoding)
//   32 on   32-byte field descriptors up to a 0x0D byte or the header length:
//           0–10 name, NUL-padded; 11 type letter; 16 length; 17 decimal count
// Each record starts with its deletion flag ('*' for deleted) and holds the fields in
// descriptor order. Values are paired with their fields by position: names may repeat,
// be blank or be cut short, and never decide where a value goes.
//
// Every loop is bounded by the bytes the file holds; a header that claims more records
// than the file holds gives the whole records there are, with a remark giving the count.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvan/import/encoding.hpp"
#include "orvan/import/memo.hpp"
#include "orvan/import/typed.hpp"

namespace orvan::import {

struct DbfField {
  // The name bytes up to the first NUL, each byte as its ISO 8859-1 character, trimmed;
  // `DbfSource::field_names` gives them in the table's encoding.
  std::string name;
  std::string raw_name;  // the name bytes up to the first NUL
  char type_letter = 'C';
  std::uint8_t length = 0;
  std::uint8_t decimal_count = 0;
  bool operator==(const DbfField&) const = default;
};

struct DbfHeader {
  std::vector<DbfField> descriptors;  // at least one
  std::uint32_t record_count = 0;
  std::uint16_t record_length = 0;
  std::uint16_t header_length = 0;
  std::uint8_t version = 0;
  std::uint8_t language_driver = 0;
  bool operator==(const DbfHeader&) const = default;
};

// The header of the table at `path`; a missing file is `file_gone`, any other failure
// (short file, header length of 32 or less, no descriptor) `file_unreadable`.
std::expected<DbfHeader, ImportError> read_header(const std::filesystem::path& path);
// The same from an open file; failures are unworded (`unreadable` words them).
std::expected<DbfHeader, ImportError> read_header_of(const ReadFile& file,
                                                     const std::filesystem::path& path);

// The encoding the language-driver byte names, or none for a byte not known here.
std::optional<TextEncoding> language_driver_encoding(std::uint8_t byte);

// How many of the records the header claims the file holds in full, and how many of
// those are flagged deleted. Reads one byte per record.
struct RecordCounts {
  std::uint64_t present = 0;
  std::uint64_t deleted = 0;
};
std::expected<RecordCounts, ImportError> count_records(const std::filesystem::path& path,
                                                       const DbfHeader& header);
// The deleted records among those present; a file that ends early is no error.
std::expected<std::uint64_t, ImportError> count_deleted(const std::filesystem::path& path,
                                                        const DbfHeader& header);

// Whether `path` is a regular file that really lies in `folder` (a link is followed and
// must end in the same folder).
bool is_own_file(const std::filesystem::path& path, const std::filesystem::path& folder);

// One record read: one cell per field in header order. A memo field's cell holds its
// text; `missed` lists the memo fields whose text could not be read.
struct DbfRecord {
  std::vector<Cell> cells;
  std::vector<std::size_t> missed;
  // Per field, non-zero when its text holds a byte the code page has no letter for.
  std::vector<std::uint8_t> lacking;
};

// What a full read found besides its rows.
struct RowsRead {
  std::uint64_t rows = 0;
  Tally tally;
  // The remark when the file holds fewer records than its header claims.
  std::vector<words::Sentence> remarks;
};

class DbfRecordReader;

class DbfSource {
 public:
  // Reads the header of `path` (worded as `read_header` words it).
  static std::expected<DbfSource, ImportError> open(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  const DbfHeader& header() const { return header_; }

  // The encoding the user chose; none after opening.
  std::optional<TextEncoding> chosen_encoding;
  // Chooses the encoding a label names, "replacement" excepted; else the refusal
  // `encoding_unknown` with the label as given, and nothing is chosen.
  std::expected<void, ImportError> set_encoding(std::string_view label);

  // The table's encoding and whether it was guessed (nothing chosen and the
  // language-driver byte not known: windows-1252).
  std::pair<TextEncoding, bool> encoding() const;
  // The field names decoded in the table's encoding and trimmed, in header order.
  std::vector<std::string> field_names() const;

  // The companion memo file (same stem, .dbt before .fpt, any letter case), when the
  // table has memo fields.
  std::optional<std::filesystem::path> memo_companion() const;
  std::optional<MemoFile> memo_file() const;
  // The memo pointers of the records not deleted, at most `limit` lists.
  std::expected<std::vector<std::vector<Pointer>>, ImportError> memo_pointers(
      std::optional<std::uint64_t> limit) const;

  // Streams the records (deleted ones passed over) with their memo texts to `each`,
  // which gives false to stop. Failures are worded by `unreadable`.
  std::expected<RowsRead, ImportError> each_record(
      const std::function<bool(const DbfRecord&, std::uint64_t line)>& each) const;

  // The preview with samples from the first `samples` records.
  std::expected<Preview, ImportError> preview(std::size_t samples) const;
  // Every record converted to the planned types (one per field), handed to `sink` in
  // batches of `batch_rows`; `grew` when the number of types differs from the fields.
  std::expected<RowsRead, ImportError> rows_in_batches(std::vector<core::FieldType> types,
                                                       std::size_t batch_rows,
                                                       BatchSink sink) const;
  // Every record converted at once (built on `rows_in_batches`).
  std::expected<Converted, ImportError> rows_as(std::vector<core::FieldType> types) const;

 private:
  DbfSource(std::filesystem::path path, DbfHeader header)
      : path_(std::move(path)), header_(std::move(header)) {}

  std::filesystem::path path_;
  DbfHeader header_;
};

// Plain entry points for tools (`orvan-devtool preview|rows FILE [--encoding LABEL]`): the
// table at `path` read in the encoding `label` names (the language driver's when none; an
// unknown label is refused with `encoding_unknown`).
std::expected<Preview, ImportError> preview_dbf(const std::filesystem::path& path,
                                                std::optional<std::string_view> label,
                                                std::size_t samples = 5);
// Every record converted to the types the preview proposes, in batches to `sink`.
std::expected<RowsRead, ImportError> rows_of_dbf(const std::filesystem::path& path,
                                                 std::optional<std::string_view> label,
                                                 std::size_t batch_rows, BatchSink sink);

// The field type proposed for a descriptor.
core::FieldType proposed_type(const DbfField& field);
// The descriptor's type in the file's terms: C(30), N(10,2).
std::string source_type(const DbfField& field);

}  // namespace orvan::import
