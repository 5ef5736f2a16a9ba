/*
 * Pins the wording an import shows its user, together with the key and parameters that describe
 * the same sentence. Builders in words make a Sentence from the facts, and larger sentences take
 * in smaller phrases: the phrase's text goes under a name, its key under that name plus "Key", and
 * its own parameters under that name plus a dot. Refusals carry such a sentence inside an invalid
 * command error. The last tests cover reader failures turned into these sentences, the plan drawn
 * from a preview, and the JSON forms of previews, plans and update readings.
 */
#include "orvan/import/words.hpp"

#include <gtest/gtest.h>

#include "orvan/core/json/codec.hpp"
#include "orvan/import/typed.hpp"
#include "orvan/import/update/matched.hpp"

namespace orvan::import {
namespace {

using core::Said;
using words::Sentence;
namespace ft = core::field_type;

using Params = std::map<std::string, std::string>;

// A sentence as built, and the English text, key and parameters it must have.
struct Case {
  // Built by the call in the case itself, so the facts passed in and the wording expected stand
  // side by side.
  Sentence got;
  std::string_view message;
  std::string_view key;
  // The whole map is compared, so a parameter too many fails as surely as one missing. The order
  // in which a case lists them does not matter, since the map sorts by name.
  Params params;
};

// A mismatch is recorded and the loop goes on, so one run shows every sentence that is off. The
// key is printed with wrong parameters because the maps alone do not tell which sentence they
// belong to.
void expect_sentences(std::span<const Case> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.message, c.message);
    EXPECT_EQ(c.got.said.key, c.key);
    EXPECT_EQ(c.got.said.params, c.params) << c.key;
  }
}

TEST(Words, Joined) {
  // An empty list gives empty text, with no quotes and no "and". With more names, the last is
  // joined by "and" without a comma before it.
  EXPECT_EQ(words::join({}), "");
  EXPECT_EQ(words::join({"A"}), "'A'");
  EXPECT_EQ(words::join({"A", "B"}), "'A' and 'B'");
  EXPECT_EQ(words::join({"A", "B", "C"}), "'A', 'B' and 'C'");
  EXPECT_EQ(join_quoted({"A", "B", "C"}), "'A', 'B' and 'C'");
  // The plain form follows the same joining rule but adds no quotes, which suits numbers.
  EXPECT_EQ(words::join_plain({"3", "5", "9"}), "3, 5 and 9");
}

// Lists are flattened into numbered parameters that start at 1. For each name, "fields.1" holds
// the quoted text, "fields.1Key" the key of that phrase, and "fields.1.name" the bare name without
// quotes.
TEST(Words, ReadingTheFile) {
  // What "count" counts depends on the sentence. For a missing memo file it is the number of
  // fields, 2 for Notes and Memo. For unreadable memo text it is the number of values, so two
  // fields can go with a count of 1, and the verb and pronoun follow that count: "points" and "it"
  // against "point" and "they". A count of 0 takes the plural, as in "0 columns".
  const Case cases[] = {
      {words::file_unreadable("orders.dbf"),
       "'orders.dbf' could not be read: it is empty, damaged, or not the kind of file its name "
       "says.",
       "import.fileUnreadable",
       {{"file", "orders.dbf"}}},
      {words::file_gone("orders.dbf"),
       "'orders.dbf' is no longer where it was; check that it is still there and choose it "
       "again.",
       "import.fileGone",
       {{"file", "orders.dbf"}}},
      {words::grew(1, 3),
       "The file has 1 column now and had 3 when it was opened — open it again.",
       "import.grew",
       {{"count", "1"}, {"then", "3"}}},
      {words::grew(0, 1),
       "The file has 0 columns now and had 1 when it was opened — open it again.",
       "import.grew",
       {{"count", "0"}, {"then", "1"}}},
      {words::encoding_unknown("klingon"),
       "'klingon' is not an encoding a file can be read in here; choose another.",
       "import.encodingUnknown",
       {{"encoding", "klingon"}}},
      {words::memo_missing("a.dbf", {"Notes", "Memo"}, "a.dbt"),
       "The long text in 'Notes' and 'Memo' is kept in a separate file ('a.dbt') that is not "
       "beside 'a.dbf', so it will not be brought in. To bring it in, copy 'a.dbt' into the "
       "folder of 'a.dbf' and open 'a.dbf' again.",
       "import.memoMissing",
       {{"count", "2"},
        {"fields.1", "'Notes'"},
        {"fields.1Key", "import.named"},
        {"fields.1.name", "Notes"},
        {"fields.2", "'Memo'"},
        {"fields.2Key", "import.named"},
        {"fields.2.name", "Memo"},
        {"file", "a.dbf"},
        {"memo", "a.dbt"}}},
      {words::memo_unreadable("a.dbf", {"Notes", "Memo"}, "a.dbt", 1),
       "1 long-text value in 'Notes' and 'Memo' points at text that 'a.dbt' does not hold, so it "
       "will arrive empty. Everything else in 'a.dbf' will be imported.",
       "import.memoUnreadable",
       {{"count", "1"},
        {"fields.1", "'Notes'"},
        {"fields.1Key", "import.named"},
        {"fields.1.name", "Notes"},
        {"fields.2", "'Memo'"},
        {"fields.2Key", "import.named"},
        {"fields.2.name", "Memo"},
        {"file", "a.dbf"},
        {"memo", "a.dbt"}}},
      {words::memo_unreadable("b.dbf", {"Notes"}, "b.fpt", 3),
       "3 long-text values in 'Notes' point at text that 'b.fpt' does not hold, so they will "
       "arrive empty. Everything else in 'b.dbf' will be imported.",
       "import.memoUnreadable",
       {{"count", "3"},
        {"fields.1", "'Notes'"},
        {"fields.1Key", "import.named"},
        {"fields.1.name", "Notes"},
        {"file", "b.dbf"},
        {"memo", "b.fpt"}}},
  };
  expect_sentences(cases);
}

