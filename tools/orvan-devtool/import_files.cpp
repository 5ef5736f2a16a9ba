#include "import_files.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "access.hpp"
#include "csv_source.hpp"
#include "dbf.hpp"
#include "excel.hpp"
#include "json/writer.hpp"
#include "typed.hpp"

namespace orvan::devtool {

namespace {

using import::ImportError;
namespace fs = std::filesystem;

// Rows are handed over in batches of this many, so a file of any size is printed in
// bounded memory.
constexpr std::size_t batch_rows = 5000;
constexpr std::size_t samples = 5;

enum class Kind { Delimited, Dbase, Spreadsheet, Access };

// The reader a file's extension names, in any letter case.
std::optional<Kind> kind_of(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  if (ext == ".csv" || ext == ".tsv" || ext == ".txt") return Kind::Delimited;
  if (ext == ".dbf") return Kind::Dbase;
  if (ext == ".xls" || ext == ".xlsx" || ext == ".xlsm" || ext == ".xlsb" || ext == ".ods")
    return Kind::Spreadsheet;
  if (ext == ".mdb" || ext == ".accdb") return Kind::Access;
  return std::nullopt;
}

// The proposed type of every column, in column order.
std::vector<core::FieldType> proposed(const import::Preview& preview) {
  std::vector<core::FieldType> types;
  types.reserve(preview.fields.size());
  for (const auto& f : preview.fields) types.push_back(f.field_type);
  return types;
}

// One JSON array a line; a null value is written as JSON null.
std::expected<void, ImportError> print_batch(import::Batch& batch) {
  std::string out;
  for (const auto& row : batch.rows) {
    out.clear();
    json::Writer w(&out);
    w.begin_array();
    for (const auto& v : row) {
      if (v.is_null()) {
        w.null();
      } else {
        json::write(w, v);
      }
    }
    w.end_array();
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return {};
}

// Opens the file with the options its reader takes and calls `then` with the reader's
// preview and a function that streams its rows converted to given types.
template <class Then>
std::expected<void, ImportError> with_source(const ImportOptions& options, Kind kind,
                                             const Then& then) {
  const fs::path path = options.file;
  switch (kind) {
    case Kind::Delimited: {
      import::CsvOptions csv;
      csv.encoding = options.encoding;
      auto source = import::open_csv(path, csv);
      if (!source) return std::unexpected(import::unreadable(path, source.error()));
      return then(source->preview(samples), [&](const auto& types) {
        return source->rows_in_batches(types, print_batch, batch_rows);
      });
    }
    case Kind::Dbase: {
      std::optional<std::string_view> label;
      if (options.encoding) label = *options.encoding;
      // rows_of_dbf converts to the types its own preview proposes, the ones given here.
      return then(import::preview_dbf(path, label, samples), [&](const auto&) {
        return import::rows_of_dbf(path, label, batch_rows, print_batch);
      });
    }
    case Kind::Spreadsheet: {
      auto source = import::ExcelSource::open(path);
      if (!source) return std::unexpected(source.error());
      source->part = options.part;
      return then(source->preview(samples), [&](const auto& types) {
        return source->rows_in_batches(types, batch_rows, print_batch);
      });
    }
    case Kind::Access: {
      auto source = import::access::AccessSource::open(
          path, options.access_reader ? import::access::Reader::at(*options.access_reader)
                                      : import::access::Reader::beside_this_program());
      if (!source) return std::unexpected(source.error());
      source->part = options.part;
      return then(source->preview(samples), [&](const auto& types) {
        return source->rows_in_batches(types, batch_rows, print_batch);
      });
    }
  }
  return std::unexpected(import::import_error::Message{"unknown kind"});
}

std::expected<Kind, ImportError> known_kind(const fs::path& path) {
  if (auto kind = kind_of(path)) return *kind;
  return std::unexpected(import::import_error::Message{"orvan-devtool does not know how to read " +
                                                       path.extension().string() + " files"});
}

}  // namespace

std::expected<std::string, ImportError> preview_text(const ImportOptions& options) {
  auto kind = known_kind(options.file);
  if (!kind) return std::unexpected(kind.error());
  std::string out;
  auto done = with_source(options, *kind, [&](auto preview, const auto&) {
    if (!preview) return std::expected<void, ImportError>(std::unexpected(preview.error()));
    out = json::to_text(*preview);
    return std::expected<void, ImportError>();
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

std::expected<void, ImportError> print_rows(const ImportOptions& options) {
  auto kind = known_kind(options.file);
  if (!kind) return std::unexpected(kind.error());
  return with_source(options, *kind, [&](auto preview, const auto& rows) {
    if (!preview) return std::expected<void, ImportError>(std::unexpected(preview.error()));
    auto read = rows(proposed(*preview));
    if (!read) return std::expected<void, ImportError>(std::unexpected(read.error()));
    return std::expected<void, ImportError>();
  });
}

}  // namespace orvan::devtool
