/*
 * Turns what an import finds, refuses or does into English sentences, each paired with a
 * core::Said that carries a key and the same facts as parameters, nested parts and lists. Small
 * helpers at the top join names and numbers and build Phrase values; the sentence functions format
 * their message from these and then move the phrases into the Said. Refusals from the command
 * layer come in through why_part and leave again as a new Invalid error that adds the row and the
 * outcome. Nothing here keeps state, so calls may come in any order, but inside a function the
 * text of a phrase has to be read before the phrase is moved. A change of wording, or of what a
 * placeholder stands for, usually has to be matched in the Said built beside it.
 */
#include "orvan/import/words.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace orvan::import::words {

using core::CommandError;
using core::Said;
namespace ce = core::command_error;

namespace {

// Parameters of a Said are built from owned strings, so a view given by the caller is copied here
// and need not outlive the call.
std::string text_of(std::string_view s) { return std::string(s); }

// The phrase of a field type's words, for the part "holds".
Phrase holds_phrase(const core::FieldType& type) {
  return {core::describes(type), core::holds_said(type)};
}

// Takes both the Said and the phrase by value and empties the phrase into the new part. The caller
// must have formatted its message from the phrase's text before this call, and must use the
// returned Said, because the one it passed in has been moved from.
Said with_part(Said said, std::string_view name, Phrase phrase) {
  return std::move(said).part(name, std::move(phrase.text), std::move(phrase.nested));
}

// One body for row numbers (unsigned) and record numbers (signed), which the two public numbers_of
// overloads instantiate. A bare number has no wording of its own, so its nested Said is left as
// nullopt.
template <class N>
std::vector<Phrase> number_phrases(std::span<const N> numbers) {
  std::vector<Phrase> out;
  out.reserve(numbers.size());
  for (N n : numbers) out.push_back({std::to_string(n), std::nullopt});
  return out;
}

// The text counterpart of number_phrases: the numbers 3, 5 and 9 give "3, 5 and 9", without the
// quotes that join puts around names.
template <class N>
std::string joined_numbers(std::span<const N> numbers) {
  std::vector<std::string> texts;
  texts.reserve(numbers.size());
  for (N n : numbers) texts.push_back(std::to_string(n));
  return join_plain(texts);
}

// The `at` of a cause that names the refused edit.
std::optional<std::uint64_t> at_of(const CommandError& error) {
  if (const auto* c = std::get_if<ce::Conflict>(&error)) return c->at;
  if (const auto* i = std::get_if<ce::Invalid>(&error)) return i->at;
  // A cause of another kind yields no position, so the error built around it carries none either.
  return std::nullopt;
}

// "{why}{where} — {done}." with, when fields were widened, "{…} {fields} {was/were}
// widened all the same, which lost nothing."; an invalid error keeping the cause's `at`.
CommandError refused_batch(std::string_view key, std::string_view key_widened,
                           std::string_view done, std::string_view table, const CommandError& why,
                           const std::optional<Where>& where,
                           const std::vector<std::string>& widened) {
  // Both phrases are made first because each is used twice: its text goes into the message below,
  // then the whole phrase is moved into the Said.
  Phrase why_phrase = why_part(why);
  Phrase where_phrase = where_part(where);
  // The where text brings its own leading comma, or is empty, so the two are set side by side
  // without a space. With the reason "X", row 12, no held values and the table Orders, an add
  // reads "X, at row 12 of the file — nothing was added to 'Orders'."
  std::string message =
      fmt::format("{}{} — {} '{}'.", why_phrase.text, where_phrase.text, done, table);
  // The key changes along with the extra sentence about widened fields, so that the wording under
  // key_widened can count on finding the "fields" list, which is added only in that case.
  Said said(std::string(widened.empty() ? key : key_widened), {{"table", text_of(table)}});
  // with_part consumes the Said it is given, so its result is assigned back each time. The "where"
  // part is added even when no row is known; its text is then empty.
  said = with_part(std::move(said), "why", std::move(why_phrase));
  said = with_part(std::move(said), "where", std::move(where_phrase));
  if (!widened.empty()) {
    // The sentence is appended to the finished message. One field gives "'Price' was widened …",
    // two give "'Price' and 'Name' were widened …". Widening is done before the refused batch and
    // is not undone, which is why the reader is told of it.
    message = fmt::format("{} {} {} widened all the same, which lost nothing.", message,
                          join(widened), widened.size() == 1 ? "was" : "were");
    said = std::move(said).list("fields", list_of(widened));
  }
  // Whatever kind the cause was, the result is an Invalid; only the position survives from the
  // cause as a separate value, while its wording lives on in the "why" part.
  return ce::Invalid{std::move(message), std::move(said), at_of(why)};
}

// A sentence naming only a table.
Sentence about_table(std::string_view key, std::string_view text, std::string_view table) {
  // The text arrives as a runtime string, so fmt cannot check it when compiling. It may hold only
  // one automatic placeholder, since a second would have no argument and make fmt throw.
  return {fmt::format(fmt::runtime(text), table),
          Said(std::string(key), {{"table", text_of(table)}})};
}

// A sentence about a matched record and its row, the table last in the text.
Sentence about_record(std::string_view key, std::string_view text, std::string_view table,
                      std::int64_t record, std::uint64_t row) {
  // The placeholders are filled in the order record, row, table, which differs from the order of
  // the parameters. A text that names the row before the record would still format without error
  // but show the two numbers swapped.
  return {fmt::format(fmt::runtime(text), record, row, table),
          Said(std::string(key), {{"table", text_of(table)},
                                  {"record", std::to_string(record)},
                                  {"row", std::to_string(row)}})};
}

}  // namespace

// Keeps the English messages in their order and leaves the Said values behind, for a caller that
// needs plain strings.
std::vector<std::string> messages_of(const std::vector<Sentence>& sentences) {
  std::vector<std::string> out;
  out.reserve(sentences.size());
  for (const Sentence& s : sentences) out.push_back(s.message);
  return out;
}

// Copies both halves of the sentence into the error, so the caller's sentence can still be used
// afterwards.
CommandError invalid(const Sentence& sentence) {
  return CommandError::invalid(sentence.message, sentence.said);
}

