#pragma once

// The argument records of the sixteen record commands: the object under a request's
// "args", its members in written order (which is also the order in which missing ones
// are reported). Every member is required, optional (absent and null are none; none is
// written as null) or defaulted (absent takes the default; null is a wrong type). A
// record is an object only; members of other names are skipped; a repeated member is
// refused where the road can carry one (JSON text, and arguments held from it). Writing
// gives every member every time, compactly.
//
//   export_csv        table, find?, sort=[], path
//   export_csv_text   table, find?, sort=[]
//   query_rows        table, find?, sort=[], offset=0 (u64), limit (u32)
//   found_ids         table, find?, sort=[]
//   read_records      table, ids (i64 each)
//   locate_record     table, id (i64), find?, sort=[], made?
//   related_rows      relationship, table, id, sort=[], offset=0 (u64), limit (u32)
//   ensure_sort_index table, field
//   commit_edit       table, related_to? (left out when none), edits
//   restore_deleted   table, ids
//   fill_field        table, find?, field, formula, expect (u64)
//   lock_record       table, id
//   unlock_record     table, id
//   catch_up          seen (u64)
//   record_history    table, id
//   table_history     table, since?, page=0 (u32)
//
// Integers are plain JSON integers range-checked for their width, never strings. What
// the members name (tables, fields, records, relationships) is settled when the command
// runs, not here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvan/core/finds/find.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/records/row_edit.hpp"
#include "orvan/core/records/sort_key.hpp"

namespace orvan::core {

// The stretch of a found set that a page read asks the storage engine for. SQLite takes
// OFFSET and LIMIT as signed 64-bit numbers and reads a negative OFFSET as 0, so an
// offset of 2^63 or more, which would come back as the first page, is held at the
// largest signed offset instead: past the end of any found set, it reads no records.
struct PageWindow {
  std::int64_t offset = 0;
  std::int64_t limit = 1;  // 1 to `max_page_rows`
  // Offset plus limit, saturating: the rows an ordered read must deliver.
  std::uint64_t rows_needed = 0;
  // True when the offset was beyond what SQLite can take: the page is certainly empty.
  bool past_end = false;

