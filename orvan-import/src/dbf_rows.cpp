/*
 * Reads the records of a DBF table and hands them on, either as a preview or converted to typed
 * rows in batches. each_record is the one loop that decodes records: it skips the deleted ones and
 * passes the rest to a callback, which can stop the loop by returning false. preview takes its
 * samples from it, rows_in_batches feeds a RowConverter from it, and rows_as collects those
 * batches into one result. The free functions at the end open a path, apply an optional encoding
 * label before a record is decoded, and then call one of these methods. Errors travel up as
 * std::unexpected.
 */
#include <fmt/format.h>

#include <algorithm>

#include "dbf_internal.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/import/words.hpp"

namespace orvan::import {

namespace {

// The file holds fewer whole records than its header claims: `whole` of them, of which
// `imported` are not deleted.
words::Sentence records_missing(std::string_view file, std::uint64_t claimed, std::uint64_t whole,
                                std::uint64_t imported) {
  core::Said::Params params{{"file", std::string(file)},
                            {"claimed", std::to_string(claimed)},
                            {"count", std::to_string(imported)}};
  // Equal counts mean that no whole record was deleted, so one number is enough: 10 claimed, 7
  // whole and 7 imported gives "holds only 7 whole ones; those 7 are imported".
  if (whole == imported) {
    return {imported == 1
                ? fmt::format("'{}' claims {} records but holds only 1 whole one; that one is "
                              "imported.",
                              file, claimed)
                : fmt::format("'{}' claims {} records but holds only {} whole ones; those {} are "
                              "imported.",
                              file, claimed, whole, imported),
            core::Said("import.recordsMissing", std::move(params))};
  }
  // Only the second message needs this parameter. With 10 claimed, 7 whole and 5 imported it reads
  // "ends after record 7" and "5 records are imported".
  params.emplace_back("whole", std::to_string(whole));
  return {imported == 1
              ? fmt::format("'{}' claims {} records but ends after record {}; without the "
                            "deleted ones among them, 1 record is imported.",
                            file, claimed, whole)
              : fmt::format("'{}' claims {} records but ends after record {}; without the "
                            "deleted ones among them, {} records are imported.",
                            file, claimed, whole, imported),
          core::Said("import.recordsMissingDeleted", std::move(params))};
}

// `names` must run parallel to the header's descriptors: a field found by its type letter at index
// i takes names[i].
std::vector<std::string> memo_names(const DbfHeader& header,
                                    const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < header.descriptors.size(); ++i) {
    if (header.descriptors[i].type_letter == 'M') out.push_back(names[i]);
  }
  return out;
}

// The memo file a table's memo fields expect: the stem and DBT, or dbt when the table's
// extension holds anything but capital letters.
std::string expected_memo(const std::filesystem::path& path) {
  std::string stem = core::path_text(path.stem());
  // extension() keeps its dot, which substr(1) drops. TABLE.DBF passes the test for capitals and
  // expects TABLE.DBT; table.Dbf and TABLE.DB3 fail it, the latter because of its digit, and
  // expect .dbt.
  std::string ext = path.has_extension() ? core::path_text(path.extension()).substr(1) : "";
  bool capitals =
      path.has_extension() && std::ranges::all_of(ext, [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!path.has_extension()) capitals = false;
  return stem + (capitals ? ".DBT" : ".dbt");
}

}  // namespace

// `line` counts from 1 over the records that are not deleted, so it is not the record's position
// in the file. The record passed to `each` is reused for the next one; a callback that wants to
// keep a value has to copy it.
std::expected<RowsRead, ImportError> DbfSource::each_record(
    const std::function<bool(const DbfRecord&, std::uint64_t line)>& each) const {
  auto stream = RecordStream::open(path_, header_, RecordStream::Deleted::Skip);
  if (!stream) return std::unexpected(unreadable(path_, stream.error()));
  RecordDecoder decoder(header_, encoding().first, memo_file());
  RowsRead read;
  DbfRecord record;
  for (;;) {
    auto bytes = stream->next();
    if (!bytes) return std::unexpected(unreadable(path_, bytes.error()));
    if (!*bytes) break;
    decoder.decode(**bytes, record);
    ++read.rows;
    // A stop by the callback is a success, not an error, and the record it stopped at is counted
    // in `rows`. The check for missing records below is skipped, since the end of the file was not
    // reached.
    if (!each(record, read.rows)) return read;
  }
  if (stream->ended_early()) {
    read.remarks.push_back(
        records_missing(core::file_name_text(path_), header_.record_count, stream->seen(),
                        read.rows));
  }
  return read;
}

// Samples, counts and memo checks are separate passes. The remarks of the sampling pass are not
// used, because it may stop long before the end; the missing records are judged from count_records
// instead.
std::expected<Preview, ImportError> DbfSource::preview(std::size_t samples) const {
  const auto& fields = header_.descriptors;
  std::vector<std::string> names = field_names();
  Preview preview;
  preview.suggested_name = suggested_name(path_);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // A field without a name is shown by its position, counted from 1: the third one, at index 2,
    // becomes "Column 3".
    preview.fields.push_back({names[i].empty() ? fmt::format("Column {}", i + 1) : names[i],
                              source_type(fields[i]),
                              proposed_type(fields[i]),
                              {},
                              std::nullopt});
  }
  if (samples > 0) {
    auto read = each_record([&](const DbfRecord& record, std::uint64_t line) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        preview.fields[i].samples.push_back(render(record.cells[i]));
      }
      return line < samples;
    });
    if (!read) return std::unexpected(read.error());
  }

  auto counts = count_records(path_, header_);
  if (!counts) return std::unexpected(unreadable(path_, counts.error()));
  // `present` includes the deleted records, so 7 present with 2 deleted gives 5 rows, the same
  // number a full read would import.
  preview.rows = counts->present - counts->deleted;
  preview.skipped_deleted = counts->deleted;
  auto [enc, inferred] = encoding();
  preview.encoding = std::string(name(enc));
  preview.encoding_inferred = inferred;
  std::string table = core::file_name_text(path_);
  if (counts->present < header_.record_count) {
    preview.remarks.push_back(
        records_missing(table, header_.record_count, counts->present, preview.rows));
  }

  std::vector<std::string> memos = memo_names(header_, names);
  if (!memos.empty()) {
    auto companion = memo_companion();
    if (!companion) {
      preview.remarks.push_back(words::memo_missing(table, memos, expected_memo(path_)));
    } else {
      std::string memo_name = core::file_name_text(*companion);
      preview.warnings.push_back(
          {fmt::format("The long text in {} is stored in '{}', which was found and will be "
                       "imported.",
                       join_quoted(memos), memo_name),
           core::Said("import.memoFound", {{"memo", memo_name}})
               .list("fields", words::list_of(memos))});
      if (auto memo = MemoFile::open(*companion, header_.version)) {
        auto lists = memo_pointers(std::nullopt);
        if (!lists) return std::unexpected(lists.error());
        // Counts single pointers, not records: a pointer is bad if it could not be read as one or
        // if it names a block the memo file does not hold. Other kinds of pointer are passed over.
        std::uint64_t bad = 0;
        for (const auto& list : *lists) {
          for (const Pointer& p : list) {
            const auto* block = std::get_if<pointer_kind::Block>(&p);
            if (std::holds_alternative<pointer_kind::Bad>(p) ||
                (block && !memo->holds(block->number))) {
              ++bad;
            }
          }
        }
        if (bad > 0) {
          preview.remarks.push_back(words::memo_unreadable(table, memos, memo_name, bad));
        }
      }
    }
  }
  return preview;
}