TEST(Words, NumbersAndHeldPairs) {
  // Row numbers are unsigned and record ids signed, and both kinds have to be joined; -1 must keep
  // its sign.
  const std::uint64_t rows[] = {3, 5, 9};
  const std::int64_t ids[] = {-1, 12};
  EXPECT_EQ(words::join_numbers(std::span(rows)), "3, 5 and 9");
  EXPECT_EQ(words::join_numbers(std::span(ids)), "-1 and 12");
  // An empty span has to name its element type, as there is no array to deduce it from.
  EXPECT_EQ(words::join_numbers(std::span<const std::uint64_t>()), "");
  // Each number becomes a phrase without a key of its own, because digits read the same whatever
  // sentence surrounds them.
  EXPECT_EQ(words::numbers_of(std::span(ids)),
            (std::vector<words::Phrase>{{"-1", std::nullopt}, {"12", std::nullopt}}));
  // The pairs come back twice: joined into one text, and as separate phrases in the same order for
  // use as numbered parameters.
  words::Holding h = words::holding({{"Name", "Bob"}, {"Town", "Ely"}});
  EXPECT_EQ(h.text, "Name is Bob and Town is Ely");
  // The size is asserted first because the second phrase is indexed right after.
  ASSERT_EQ(h.phrases.size(), 2u);
  EXPECT_EQ(
      h.phrases[1],
      (words::Phrase{"Town is Ely", Said("import.holds", {{"field", "Town"}, {"value", "Ely"}})}));
  EXPECT_TRUE(words::holding({}).phrases.empty());
  EXPECT_EQ(words::holding({}).text, "");
}

// There are three forms: no place at all gives empty text without a key, a row without held values
// gives "import.atRow", and a row with them gives "import.atRowWhere".
TEST(Words, WherePart) {
  EXPECT_EQ(words::where_part(std::nullopt), (words::Phrase{"", std::nullopt}));
  // The text begins with a comma and a blank, so it can be put directly after the reason. Without
  // a place nothing is added, and no stray comma is left behind.
  EXPECT_EQ(words::where_part(words::Where{{}, 4}),
            (words::Phrase{", at row 4 of the file", Said("import.atRow", {{"row", "4"}})}));
  words::Phrase p = words::where_part(words::Where{{{"Name", "Bob"}, {"Town", "Ely"}}, 12});
  EXPECT_EQ(p.text, ", at row 12 of the file where Name is Bob and Town is Ely");
  ASSERT_TRUE(p.nested);
  EXPECT_EQ(p.nested->key, "import.atRowWhere");
  // The "count" here is the number of held pairs, 2, and not the row, which is 12. Each pair is a
  // phrase within this phrase, so its field and value end up two levels down, as in
  // "held.1.field".
  EXPECT_EQ(p.nested->params, (Params{{"count", "2"},
                                      {"held.1", "Name is Bob"},
                                      {"held.1Key", "import.holds"},
                                      {"held.1.field", "Name"},
                                      {"held.1.value", "Bob"},
                                      {"held.2", "Town is Ely"},
                                      {"held.2Key", "import.holds"},
                                      {"held.2.field", "Town"},
                                      {"held.2.value", "Ely"},
                                      {"row", "12"}}));
}