// The same invalid error wrapped once more, as the command case of an ImportError, for code that
// reports failures in that type.
ImportError refusal(const Sentence& sentence) { return import_error::Command{invalid(sentence)}; }

// Joins as an English list: no texts give an empty string, one is returned as it is, two give "a
// and b", three give "a, b and c". The other joining functions all end here, so a change of
// separator shows in names, numbers and held values alike.
std::string join_plain(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The separator goes before an item, so the first gets none and the last gets " and ". With
    // three texts, i = 1 compares 2 with 3 and adds a comma, and i = 2 compares 3 with 3 and adds
    // " and ".
    if (i > 0) out += i + 1 == texts.size() ? " and " : ", ";
    out += texts[i];
  }
  return out;
}

// Quotes each name and then joins, so Price and Name become "'Price' and 'Name'". Quotes that are
// part of a name are not escaped; the result is meant for reading, not for parsing.
std::string join(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const auto& n : names) quoted.push_back(fmt::format("'{}'", n));
  return join_plain(quoted);
}

// The message has the name in quotes while the parameter holds it bare. It serves as one item of
// the lists that list_of builds.
Sentence named(std::string_view name) {
  return {fmt::format("'{}'", name), Said("import.named", {{"name", std::string(name)}})};
}

// The structured twin of join: the sentences here call join for the message and list_of for the
// Said with the same names, so both show the same items in the same order.
std::vector<core::SaidItem> list_of(const std::vector<std::string>& names) {
  std::vector<core::SaidItem> items;
  items.reserve(names.size());
  for (const auto& n : names) {
    Sentence s = named(n);
    items.push_back({std::move(s.message), std::move(s.said)});
  }
  return items;
}

// Row numbers of the file are unsigned and record numbers are signed, hence a pair of overloads
// for each of the two number functions. They forward to the templates above, which stay private to
// this file.
std::vector<Phrase> numbers_of(std::span<const std::uint64_t> numbers) {
  return number_phrases(numbers);
}
std::vector<Phrase> numbers_of(std::span<const std::int64_t> numbers) {
  return number_phrases(numbers);
}
std::string join_numbers(std::span<const std::uint64_t> numbers) { return joined_numbers(numbers); }
std::string join_numbers(std::span<const std::int64_t> numbers) { return joined_numbers(numbers); }

// Builds the joined text and the phrases in one pass, so they cannot disagree. The pairs (Code,
// A1) and (Year, 2020) give "Code is A1 and Year is 2020" and two phrases. No pairs give an empty
// text, so a caller that writes "where" in front of it needs at least one.
Holding holding(const std::vector<std::pair<std::string, std::string>>& held) {
  Holding out;
  std::vector<std::string> texts;
  for (const auto& [field, value] : held) {
    std::string text = fmt::format("{} is {}", field, value);
    // Copied here and moved into the phrase just after, in that order, because the text is needed
    // in both places.
    texts.push_back(text);
    out.phrases.push_back(
        {std::move(text), Said("import.holds", {{"field", field}, {"value", value}})});
  }
  out.text = join_plain(texts);
  return out;
}

// Gives the fragment that follows a reason, with its leading comma. With no position known it
// returns an empty phrase, so callers can append the text without testing for it.
Phrase where_part(const std::optional<Where>& where) {
  if (!where) return {};
  std::string row = std::to_string(where->row);
  // With no held values the fragment stops at the row number and uses a key of its own; otherwise
  // the sentence would end in a dangling "where".
  if (where->held.empty())
    return {fmt::format(", at row {} of the file", row), Said("import.atRow", {{"row", row}})};
  // The text of the holding is read for the message before its phrases are moved into the Said;
  // they are separate members, so moving one leaves the other intact.
  Holding h = holding(where->held);
  return {fmt::format(", at row {} of the file where {}", row, h.text),
          Said("import.atRowWhere", {{"row", row}}).list("held", std::move(h.phrases))};
}

// The English text comes from refusal_text whatever the kind of error; the branches differ only in
// the structured half. A missing or denied thing is wrapped in a key of this import with the thing
// or action as a nested part.
Phrase why_part(const CommandError& error) {
  std::string text = refusal_text(error);
  if (const auto* e = std::get_if<ce::NotFound>(&error))
    return {std::move(text), Said("import.missing").part("what", e->what, e->said)};
  if (const auto* e = std::get_if<ce::Denied>(&error))
    return {std::move(text), Said("import.denied").part("action", e->action, e->said)};
  // A conflict or an invalid error already carries a Said for its whole message, so that one is
  // handed on instead of being wrapped.
  if (const auto* e = std::get_if<ce::Conflict>(&error)) return {std::move(text), e->said};
  if (const auto* e = std::get_if<ce::Invalid>(&error)) return {std::move(text), e->said};
  // Any other kind of error has only its English text to offer here, so the nested Said stays
  // empty and the text stands alone.
  return {std::move(text), std::nullopt};
}

Sentence file_unreadable(std::string_view file) {
  return {fmt::format("'{}' could not be read: it is empty, damaged, or not the kind of file its "
                      "name says.",
                      file),
          Said("import.fileUnreadable", {{"file", std::string(file)}})};
}

Sentence file_gone(std::string_view file) {
  return {fmt::format("'{}' is no longer where it was; check that it is still there and choose it "
                      "again.",
                      file),
          Said("import.fileGone", {{"file", std::string(file)}})};
}

// Only the present count decides between "column" and "columns". The earlier number follows "had"
// without a noun, so it needs no plural form: counts 1 and 4 give "has 1 column now and had 4".
Sentence grew(std::uint64_t count, std::uint64_t then) {
  return {count == 1 ? fmt::format("The file has 1 column now and had {} when it was opened — "
                                   "open it again.",
                                   then)
                     : fmt::format("The file has {} columns now and had {} when it was opened — "
                                   "open it again.",
                                   count, then),
          Said("import.grew", {{"count", std::to_string(count)}, {"then", std::to_string(then)}})};
}

