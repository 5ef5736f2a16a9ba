#pragma once

// Delimited text (.csv, .tsv, .txt) as a table of text cells: the encoding, delimiter and
// header row guessed from the first 64 KiB, a preview with one proposed field type per
// column, and the rows converted to planned field types.
//
// The file is read as a stream whatever its size: a preview holds the first 500 data rows
// and counts the rest; converted rows go to a sink a batch at a time. Nothing is kept
// between calls, so every call reads the file as it is now.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/import/encoding.hpp"
#include "orvan/import/import_error.hpp"
#include "orvan/core/field_type.hpp"
#include "orvan/import/typed.hpp"

namespace orvan::import {

// The whole file split: column names, and per data row its trimmed cells (every row as
// long as the names) and the line its record begins on.
struct CsvTable {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::uint64_t> lines;
};

class CsvSource {
 public:
  // The bytes read to guess the encoding, delimiter and header row.
  static constexpr std::size_t sample_bytes = 65536;
  // The data rows that type inference looks at.
  static constexpr std::size_t inferred_rows = 500;
  // The rows a batch of converted rows holds.
  static constexpr std::size_t batch_rows = 5000;
  // The values past the samples shown per column whose letters are in doubt.
  static constexpr std::size_t shown_doubts = 3;

  // Reads the sample and guesses; an I/O error when the file cannot be read.
  static std::expected<CsvSource, ImportError> open(const std::filesystem::path& path);

  // The reading options, applied after `open` (none of them guesses again):
  // a tab, the two characters \t, or any one ASCII character sets the delimiter; any other
  // text leaves it (a character outside ASCII would split the text inside characters).
  void set_delimiter(std::string_view option);
  void set_has_header(bool has_header) { has_header_ = has_header; }
  // A label `for_label` knows, "replacement" excepted; else the refusal
  // `encoding_unknown` with the label as given. A known label is no longer a guess. A
  // WHATWG label on a file with a byte-order mark gives the mark's encoding, which is what
  // decoding uses.
  std::expected<void, ImportError> set_encoding(std::string_view label);

  // The whole file split, held in memory (for small files and tests; a preview and the
  // rows of an import stream instead). Refused ("import.noRows") when it holds no record.
  std::expected<CsvTable, ImportError> read_all() const;

  // What the file holds, with `samples` sample values per column.
  std::expected<Preview, ImportError> preview(std::size_t samples = 5) const;

  // Every data row converted to `types` (one per column), handed to `sink` in batches of
  // `batch` rows; gives the tally. Refused with the sentence `grew` before any batch when
  // the file's column count is no longer the number of types.
  std::expected<Tally, ImportError> rows_in_batches(const std::vector<core::FieldType>& types,
                                                    const BatchSink& sink,
                                                    std::size_t batch = batch_rows) const;
  // The same rows gathered in one `Converted`.
  std::expected<Converted, ImportError> rows_as(const std::vector<core::FieldType>& types) const;

  const std::filesystem::path& path() const { return path_; }
  const TextEncoding& encoding() const { return encoding_; }
  bool encoding_inferred() const { return encoding_inferred_; }
  bool has_header() const { return has_header_; }
  char delimiter() const { return delimiter_; }

 private:
  CsvSource() = default;

  std::filesystem::path path_;
  TextEncoding encoding_ = TextEncoding::utf8();
  bool encoding_inferred_ = false;
  std::optional<TextEncoding> marked_;  // the file's byte-order mark names it
  LetterDoubts doubts_;
  bool has_header_ = true;
  char delimiter_ = ',';
};

// The reading options, applied right after `open` in this order (the import service's and
// the test tools' way in).
struct CsvOptions {
  std::optional<std::string> delimiter;
  std::optional<bool> has_header;
  std::optional<std::string> encoding;
};
// `open`, then the options; an unknown encoding is refused as `set_encoding` refuses it.
std::expected<CsvSource, ImportError> open_csv(const std::filesystem::path& path,
                                               const CsvOptions& options = {});

// The encoding a byte-order mark at the start of `bytes` names: UTF-8, UTF-16LE, UTF-16BE.
std::optional<TextEncoding> mark_of(std::string_view bytes);

// The encoding of a file that begins with `sample`: the byte-order mark's when it has one
// (not a guess); UTF-16 when every other byte is zero (`unmarked_utf16`, a guess); UTF-8
// when the sample is valid UTF-8 (`cut`: the sample stops inside the file, so a character
// cut at its very end still counts); else the detector's guess from the sample's cells past
// ASCII, each once, where windows-1252 is preferred when it reads them as well
// (`preferring_windows_1252`).
struct DetectedEncoding {
  TextEncoding encoding;
  bool inferred = false;
  std::string evidence = {};  // what a guess was made from
};
DetectedEncoding detect_encoding(std::string_view sample, bool cut = false);

// The delimiter of the first `sniffed_records` records that are not blank, each read with
// quotes as the CSV reader reads them: of `preferred` (tab for a .tsv name), ",", ";", tab
// and "|", in that order, the first that splits every one of those records into the same
// number of fields, the most of them and at least two; `preferred` when none does. A
// `cut` sample stops inside the file, so its last record, which may be partial, is left out.
inline constexpr std::size_t sniffed_records = 10;
char sniff_delimiter(std::string_view text, char preferred = ',', bool cut = false);
// Whether the first record names the columns: no when one of its cells reads as a
// floating-point literal (inf and nan included), yes otherwise.
bool sniff_header(std::string_view text, char delimiter);

// One type per column from the trimmed cells of the first `inferred_rows` rows (shorter
// rows count as empty cells); a text column is sized by `longest`, the most characters of
// a cell of that column over all data rows (`text_type_for`). A column `lossy` marks (a
// value of some data row, however late, with digits a number would lose: 007, +4930) is
// text.
std::vector<core::FieldType> infer_types(const std::vector<std::vector<std::string>>& rows,
                                         std::size_t columns,
                                         const std::vector<std::size_t>& longest,
                                         const std::vector<bool>& lossy = {});
// The same with `longest` and `lossy` measured over `rows`.
std::vector<core::FieldType> infer_types(const std::vector<std::vector<std::string>>& rows,
                                         std::size_t columns);
// The type in words: "text", "text (up to 64)", "number with 2 decimal place(s)" …
std::string describe(const core::FieldType& type);

}  // namespace orvan::import