TEST(Words, WhyPartByKind) {
  using core::CommandError;
  // Stands for the key and parameters that an error may bring along itself, as opposed to those
  // that why_part adds.
  Said own("schema.noSuchTable", {{"table", "orders"}});
  struct Why {
    CommandError error;
    std::string_view text;
    // Left without a value where the reason exists as text only; a sentence that takes it in then
    // has no key for that part.
    std::optional<Said> said;
  };
  // The kind decides the treatment. Not found and denied are wrapped in an import phrase: "table
  // 'orders'" becomes "There is no table 'orders'", and the error's own key moves inside as
  // "whatKey", with its table as "what.table". An invalid error that has a key keeps both text and
  // key as they are. The stale, internal and conflict errors here bring no key, so none is made up
  // for them.
  const Why cases[] = {
      {CommandError::not_found("table 'orders'", own), "There is no table 'orders'",
       Said("import.missing", {{"what", "table 'orders'"},
                               {"whatKey", "schema.noSuchTable"},
                               {"what.table", "orders"}})},
      {CommandError::not_found("record 4"), "There is no record 4",
       Said("import.missing", {{"what", "record 4"}})},
      {CommandError::denied("add records to 'Items'"),
       "You are not allowed to add records to 'Items'",
       Said("import.denied", {{"action", "add records to 'Items'"}})},
      {core::command_error::Stale{"Items", {4, 5}},
       "2 records in 'Items' changed since you read them", std::nullopt},
      {core::command_error::Stale{"Items", {4}}, "1 record in 'Items' changed since you read them",
       std::nullopt},
      {CommandError::internal("disk I/O error"),
       "Something went wrong inside the database: disk I/O error", std::nullopt},
      {CommandError::conflict("the value is taken"), "the value is taken", std::nullopt},
      {CommandError::invalid("too long", own), "too long", own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    words::Phrase p = words::why_part(c.error);
    EXPECT_EQ(p.text, c.text);
    // The optional is compared as a whole, so a case that expects no key fails if one appears.
    EXPECT_EQ(p.nested, c.said);
    // the importer's error shows the same words
    EXPECT_EQ(ImportError(import_error::Command{c.error}).text(), c.text);
  }
}

TEST(Words, MappingAndWidening) {
  // Several builders take two or three names of the same type, so swapped arguments would still
  // compile and only the text would show it. For worked_out the order is field, table, column:
  // "Total", "Items", "Sum" must give Sum as the column to leave out. For read_only the field
  // comes before the column, while field_gone takes the column first.
  const Case cases[] = {
      {words::folder_unreadable("/data"),
       "The folder '/data' could not be read; check that it is still there and that you may open "
       "it.",
       "import.folderUnreadable",
       {{"folder", "/data"}}},
      {words::field_gone("Price", "Items"),
       "The field chosen for 'Price' is no longer in 'Items'; choose the table again.",
       "import.fieldGone",
       {{"column", "Price"}, {"table", "Items"}}},
      {words::worked_out("Total", "Items", "Sum"),
       "'Total' is worked out by 'Items' and cannot be filled from a file; leave 'Sum' out.",
       "import.workedOut",
       {{"column", "Sum"}, {"field", "Total"}, {"table", "Items"}}},
      {words::read_only("Cost", "Price"),
       "'Cost' can be read here but not changed — your role holds it read-only; leave 'Price' "
       "out.",
       "import.readOnly",
       {{"column", "Price"}, {"field", "Cost"}}},
      {words::both_fill("A", "B", "Name"),
       "'A' and 'B' would both fill 'Name'; leave one of them out.",
       "import.bothFill",
       {{"field", "Name"}, {"first", "A"}, {"second", "B"}}},
      {words::retyped("Price", "Items"),
       "'Price' in 'Items' is not the type it was when the file was opened; choose the table "
       "again.",
       "import.retyped",
       {{"field", "Price"}, {"table", "Items"}}},
      {words::unfilled("Orders", {"Name", "Town"}),
       "'Name' and 'Town' have to have a value in every record of 'Orders', and no column of the "
       "file fills them.",
       "import.unfilled",
       {{"count", "2"},
        {"fields.1", "'Name'"},
        {"fields.1Key", "import.named"},
        {"fields.1.name", "Name"},
        {"fields.2", "'Town'"},
        {"fields.2Key", "import.named"},
        {"fields.2.name", "Town"},
        {"table", "Orders"}}},
      {words::unfilled("Orders", {"Name"}),
       "'Name' has to have a value in every record of 'Orders', and no column of the file fills "
       "it.",
       "import.unfilled",
       {{"count", "1"},
        {"fields.1", "'Name'"},
        {"fields.1Key", "import.named"},
        {"fields.1.name", "Name"},
        {"table", "Orders"}}},
      {words::nothing_aimed("Orders"),
       "No column of the file is matched to a field of 'Orders'; choose a field for at least "
       "one.",
       "import.nothingAimed",
       {{"table", "Orders"}}},
      {words::widen("Name", ft::Text{32}, 1),
       "'Name' will be widened to hold text of up to 32 characters, so that 1 value fits.",
       "import.widen",
       {{"count", "1"},
        {"field", "Name"},
        {"holds", "text of up to 32 characters"},
        {"holdsKey", "holds.textUpTo"},
        {"holds.count", "32"},
        {"holds.n", "32"}}},
      {words::widen("Price", ft::Decimal{3}, 2),
       "'Price' will be widened to hold exact amounts with 3 decimal places, so that 2 values "
       "fit.",
       "import.widen",
       {{"count", "2"},
        {"field", "Price"},
        {"holds", "exact amounts with 3 decimal places"},
        {"holdsKey", "holds.decimal"},
        {"holds.count", "3"},
        {"holds.scale", "3"}}},
      {words::widen_refused("Notes", ft::Memo{}, core::CommandError::denied("change the schema")),
       "'Notes' could not be widened to hold long text: You are not allowed to change the schema",
       "import.widenRefused",
       {{"field", "Notes"},
        {"holds", "long text"},
        {"holdsKey", "holds.memo"},
        {"why", "You are not allowed to change the schema"},
        {"whyKey", "import.denied"},
        {"why.action", "change the schema"}}},
      {words::would_empty("Qty", 1),
       "1 value already in 'Qty' would be left empty",
       "import.wouldEmpty",
       {{"count", "1"}, {"field", "Qty"}}},
      {words::would_empty("Qty", 4),
       "4 values already in 'Qty' would be left empty",
       "import.wouldEmpty",
       {{"count", "4"}, {"field", "Qty"}}},
      {words::doubles("Items", 1),
       "'Items' already holds 1 record; nothing in it stops the same record from being imported "
       "twice.",
       "import.doubles",
       {{"count", "1"}, {"table", "Items"}}},
      {words::doubles("Items", 0),
       "'Items' already holds 0 records; nothing in it stops the same record from being imported "
       "twice.",
       "import.doubles",
       {{"count", "0"}, {"table", "Items"}}},
      {words::halted(),
       "The import was stopped before it finished, so nothing was changed.",
       "import.halted",
       {}},
      {words::too_big(5000, 1),
       "This file is too big to send to the host in one go (5000 "
       "rows). Split it into files of about 1 rows each, and import them one after another.",
       "import.tooBig",
       {{"count", "1"}, {"fit", "1"}, {"rows", "5000"}}},
  };
  // The widening cases nest a description of the new type under "holds". Its parameters vary with
  // the type: a text limit gives "holds.n", a decimal gives "holds.scale", and memo has none. In
  // widen_refused the reason is nested beside it as "why", with the denied action in "why.action".
  expect_sentences(cases);
}

TEST(Words, RefusedBatches) {
  using core::CommandError;
  namespace ce = core::command_error;
  // A stale error has no key of its own, so the sentences built from it have a "why" text but no
  // "whyKey".
  CommandError stale = ce::Stale{"Items", {4, 5}};
  // The builders return a general command error, and the checks need the invalid form inside.
  // Another kind is recorded as a failure and replaced by an empty value, so the test goes on
  // without following a null pointer.
  auto invalid_of = [](const CommandError& e) {
    const auto* i = std::get_if<ce::Invalid>(&e);
    EXPECT_NE(i, nullptr) << e.text();
    return i != nullptr ? *i : ce::Invalid{};
  };

  ce::Invalid plain = invalid_of(words::nothing_added("Items", stale, std::nullopt, {}));
  // The message is put together as the reason, the place if there is one, and then what became of
  // the table.
  EXPECT_EQ(plain.message,
            "2 records in 'Items' changed since you read them — nothing was added "
            "to 'Items'.");
  // The key and parameters are read through this optional in the next lines, so it must hold a
  // value.
  ASSERT_TRUE(plain.said);
  EXPECT_EQ(plain.said->key, "import.nothingAdded");
  // Without a place, "where" is still present as empty text and has no "whereKey", so the
  // parameter can be filled in whether or not a row is known.
  EXPECT_EQ(plain.said->params,
            (Params{{"table", "Items"},
                    {"where", ""},
                    {"why", "2 records in 'Items' changed since you read them"}}));
  // A stale error names records and no single edit, so there is no position to pass on.
  EXPECT_EQ(plain.at, std::nullopt);

  // Widening stays in force although the batch was refused, so the user has to be told. The
  // sentence is added to the end of the plain message, and the key changes to one ending in
  // "Widened".
  ce::Invalid widened = invalid_of(words::nothing_added("Items", stale, std::nullopt, {"Price"}));
  EXPECT_EQ(widened.message, plain.message +
                                 " 'Price' was widened all the same, which lost "
                                 "nothing.");
  EXPECT_EQ(widened.said->key, "import.nothingAddedWidened");
  // The "count" here is the number of widened fields. It picks "was" for Price alone and "were"
  // for A and B below.
  EXPECT_EQ(widened.said->params.at("count"), "1");
  EXPECT_EQ(widened.said->params.at("fields.1.name"), "Price");
  ce::Invalid two = invalid_of(words::nothing_changed("Items", stale, std::nullopt, {"A", "B"}));
  EXPECT_EQ(two.message,
            "2 records in 'Items' changed since you read them — nothing was changed "
            "in 'Items'. 'A' and 'B' were widened all the same, which lost nothing.");
  EXPECT_EQ(two.said->key, "import.nothingChangedWidened");
  // With no widened fields the key goes back to the short form, as it does for added records.
  EXPECT_EQ(invalid_of(words::nothing_changed("Items", stale, std::nullopt, {})).said->key,
            "import.nothingChanged");

  // the place of the refused edit survives the wording; a denial has none
  ce::Invalid cause{"'Name' is too long", Said("records.tooLong", {{"field", "Name"}}), 7};
  // The 7 and the 9 are different numbers on purpose: the first is the position the error itself
  // carries, the second the row of the file shown to the user. Mixing them up would be caught by
  // the next checks.
  ce::Invalid at7 =
      invalid_of(words::nothing_added("Items", cause, words::Where{{{"Name", "Bob"}}, 9}, {}));
  EXPECT_EQ(at7.at, 7u);
  EXPECT_EQ(at7.message,
            "'Name' is too long, at row 9 of the file where Name is Bob — nothing "
            "was added to 'Items'.");
  // The reason and the place are both nested, each under its own name, so the cause's "field" and
  // the held pair's value cannot overwrite one another.
  EXPECT_EQ(at7.said->params.at("whyKey"), "records.tooLong");
  EXPECT_EQ(at7.said->params.at("why.field"), "Name");
  EXPECT_EQ(at7.said->params.at("whereKey"), "import.atRowWhere");
  EXPECT_EQ(at7.said->params.at("where.held.1.value"), "Bob");
  // A conflict carries a position too, here 2. It has to be copied over by hand of the wording,
  // since the result is a different kind of error.
  ce::Conflict taken{"taken", std::nullopt, 2};
  EXPECT_EQ(invalid_of(words::not_kept("New", taken, std::nullopt)).at, 2u);
  EXPECT_EQ(invalid_of(words::nothing_added("Items", CommandError::denied("add records"),
                                            std::nullopt, {}))
                .at,
            std::nullopt);

  // The place follows directly on the reason, and the sentence then says that the new table itself
  // was dropped.
  ce::Invalid dropped = invalid_of(words::not_kept("New", taken, words::Where{{}, 3}));
  EXPECT_EQ(dropped.message,
            "taken, at row 3 of the file — nothing was imported, and 'New' was not kept.");
  EXPECT_EQ(dropped.said->key, "import.notKept");
  // The place has a key and a row of its own. The reason "taken" was given none, so "whyKey" must
  // be absent from the map.
  EXPECT_EQ(dropped.said->params, (Params{{"table", "New"},
                                          {"where", ", at row 3 of the file"},
                                          {"whereKey", "import.atRow"},
                                          {"where.row", "3"},
                                          {"why", "taken"}}));
}

TEST(Words, Updating) {
  // Several records for one row, and several rows for one record, are the two ways in which
  // matching can be ambiguous; these lists feed both.
  const std::int64_t records[] = {4, 7};
  const std::uint64_t rows[] = {2, 6, 9};
  const std::vector<std::pair<std::string, std::string>> held = {{"Code", "A1"}};
  // The flattened form of the single held pair, shared by the cases that name the row's matching
  // values. A case with a second pair adds the "held.2" entries itself.
  const Params held_params = {{"held.1", "Code is A1"},
                              {"held.1Key", "import.holds"},
                              {"held.1.field", "Code"},
                              {"held.1.value", "A1"}};
  // Takes the base by value, so held_params stays unchanged from case to case. Inserting keeps an
  // entry that already exists, so an addition under a name the base has would be dropped silently;
  // the cases use separate names.
  auto with = [](Params base, const Params& more) {
    base.insert(more.begin(), more.end());
    return base;
  };
  // As before, "count" follows the sentence. Row 3 matching records 4 and 7 gives 2, the number of
  // records. Rows 2, 6 and 9 matching one record give 3, the number of rows. For same_new it is
  // the number of rows as well, although the held pairs are listed beside it. For match_many it is
  // the limit of fields.
  const Case cases[] = {
      {words::match_none("Orders"),
       "Choose a field of 'Orders' to match the rows of the file to its records.",
       "import.update.matchNone",
       {{"table", "Orders"}}},
      {words::match_many(4),
       "A row can be matched on at most 4 fields; choose fewer.",
       "import.update.matchMany",
       {{"count", "4"}}},
      {words::match_twice("Code"),
       "'Code' is chosen twice to match on; choose it once.",
       "import.update.matchTwice",
       {{"field", "Code"}}},
      {words::match_unaimed("Code"),
       "'Code' is chosen to match on, but no column of the file fills it; choose a column for "
       "it, or match on another field.",
       "import.update.matchUnaimed",
       {{"field", "Code"}}},
      {words::matches_several(3, records, held),
       "Row 3 of the file, where Code is A1, matches records 4 and 7. Change the file, or match on "
       "more fields.",
       "import.update.several",
       with(held_params, {{"count", "2"}, {"records.1", "4"}, {"records.2", "7"}, {"row", "3"}})},
      {words::same_record(rows, 4, held),
       "Rows 2, 6 and 9 of the file, where Code is A1, all match record 4. Change the file, or "
       "match on more fields.",
       "import.update.sameRecord",
       with(held_params,
            {{"count", "3"}, {"record", "4"}, {"rows.1", "2"}, {"rows.2", "6"}, {"rows.3", "9"}})},
      {words::same_new(std::span(rows).first(2), {{"Code", "A1"}, {"Town", "Ely"}}),
       "Rows 2 and 6 of the file, where Code is A1 and Town is Ely, match no record. They would be "
       "added as 2 records that the fields you match on cannot tell apart. Change the file, or "
       "match on more fields.",
       "import.update.sameNew",
       with(held_params, {{"count", "2"},
                          {"held.2", "Town is Ely"},
                          {"held.2Key", "import.holds"},
                          {"held.2.field", "Town"},
                          {"held.2.value", "Ely"},
                          {"rows.1", "2"},
                          {"rows.2", "6"}})},
      {words::cannot_add("Orders", 1),
       "You are not allowed to add records to 'Orders', so the 1 row that matches no record cannot "
       "be added. Choose “Update the records that match”.",
       "import.update.cannotAdd",
       {{"count", "1"}, {"table", "Orders"}}},
      {words::cannot_add("Orders", 0),
       "You are not allowed to add records to 'Orders', so the 0 rows that match no record cannot "
       "be added. Choose “Update the records that match”.",
       "import.update.cannotAdd",
       {{"count", "0"}, {"table", "Orders"}}},
      {words::unfilled_added("Orders", {"Name", "Town"}, 5),
       "No column of the file fills 'Name' and 'Town', which every record of 'Orders' must have. "
       "So the 5 rows that match no record cannot be added. Choose a column, or choose “Update the "
       "records that match”.",
       "import.update.unfilled",
       {{"count", "5"},
        {"fields.1", "'Name'"},
        {"fields.1Key", "import.named"},
        {"fields.1.name", "Name"},
        {"fields.2", "'Town'"},
        {"fields.2Key", "import.named"},
        {"fields.2.name", "Town"},
        {"table", "Orders"}}},
      {words::narrowed("Orders"),
       "Your role lets you see only some of the records in 'Orders'. A row can match only a record "
       "you can see. A row whose record is hidden from you matches no record.",
       "import.update.narrowed",
       {{"table", "Orders"}}},
      {words::narrowed_unsaid("Orders"),
       "The host runs an older Orvanta. It does not say whether your "
       "role lets you see every record in 'Orders'. A row can match only a record you can see.",
       "import.update.narrowedUnsaid",
       {{"table", "Orders"}}},
      {words::stopped("Orders", 1),
       "1 row of the file stops the import, so nothing was changed in 'Orders'. Look at the "
       "preview again to see why.",
       "import.update.stopped",
       {{"count", "1"}, {"table", "Orders"}}},
      {words::stopped("Orders", 3),
       "3 rows of the file stop the import, so nothing was changed in 'Orders'. Look at the "
       "preview again to see why.",
       "import.update.stopped",
       {{"count", "3"}, {"table", "Orders"}}},
      {words::update_unread("Orders"),
       "The records in 'Orders' were not read before the import started, so nothing was changed. "
       "Look at the preview again, then start the import.",
       "import.update.unread",
       {{"table", "Orders"}}},
      {words::file_changed("Orders"),
       "The file has changed since the preview read it, so nothing was changed in 'Orders'. Look "
       "at the preview again, then start the import again.",
       "import.update.fileChanged",
       {{"table", "Orders"}}},
      {words::choice_changed("Orders"),
       "What the rows do has changed since the preview counted them, so nothing was changed in "
       "'Orders'. Look at the preview again, then start the import again.",
       "import.update.choiceChanged",
       {{"table", "Orders"}}},
      {words::check_unknown("Orders"),
       "The preview of this import is no longer at hand, so nothing was changed in 'Orders'. "
       "Look at the preview again, then start the import again.",
       "import.update.checkUnknown",
       {{"table", "Orders"}}},
      {words::check_expired("Orders"),
       "The preview of this import is more than an hour old, so nothing was changed in "
       "'Orders'. Look at the preview again, then start the import again.",
       "import.update.checkExpired",
       {{"table", "Orders"}}},
      {words::check_foreign("Orders"),
       "The preview handed back was made for another file, table or database, so nothing was "
       "changed in 'Orders'. Look at the preview again, then start the import again.",
       "import.update.checkForeign",
       {{"table", "Orders"}}},
      {words::changed_since("Orders", 4, 12),
       "Record 4, which row 12 of the file matches, has changed since the preview read it, so "
       "nothing was changed in 'Orders'. Look at the preview again, then start the import again.",
       "import.update.changed",
       {{"record", "4"}, {"row", "12"}, {"table", "Orders"}}},
      {words::gone_since("Orders", 4, 12),
       "Record 4, which row 12 of the file matched, has been deleted since the preview read it, or "
       "you can no longer see it. So nothing was changed in 'Orders'. Look at the preview again, "
       "then start the import again.",
       "import.update.gone",
       {{"record", "4"}, {"row", "12"}, {"table", "Orders"}}},
      {words::busy("Orders", 4, 12, "Ann"),
       "Record 4, which row 12 of the file matches, is being edited by Ann right now, so nothing "
       "was changed in 'Orders'. Try again when they have finished.",
       "import.update.busy",
       {{"holder", "Ann"}, {"record", "4"}, {"row", "12"}, {"table", "Orders"}}},
  };
  // In changed_since, gone_since and busy the record comes before the row, and both are plain
  // numbers. The cases use 4 and 12 so that an exchange would show in the text and in the
  // parameters.
  expect_sentences(cases);
}

// General sentences go first and are not cut. Row sentences, sorted by row, fill what is left up
// to 20, and the rest are only counted.
TEST(Words, StopsAreCappedAfterTheGeneralOnes) {
  // Makes n sentences whose field name repeats the row number, "r1" for row 1, so the order can be
  // read back from the parameters.
  auto row_sentences = [](std::size_t n) {
    std::vector<words::RowSentence> rows;
    // found in descending row order, so the cap must sort them first
    for (std::size_t i = 0; i < n; ++i)
      rows.push_back({n - i, words::match_twice("r" + std::to_string(n - i))});
    return rows;
  };
  const std::vector<Sentence> general = {words::cannot_add("T", 1), words::too_big(9, 1)};
  // Two general sentences and 25 for rows make 27. The two leave 18 places, so rows 1 to 18 are
  // shown and 7 are counted as more.
  words::Stops capped = words::capped_stops(general, row_sentences(25));
  ASSERT_EQ(capped.stops.size(), 20u);
  EXPECT_EQ(capped.more, 7u);
  EXPECT_EQ(capped.stops[0], general[0]);
  // The first row sentence sits right after the two general ones. It is row 1 although row 25 was
  // found first.
  EXPECT_EQ(capped.stops[2].said.params.at("field"), "r1");
  EXPECT_EQ(capped.stops[19].said.params.at("field"), "r18");

  // Exactly 20 fit, so the limit itself is allowed and nothing is reported as left over.
  words::Stops all = words::capped_stops({}, row_sentences(20));
  EXPECT_EQ(all.stops.size(), 20u);
  EXPECT_EQ(all.more, 0u);

  // General sentences may exceed the limit on their own: all 21 stay, no row sentence is shown,
  // and the 3 that were held back are counted.
  std::vector<Sentence> many(21, words::match_none("T"));
  words::Stops none = words::capped_stops(many, row_sentences(3));
  EXPECT_EQ(none.stops.size(), 21u);
  EXPECT_EQ(none.more, 3u);

  // two sentences about one row keep the order they were found in
  words::Stops same = words::capped_stops(
      {},
      {{5, words::match_twice("b")}, {2, words::match_twice("a")}, {5, words::match_twice("c")}});
  std::vector<std::string> order;
  for (const auto& s : same.stops) order.push_back(s.said.params.at("field"));
  // Row 2 moves ahead of row 5, and "b" stays before "c". A sort that does not keep equal rows in
  // place could swap those two.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Words, SentenceJsonAndRefusal) {
  Sentence s = words::file_gone("orders.dbf");
  // The text is compared as a whole, so the names of the members and their order are part of what
  // is promised, not just their values.
  EXPECT_EQ(
      json::to_text(s),
      R"({"message":"'orders.dbf' is no longer where it was; check that it is still there )"
      R"(and choose it again.","said":{"key":"import.fileGone","params":{"file":"orders.dbf"}}})");
  // A refusal is a command error of the invalid kind with the sentence's message and key
  // unchanged, so later code can treat it like any other refused command.
  ImportError e = words::refusal(s);
  auto* refused = std::get_if<import_error::Command>(&e);
  // The pointer is null when the error is of another kind, so this has to stop the test before it
  // is followed.
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->error, core::CommandError::invalid(s.message, s.said));
}