Sentence no_worksheets(std::string_view file) {
  return {fmt::format("{} has no sheets, so there is nothing to import.", file),
          Said("import.sheet.noWorksheets", {{"file", std::string(file)}})};
}

// The sheets that do exist are listed in the message and in the Said, so the reader can choose
// again from the refusal itself.
Sentence no_such_sheet(std::string_view sheet, const std::vector<std::string>& sheets) {
  return {fmt::format("There is no sheet called '{}' in this workbook; its sheets are {}.", sheet,
                      join(sheets)),
          Said("import.sheet.noSuchSheet", {{"sheet", std::string(sheet)}})
              .list("sheets", list_of(sheets))};
}

Sentence sheet_without_rows(std::string_view sheet) {
  return {fmt::format("The sheet '{}' has no rows.", sheet),
          Said("import.sheet.noRows", {{"sheet", std::string(sheet)}})};
}

Sentence no_sheet_rows() {
  return {"No sheet of this workbook has any rows.", Said("import.sheet.noneHasRows")};
}

// The three limits are fixed in the text and are not given as parameters, so changing a limit
// means changing this sentence and the wording under its key as well.
Sentence sheet_too_large(std::string_view sheet) {
  return {fmt::format("The sheet “{}” is too large to import: it reaches past row 1,048,576 or "
                      "column 16,384, or has more than 100,000,000 cells with values.",
                      sheet),
          Said("import.sheetTooLarge", {{"sheet", std::string(sheet)}})};
}

// The row matters only for the row and batch cases; for the others it is ignored and does not
// appear among the parameters. The sizes are written into the texts, so they do not follow a
// changed limit by themselves.
Sentence too_much(TooMuch what, std::string_view sheet, std::uint64_t row) {
  Said::Params params{{"sheet", std::string(sheet)}};
  // Adds the row to the shared parameters and then moves them into the Said. Since it captures
  // them by reference and empties them, it can be used once per call, which holds because each
  // path returns straight after it.
  const auto with_row = [&](const char* key, std::string text) -> Sentence {
    params.emplace_back("row", std::to_string(row));
    return {std::move(text), Said(key, std::move(params))};
  };
  switch (what) {
    case TooMuch::text:
      return {fmt::format("The sheet “{}” holds a text longer than 16 MiB, more than one value "
                          "can hold, so it cannot be imported.",
                          sheet),
              Said("import.sheetTextTooLong", std::move(params))};
    case TooMuch::texts:
      return {fmt::format("The texts of the workbook come to more than 1 GiB, more than can be "
                          "read, so the sheet “{}” cannot be imported.",
                          sheet),
              Said("import.sheetTextsTooLarge", std::move(params))};
    case TooMuch::nesting:
      return {fmt::format("The sheet “{}” cannot be read: its parts are nested more than 256 "
                          "levels deep, which no real workbook is.",
                          sheet),
              Said("import.sheetNestedTooDeep", std::move(params))};
    case TooMuch::row:
      return with_row("import.sheetRowTooLarge",
                      fmt::format("Row {} of the sheet “{}” holds more than 32 MiB of text, more "
                                  "than one record can hold, so the sheet cannot be imported.",
                                  row, sheet));
    // Leaves the switch for the return below it, so that the function ends in a return whatever
    // value comes in.
    case TooMuch::batch:
      break;
  }
  // Here the sheet is named before the row, the reverse of the single-row case above, and the row
  // is the point up to which the texts were added together, not one oversized row.
  return with_row("import.sheetBatchTooLarge",
                  fmt::format("The rows of the sheet “{}” up to row {} hold more than 128 MiB of "
                              "text together, more than the import can hold at once, so the "
                              "sheet cannot be imported.",
                              sheet, row));
}

// The unit of the limit depends on the flag: a number of cells when cells is true, otherwise whole
// MiB, which the caller must already have worked out from bytes. A limit of 32 without the flag
// reads "is longer than 32 MiB".
Sentence record_too_large(std::string_view file, std::uint64_t line, std::uint64_t limit,
                          bool cells) {
  // Both outcomes use the same three parameters and differ only in key and text. The set is moved
  // into whichever Said is returned, so it must not be read after that.
  Said::Params params{{"file", std::string(file)},
                      {"line", std::to_string(line)},
                      {"limit", std::to_string(limit)}};
  if (cells) {
    return {fmt::format("'{}' cannot be read: the record that begins on line {} has more than {} "
                        "cells, more than any table holds.",
                        file, line, limit),
            Said("import.recordTooManyCells", std::move(params))};
  }
  return {fmt::format("'{}' cannot be read: the record that begins on line {} is longer than {} "
                      "MiB, more than one record can hold.",
                      file, line, limit),
          Said("import.recordTooLong", std::move(params))};
}

Sentence no_rows(std::string_view file) {
  return {fmt::format("'{}' has no rows, so there is nothing to import.", file),
          Said("import.noRows", {{"file", std::string(file)}})};
}

Sentence declares_type() {
  return {"The workbook cannot be read: one of its parts declares a document type, which no "
          "real workbook does.",
          Said("import.sheetDeclaresType")};
}

// The limit appears twice in different forms, grouped as "65,535" in the message and as bare
// digits in the parameter. Both have to be changed together.
Sentence too_many_sheets(std::uint64_t count) {
  return {fmt::format("The workbook lists {} sheets, more than the {} a workbook can hold, so "
                      "it cannot be imported.",
                      count, "65,535"),
          Said("import.tooManySheets", {{"count", std::to_string(count)}, {"limit", "65535"}})};
}

Sentence memo_missing(std::string_view file, const std::vector<std::string>& fields,
                      std::string_view memo) {
  // The placeholders are filled strictly in order, so the repeated names are passed again each
  // time: fields, memo, file, memo, file, file. Rewording the sentence means reordering this list
  // as well.
  return {fmt::format("The long text in {} is kept in a separate file ('{}') that is not beside "
                      "'{}', so it will not be brought in. To bring it in, copy '{}' into the "
                      "folder of '{}' and open '{}' again.",
                      join(fields), memo, file, memo, file, file),
          Said("import.memoMissing", {{"file", std::string(file)}, {"memo", std::string(memo)}})
              .list("fields", list_of(fields))};
}

