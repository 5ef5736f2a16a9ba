#pragma once

// Which reader serves an import file, and that reader opened with the user's reading
// options. The kind is decided from the file's extension alone, before anything is read;
// files of two other products are refused with advice on what to import instead.
//
// Nothing here keeps a file open or takes a lock: every call reads the file as it is now.

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "orvan/app/import/error.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/json/words.hpp"
#include "orvan/import/access.hpp"
#include "orvan/import/csv_source.hpp"
#include "orvan/import/dbf.hpp"
#include "orvan/import/excel.hpp"
#include "orvan/import/lib/feed.hpp"

namespace orvan::app::import {

namespace lib = orvan::import;

// JSON: "delimited", "dbase", "spreadsheet", "access".
enum class SourceKind { delimited, dbase, spreadsheet, access };

// The kind a path's extension names (any letter case), or `NoExtension`, `OtherProduct`
// (FileMaker files, Lotus Approach view files) or `UnknownKind`.
std::expected<SourceKind, ImportServiceError> source_kind(const std::filesystem::path& path);

// The text after the last "." of a file name with A-Z lowered; none when the name has no
// "." or only a leading one ("notes." gives the empty text).
std::optional<std::string> lower_extension(std::string_view name);

// How the user wants a source read; an unset member leaves the reader's own choice.
// JSON: an object of the four members, or an array of at most four in this order.
struct ReadOptions {
  // A tab, the two characters \t, or one ASCII character; anything else keeps the
  // delimiter the reader found.
  std::optional<std::string> delimiter;
  std::optional<bool> has_header;       // delimited text and spreadsheets
  std::optional<std::string> encoding;  // a label, for delimited text and dBase tables
  std::optional<std::string> part;      // the sheet or the Access table
  bool operator==(const ReadOptions&) const = default;
};

// The programs that read some kinds in a child process.
struct Readers {
  lib::access::Reader access = lib::access::Reader::beside_this_program();
};

// An opened source file: its kind and its reader, which keeps the path.
class Source {
 public:
  // The rows of a preview's samples per column.
  static constexpr std::size_t samples = 5;

  // Decides the kind and opens its reader with the options. A dBase or delimited file
  // that cannot be opened is worded by `unreadable`; an unknown encoding label is the
  // refusal `encoding_unknown`; a spreadsheet or Access file gives its reader's error.
  static std::expected<Source, ImportServiceError> open(const std::filesystem::path& path,
                                                        const ReadOptions& options,
                                                        const Readers& readers = {});

  SourceKind kind() const;
  const std::filesystem::path& path() const;
  // The delimiter in use, for delimited text only.
  std::optional<char> delimiter() const;

  // The reader's preview with `samples` samples per column.
  std::expected<lib::Preview, ImportServiceError> preview() const;
  // Every data row converted to `types` (one per source column), to `sink` in batches.
  std::expected<lib::Tally, ImportServiceError> rows_in_batches(
      std::span<const core::FieldType> types, const lib::BatchSink& sink,
      std::size_t batch_rows) const;
  // The same rows gathered at once (small files and tests).
  std::expected<lib::Converted, ImportServiceError> rows_as(
      std::span<const core::FieldType> types) const;
  // `rows_in_batches` as the planning code takes it; valid while this source lives.
  lib::RowFeed feed() const;

 private:
  using Reader =
      std::variant<lib::CsvSource, lib::DbfSource, lib::ExcelSource, lib::access::AccessSource>;
  explicit Source(Reader reader) : reader_(std::move(reader)) {}
  // A reader's failure, worded as `unreadable` words it for this file.
  ImportServiceError failed(lib::ImportError error) const;

  Reader reader_;
};

}  // namespace orvan::app::import

namespace orvan::json {

template <>
struct Words<app::import::SourceKind> {
  static constexpr std::string_view name = "SourceKind";
  static constexpr std::string_view expecting = "enum SourceKind";
  static constexpr std::array<std::string_view, 4> words{"delimited", "dbase", "spreadsheet",
                                                         "access"};
};

// Every member defaulted to unset, so that an array may stop after any element.
template <>
struct Describe<app::import::ReadOptions> {
  static constexpr std::string_view expecting = "struct ReadOptions";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(
      defaulted(
          "delimiter", &app::import::ReadOptions::delimiter,
          +[] { return std::optional<std::string>(); }),
      defaulted(
          "has_header", &app::import::ReadOptions::has_header,
          +[] { return std::optional<bool>(); }),
      defaulted(
          "encoding", &app::import::ReadOptions::encoding,
          +[] { return std::optional<std::string>(); }),
      defaulted(
          "part", &app::import::ReadOptions::part, +[] { return std::optional<std::string>(); }));
};

}  // namespace orvan::json