TEST(Unreadable, ReadersFailuresBecomeTheUsersSentence) {
  // The path has folders in front, but only "orders.dbf" may appear in the sentence.
  std::filesystem::path path = "/data/old/orders.dbf";
  // Reduces an error to its key and file name so that one comparison covers both. An error that is
  // not a command, or has no key, gives no value and fails against the expected text.
  auto sentence_of = [](const ImportError& e) -> std::optional<std::string> {
    auto* c = std::get_if<import_error::Command>(&e);
    if (c == nullptr) return std::nullopt;
    auto* said = c->error.said();
    return said ? std::optional(said->key + " " + said->params.at("file")) : std::nullopt;
  };
  // A file that does not exist gets its own sentence, since choosing it again can help. Other
  // failures to read, such as a denied permission, fall under the general one.
  EXPECT_EQ(sentence_of(unreadable(
                path, io_error(std::make_error_code(std::errc::no_such_file_or_directory)))),
            "import.fileGone orders.dbf");
  EXPECT_EQ(
      sentence_of(unreadable(path, io_error(std::make_error_code(std::errc::permission_denied)))),
      "import.fileUnreadable orders.dbf");
  // The reader's detail, here the record length, is dropped; a damaged dBASE file and a damaged
  // CSV file end in the same sentence.
  EXPECT_EQ(sentence_of(unreadable(path, import_error::Dbase{"record length 0"})),
            "import.fileUnreadable orders.dbf");
  EXPECT_EQ(sentence_of(unreadable(path, import_error::Csv{"bad quote"})),
            "import.fileUnreadable orders.dbf");
  // a name that is not UTF-8 is shown with U+FFFD in place of its bad byte
  EXPECT_EQ(sentence_of(unreadable("/data/caf\xE9.dbf", import_error::Dbase{"x"})),
            "import.fileUnreadable caf\uFFFD.dbf");
  // The root has no file name part, so the whole path is shown; otherwise the sentence would name
  // nothing.
  EXPECT_EQ(sentence_of(unreadable("/", import_error::Dbase{"x"})), "import.fileUnreadable /");
  // a workbook reader's own account of the damage stays out of the user's sentence
  EXPECT_EQ(sentence_of(unreadable("/data/book.xlsx",
                                   import_error::Spreadsheet{"malformed XML at line 1"})),
            "import.fileUnreadable book.xlsx");
  // every other error comes back as it was
  ImportError message = import_error::Message{"no rows"};
  // A message is already worded for the user, so it must come through equal to what went in and
  // not be replaced by the sentence about an unreadable file.
  EXPECT_EQ(unreadable(path, message), message);
  EXPECT_EQ(message.text(), "no rows");
  // As plain text a CSV error has the prefix "csv: ", which is the form used where no file name is
  // at hand to build a sentence.
  EXPECT_EQ(ImportError(import_error::Csv{"x"}).text(), "csv: x");
}