// Unlike a missing memo file, this leaves only some values empty and lets the rest of the import
// go on. The count is put into the Said both as a parameter and as a part, so both must be kept in
// step.
Sentence memo_unreadable(std::string_view file, const std::vector<std::string>& fields,
                         std::string_view memo, std::uint64_t count) {
  // Only a count of exactly 1 takes the singular, which has the number written into its text and
  // so takes one argument fewer. Zero would take the plural, here and in the other counted
  // sentences.
  return {count == 1
              ? fmt::format("1 long-text value in {} points at text that '{}' does not hold, so it "
                            "will arrive empty. Everything else in '{}' will be imported.",
                            join(fields), memo, file)
              : fmt::format("{} long-text values in {} point at text that '{}' does not hold, so "
                            "they will arrive empty. Everything else in '{}' will be imported.",
                            count, join(fields), memo, file),
          Said("import.memoUnreadable", {{"count", std::to_string(count)},
                                         {"file", std::string(file)},
                                         {"memo", std::string(memo)}})
              .list("fields", list_of(fields))
              .part("count", std::to_string(count))};
}

Sentence encoding_unknown(std::string_view encoding) {
  return {
      fmt::format("'{}' is not an encoding a file can be read in here; choose another.", encoding),
      Said("import.encodingUnknown", {{"encoding", std::string(encoding)}})};
}

Sentence folder_unreadable(std::string_view folder) {
  return {fmt::format("The folder '{}' could not be read; check that it is still there and that "
                      "you may open it.",
                      folder),
          Said("import.folderUnreadable", {{"folder", text_of(folder)}})};
}

// ---- mapping columns to fields ----

Sentence field_gone(std::string_view column, std::string_view table) {
  return {fmt::format("The field chosen for '{}' is no longer in '{}'; choose the table again.",
                      column, table),
          Said("import.fieldGone", {{"column", text_of(column)}, {"table", text_of(table)}})};
}

// The field belongs to the table and the column to the file. The advice names the column, because
// that is the thing the reader can leave out of the import.
Sentence worked_out(std::string_view field, std::string_view table, std::string_view column) {
  return {
      fmt::format("'{}' is worked out by '{}' and cannot be filled from a file; leave '{}' "
                  "out.",
                  field, table, column),
      Said("import.workedOut",
           {{"field", text_of(field)}, {"table", text_of(table)}, {"column", text_of(column)}})};
}

Sentence read_only(std::string_view field, std::string_view column) {
  return {fmt::format("'{}' can be read here but not changed — your role holds it read-only; "
                      "leave '{}' out.",
                      field, column),
          Said("import.readOnly", {{"field", text_of(field)}, {"column", text_of(column)}})};
}

// Two columns aimed at one field; they are named in the order the caller gives them, in the
// message and in the Said alike.
Sentence both_fill(std::string_view first, std::string_view second, std::string_view field) {
  return {
      fmt::format("'{}' and '{}' would both fill '{}'; leave one of them out.", first, second,
                  field),
      Said("import.bothFill",
           {{"first", text_of(first)}, {"second", text_of(second)}, {"field", text_of(field)}})};
}

Sentence retyped(std::string_view field, std::string_view table) {
  return {fmt::format("'{}' in '{}' is not the type it was when the file was opened; choose the "
                      "table again.",
                      field, table),
          Said("import.retyped", {{"field", text_of(field)}, {"table", text_of(table)}})};
}

// The length of the list chooses between "has … fills it" and "have … fills them". An empty list
// would take the plural with no names in it, so at least one field is expected.
Sentence unfilled(std::string_view table, const std::vector<std::string>& fields) {
  return {fields.size() == 1
              ? fmt::format("{} has to have a value in every record of '{}', and no column of "
                            "the file fills it.",
                            join(fields), table)
              : fmt::format("{} have to have a value in every record of '{}', and no column of "
                            "the file fills them.",
                            join(fields), table),
          Said("import.unfilled", {{"table", text_of(table)}}).list("fields", list_of(fields))};
}

Sentence nothing_aimed(std::string_view table) {
  return about_table("import.nothingAimed",
                     "No column of the file is matched to a field of '{}'; choose a field for at "
                     "least one.",
                     table);
}

// ---- widening, adding and running ----

Sentence widen(std::string_view field, const core::FieldType& to, std::uint64_t count) {
  // Kept in a variable because its text is read for the message first and the whole phrase is then
  // moved into the "holds" part in the return.
  Phrase holds = holds_phrase(to);
  std::string message = fmt::format("'{}' will be widened to hold {}, so that {} {}.", field,
                                    holds.text, count, count == 1 ? "value fits" : "values fit");
  Said said("import.widen", {{"field", text_of(field)}, {"count", std::to_string(count)}});
  return {std::move(message), with_part(std::move(said), "holds", std::move(holds))};
}

// Joins two phrases from different sources: what the wider type holds, and why the change was
// refused. Both are nested in the Said, so each can be worded on its own there.
Sentence widen_refused(std::string_view field, const core::FieldType& to, const CommandError& why) {
  Phrase holds = holds_phrase(to);
  Phrase reason = why_part(why);
  // Nothing is added after the reason, so the message ends exactly as the text of the refusal
  // ends. In the batch refusals the reason is followed by a dash and an outcome instead.
  std::string message =
      fmt::format("'{}' could not be widened to hold {}: {}", field, holds.text, reason.text);
  Said said("import.widenRefused", {{"field", text_of(field)}});
  said = with_part(std::move(said), "holds", std::move(holds));
  return {std::move(message), with_part(std::move(said), "why", std::move(reason))};
}

// The message is a clause without a full stop, unlike its neighbours, so whoever shows it supplies
// the ending or whatever follows.
Sentence would_empty(std::string_view field, std::uint64_t count) {
  return {count == 1 ? fmt::format("1 value already in '{}' would be left empty", field)
                     : fmt::format("{} values already in '{}' would be left empty", count, field),
          Said("import.wouldEmpty", {{"field", text_of(field)}, {"count", std::to_string(count)}})};
}

