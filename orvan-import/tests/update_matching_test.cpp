/*
 * Checks how the rows of a file are matched to the records of a table before an update. A check
 * reads the records through a command handler, pairs each row with them by the chosen match
 * fields, and returns counts of what would happen, the matched records, and the stops that keep
 * the import from starting. Choices that make no sense and missing rights come back as an error
 * instead. Most tests run on a real database with five known records; the last one covers how a
 * refused commit is put into words.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "orvan/import/update/update.hpp"
#include "orvan/import/update/matched.hpp"
#include "update_fixture.hpp"

namespace orvan::import::testing {
namespace {

using core::testing::host;

class Matching : public PeopleFile {
 protected:
  // The base makes the table that add() writes to, so it must run first. The tests rely on the ids
  // given here: the two records D are 3 and 4 in the messages.
  void SetUp() override {
    PeopleFile::SetUp();
    // ids 1 to 5: A1, A2, two records D, one without a code
    add({{"A1", "Ann", "1"},
         {"A2", "Bob", "2"},
         {"D", "Dee", "3"},
         {"D", "Dan", "4"},
         {"", "Nob", "5"}});
  }
  // Matches on the code alone. A test that needs other rights or columns passes its own mapping;
  // otherwise a new one is read from the table.
  std::expected<update::UpdateCheck, ImportError> check(const Rows& rows, bool add_rest = false,
                                                        bool empty_clears = false,
                                                        std::optional<Mapping> m = std::nullopt) {
    update::Updating updating{{Identifier("code")}, add_rest, empty_clears, std::nullopt};
    return update::check(engine(), host(), m ? *m : mapping(), updating, feed_of(rows));
  }
};

struct Counts {
  // All counts start at 0, so a case names only those it expects, and any other count that is not
  // 0 makes it fail.
  std::uint64_t updated = 0, unchanged = 0, added = 0, unmatched = 0, blank = 0, stopping = 0;
  bool operator==(const Counts&) const = default;
};
// The last count is of rows that stop the import, not of stops: one stop can cover several rows.
Counts counts_of(const update::UpdateCheck& c) {
  return {c.updated, c.unchanged, c.added, c.unmatched, c.blank, c.stopping_rows};
}
// Lets a failed comparison print the counts by name. It has to stay in the namespace of Counts for
// the test library to find it.
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "updated " << c.updated << ", unchanged " << c.unchanged << ", added " << c.added
            << ", unmatched " << c.unmatched << ", blank " << c.blank << ", stopping "
            << c.stopping;
}

TEST_F(Matching, EachRowHasOneFate) {
  // A row is matched by its code alone, so {"N", "Nob", "5"} is new although record 5 has the same
  // name and quantity. In "two rows, one record", rows 1 and 3 both match A1 and stop, even though
  // row 1 would change nothing, while row 2 still counts as an update. Rows that are alike stop
  // only if they are to be added; left out, they are merely unmatched. "many" is no number, but it
  // is not an empty value either, so it clears nothing.
  const struct {
    const char* label;
    Rows rows;
    bool add_rest, empty_clears;
    Counts counts;
    std::vector<std::string> stop_keys;
  } cases[] = {
      {"blank match value, whatever add_rest says",
       {{"", "X", "9"}, {"  ", "Y", "9"}},
       true,
       false,
       {.blank = 2},
       {}},
      {"no record holds it", {{"Z", "Zed", "9"}}, false, false, {.unmatched = 1}, {}},
      {"no record holds it, added", {{"Z", "Zed", "9"}}, true, false, {.added = 1}, {}},
      {"writes what the record holds", {{"A1", "Ann", "1"}}, false, false, {.unchanged = 1}, {}},
      {"key with blanks around it", {{" A1 ", "Annie", "1"}}, false, false, {.updated = 1}, {}},
      {"key in other letter case", {{"a1", "Ann", "1"}}, false, false, {.unmatched = 1}, {}},
      {"changes the name", {{"A1", "Annie", "1"}}, false, false, {.updated = 1}, {}},
      {"an empty value leaves the field", {{"A1", "", ""}}, false, false, {.unchanged = 1}, {}},
      {"an empty value clears the field", {{"A1", "", "1"}}, false, true, {.updated = 1}, {}},
      {"an unreadable number never clears",
       {{"A1", "Ann", "many"}},
       false,
       true,
       {.unchanged = 1},
       {}},
      {"matches two records",
       {{"D", "Dee", "3"}},
       false,
       false,
       {.stopping = 1},
       {"import.update.several"}},
      {"two rows, one record",
       {{"A1", "Ann", "1"}, {"A2", "B", "2"}, {"A1", "Al", "1"}},
       false,
       false,
       {.updated = 1, .stopping = 2},
       {"import.update.sameRecord"}},
      {"two new rows alike",
       {{"Z", "Zed", "9"}, {"Z", "Zoe", "8"}},
       true,
       false,
       {.stopping = 2},
       {"import.update.sameNew"}},
      {"two new rows alike, left out",
       {{"Z", "Zed", "9"}, {"Z", "Zoe", "8"}},
       false,
       false,
       {.unmatched = 2},
       {}},
      {"a record without a code matches nothing",
       {{"", "Nob", "5"}, {"N", "Nob", "5"}},
       true,
       false,
       {.added = 1, .blank = 1},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto checked = check(c.rows, c.add_rest, c.empty_clears);
    ASSERT_TRUE(checked) << checked.error().text();
    EXPECT_EQ(counts_of(*checked), c.counts);
    std::vector<std::string> keys;
    for (const auto& s : checked->stops) keys.push_back(s.said.key);
    EXPECT_EQ(keys, c.stop_keys);
    ASSERT_TRUE(checked->reading.records);
    // Records are kept just for rows that matched one record and do not stop; added, blank and
    // unmatched rows have none to keep.
    EXPECT_EQ(checked->reading.records->size(), c.counts.updated + c.counts.unchanged);
  }
}

TEST_F(Matching, StopsNameTheRowsAndRecordsTheyAreAbout) {
  // Three rows match record 1, and one row matches two records. That makes two stops, in the order
  // of their first rows, but four stopping rows.
  auto checked = check({{"A1", "x", "1"}, {"D", "y", "1"}, {"A1", "z", "1"}, {"A1", "w", "1"}});
  ASSERT_TRUE(checked) << checked.error().text();
  ASSERT_EQ(checked->stops.size(), 2u);
  EXPECT_EQ(checked->stops[0].message,
            "Rows 1, 3 and 4 of the file, where Code is A1, all match record 1. Change the file, "
            "or match on more fields.");
  EXPECT_EQ(checked->stops[1].message,
            "Row 2 of the file, where Code is D, matches records 3 and 4. Change the file, or "
            "match on more fields.");
  EXPECT_EQ(checked->stopping_rows, 4u);
  ASSERT_TRUE(checked->reading.records);
  // Every row here stops, so no matched record is left, not even for the first row that named A1.
  EXPECT_EQ(checked->reading.records->size(), 0u);
}

TEST_F(Matching, ListedStopsAreCappedAtTwentyAfterTheGeneralOnes) {
  // Each of these rows matches two records, so each is a stop of its own; they are not grouped
  // like rows that share one record.
  Rows several(25, {"D", "x", "1"});
  Rows with_new = several;
  with_new.push_back({"Z", "new", "1"});
  // The right is taken away in the mapping only, not in the engine, as the check goes by the
  // rights the mapping carries.
  Mapping no_adding = mapping();
  no_adding.table.rights.create = false;
  const struct {
    const char* label;
    Rows rows;
    bool add_rest;
    std::optional<Mapping> m;
    std::size_t listed, more;
    std::string first_key;
  } cases[] = {
      {"rows alone", several, false, std::nullopt, 20, 5, "import.update.several"},
      {"after a stop of the whole import", with_new, true, no_adding, 20, 6,
       "import.update.cannotAdd"},
      {"fewer than twenty", Rows(3, {"D", "x", "1"}), false, std::nullopt, 3, 0,
       "import.update.several"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto checked = check(c.rows, c.add_rest, false, c.m);
    ASSERT_TRUE(checked) << checked.error().text();
    EXPECT_EQ(checked->stops.size(), c.listed);
    EXPECT_EQ(checked->stops_more, c.more);
    // The new row that may not be added is behind the general stop and is not counted here, so 26
    // rows still give 25.
    EXPECT_EQ(checked->stopping_rows, 25u < c.rows.size() ? 25u : c.rows.size());
    ASSERT_FALSE(checked->stops.empty());
    EXPECT_EQ(checked->stops.front().said.key, c.first_key);
    // The row stops are in file order: rows 1, 2, … after the general ones.
    const std::size_t general = c.first_key == "import.update.cannotAdd" ? 1 : 0;
    for (std::size_t s = general; s < checked->stops.size(); ++s)
      EXPECT_EQ(checked->stops[s].said.params.at("row"), std::to_string(s - general + 1));
  }
}

TEST_F(Matching, RequiredFieldsThatAddedRowsLeaveEmptyStopTheImport) {
  // This must come before mapping() is called below, as that reads the table's definition at the
  // time of the call.
  ok(host(),
     R"({"command":"set_field_required","args":{"table":"people","field":"qty","required":true}})");
  auto checked =
      check({{"Z", "Zed", ""}, {"Y", "Yan", ""}}, true, false, mapping({"code", "name", ""}));
  ASSERT_TRUE(checked) << checked.error().text();
  // Both new rows lack the quantity, since no column fills it, yet they share one stop that
  // carries their number.
  ASSERT_EQ(checked->stops.size(), 1u);
  EXPECT_EQ(checked->stops[0].said.key, "import.update.unfilled");
  EXPECT_EQ(checked->stops[0].said.params.at("count"), "2");
}

TEST_F(Matching, TheChoicesOfMatchFieldsAreRefused) {
  Mapping m = mapping();
  // The cases also fix which refusal wins. Five times the same field is reported as too many, not
  // as a repeat, and a repeated field that no column fills is reported as a repeat.
  const struct {
    const char* label;
    std::vector<Identifier> match_on;
    Mapping mapping;
    std::string key;
  } cases[] = {
      {"none", {}, m, "import.update.matchNone"},
      {"five", std::vector<Identifier>(5, Identifier("code")), m, "import.update.matchMany"},
      {"twice, also when no column fills it",
       {Identifier("code"), Identifier("code")},
       mapping({"", "name", "qty"}),
       "import.update.matchTwice"},
      {"no column fills it",
       {Identifier("code")},
       mapping({"", "name", "qty"}),
       "import.update.matchUnaimed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    update::Updating updating{c.match_on, false, false, std::nullopt};
    auto checked =
        update::check(engine(), host(), c.mapping, updating, feed_of({{"A1", "x", "1"}}));
    // A bad choice of match fields is an error of the whole check, so there are no counts or stops
    // to look at.
    ASSERT_FALSE(checked);
    EXPECT_EQ(refusal_key(checked.error()), c.key);
  }
}

TEST_F(Matching, ARoleThatMayNotChangeRecordsIsRefusedBeforeAnythingIsRead) {
  Mapping m = mapping();
  // Without the right to change records the check fails outright, whereas a missing right to add
  // is only a stop in its result.
  m.table.rights.update = false;
  auto checked = check({{"A1", "x", "1"}}, false, false, m);
  ASSERT_FALSE(checked);
  EXPECT_EQ(refusal_key(checked.error()), "denied.changeRecords");
}

TEST_F(Matching, AnEditTooBigForOneCommandStopsTheImport) {
  // a handler that takes commands of at most a few hundred bytes
  struct Small : core::CommandHandler {
    // Held by reference, so the handler must not outlive the fixture's engine.
    core::Engine& engine;
    explicit Small(core::Engine& e) : engine(e) {}
    core::Answer execute(const Caller& c, core::Command command) override {
      return engine.execute(c, std::move(command));
    }
    // The engine behind this handler still takes larger commands. The limit works only because the
    // check asks for it and measures its edits against it.
    std::optional<std::uint64_t> batch_limit() const override { return 300; }
  } small(engine());
  // The name alone is longer than the 300 bytes allowed, so no way of splitting the edits into
  // commands could make this one fit.
  const std::string long_name(400, 'n');
  update::Updating updating{{Identifier("code")}, false, false, std::nullopt};
  auto fits = update::check(small, host(), mapping(), updating, feed_of({{"A1", "Annie", "1"}}));
  ASSERT_TRUE(fits) << fits.error().text();
  EXPECT_TRUE(fits->stops.empty());
  auto too_big =
      update::check(small, host(), mapping(), updating, feed_of({{"A1", long_name, "1"}}));
  ASSERT_TRUE(too_big) << too_big.error().text();
  // The check itself succeeds and reports the edit as a stop, so it can be shown next to the other
  // findings.
  ASSERT_EQ(too_big->stops.size(), 1u);
  EXPECT_EQ(too_big->stops[0].said.key, "import.tooBig");
}

TEST_F(Matching, RemarksTellWhenTheRoleMaySeeOnlySomeRecords) {
  Mapping m = mapping();
  const Caller desk = core::testing::desk("Ann", 7);
  const Caller admin{"Root", 8, true, false};
  const struct {
    const char* label;
    // There are three states: the rights say the view is narrowed, say it is not, or say nothing.
    // Only in the last one does it matter who is asking.
    std::optional<bool> narrowed;
    Caller caller;
    std::vector<std::string> keys;
  } cases[] = {
      {"narrowed", true, desk, {"import.update.narrowed"}},
      {"sees all", false, desk, {}},
      {"not said, from another computer", std::nullopt, desk, {"import.update.narrowedUnsaid"}},
      {"not said, an administrator", std::nullopt, admin, {}},
      {"not said, at the host", std::nullopt, host(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The same mapping serves all cases, so the value has to be set anew in each round, also when
    // it is empty.
    m.table.rights.narrowed = c.narrowed;
    std::vector<std::string> keys;
    for (const auto& s : update::remarks(c.caller, m)) keys.push_back(s.said.key);
    EXPECT_EQ(keys, c.keys);
  }
}

// The engine, with the ids of every read_records it is sent.
struct ReadsCounted : core::CommandHandler {
  core::Engine& engine;
  std::vector<std::size_t> reads;
  explicit ReadsCounted(core::Engine& e) : engine(e) {}
  core::Answer execute(const Caller& c, core::Command command) override {
    // The command has to be looked at before it is moved on to the engine below; after that its
    // ids may be gone.
    if (const auto* r = command.get_if<core::command::ReadRecords>())
      reads.push_back(r->ids.size());
    return engine.execute(c, std::move(command));
  }
};

TEST_F(Matching, RecordsAreReadFourHundredIdsAtATime) {
  update::Updating updating{{Identifier("code")}, true, false, std::nullopt};
  // An empty table still costs one read, with no ids in it. A thousand records are read as 400,
  // 400 and 200.
  const struct {
    const char* label;
    int records;
    std::vector<std::size_t> reads;
  } cases[] = {
      {"none visible", 0, {0}},
      {"a thousand", 1000, {400, 400, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The five records from SetUp would be read as well and spoil the sizes, so each case starts
    // with an empty table.
    fresh();
    Rows held;
    for (int i = 0; i < c.records; ++i) held.push_back({fmt::format("M{}", i), "m", "1"});
    if (!held.empty()) add(held);
    // Made only after fresh(), which destroys the old engine; a handler made earlier would refer
    // to an engine that is gone.
    ReadsCounted handler(engine());
    // a row that matches nothing reads no record again
    auto checked = update::check(handler, host(), mapping(), updating, feed_of({{"Z", "z", "1"}}));
    ASSERT_TRUE(checked) << checked.error().text();
    EXPECT_EQ(handler.reads, c.reads);
    // The one row matches none of the records, whose codes run from M0, and is counted as added
    // because the rest is to be added.
    EXPECT_EQ(checked->added, 1u);
  }
}

TEST_F(Matching, AStopAskedForEndsTheCheckBetweenBatches) {
  // Already set before the check starts, so the outcome does not depend on timing. Progress keeps
  // only a pointer to it, so it must live until the check has returned.
  std::atomic<bool> stop{true};
  Progress progress;
  progress.stop = &stop;
  update::Updating updating{{Identifier("code")}, false, false, std::nullopt};
  auto checked =
      update::check(engine(), host(), mapping(), updating, feed_of({{"A1", "x", "1"}}), progress);
  ASSERT_FALSE(checked);
  // A halt is reported as an error, so a half-finished count is never taken for a result.
  EXPECT_EQ(refusal_key(checked.error()), "import.halted");
}

TEST(RefusedCommit, IsWordedByWhatTheHandlerRefused) {
  // Built by hand, as the wording needs only the table's name, its fields and the columns aimed at
  // them, and no database.
  Mapping m;
  m.table.display_name = "People";
  core::FieldDef code, name;
  code.ident = Identifier("code");
  code.display_name = "Code";
  name.ident = Identifier("name");
  name.display_name = "Name";
  m.table.fields = {code, name};
  m.targets = {Identifier("code"), Identifier("name")};
  const std::vector<std::vector<core::Value>> rows = {
      {core::Value::text("A1"), core::Value::text("Ann")},
      {core::Value::text("Z"), core::Value::text("Zed")}};
  // The rows' numbers in the file, chosen to differ from their positions 0 and 1 so that a message
  // that used the position would be caught.
  const std::vector<std::uint64_t> lines = {7, 9};
  const std::vector<std::size_t> edit_rows = {0, 1};
  // The first edit updates record 41; the second has no record because it adds one.
  const std::vector<std::optional<std::int64_t>> edit_records = {41, std::nullopt};
  // The position of the match column among the values of a row, here Code.
  const std::vector<std::size_t> keys = {0};
  // Sets which edit was refused on the two kinds of error that carry a position. A stale error is
  // returned unchanged: it names record ids instead.
  auto at = [](core::CommandError e, std::uint64_t i) {
    if (auto* v = std::get_if<core::command_error::Invalid>(&e)) v->at = i;
    if (auto* v = std::get_if<core::command_error::Conflict>(&e)) v->at = i;
    return e;
  };
  const core::Said held("lock.held", {{"holder", "Bea"}});
  const core::Said names_field("value.tooLong", {{"field", "Name"}});
  const struct {
    const char* label;
    core::CommandError error;
    std::vector<std::string> widened;
    std::string key, message;
  } cases[] = {
      {"a record moved on",
       core::command_error::Stale{"people", {41}},
       {},
       "import.update.changed",
       "Record 41, which row 7 of the file matches, has changed since the preview read it, so "
       "nothing was changed in 'People'. Look at the preview again, then start the import again."},
      {"a record held by another person",
       at(core::CommandError::invalid("held", held), 0),
       {},
       "import.update.busy",
       "Record 41, which row 7 of the file matches, is being edited by Bea right now, so nothing "
       "was changed in 'People'. Try again when they have finished."},
      {"a record held, but the edit adds one",
       at(core::CommandError::invalid("held", held), 1),
       {},
       "import.nothingChanged",
       ""},
      {"a value refused: the field it names",
       at(core::CommandError::invalid("too long", names_field), 1),
       {},
       "import.nothingChanged",
       "too long, at row 9 of the file where Name is Zed — nothing was changed in 'People'."},
      {"a refusal naming no field: the match values",
       at(core::CommandError::invalid("no"), 0),
       {},
       "import.nothingChanged",
       "no, at row 7 of the file where Code is A1 — nothing was changed in 'People'."},
      {"a stale record no edit updates",
       core::command_error::Stale{"people", {5}},
       {"Name"},
       "import.nothingChangedWidened",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ImportError e =
        update::refused(m, rows, lines, edit_rows, edit_records, keys, c.error, c.widened);
    EXPECT_EQ(refusal_key(e), c.key);
    // An empty message means that the case checks only the key.
    if (!c.message.empty()) {
      // The error's text puts its kind in front of the message, so the prefix is added here and
      // left out of the table.
      EXPECT_EQ(std::get<import_error::Command>(e).error.text(), "invalid request: " + c.message);
    }
  }
}

}  // namespace
}  // namespace orvan::import::testing