TEST(ImportConversion, PassesARefusedCommandAndWordsTheRestAsInvalidWithoutAKey) {
  // A refused command already has a kind, a text and a key. Turning it into an invalid error would
  // lose the fact that permission was denied, so it is passed on whole.
  const core::CommandError denied = core::CommandError::denied(
      "add records to 'orders'", Said("denied.create", {{"table", "orders"}}));
  EXPECT_EQ(to_command_error(ImportError(import_error::Command{denied})), denied);
  // The remaining kinds have only their text to offer. A storage error shows the nesting: its own
  // prefix "database: " is followed by the database's wording.
  const std::vector<std::pair<ImportError, std::string_view>> cases = {
      {import_error::Csv{"bad quote"}, "csv: bad quote"},
      {import_error::Storage{core::DbError::no_such_table("t")}, "database: no table named 't'"},
      {import_error::Message{"plain"}, "plain"},
  };
  for (const auto& [error, message] : cases) {
    SCOPED_TRACE(message);
    // The comparison is with an invalid error built from the text alone, so a key added on the way
    // would make it fail.
    EXPECT_EQ(to_command_error(error), core::CommandError::invalid(std::string(message)));
  }
}

// Makes a preview in which only the names vary: each field is text of up to 64 characters without
// samples. The names are taken as they are, as trimming them is the plan's work.
Preview preview_with(std::vector<std::string> names) {
  Preview p;
  p.suggested_name = "Orders";
  for (auto& n : names) p.fields.push_back({std::move(n), "text", ft::Text{64}, {}, std::nullopt});
  return p;
}