// The free name is a suggestion that the caller has already found; nothing here checks that it is
// unused. This sentence asks the reader to choose, while renamed_taken tells them that the other
// name has been taken into use.
Sentence table_taken(std::string_view table, std::string_view free) {
  return {fmt::format("There is already a table called '{}'. Import into it, or give the new "
                      "table another name, such as '{}'.",
                      table, free),
          Said("import.tableTaken", {{"table", text_of(table)}, {"free", text_of(free)}})};
}

Sentence renamed_taken(std::string_view table, std::string_view free) {
  return {fmt::format("There is already a table called '{}', so the new table is called '{}'; "
                      "you can rename it or import into '{}' instead.",
                      table, free, table),
          Said("import.renamedTaken", {{"table", text_of(table)}, {"free", text_of(free)}})};
}

// A caution rather than a refusal: the table has no rule that would catch a repeated record, so
// importing the same file again would add its records again.
Sentence doubles(std::string_view table, std::uint64_t count) {
  return {count == 1 ? fmt::format("'{}' already holds 1 record; nothing in it stops the same "
                                   "record from being imported twice.",
                                   table)
                     : fmt::format("'{}' already holds {} records; nothing in it stops the same "
                                   "record from being imported twice.",
                                   table, count),
          Said("import.doubles", {{"table", text_of(table)}, {"count", std::to_string(count)}})};
}

// The fit is the caller's estimate of how many rows go through at once. It is passed under "fit"
// and again under "count", the name by which other sentences here give the number that singular or
// plural turns on.
Sentence too_big(std::uint64_t rows, std::uint64_t fit) {
  return {fmt::format("This file is too big to send to the host in one go"
                      " ({} rows). Split it into files of about {} rows each, and import "
                      "them one after another.",
                      rows, fit),
          Said("import.tooBig", {{"rows", std::to_string(rows)},
                                 {"fit", std::to_string(fit)},
                                 {"count", std::to_string(fit)}})};
}

// Supplies the two keys and the outcome for refused_batch. The outcome must end in its
// preposition, because the quoted table name is put directly after it.
CommandError nothing_added(std::string_view table, const CommandError& why,
                           const std::optional<Where>& where,
                           const std::vector<std::string>& widened) {
  return refused_batch("import.nothingAdded", "import.nothingAddedWidened", "nothing was added to",
                       table, why, where, widened);
}

// For an import into a new table that was dropped again. It cannot go through refused_batch, whose
// text ends with the table name, and it takes no widened fields, since the table they would belong
// to is gone.
CommandError not_kept(std::string_view table, const CommandError& why,
                      const std::optional<Where>& where) {
  Phrase why_phrase = why_part(why);
  Phrase where_phrase = where_part(where);
  // Has to come before the two with_part calls below, which empty the phrases it reads.
  std::string message = fmt::format("{}{} — nothing was imported, and '{}' was not kept.",
                                    why_phrase.text, where_phrase.text, table);
  Said said("import.notKept", {{"table", text_of(table)}});
  said = with_part(std::move(said), "why", std::move(why_phrase));
  said = with_part(std::move(said), "where", std::move(where_phrase));
  return ce::Invalid{std::move(message), std::move(said), at_of(why)};
}

Sentence halted() {
  return {"The import was stopped before it finished, so nothing was changed.",
          Said("import.halted")};
}

// ---- what a preview notes about a file ----

Sentence not_utf8(std::string_view encoding) {
  return {fmt::format("This file is not valid UTF-8, so it was read as {}. Check the sample "
                      "values below for accented characters before importing.",
                      encoding),
          Said("import.notUtf8", {{"encoding", text_of(encoding)}})};
}

Sentence utf16_unmarked(std::string_view encoding) {
  return {fmt::format("This file has no byte order mark, but every other byte in it is zero, so "
                      "it was read as {}. Check the sample values below before importing.",
                      encoding),
          Said("import.utf16Unmarked", {{"encoding", text_of(encoding)}})};
}

// Concerns bytes that the chosen encoding cannot turn into a letter at all, so the value is
// certainly not read as written. letters_outside covers the milder case, where letters were read
// but may be the wrong ones.
Sentence letters_lacking(std::uint64_t count, std::string_view encoding) {
  return {count == 1
              ? fmt::format("1 value holds bytes that {} has no letter for; it is shown after the "
                            "first few values of its column. Choose the encoding the file was "
                            "written in, or it is imported as it shows.",
                            encoding)
              : fmt::format("{} values hold bytes that {} has no letter for; the first of them "
                            "are shown after the first few values of their columns. Choose the "
                            "encoding the file was written in, or they are imported as they show.",
                            count, encoding),
          Said("import.lettersLacking",
               {{"count", std::to_string(count)}, {"encoding", text_of(encoding)}})};
}

// A warning of doubt only: the encoding was judged from the first part of the file, and these
// values hold letters that part did not show. The text therefore says "may not" and asks the
// reader to look before choosing another encoding.
Sentence letters_outside(std::uint64_t count, std::string_view encoding) {
  return {count == 1
              ? fmt::format("1 value holds letters that the first part of the file does not "
                            "show, so {} may not read them as written; it is shown after the "
                            "first few values of its column. If it looks wrong, choose the "
                            "encoding the file was written in.",
                            encoding)
              : fmt::format("{} values hold letters that the first part of the file does not "
                            "show, so {} may not read them as written; the first of them are "
                            "shown after the first few values of their columns. If they look "
                            "wrong, choose the encoding the file was written in.",
                            count, encoding),
          Said("import.lettersOutside",
               {{"count", std::to_string(count)}, {"encoding", text_of(encoding)}})};
}

Sentence numbered_columns() {
  return {
      "The first row looks like data rather than column names, so the columns have been "
      "numbered. If it does name them, tick “First row names the columns”.",
      Said("import.numberedColumns")};
}

Sentence fewer_values(std::uint64_t count) {
  return {count == 1 ? std::string("1 row has fewer values than there are columns; the missing "
                                   "ones will be left empty.")
                     : fmt::format("{} rows have fewer values than there are columns; the "
                                   "missing ones will be left empty.",
                                   count),
          Said("import.fewerValues", {{"count", std::to_string(count)}})};
}

