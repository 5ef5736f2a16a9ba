/*
 * Picks a reader by a file's extension and puts the readers behind one Source, so that callers
 * preview and read rows without knowing the format. Opening settles the kind, opens the reader and
 * applies the options; from then on each call is passed to the reader held in a variant. Rows go
 * in batches to the caller's sink, and both the collecting read and the feed are built on that one
 * path. Errors after opening are given the file's path before they are returned.
 */
#include "orvan/app/import/source.hpp"

#include <array>
#include <utility>

#include "orvan/core/json/words.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/import/words.hpp"

namespace orvan::app::import {

namespace {

namespace fs = std::filesystem;

struct Extension {
  std::string_view extension;
  SourceKind kind;
};
// Extensions stand here in lower case and without the dot, since they are compared with what
// lower_extension returns. The count must equal the number of rows: a larger one would leave an
// empty extension at the end, which a name such as "data." would match.
constexpr std::array<Extension, 11> known{{
    {"csv", SourceKind::delimited},
    {"tsv", SourceKind::delimited},
    {"txt", SourceKind::delimited},
    {"dbf", SourceKind::dbase},
    {"xls", SourceKind::spreadsheet},
    {"xlsx", SourceKind::spreadsheet},
    {"xlsm", SourceKind::spreadsheet},
    {"xlsb", SourceKind::spreadsheet},
    {"ods", SourceKind::spreadsheet},
    {"mdb", SourceKind::access},
    {"accdb", SourceKind::access},
}};

// The product whose files an extension names, when it is one Orvanta cannot read.
std::optional<std::string_view> other_product(std::string_view extension) {
  for (std::string_view e : {"fp3", "fp5", "fp7", "fmp12"})
    if (extension == e) return "filemaker";
  for (std::string_view e : {"apr", "vew"})
    if (extension == e) return "approach";
  return std::nullopt;
}

lib::ImportError with_path(const fs::path& path, lib::ImportError error) {
  return lib::unreadable(path, std::move(error));
}

}  // namespace

// Takes what follows the last dot and lowers ASCII letters only, whatever the locale. "Data.CSV"
// gives "csv" and "a.tar.gz" gives "gz"; ".csv" gives nothing, as its only dot comes first, while
// "data." gives an empty extension rather than none.
std::optional<std::string> lower_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

std::expected<SourceKind, ImportServiceError> source_kind(const fs::path& path) {
  // Only the file name is looked at, so a dot in a folder's name is not taken for an extension.
  auto extension = lower_extension(core::path_text(path.filename()));
  if (!extension) return std::unexpected(import_service_error::NoExtension{core::path_text(path)});
  for (const Extension& k : known)
    if (k.extension == *extension) return k.kind;
  if (auto product = other_product(*extension)) {
    lib::words::Sentence advice = lib::words::other_product(*product, "." + *extension);
    return std::unexpected(
        import_service_error::OtherProduct{std::move(advice.message), std::move(advice.said)});
  }
  return std::unexpected(import_service_error::UnknownKind{"." + *extension});
}

std::expected<Source, ImportServiceError> Source::open(const fs::path& path,
                                                       const ReadOptions& options,
                                                       const Readers& readers) {
  auto kind = source_kind(path);
  if (!kind) return std::unexpected(kind.error());
  auto importer = [](lib::ImportError e) {
    return std::unexpected(ImportServiceError(import_service_error::Importer{std::move(e)}));
  };
  // Checked before either reader is opened, so a missing file or a folder is refused as gone.
  // Passing ec keeps a failed lookup from throwing; it counts as not a regular file.
  if (std::error_code ec; (*kind == SourceKind::spreadsheet || *kind == SourceKind::access) &&
                          !fs::is_regular_file(path, ec))
    return importer(lib::words::refusal(lib::words::file_gone(core::file_name_text(path))));
  switch (*kind) {
    case SourceKind::delimited: {
      auto source = lib::CsvSource::open(path);
      if (!source) return importer(with_path(path, source.error()));
      // An option left unset keeps what the reader has after opening, and options a kind has no
      // use for are ignored. An encoding can be refused, which fails the whole opening.
      if (options.delimiter) source->set_delimiter(*options.delimiter);
      if (options.has_header) source->set_has_header(*options.has_header);
      if (options.encoding)
        if (auto set = source->set_encoding(*options.encoding); !set) return importer(set.error());
      return Source(std::move(*source));
    }
    case SourceKind::dbase: {
      auto source = lib::DbfSource::open(path);
      if (!source) return importer(with_path(path, source.error()));
      if (options.encoding)
        if (auto set = source->set_encoding(*options.encoding); !set) return importer(set.error());
      return Source(std::move(*source));
    }
    case SourceKind::spreadsheet: {
      auto source = lib::ExcelSource::open(path);
      if (!source) return importer(with_path(path, source.error()));
      if (options.part) source->part = options.part;
      if (options.has_header) source->has_header = options.has_header;
      return Source(std::move(*source));
    }
    case SourceKind::access: {
      auto source = lib::access::AccessSource::open(path, readers.access);
      if (!source) return importer(source.error());
      if (options.part) source->part = options.part;
      return Source(std::move(*source));
    }
  }
  // Reached only if kind holds none of the enumerators above, as each case returns.
  return std::unexpected(
      import_service_error::UnknownKind{"." + core::path_text(path.extension())});
}

// The variant's alternatives must stand in the same order as the enumerators of SourceKind,
// because the index is cast straight to the kind.
SourceKind Source::kind() const { return static_cast<SourceKind>(reader_.index()); }

const fs::path& Source::path() const {
  return std::visit(
      [](const auto& r) -> const fs::path& {
        // Some readers offer the path through a method and others as a plain member. The
        // spelled-out return type keeps this a reference into the reader, valid only as long as
        // the Source holds it.
        if constexpr (requires { r.path(); })
          return r.path();
        else
          return r.path;
      },
      reader_);
}

std::optional<char> Source::delimiter() const {
  if (const auto* csv = std::get_if<lib::CsvSource>(&reader_)) return csv->delimiter();
  return std::nullopt;
}

// The result is always the Importer kind, which feed relies on to hand the inner error back.
ImportServiceError Source::failed(lib::ImportError error) const {
  return import_service_error::Importer{with_path(path(), std::move(error))};
}

std::expected<lib::Preview, ImportServiceError> Source::preview() const {
  auto preview = std::visit([](const auto& r) { return r.preview(samples); }, reader_);
  if (!preview) return std::unexpected(failed(std::move(preview.error())));
  return std::move(*preview);
}

std::expected<lib::Tally, ImportServiceError> Source::rows_in_batches(
    std::span<const core::FieldType> types, const lib::BatchSink& sink,
    std::size_t batch_rows) const {
  auto tally = std::visit(
      [&](const auto& r) -> std::expected<lib::Tally, lib::ImportError> {
        using R = std::decay_t<decltype(r)>;
        // The readers differ in their signatures: this one takes the sink before the batch size,
        // the others after it. The dBase reader returns more than the tally, and only the tally is
        // passed on.
        if constexpr (std::is_same_v<R, lib::CsvSource>) {
          return r.rows_in_batches({types.begin(), types.end()}, sink, batch_rows);
        } else if constexpr (std::is_same_v<R, lib::DbfSource>) {
          auto read = r.rows_in_batches({types.begin(), types.end()}, batch_rows, sink);
          if (!read) return std::unexpected(std::move(read.error()));
          return std::move(read->tally);
        } else {
          return r.rows_in_batches(types, batch_rows, sink);
        }
      },
      reader_);
  if (!tally) return std::unexpected(failed(std::move(tally.error())));
  return std::move(*tally);
}

std::expected<lib::Converted, ImportServiceError> Source::rows_as(
    std::span<const core::FieldType> types) const {
  lib::Converted converted;
  // Every batch is gathered in memory, so this suits only rows that fit there. If the read fails
  // midway, the rows gathered so far are discarded with converted.
  auto tally = rows_in_batches(types, lib::collect_into(converted), lib::CsvSource::batch_rows);
  if (!tally) return std::unexpected(std::move(tally.error()));
  converted.tally = std::move(*tally);
  return converted;
}

lib::RowFeed Source::feed() const {
  // The feed holds a bare pointer to this Source, which must therefore stay alive and in place for
  // as long as the feed is used. Each call starts a read of its own.
  return [this](std::span<const core::FieldType> types, const lib::BatchSink& sink,
                std::size_t batch_rows) -> std::expected<lib::Tally, lib::ImportError> {
    auto tally = rows_in_batches(types, sink, batch_rows);
    if (tally) return std::move(*tally);
    // The planning code speaks the importer's error; the service's other kinds cannot
    // arise once the source is open.
    if (auto* importer = std::get_if<import_service_error::Importer>(&tally.error()))
      return std::unexpected(std::move(importer->error));
    return std::unexpected(lib::import_error::Message{tally.error().text()});
  };
}

}  // namespace orvan::app::import