// A plan needs names that are neither blank nor equal. Blanks at the ends are removed first, the
// no-break space included, and a name with nothing left becomes "Column".
TEST(PreviewPlan, NamesAreTrimmedAndMadeDistinct) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"Total", "total", "TOTAL"}, {"Total", "total (2)", "TOTAL (3)"}},
      {{"", "  ", "Column"}, {"Column", "Column (2)", "Column (3)"}},
      {{"\u00C4", "\u00E4"}, {"\u00C4", "\u00E4"}},
      {{"Total (2)", "Total (2)"}, {"Total (2)", "Total (2) (2)"}},
      {{"A", "A (2)", "a"}, {"A", "A (2)", "a (3)"}},
      {{" Name\u00A0", "Town"}, {"Name", "Town"}},
      {{}, {}},
  };
  for (const auto& [names, want] : cases) {
    ImportPlan plan = preview_with(names).plan();
    std::vector<std::string> got;
    for (const auto& f : plan.fields) got.push_back(f.display_name);
    // The lists are compared whole, so a plan that dropped a field or changed the order of the
    // fields would fail too.
    EXPECT_EQ(got, want);
  }
  Preview p = preview_with({"Price"});
  // Set after the preview is made, to show that the plan takes the type found in the file and not
  // a fixed one.
  p.fields[0].field_type = ft::Decimal{2};
  ImportPlan plan = p.plan();
  EXPECT_EQ(plan.table_name, "Orders");
  // A plan drawn from a preview widens unless told otherwise, and it makes a new table, since
  // neither a target table nor an update is set.
  EXPECT_TRUE(plan.widen);
  EXPECT_FALSE(plan.into);
  EXPECT_FALSE(plan.update);
  EXPECT_EQ(plan.types(), std::vector<core::FieldType>{ft::Decimal{2}});
  // Members without a value are written as null instead of being left out, so a reader finds the
  // same set of members in every plan.
  EXPECT_EQ(
      json::to_text(plan),
      R"({"table_name":"Orders","fields":[{"display_name":"Price","field_type":)"
      R"({"kind":"decimal","scale":2},"target":null}],"into":null,"widen":true,"update":null})");
}