// Names a column's type for display. Text and decimal are handled apart because they have a size
// to show; the remaining kinds are named by their kind word alone.
Sentence column_type(const core::FieldType& type) {
  namespace ft = core::field_type;
  if (const auto* text = std::get_if<ft::Text>(&type)) {
    // Without a maximum length the word stands alone under its own key. With a maximum of 50 the
    // text is "text (up to 50)" and the size becomes a parameter.
    if (!text->max_len) return {"text", Said("import.columnType.text")};
    return {fmt::format("text (up to {})", *text->max_len),
            Said("import.columnType.textUpTo", {{"size", std::to_string(*text->max_len)}})};
  }
  // A scale of 2 gives "amount (2 decimal places)", and 0 also takes the plural. One key serves
  // all scales; the scale is passed as the count, so the wording can choose its form.
  if (const auto* decimal = std::get_if<ft::Decimal>(&type))
    return {decimal->scale == 1 ? std::string("amount (1 decimal place)")
                                : fmt::format("amount ({} decimal places)", decimal->scale),
            Said("import.columnType.decimal", {{"count", std::to_string(decimal->scale)}})};
  // The other kinds' words are their kind words: "memo", "integer", "number", "boolean" …
  const std::string word(core::kind_word(type));
  // The key is built from the kind word, so "integer" gives "import.columnType.integer". Renaming
  // a kind word, or adding a kind, therefore changes which keys need a wording. The word is used
  // twice here and so is not moved.
  return {word, Said("import.columnType." + word)};
}

Sentence other_product(std::string_view product, std::string_view extension) {
  constexpr std::string_view filemaker =
      "this is a FileMaker file, which Orvanta cannot read directly. In FileMaker, show all "
      "records and choose File \u2192 Export Records\u2026, pick Comma-Separated Text and tick "
      "\u201cInclude field names\u201d. Then import the file it makes here, one table at a time.";
  constexpr std::string_view approach =
      "this is a Lotus Approach view file \u2014 the forms, reports and joins, not the records. "
      "Approach kept the records in .dbf files in the same folder; import those here, then draw "
      "the forms and reports again.";
  // One test picks both the text and the key, so the two cannot drift apart. Any product other
  // than the one tested gets the second text, so supporting a further product needs a branch of
  // its own.
  const bool fm = product == "filemaker";
  return {fmt::format("{} files: {}", extension, fm ? filemaker : approach),
          Said(fm ? "import.otherProduct.filemaker" : "import.otherProduct.approach",
               {{"extension", text_of(extension)}})};
}

// ---- updating records ----

Sentence match_none(std::string_view table) {
  return about_table("import.update.matchNone",
                     "Choose a field of '{}' to match the rows of the file to its records.", table);
}

// The count is the highest number of fields allowed, not the number that was chosen.
Sentence match_many(std::uint64_t count) {
  return {fmt::format("A row can be matched on at most {} fields; choose fewer.", count),
          Said("import.update.matchMany", {{"count", std::to_string(count)}})};
}

Sentence match_twice(std::string_view field) {
  return {fmt::format("'{}' is chosen twice to match on; choose it once.", field),
          Said("import.update.matchTwice", {{"field", text_of(field)}})};
}

Sentence match_unaimed(std::string_view field) {
  return {fmt::format("'{}' is chosen to match on, but no column of the file fills it; "
                      "choose a column for it, or match on another field.",
                      field),
          Said("import.update.matchUnaimed", {{"field", text_of(field)}})};
}

// One row that fits more than one record, so it is unclear which to update. Row 7 holding A1 in
// Code, with records 12 and 40, gives "Row 7 of the file, where Code is A1, matches records 12 and
// 40." The wording expects at least two records and at least one held value.
Sentence matches_several(std::uint64_t row, std::span<const std::int64_t> records,
                         const std::vector<std::pair<std::string, std::string>>& held) {
  Holding h = holding(held);
  std::string message = fmt::format(
      "Row {} of the file, where {}, matches records {}. Change the file, or match "
      "on more fields.",
      row, h.text, join_numbers(records));
  return {std::move(message), Said("import.update.several", {{"row", std::to_string(row)}})
                                  .list("held", std::move(h.phrases))
                                  .list("records", numbers_of(records))};
}

// The reverse of matches_several: several rows aim at one record, so they would overwrite each
// other. The number of rows is not in the message but is added as the "count" part.
Sentence same_record(std::span<const std::uint64_t> rows, std::int64_t record,
                     const std::vector<std::pair<std::string, std::string>>& held) {
  Holding h = holding(held);
  std::string message = fmt::format(
      "Rows {} of the file, where {}, all match record {}. Change the file, or match "
      "on more fields.",
      join_numbers(rows), h.text, record);
  return {std::move(message), Said("import.update.sameRecord", {{"record", std::to_string(record)}})
                                  .list("held", std::move(h.phrases))
                                  .list("rows", numbers_of(rows))
                                  .part("count", std::to_string(rows.size()))};
}

// Several rows that match nothing yet hold the same values in the match fields. They would be
// added as separate records that a later import could not tell apart by those fields.
Sentence same_new(std::span<const std::uint64_t> rows,
                  const std::vector<std::pair<std::string, std::string>>& held) {
  Holding h = holding(held);
  // The number of rows is also the number of records they would become: rows 4 and 9 "would be
  // added as 2 records".
  std::string message = fmt::format(
      "Rows {} of the file, where {}, match no record. They would be added as {} "
      "records that the fields you match on cannot tell apart. Change the file, or "
      "match on more fields.",
      join_numbers(rows), h.text, rows.size());
  return {std::move(message), Said("import.update.sameNew")
                                  .list("held", std::move(h.phrases))
                                  .list("rows", numbers_of(rows))
                                  .part("count", std::to_string(rows.size()))};
}