  bool operator==(const PageWindow&) const = default;
};

inline constexpr std::uint32_t max_page_rows = 1000;

// A `limit` of 0 is read as 1 and one above `max_page_rows` as that many.
PageWindow page_window(std::uint64_t offset, std::uint32_t limit);

namespace args {

using Ids = std::vector<std::int64_t>;
using Sort = std::vector<SortKey>;

struct ExportCsv {
  Identifier table;
  std::optional<Find> find;
  Sort sort;
  std::string path;  // on the computer that holds the database
  bool operator==(const ExportCsv&) const = default;
};
struct ExportCsvText {
  Identifier table;
  std::optional<Find> find;
  Sort sort;
  bool operator==(const ExportCsvText&) const = default;
};
struct QueryRows {
  Identifier table;
  std::optional<Find> find;
  Sort sort;
  std::uint64_t offset = 0;
  std::uint32_t limit = 0;
  PageWindow window() const { return page_window(offset, limit); }
  bool operator==(const QueryRows&) const = default;
};
struct FoundIds {
  Identifier table;
  std::optional<Find> find;
  Sort sort;
  bool operator==(const FoundIds&) const = default;
};
struct ReadRecords {
  Identifier table;
  Ids ids;  // as sent: order, repeats and length kept
  bool operator==(const ReadRecords&) const = default;
};
struct LocateRecord {
  Identifier table;
  std::int64_t id = 0;
  std::optional<Find> find;
  Sort sort;
  std::optional<std::string> made;  // the `_created_at` a record link recorded
  bool operator==(const LocateRecord&) const = default;
};
struct RelatedRows {
  std::string relationship;  // a relationship's name, not an identifier
  Identifier table;
  std::int64_t id = 0;
  Sort sort;
  std::uint64_t offset = 0;
  std::uint32_t limit = 0;
  PageWindow window() const { return page_window(offset, limit); }
  bool operator==(const RelatedRows&) const = default;
};
struct EnsureSortIndex {
  Identifier table;
  Identifier field;
  bool operator==(const EnsureSortIndex&) const = default;
};
// The record that the records a batch adds belong to, through a relationship: each insert
// takes that record's join values, and is refused when they are empty.
struct RelatedTo {
  std::string relationship;  // a relationship's name, not an identifier
  Identifier table;          // the table of the record they belong to
  std::int64_t id = 0;
  bool operator==(const RelatedTo&) const = default;
};
struct CommitEdit {
  Identifier table;
  std::vector<RowEdit> edits;  // all or none; written last, so a batch grows edit by edit
  std::optional<RelatedTo> related_to = std::nullopt;  // written before the edits
  bool operator==(const CommitEdit&) const = default;
};
struct RestoreDeleted {
  Identifier table;
  Ids ids;
  bool operator==(const RestoreDeleted&) const = default;
};
struct FillField {
  Identifier table;
  std::optional<Find> find;
  Identifier field;
  std::string formula;
  std::uint64_t expect = 0;  // how many records the sender showed the user
  bool operator==(const FillField&) const = default;
};
struct LockRecord {
  Identifier table;
  std::int64_t id = 0;
  bool operator==(const LockRecord&) const = default;
};
struct UnlockRecord {
  Identifier table;
  std::int64_t id = 0;
  bool operator==(const UnlockRecord&) const = default;
};
struct CatchUp {
  std::uint64_t seen = 0;  // the highest notice number already taken in
  bool operator==(const CatchUp&) const = default;
};
struct RecordHistory {
  Identifier table;
  std::int64_t id = 0;
  bool operator==(const RecordHistory&) const = default;
};
struct TableHistory {
  Identifier table;
  std::optional<std::string> since;  // compared with entries' `at` as text
  std::uint32_t page = 0;            // of 500 entries, newest first
  bool operator==(const TableHistory&) const = default;
};

}  // namespace args

}  // namespace orvan::core

