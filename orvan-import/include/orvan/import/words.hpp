#pragma once

// What importing tells the user: each builder gives a `Sentence`, the finished English
// sentence beside its `Said` (key under "import" and named text parameters), so the pages
// can word it in the user's language. Builders are pure and cannot fail.
//
// The importer's error `ImportError` is declared with the command layer (it converts it
// into a `CommandError`); it is used here under its own name.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvan/core/field_type.hpp"
#include "orvan/core/protocol/command_error.hpp"
#include "orvan/import/import_error.hpp"
#include "orvan/core/said.hpp"

namespace orvan::import::words {

// One import message. JSON: {"message":…,"said":{"key":…,"params":{…}}}.
struct Sentence {
  std::string message;
  core::Said said;
  bool operator==(const Sentence&) const = default;
};

// A phrase that travels inside a sentence: its text and, when it has one, its own `Said`.
using Phrase = core::SaidItem;

// The place of a refused file row: (field name, value text) pairs and the row's number.
struct Where {
  std::vector<std::pair<std::string, std::string>> held;
  std::uint64_t row = 0;
  bool operator==(const Where&) const = default;
};

// The English of each sentence, in order (for logs, and for tests that read the words).
std::vector<std::string> messages_of(const std::vector<Sentence>& sentences);

// The refusal carrying a sentence: an invalid `CommandError` with its message and said.
ImportError refusal(const Sentence& sentence);
// The same refusal as the `CommandError` itself.
core::CommandError invalid(const Sentence& sentence);

// Each name between single quotes, joined: 'A'; 'A' and 'B'; 'A', 'B' and 'C'; none
// gives the empty text.
std::string join(const std::vector<std::string>& names);
// The same for plain texts, without quotes: 3, 5 and 9.
std::string join_plain(const std::vector<std::string>& texts);

// A quoted name as a phrase: "'{}'" with "import.named" {name}.
Sentence named(std::string_view name);
// One quoted-name phrase per name, for `Said::list`.
std::vector<core::SaidItem> list_of(const std::vector<std::string>& names);
// One phrase per number, its decimal text and no `Said` (row numbers, record ids).
std::vector<Phrase> numbers_of(std::span<const std::uint64_t> numbers);
std::vector<Phrase> numbers_of(std::span<const std::int64_t> numbers);
// The numbers in decimal, joined: 3, 5 and 9.
std::string join_numbers(std::span<const std::uint64_t> numbers);
std::string join_numbers(std::span<const std::int64_t> numbers);

// Held pairs as phrases "{field} is {value}" ("import.holds") and their joined text.
struct Holding {
  std::vector<Phrase> phrases;
  std::string text;
};
Holding holding(const std::vector<std::pair<std::string, std::string>>& held);

// ", at row {} of the file" ("import.atRow"), ", at row {} of the file where {}"
// ("import.atRowWhere", list held); the empty text without a place.
Phrase where_part(const std::optional<Where>& where);
// A refusal in words: "There is no {}" ("import.missing"), "You are not allowed to {}"
// ("import.denied"), the stale and internal texts without a `Said`, and a conflict's or
// invalid's own text and `Said`.
Phrase why_part(const core::CommandError& error);

// "'{}' could not be read: it is empty, damaged, or not the kind of file its name says."
// ("import.fileUnreadable", file).
Sentence file_unreadable(std::string_view file);
// "'{}' is no longer where it was; check that it is still there and choose it again."
// ("import.fileGone", file).
Sentence file_gone(std::string_view file);
// "The file has {} {} now and had {} when it was opened — open it again."
// ("import.grew", count and then).
Sentence grew(std::uint64_t count, std::uint64_t then);
// "The sheet '{}' is too large to import: it reaches past row 1,048,576 or column 16,384,
// or has more than 100,000,000 cells with values." ("import.sheetTooLarge", sheet).
Sentence sheet_too_large(std::string_view sheet);
// A workbook without a worksheet: "import.sheet.noWorksheets" (file).
Sentence no_worksheets(std::string_view file);
// The sheet asked for is not one of the workbook's: "import.sheet.noSuchSheet" (sheet, list
// sheets).
Sentence no_such_sheet(std::string_view sheet, const std::vector<std::string>& sheets);
// The sheet asked for has no rows: "import.sheet.noRows" (sheet).
Sentence sheet_without_rows(std::string_view sheet);
// No sheet of the workbook has a row: "import.sheet.noneHasRows".
Sentence no_sheet_rows();
// What a sheet holds past the readers' bounds on text: one text longer than 16 MiB
// ("import.sheetTextTooLong"), the workbook's texts past 1 GiB ("import.sheetTextsTooLarge"),
// parts nested past 256 levels ("import.sheetNestedTooDeep"), a row `row` past 32 MiB
// ("import.sheetRowTooLarge"), or the rows up to `row` past 128 MiB in one batch
// ("import.sheetBatchTooLarge"); each with sheet, and the last two with row.
// "The workbook cannot be read: one of its parts declares a document type, which no real
// workbook does." ("import.sheetDeclaresType").
Sentence declares_type();
// "The workbook lists {} sheets, more than the 65,535 a workbook can hold, so it cannot be
// imported." ("import.tooManySheets", count, limit).
Sentence too_many_sheets(std::uint64_t count);
// "There is already a table called '{}', so the new table is called '{}'; you can rename it
// or import into '{}' instead." ("import.renamedTaken", table, free).
Sentence renamed_taken(std::string_view table, std::string_view free);
enum class TooMuch { text, texts, nesting, row, batch };
Sentence too_much(TooMuch what, std::string_view sheet, std::uint64_t row = 0);
// The memo file of `file` is missing: its `fields` will not be brought in
// ("import.memoMissing", file, memo, list fields).
Sentence memo_missing(std::string_view file, const std::vector<std::string>& fields,
                      std::string_view memo);
// `count` memo pointers of `fields` lead past what `memo` holds
// ("import.memoUnreadable", count (the values), file, memo, list fields).
Sentence memo_unreadable(std::string_view file, const std::vector<std::string>& fields,
                         std::string_view memo, std::uint64_t count);
// A record of a delimited file past what the reader holds: "'{}' cannot be read: the record
// that begins on line {} has more than {} cells, more than any table holds."
// ("import.recordTooManyCells") or "… is longer than {} MiB, more than one record can
// hold." ("import.recordTooLong"); each with file, line and limit (cells, or MiB).
Sentence record_too_large(std::string_view file, std::uint64_t line, std::uint64_t limit,
                          bool cells);
// "'{}' has no rows, so there is nothing to import." ("import.noRows", file).
Sentence no_rows(std::string_view file);
// "'{}' is not an encoding a file can be read in here; choose another."
// ("import.encodingUnknown", encoding: the label as the user gave it).
Sentence encoding_unknown(std::string_view encoding);

// ---- what a preview notes about a file ----

// "This file is not valid UTF-8, so it was read as {}. …" ("import.notUtf8", encoding).
Sentence not_utf8(std::string_view encoding);
// "This file has no byte order mark, but every other byte in it is zero, so it was read as
// {}. …" ("import.utf16Unmarked", encoding).
Sentence utf16_unmarked(std::string_view encoding);
// "{} values hold bytes that {} has no letter for; …" ("import.lettersLacking", count and
// encoding): bytes replaced by U+FFFD or read as control characters.
Sentence letters_lacking(std::uint64_t count, std::string_view encoding);
// "{} values hold letters that the first part of the file does not show, so {} may not read
// them as written; …" ("import.lettersOutside", count and encoding).
Sentence letters_outside(std::uint64_t count, std::string_view encoding);
// "The first row looks like data rather than column names, so columns have been numbered.
// …" ("import.numberedColumns").
Sentence numbered_columns();
// "{} rows have fewer values than there are columns; …" ("import.fewerValues", count).
Sentence fewer_values(std::uint64_t count);
// A column's type where the file has none of its own (a CSV's): the proposed type in words,
// "text (up to 64)", "integer", "number with 2 decimal place(s)"; keys "import.columnType."
// and the kind ("textUpTo" with size, "decimal" with count).
Sentence column_type(const core::FieldType& type);

// ---- files of other programs ----

// The advice for a file of another program that cannot be read: "filemaker" or "approach"
// ("import.otherProduct.filemaker", "import.otherProduct.approach", extension with its dot).
Sentence other_product(std::string_view product, std::string_view extension);

// "The folder '{}' could not be read; check that it is still there and that you may open
// it." ("import.folderUnreadable", folder).
Sentence folder_unreadable(std::string_view folder);

// ---- mapping columns to fields ----

// "import.fieldGone" (column, table): the field a column is aimed at is gone.
Sentence field_gone(std::string_view column, std::string_view table);
// "import.workedOut" (field, table, column): the field is calculated or a summary.
Sentence worked_out(std::string_view field, std::string_view table, std::string_view column);
// "import.readOnly" (field, column): the caller's role holds the field read-only.
Sentence read_only(std::string_view field, std::string_view column);
// "import.bothFill" (first, second, field): two columns aimed at one field.
Sentence both_fill(std::string_view first, std::string_view second, std::string_view field);
// "import.retyped" (field, table): the field's type changed since the preview.
Sentence retyped(std::string_view field, std::string_view table);
// "import.unfilled" (table, list fields): required fields no column fills.
Sentence unfilled(std::string_view table, const std::vector<std::string>& fields);
// "import.nothingAimed" (table): no column goes into any field.
Sentence nothing_aimed(std::string_view table);

// ---- widening, adding and running ----

// "import.widen" (field, count, part holds): a planned widening for `count` values.
Sentence widen(std::string_view field, const core::FieldType& to, std::uint64_t count);
// "import.widenRefused" (field, part holds, part why): the handler refused the change.
Sentence widen_refused(std::string_view field, const core::FieldType& to,
                       const core::CommandError& why);
// The reason a widening is refused when it would empty values the field already holds:
// "{} {} already in '{}' would be left empty" ("import.wouldEmpty", count, field).
Sentence would_empty(std::string_view field, std::uint64_t count);
// "import.tableTaken" (table, free): a new table's name is already a table's; `free` is
// a name that is not.
Sentence table_taken(std::string_view table, std::string_view free);

// "import.doubles" (table, count): nothing unique guards against a record twice.
Sentence doubles(std::string_view table, std::uint64_t count);
// "import.tooBig" (rows, fit, count = fit): split the file into files of `fit` rows.
Sentence too_big(std::uint64_t rows, std::uint64_t fit);
// A refused batch: "import.nothingAdded", or "import.nothingAddedWidened" with the list
// `fields` of the fields widened all the same. An invalid error keeping the `at` of a
// conflict or invalid cause.
core::CommandError nothing_added(std::string_view table, const core::CommandError& why,
                                 const std::optional<Where>& where,
                                 const std::vector<std::string>& widened);
// Adding rows to a new table failed and the table was not kept ("import.notKept").
core::CommandError not_kept(std::string_view table, const core::CommandError& why,
                            const std::optional<Where>& where);
// The user stopped a long check or run; what it had sent was undone ("import.halted").
Sentence halted();

// ---- what the table refuses of added rows, told by the check ----

// A row leaves a required field empty: "import.adding.requiredEmpty" (row, field, table),
// or "import.adding.requiredEmptied" when its value is there but the planned type cannot
// hold it, so that the conversion empties it.
Sentence required_unfilled(std::uint64_t row, std::string_view field, std::string_view table,
                           bool emptied);
// "import.adding.sameInFile" (table, lists held, fields and rows, count = rows): rows of
// the file give a unique field or group the same values.
Sentence same_in_file(std::string_view table, std::span<const std::uint64_t> rows,
                      const std::vector<std::string>& fields,
                      const std::vector<std::pair<std::string, std::string>>& held);
// "import.adding.alreadyHeld" (row, record, table, lists held and fields): a record of
// the table already holds the row's values of a unique field or group.
Sentence already_held(std::string_view table, std::uint64_t row, std::int64_t record,
                      const std::vector<std::string>& fields,
                      const std::vector<std::pair<std::string, std::string>>& held);
// "import.adding.notAllowed" (table): the caller may not add records to the table.
Sentence not_allowed_to_add(std::string_view table);
// "import.adding.defaultRepeats" (field, table): a unique field no column fills, so that
// every added row would take its default.
Sentence default_repeats(std::string_view table, std::string_view field);
// "import.adding.moreStops" (count): rows that stop the import beyond those named.
Sentence more_stops(std::uint64_t count);
// The file changed while rows were being added from it: "import.fileMovedAdding" (table)
// for an existing table, "import.fileMovedNew" (table) for a new one, which is not kept.
Sentence file_moved(std::string_view table, bool new_table);

// ---- updating records ----

Sentence match_none(std::string_view table);     // "import.update.matchNone"
Sentence match_many(std::uint64_t count);        // "import.update.matchMany"
Sentence match_twice(std::string_view field);    // "import.update.matchTwice"
Sentence match_unaimed(std::string_view field);  // "import.update.matchUnaimed"
// "import.update.several": row `row` matches several `records`.
Sentence matches_several(std::uint64_t row, std::span<const std::int64_t> records,
                         const std::vector<std::pair<std::string, std::string>>& held);
// "import.update.sameRecord": several `rows` match one record.
Sentence same_record(std::span<const std::uint64_t> rows, std::int64_t record,
                     const std::vector<std::pair<std::string, std::string>>& held);
// "import.update.sameNew": several unmatched rows the match fields cannot tell apart.
Sentence same_new(std::span<const std::uint64_t> rows,
                  const std::vector<std::pair<std::string, std::string>>& held);
// "import.update.cannotAdd": `count` rows match nothing and the caller may not add.
Sentence cannot_add(std::string_view table, std::uint64_t count);
// "import.update.unfilled": added rows would leave the required `fields` empty.
Sentence unfilled_added(std::string_view table, const std::vector<std::string>& fields,
                        std::uint64_t count);
Sentence narrowed(std::string_view table);         // "import.update.narrowed"
Sentence narrowed_unsaid(std::string_view table);  // "import.update.narrowedUnsaid"
// "import.update.stopped": `count` rows stop the import.
Sentence stopped(std::string_view table, std::uint64_t count);
Sentence update_unread(std::string_view table);   // "import.update.unread"
Sentence file_changed(std::string_view table);    // "import.update.fileChanged"
Sentence choice_changed(std::string_view table);  // "import.update.choiceChanged"
// The update's working file in the temporary folder could not be made or written:
// "import.update.scratchFailed".
Sentence scratch_failed(std::string_view folder);
// The check a run hands back is not one the program keeps: "import.update.checkUnknown" (never
// made, or let go for later checks), "import.update.checkExpired" (kept too long),
// "import.update.checkForeign" (made for another file, table, database or person).
Sentence check_unknown(std::string_view table);
Sentence check_expired(std::string_view table);
Sentence check_foreign(std::string_view table);
// "import.update.changed": the matched record moved on since the check.
Sentence changed_since(std::string_view table, std::int64_t record, std::uint64_t row);
// "import.update.gone": the matched record was deleted or hidden since the check.
Sentence gone_since(std::string_view table, std::int64_t record, std::uint64_t row);
// "import.update.busy": `holder` is editing the matched record.
Sentence busy(std::string_view table, std::int64_t record, std::uint64_t row,
              std::string_view holder);
// A refused update commit: "import.nothingChanged", or "import.nothingChangedWidened";
// built as `nothing_added`.
core::CommandError nothing_changed(std::string_view table, const core::CommandError& why,
                                   const std::optional<Where>& where,
                                   const std::vector<std::string>& widened);

// The stops of update matching: the general sentences, then the sentences about single
// rows in ascending row order (stable), as many as bring the list to 20; `more` counts
// the row sentences left out.
struct Stops {
  std::vector<Sentence> stops;
  std::uint64_t more = 0;
};
struct RowSentence {
  std::uint64_t row = 0;
  Sentence sentence;
};
Stops capped_stops(std::vector<Sentence> general, std::vector<RowSentence> rows);
inline constexpr std::size_t max_stops = 20;

}  // namespace orvan::import::words

namespace orvan::json {

template <>
struct Describe<import::words::Sentence> {
  static constexpr std::string_view expecting = "struct Sentence";
  static constexpr auto members =
      std::make_tuple(required("message", &import::words::Sentence::message),
                      required("said", &import::words::Sentence::said));
};

}  // namespace orvan::json