// Refuses only the rows that match no record, so it points to the choice that updates matching
// records and adds none. The label of that choice is written into the text and has to follow it if
// it is renamed.
Sentence cannot_add(std::string_view table, std::uint64_t count) {
  return {count == 1
              ? fmt::format("You are not allowed to add records to '{}', so the 1 row that "
                            "matches no record cannot be added. Choose “Update the records that "
                            "match”.",
                            table)
              : fmt::format("You are not allowed to add records to '{}', so the {} rows that "
                            "match no record cannot be added. Choose “Update the records that "
                            "match”.",
                            table, count),
          Said("import.update.cannotAdd",
               {{"table", text_of(table)}, {"count", std::to_string(count)}})};
}

// The narrower form of unfilled: when updating, an unfilled required field hinders only the rows
// that would be added. So the sentence counts those rows and offers updating alone as a way out.
Sentence unfilled_added(std::string_view table, const std::vector<std::string>& fields,
                        std::uint64_t count) {
  return {count == 1
              ? fmt::format("No column of the file fills {}, which every record of '{}' must "
                            "have. So the 1 row that matches no record cannot be added. Choose a "
                            "column, or choose “Update the records that match”.",
                            join(fields), table)
              : fmt::format("No column of the file fills {}, which every record of '{}' must "
                            "have. So the {} rows that match no record cannot be added. Choose a "
                            "column, or choose “Update the records that match”.",
                            join(fields), table, count),
          Said("import.update.unfilled", {{"table", text_of(table)}})
              .list("fields", list_of(fields))
              .part("count", std::to_string(count))};
}

// ---- what the table refuses of added rows ----

Sentence required_unfilled(std::uint64_t row, std::string_view field, std::string_view table,
                           bool emptied) {
  // The flag separates two reasons for the same gap: the file has a value the field cannot hold,
  // or the file has none. Both texts take row, field and table in that order.
  std::string message =
      emptied ? fmt::format(
                    "Row {} of the file holds a value that '{}' cannot hold, so it would "
                    "be left empty, and every record of '{}' must have it.",
                    row, field, table)
              : fmt::format(
                    "Row {} of the file leaves '{}' empty, and every record of '{}' must "
                    "have it.",
                    row, field, table);
  // The key follows the same flag as the message, so the two halves of the sentence describe the
  // same reason.
  return {
      std::move(message),
      Said(emptied ? "import.adding.requiredEmptied" : "import.adding.requiredEmpty",
           {{"row", std::to_string(row)}, {"field", text_of(field)}, {"table", text_of(table)}})};
}

// The clash is between rows of the file itself, before the table's own records come into it. The
// fields are the ones whose values may not repeat, while held says what the rows contain.
Sentence same_in_file(std::string_view table, std::span<const std::uint64_t> rows,
                      const std::vector<std::string>& fields,
                      const std::vector<std::pair<std::string, std::string>>& held) {
  Holding h = holding(held);
  std::string message = fmt::format(
      "Rows {} of the file, where {}, hold the same {}, which no two records of "
      "'{}' may share.",
      join_numbers(rows), h.text, join(fields), table);
  return {std::move(message), Said("import.adding.sameInFile", {{"table", text_of(table)}})
                                  .list("held", std::move(h.phrases))
                                  .list("fields", list_of(fields))
                                  .list("rows", numbers_of(rows))
                                  .part("count", std::to_string(rows.size()))};
}

// The other half of the uniqueness check: one row of the file against a record that is already in
// the table, so both numbers are given. It names a single row and thus needs no count.
Sentence already_held(std::string_view table, std::uint64_t row, std::int64_t record,
                      const std::vector<std::string>& fields,
                      const std::vector<std::pair<std::string, std::string>>& held) {
  Holding h = holding(held);
  std::string message = fmt::format(
      "Row {} of the file, where {}, holds the same {} as record {} of '{}', which "
      "no two of its records may share.",
      row, h.text, join(fields), record, table);
  return {std::move(message), Said("import.adding.alreadyHeld", {{"row", std::to_string(row)},
                                                                 {"record", std::to_string(record)},
                                                                 {"table", text_of(table)}})
                                  .list("held", std::move(h.phrases))
                                  .list("fields", list_of(fields))};
}

// Says flatly that adding is not allowed, with no row count and no other choice offered;
// cannot_add is the form for an update, where matching rows can still go ahead.
Sentence not_allowed_to_add(std::string_view table) {
  return about_table("import.adding.notAllowed", "You are not allowed to add records to '{}'.",
                     table);
}

// A unique field left to its default would get the same value in each added row. The placeholders
// are numbered because the field is named three times; fmt does not allow numbered and automatic
// ones in the same text.
Sentence default_repeats(std::string_view table, std::string_view field) {
  return {
      fmt::format("No column of the file fills '{0}', so every row would give it its "
                  "default, and no two records of '{1}' may have the same '{0}'. Choose a "
                  "column for '{0}'.",
                  field, table),
      Said("import.adding.defaultRepeats", {{"field", text_of(field)}, {"table", text_of(table)}})};
}

// Words the number of row stops left off a shortened list, such as the one capped_stops counts in
// more. A count of 0 would read "0 more rows", so it should be asked for only when something was
// left off.
Sentence more_stops(std::uint64_t count) {
  return {count == 1 ? std::string("1 more row of the file stops the import as well.")
                     : fmt::format("{} more rows of the file stop the import as well.", count),
          Said("import.adding.moreStops", {{"count", std::to_string(count)}})};
}

// For a file that changed while the import was running; file_changed covers a change between the
// preview and the start. With a new table the reader is also told that the table was not kept, so
// that case has its own key.
Sentence file_moved(std::string_view table, bool new_table) {
  if (new_table)
    return about_table("import.fileMovedNew",
                       "The file changed while it was being imported, so nothing was imported, "
                       "and '{}' was not kept. Look at the preview again, then start the import "
                       "again.",
                       table);
  return about_table("import.fileMovedAdding",
                     "The file changed while it was being imported, so nothing was added to "
                     "'{}'. Look at the preview again, then start the import again.",
                     table);
}

// Explains why a row may be treated as new although its record exists: records hidden by the role
// do not take part in matching.
Sentence narrowed(std::string_view table) {
  return about_table("import.update.narrowed",
                     "Your role lets you see only some of the records in '{}'. A row can match "
                     "only a record you can see. A row whose record is hidden from you matches "
                     "no record.",
                     table);
}