// `types` needs one entry per field, in field order. Rows go to `sink` through the converter while
// the file is read, so the sink may already have received batches when an error is returned.
std::expected<RowsRead, ImportError> DbfSource::rows_in_batches(std::vector<core::FieldType> types,
                                                                std::size_t batch_rows,
                                                                BatchSink sink) const {
  const std::size_t fields = header_.descriptors.size();
  if (types.size() != fields) {
    return std::unexpected(words::refusal(words::grew(fields, types.size())));
  }
  RowConverter converter(std::move(types), batch_rows, std::move(sink));
  // Values present in the file that no conversion can read (an unreadable memo text, a
  // number field holding "***"): the converter sees them as empty, the tally counts them.
  std::vector<Spot> unread;
  // The callback can only say go on or stop, so a conversion error is kept here. each_record then
  // returns normally, which is why `failed` has to be looked at as well as `read`.
  std::optional<ImportError> failed;
  auto read = each_record([&](const DbfRecord& record, std::uint64_t line) {
    const std::uint64_t row = line - 1;
    // `m` walks through record.missed in step with the fields, which works only if missed is in
    // ascending order. With missed {1, 3}, m moves on at field 1 and again at field 3.
    std::size_t m = 0;
    for (std::size_t i = 0; i < fields; ++i) {
      bool missed = m < record.missed.size() && record.missed[m] == i;
      if (missed) ++m;
      if (missed || std::holds_alternative<cell::Fault>(record.cells[i])) {
        unread.push_back({row, static_cast<std::uint32_t>(i)});
      }
    }
    auto done = converter.cells(record.cells, record.lacking);
    if (!done) {
      failed = std::move(done.error());
      return false;
    }
    return true;
  });
  if (!read) return std::unexpected(read.error());
  if (failed) return std::unexpected(std::move(*failed));
  auto tally = converter.finish();
  if (!tally) return std::unexpected(tally.error());

  for (const Spot& s : unread) ++tally->emptied[s.column];
  std::vector<Spot> spots;
  spots.reserve(tally->spots.size() + unread.size());
  // merge needs both inputs sorted. `unread` is, without further work, because it was filled row
  // by row and, within a row, by ascending column.
  std::ranges::merge(tally->spots, unread, std::back_inserter(spots));
  tally->spots = std::move(spots);
  read->tally = std::move(*tally);
  return read;
}