// Some members are filled in and others left at their defaults, so the text shows both. The parts
// stay an empty list, the part is null, and the encoding is not marked as inferred.
TEST(PreviewJson, EveryMemberInOrder) {
  Preview p;
  p.suggested_name = "Kunden";
  // The samples hold letters outside ASCII, which must appear in the JSON as they are and not as
  // escapes.
  p.fields.push_back({"NAME", "character", ft::Text{64}, {"M\u00FCller", "\u2014"}, std::nullopt});
  p.rows = 2;
  p.skipped_deleted = 1;
  p.encoding = "IBM850";
  // A warning and a remark have the same shape, a message and its key with parameters. This key
  // has no parameters, and an empty object is written for them, not null.
  p.warnings = {{"a warning", core::Said("import.numberedColumns")}};
  p.remarks = {words::encoding_unknown("x")};
  p.has_header = true;
  // The expected text is one string in pieces, and a member's name may run across two of them, as
  // "skipped_deleted" does. Changing a member's order or name changes what readers of the preview
  // receive.
  EXPECT_EQ(json::to_text(p),
            "{\"suggested_name\":\"Kunden\",\"fields\":[{\"source_name\":\"NAME\","
            "\"source_type\":\"character\",\"field_type\":{\"kind\":\"text\",\"max_len\":64},"
            "\"samples\":[\"M\u00FCller\",\"\u2014\"],\"source_said\":null}],\"rows\":2,\"skipped_"
            "deleted\":1,"
            "\"encoding\":\"IBM850\",\"encoding_inferred\":false,\"warnings\":[{\"message\":\"a "
            "warning\",\"said\":"
            "{\"key\":\"import.numberedColumns\",\"params\":{}}}],"
            "\"parts\":[],\"part\":null,\"remarks\":[{\"message\":\"'x' is not an encoding a file "
            "can be read in here; choose another.\",\"said\":{\"key\":\"import.encodingUnknown\","
            "\"params\":{\"encoding\":\"x\"}}}],\"has_header\":true}");
}