// The uncertain form of narrowed: the host gives no answer about the role, so the text says only
// what holds either way, that a row matches nothing the reader cannot see.
Sentence narrowed_unsaid(std::string_view table) {
  return about_table("import.update.narrowedUnsaid",
                     "The host runs an older Orvanta. It does not say"
                     " whether your role lets you see every record in '{}'. A row can match "
                     "only a record you can see.",
                     table);
}

// Gives only the number of stopping rows and sends the reader back to the preview for the reasons,
// which are not repeated here.
Sentence stopped(std::string_view table, std::uint64_t count) {
  return {
      count == 1 ? fmt::format("1 row of the file stops the import, so nothing was changed in "
                               "'{}'. Look at the preview again to see why.",
                               table)
                 : fmt::format("{} rows of the file stop the import, so nothing was changed in "
                               "'{}'. Look at the preview again to see why.",
                               count, table),
      Said("import.update.stopped", {{"table", text_of(table)}, {"count", std::to_string(count)}})};
}

Sentence update_unread(std::string_view table) {
  return about_table("import.update.unread",
                     "The records in '{}' were not read before the import started, so nothing "
                     "was changed. Look at the preview again, then start the import.",
                     table);
}

Sentence file_changed(std::string_view table) {
  return about_table("import.update.fileChanged",
                     "The file has changed since the preview read it, so nothing was changed in "
                     "'{}'. Look at the preview again, then start the import again.",
                     table);
}

Sentence scratch_failed(std::string_view folder) {
  return {fmt::format("The import could not write its working file in the temporary folder '{}', "
                      "so nothing was changed. Make room there, or make sure the folder exists "
                      "and may be written to, then start the import again.",
                      folder),
          Said("import.update.scratchFailed", {{"folder", std::string(folder)}})};
}

// From here to check_foreign, the sentences refuse an import because its preview can no longer be
// relied on. Each has its own key and names its own cause, but all say that nothing was changed
// and ask for a new look at the preview.
Sentence choice_changed(std::string_view table) {
  return about_table("import.update.choiceChanged",
                     "What the rows do has changed since the preview counted them, so nothing "
                     "was changed in '{}'. Look at the preview again, then start the import "
                     "again.",
                     table);
}

Sentence check_unknown(std::string_view table) {
  return about_table("import.update.checkUnknown",
                     "The preview of this import is no longer at hand, so nothing was changed "
                     "in '{}'. Look at the preview again, then start the import again.",
                     table);
}

// The hour is written into the text and not passed as a parameter, so a different lifetime for
// previews needs a new wording here and under the key.
Sentence check_expired(std::string_view table) {
  return about_table("import.update.checkExpired",
                     "The preview of this import is more than an hour old, so nothing was "
                     "changed in '{}'. Look at the preview again, then start the import again.",
                     table);
}

Sentence check_foreign(std::string_view table) {
  return about_table("import.update.checkForeign",
                     "The preview handed back was made for another file, table or database, so "
                     "nothing was changed in '{}'. Look at the preview again, then start the "
                     "import again.",
                     table);
}

// Refuses to overwrite a record that somebody changed after the preview. The text names the record
// before the row, as about_record requires.
Sentence changed_since(std::string_view table, std::int64_t record, std::uint64_t row) {
  return about_record("import.update.changed",
                      "Record {}, which row {} of the file matches, has changed since the "
                      "preview read it, so nothing was changed in '{}'. Look at the preview "
                      "again, then start the import again.",
                      table, record, row);
}

// A record that has been deleted and one that the reader may no longer see both simply fail to
// turn up, so the sentence names both possibilities.
Sentence gone_since(std::string_view table, std::int64_t record, std::uint64_t row) {
  return about_record("import.update.gone",
                      "Record {}, which row {} of the file matched, has been deleted since the "
                      "preview read it, or you can no longer see it. So nothing was changed in "
                      "'{}'. Look at the preview again, then start the import again.",
                      table, record, row);
}

// Formats for itself instead of using about_record because the holder is a fourth value and stands
// before the table in the text. The holder's name is shown without quotes.
Sentence busy(std::string_view table, std::int64_t record, std::uint64_t row,
              std::string_view holder) {
  return {fmt::format("Record {}, which row {} of the file matches, is being edited by {} right "
                      "now, so nothing was changed in '{}'. Try again when they have finished.",
                      record, row, holder, table),
          Said("import.update.busy", {{"table", text_of(table)},
                                      {"record", std::to_string(record)},
                                      {"row", std::to_string(row)},
                                      {"holder", text_of(holder)}})};
}

// The update counterpart of nothing_added, with the outcome ending in "in" so that the table name
// can follow it.
CommandError nothing_changed(std::string_view table, const CommandError& why,
                             const std::optional<Where>& where,
                             const std::vector<std::string>& widened) {
  return refused_batch("import.nothingChanged", "import.nothingChangedWidened",
                       "nothing was changed in", table, why, where, widened);
}

// Puts the general stops first and fills the room left up to max_stops with row stops. General
// stops are all kept, even when they alone pass the limit. If the limit were 10, 3 general and 12
// row stops would give 10 sentences and a more of 5.
Stops capped_stops(std::vector<Sentence> general, std::vector<RowSentence> rows) {
  // Sorting before the cut means that the rows nearest the top of the file are the ones shown. The
  // sort is stable, so several sentences about one row stay in the order they were given.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const RowSentence& a, const RowSentence& b) { return a.row < b.row; });
  Stops out;
  out.stops = std::move(general);
  // The sizes are unsigned, so subtracting when the general stops already pass max_stops would
  // wrap round to a huge number; the test gives no room instead.
  const std::size_t room = out.stops.size() >= max_stops ? 0 : max_stops - out.stops.size();
  const std::size_t taken = std::min(room, rows.size());
  // Moves the sentences out but leaves the vector its size, so the count of rows left out can
  // still be taken from it on the next line.
  for (std::size_t i = 0; i < taken; ++i) out.stops.push_back(std::move(rows[i].sentence));
  out.more = rows.size() - taken;
  return out;
}

}  // namespace orvan::import::words