// Holds the whole table in memory, gathered from batches of 5000 rows. `converted` is filled
// through the sink during the read, so the tally can be moved into it only afterwards.
std::expected<Converted, ImportError> DbfSource::rows_as(std::vector<core::FieldType> types) const {
  Converted converted;
  auto read = rows_in_batches(std::move(types), 5000, collect_into(converted));
  if (!read) return std::unexpected(read.error());
  converted.tally = std::move(read->tally);
  return converted;
}

namespace {

// Without a label the source keeps the encoding it works out itself; an unknown label fails here,
// before a record is read.
std::expected<DbfSource, ImportError> opened_in(const std::filesystem::path& path,
                                                std::optional<std::string_view> label) {
  auto source = DbfSource::open(path);
  if (!source) return std::unexpected(source.error());
  if (label)
    if (auto set = source->set_encoding(*label); !set) return std::unexpected(set.error());
  return source;
}

}  // namespace

std::expected<void, ImportError> DbfSource::set_encoding(std::string_view label) {
  auto encoding = for_label(label);
  if (!encoding || name(*encoding) == "replacement")
    return std::unexpected(words::refusal(words::encoding_unknown(label)));
  // Reached only with a known label, so a refused one leaves the earlier choice as it was.
  chosen_encoding = *encoding;
  return {};
}

std::expected<Preview, ImportError> preview_dbf(const std::filesystem::path& path,
                                                std::optional<std::string_view> label,
                                                std::size_t samples) {
  auto source = opened_in(path, label);
  if (!source) return std::unexpected(source.error());
  return source->preview(samples);
}

std::expected<RowsRead, ImportError> rows_of_dbf(const std::filesystem::path& path,
                                                 std::optional<std::string_view> label,
                                                 std::size_t batch_rows, BatchSink sink) {
  auto source = opened_in(path, label);
  if (!source) return std::unexpected(source.error());
  std::vector<core::FieldType> types;
  // One proposed type per descriptor, the same ones preview shows, so the size check in
  // rows_in_batches is met.
  for (const DbfField& f : source->header().descriptors) types.push_back(proposed_type(f));
  return source->rows_in_batches(std::move(types), batch_rows, std::move(sink));
}

}  // namespace orvan::import