// Reading is lenient about order, unknown members and missing options, but not about members a
// field cannot do without.
TEST(PlanJson, ReadsBackWithDefaults) {
  // The members are out of order and "extra" is unknown; neither may cause a refusal. The options
  // that are absent get their defaults.
  auto plan = json::from_text<ImportPlan>(
      R"({"fields":[{"field_type":{"kind":"integer"},"display_name":"N","extra":1}],)"
      R"("table_name":"T"})");
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->table_name, "T");
  // Absent means false here, unlike in a plan drawn from a preview, where widening is on. A sender
  // that wants it has to say so.
  EXPECT_FALSE(plan->widen);
  EXPECT_FALSE(plan->into);
  ASSERT_EQ(plan->fields.size(), 1u);
  EXPECT_EQ(plan->fields[0].field_type, core::FieldType(ft::Integer{}));
  auto missing = json::from_text<ImportPlan>(R"({"table_name":"T","fields":[{}]})");
  ASSERT_FALSE(missing);
  // The message names the member that was missing, so the sender can tell what to add. An empty
  // field lacks its type as well, but the name is what is reported.
  EXPECT_NE(missing.error().message.find("missing field `display_name`"), std::string::npos)
      << missing.error().message;
  // the matched records stay in the program: only the token travels, either way
  auto update = json::from_text<update::Updating>(
      R"({"match_on":["id"],"read":{"file":"d","token":"ab","records":[[1,2,3]],"choice":null}})");
  ASSERT_TRUE(update) << update.error().message;
  // The reading is optional inside the update, so it must be present before its token is looked
  // at.
  ASSERT_TRUE(update->read);
  EXPECT_EQ(update->read->token, "ab");
  // The input did contain a list of records. It is passed over without an error and leaves the
  // pointer unset, so a sender cannot supply matches of its own.
  EXPECT_FALSE(update->read->records);
  auto untokened = json::from_text<update::Updating>(R"({"match_on":[],"read":{"file":"d"}})");
  ASSERT_TRUE(untokened) << untokened.error().message;
  // A token that is left out reads as empty text and the update is still accepted. One that is
  // present but is a number is refused, as the next check shows.
  EXPECT_EQ(untokened->read->token, "");
  EXPECT_FALSE(json::from_text<update::Updating>(
      R"({"match_on":[],"read":{"file":"d","token":5}})"));
  // The records are set here, so their absence from the text below shows that writing leaves them
  // out; with an unset pointer the check would prove nothing.
  update::Reading kept{"d", "ab", std::nullopt, std::make_shared<update::Matched>()};
  EXPECT_EQ(json::to_text(kept), R"({"file":"d","token":"ab","choice":null})");
}

}  // namespace
}  // namespace orvan::import