namespace orvan::json {

namespace args_detail {
inline std::vector<core::SortKey> no_sort() { return {}; }
inline std::uint64_t zero64() { return 0; }
inline std::uint32_t zero32() { return 0; }
}  // namespace args_detail

template <>
struct Describe<core::args::ExportCsv> {
  using A = core::args::ExportCsv;
  static constexpr std::string_view expecting = "struct variant Command::ExportCsv";
  static constexpr auto members = std::make_tuple(
      required("table", &A::table), optional("find", &A::find),
      defaulted("sort", &A::sort, &args_detail::no_sort), required("path", &A::path));
};

template <>
struct Describe<core::args::ExportCsvText> {
  using A = core::args::ExportCsvText;
  static constexpr std::string_view expecting = "struct variant Command::ExportCsvText";
  static constexpr auto members =
      std::make_tuple(required("table", &A::table), optional("find", &A::find),
                      defaulted("sort", &A::sort, &args_detail::no_sort));
};

template <>
struct Describe<core::args::QueryRows> {
  using A = core::args::QueryRows;
  static constexpr std::string_view expecting = "struct variant Command::QueryRows";
  static constexpr auto members = std::make_tuple(
      required("table", &A::table), optional("find", &A::find),
      defaulted("sort", &A::sort, &args_detail::no_sort),
      defaulted("offset", &A::offset, &args_detail::zero64), required("limit", &A::limit));
};

template <>
struct Describe<core::args::FoundIds> {
  using A = core::args::FoundIds;
  static constexpr std::string_view expecting = "struct variant Command::FoundIds";
  static constexpr auto members =
      std::make_tuple(required("table", &A::table), optional("find", &A::find),
                      defaulted("sort", &A::sort, &args_detail::no_sort));
};

template <>
struct Describe<core::args::ReadRecords> {
  using A = core::args::ReadRecords;
  static constexpr std::string_view expecting = "struct variant Command::ReadRecords";
  static constexpr auto members =
      std::make_tuple(required("table", &A::table), required("ids", &A::ids));
};

template <>
struct Describe<core::args::LocateRecord> {
  using A = core::args::LocateRecord;
  static constexpr std::string_view expecting = "struct variant Command::LocateRecord";
  static constexpr auto members = std::make_tuple(
      required("table", &A::table), required("id", &A::id), optional("find", &A::find),
      defaulted("sort", &A::sort, &args_detail::no_sort), optional("made", &A::made));
};

template <>
struct Describe<core::args::RelatedRows> {
  using A = core::args::RelatedRows;
  static constexpr std::string_view expecting = "struct variant Command::RelatedRows";
  static constexpr auto members = std::make_tuple(
      required("relationship", &A::relationship), required("table", &A::table),
      required("id", &A::id), defaulted("sort", &A::sort, &args_detail::no_sort),
      defaulted("offset", &A::offset, &args_detail::zero64), required("limit", &A::limit));
};

template <>
struct Describe<core::args::EnsureSortIndex> {
  using A = core::args::EnsureSortIndex;
  static constexpr std::string_view expecting = "struct variant Command::EnsureSortIndex";
  static constexpr auto members =
      std::make_tuple(required("table", &A::table), required("field", &A::field));
};

template <>
struct Describe<core::args::RelatedTo> {
  using A = core::args::RelatedTo;
  static constexpr std::string_view expecting = "struct RelatedTo";
  static constexpr auto members =
      std::make_tuple(required("relationship", &A::relationship), required("table", &A::table),
                      required("id", &A::id));
};

template <>
struct Describe<core::args::CommitEdit> {
  using A = core::args::CommitEdit;
  static constexpr std::string_view expecting = "struct variant Command::CommitEdit";
  static constexpr auto members =
      std::make_tuple(required("table", &A::table), omitted("related_to", &A::related_to),
                      required("edits", &A::edits));
};

template <>
struct Describe<core::args::RestoreDeleted> {
  using A = core::args::RestoreDeleted;
  static constexpr std::string_view expecting = "struct variant Command::RestoreDeleted";
  static constexpr auto members =
      std::make_tuple(required("table", &A::table), required("ids", &A::ids));
};

template <>
struct Describe<core::args::FillField> {
  using A = core::args::FillField;
  static constexpr std::string_view expecting = "struct variant Command::FillField";
  static constexpr auto members = std::make_tuple(
      required("table", &A::table), optional("find", &A::find), required("field", &A::field),
      required("formula", &A::formula), required("expect", &A::expect));
};

template <>
struct Describe<core::args::LockRecord> {
  using A = core::args::LockRecord;
  static constexpr std::string_view expecting = "struct variant Command::LockRecord";
  static constexpr auto members =
      std::make_tuple(required("table", &A::table), required("id", &A::id));
};

template <>
struct Describe<core::args::UnlockRecord> {
  using A = core::args::UnlockRecord;
  static constexpr std::string_view expecting = "struct variant Command::UnlockRecord";
  static constexpr auto members =
      std::make_tuple(required("table", &A::table), required("id", &A::id));
};

template <>
struct Describe<core::args::CatchUp> {
  using A = core::args::CatchUp;
  static constexpr std::string_view expecting = "struct variant Command::CatchUp";
  static constexpr auto members = std::make_tuple(required("seen", &A::seen));
};

template <>
struct Describe<core::args::RecordHistory> {
  using A = core::args::RecordHistory;
  static constexpr std::string_view expecting = "struct variant Command::RecordHistory";
  static constexpr auto members =
      std::make_tuple(required("table", &A::table), required("id", &A::id));
};

template <>
struct Describe<core::args::TableHistory> {
  using A = core::args::TableHistory;
  static constexpr std::string_view expecting = "struct variant Command::TableHistory";
  static constexpr auto members =
      std::make_tuple(required("table", &A::table), optional("since", &A::since),
                      defaulted("page", &A::page, &args_detail::zero32));
};

}  // namespace orvan::json
