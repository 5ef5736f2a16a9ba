/*
 * Runs batches of row edits through commit_edits_keeping on a real SQLite database and checks the
 * returned outcome, the rows left in the table and the rows added to _sys_history. The fixture
 * seeds two contacts records at known versions, and whether an edit is fresh or stale follows from
 * the version it names against those seeds. Refused batches are followed by a look at the stored
 * data, since one bad edit has to undo its neighbours too. The last tests build tables of their
 * own, one without audit columns and one with many optional fields.
 */
#include <gtest/gtest.h>

#include "orvan/core/records/commit.hpp"
#include "records_fixture.hpp"

namespace orvan::core {
namespace {

using testing::Column;
using testing::field;
using testing::one;
using testing::run;
using testing::sqlite3_cli;
using testing::texts;
namespace ft = field_type;
namespace re = row_edit;

class Committing : public testing::RecordsFile {
 protected:
  void SetUp() override {
    RecordsFile::SetUp();
    FieldDef name = field("name", "Name", ft::Text{});
    // The required flag is what makes an insert without a name fail in
    // RefusalsCarryTheEditsPosition.
    name.required = true;
    table("contacts", "Contacts",
          {{name}, {field("email", "Email", ft::Text{})}, {field("age", "Age", ft::Integer{})}});
    // record 1 at version 0, record 2 at version 3
    run(db(), "INSERT INTO contacts (_id, name, age) VALUES (1, 'Ann', 30)");
    run(db(), "INSERT INTO contacts (_id, _version, name, age) VALUES (2, 3, 'Bo', 40)");
    // The raw INSERTs above choose their own ids, so last_id is brought level by hand; the tests
    // then expect the next inserted record to get 3.
    run(db(), "UPDATE _sys_table_meta SET last_id = 2 WHERE table_ident = 'contacts'");
  }
  // On success the pair holds the outcome and the full contents of deleted records. The default
  // Sight names no read-only field and no row filter, so a test that passes none meets neither
  // limit.
  DbResult<std::pair<CommitOutcome, std::vector<Kept>>> commit(std::vector<RowEdit> edits,
                                                                const records::Sight& sight = {}) {
    return commit_edits_keeping(db(), Identifier("contacts"), edits, sight, by_);
  }
  static FieldValues values(std::initializer_list<std::pair<const char*, Value>> list) {
    FieldValues out;
    for (const auto& [k, v] : list) out.emplace(Identifier(k), v);
    return out;
  }
  // Snapshot for before-and-after comparison. It takes in record contents, last_id of each table
  // and the number of history rows, so a changed value, a spent id or an added history row shows
  // up; a history row altered in place would not.
  std::string state() {
    return sqlite3_cli(file(),
                       "SELECT * FROM contacts; SELECT last_id FROM _sys_table_meta; SELECT "
                       "count(*) FROM _sys_history;");
  }
  // The name is expected in _created_by and _updated_by; name and number together end each history
  // line below as "Cleo7".
  records::Author by_{"Cleo", 7};
};

TEST_F(Committing, InsertsUpdatesAndDeletesWithStampsAndHistory) {
  // Update and Delete name the record first and then the version it was read at. 2 at version 3
  // and 1 at version 0 match the seeds, so nothing here is stale.
  auto r = commit({re::Insert{values({{"name", Value::text("Di")}, {"email", Value::text("d@x")}})},
                   re::Update{2, 3, values({{"age", Value::integer(41)}, {"name", Value::text("Bo")}})},
                   re::Delete{1, 0}});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // The ids of inserted records come first, then the counts of updated and deleted ones. The new
  // id is 3, one above the seeded last_id of 2.
  EXPECT_EQ(r->first, (CommitOutcome{{3}, 1, 1}));
  EXPECT_EQ(texts(db(), "SELECT name || '|' || _created_by || '|' || _updated_by || '|' || "
                        "_version FROM contacts WHERE _id = 3"),
            std::vector<std::string>{"Di|Cleo|Cleo|0"});
  // The version rises by one for the record and not for each field: two fields were given, yet 3
  // becomes 4.
  EXPECT_EQ(texts(db(), "SELECT age || '|' || _version || '|' || _updated_by FROM contacts WHERE _id = 2"),
            std::vector<std::string>{"41|4|Cleo"});
  EXPECT_EQ(texts(db(), "SELECT last_id FROM _sys_table_meta WHERE table_ident = 'contacts'"),
            std::vector<std::string>{"3"});
  // history: two fields added for 3, one change for 2 (name unchanged), two deleted values
  // of 1
  EXPECT_EQ(texts(db(), "SELECT row_id || ' ' || coalesce(field_ident, '-') || ' ' || kind || ' ' "
                        "|| coalesce(old, '-') || ' ' || coalesce(new, '-') || ' ' || by || "
                        "by_user_id FROM _sys_history ORDER BY id"),
            (std::vector<std::string>{
                R"(3 name added - {"type":"text","value":"Di"} Cleo7)",
                R"(3 email added - {"type":"text","value":"d@x"} Cleo7)",
                R"(2 age changed {"type":"integer","value":40} {"type":"integer","value":41} Cleo7)",
                R"(1 name deleted {"type":"text","value":"Ann"} - Cleo7)",
                R"(1 age deleted {"type":"integer","value":30} - Cleo7)"}));
  // Only the deleted record is kept, not the earlier values of the updated one. Its columns follow
  // table order, six system columns first, so index 6 is name.
  ASSERT_EQ(r->second.size(), 1u);
  const Kept& kept = r->second[0];
  EXPECT_EQ(kept.id, 1);
  EXPECT_EQ(kept.columns, (std::vector<std::string>{"_id", "_version", "_created_at", "_created_by",
                                                    "_updated_at", "_updated_by", "name", "email", "age"}));
  EXPECT_EQ(kept.values.at(6), SqlValue(std::string("Ann")));
}

TEST_F(Committing, OneStaleEditRefusesTheWholeBatchAndIdsAreNotSpent) {
  std::string before = state();
  // Record 2 stands at 3 but is claimed at 2, and record 1 stands at 0 but is claimed at 5. The
  // insert between them is valid by itself and still has to vanish.
  auto r = commit({re::Update{2, 2, values({{"age", Value::integer(1)}})},
                   re::Insert{values({{"name", Value::text("Ed")}})},
                   re::Delete{1, 5}});
  ASSERT_FALSE(r.has_value());
  const auto* stale = r.error().get_if<db_error::Stale>();
  ASSERT_NE(stale, nullptr) << r.error().text();
  // Both stale records are reported, so checking goes on past the first one. They come in the
  // order of the edits, 2 before 1, not sorted by id.
  EXPECT_EQ(stale->rows, (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(r.error().text(), "2 row(s) in 'contacts' changed since you read them");
  EXPECT_EQ(state(), before);
  // The refused batch also held an insert; had it used up an id, this one would get 4.
  auto next = commit({re::Insert{values({{"name", Value::text("Ed")}})}});
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_EQ(next->first.inserted, std::vector<std::int64_t>{3});
}

TEST_F(Committing, TheSameRecordTwiceAtOneVersionIsStale) {
  // An update raises the version, so record 1 would stand at 1 while the second edit still claims
  // 0. The batch is refused whole, and age stays at 30 instead of becoming 1.
  auto r = commit({re::Update{1, 0, values({{"age", Value::integer(1)}})},
                   re::Update{1, 0, values({{"age", Value::integer(2)}})}});
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(r.error().is<db_error::Stale>());
  EXPECT_EQ(one(db(), "SELECT age FROM contacts WHERE _id = 1"), "30");
}

TEST_F(Committing, AnEmptyUpdateIsNeitherCountedNorStale) {
  const std::string before = state();
  // a record that is gone, one changed since it was read at version 7, and one as read
  auto r = commit({re::Update{99, 0, {}}, re::Update{1, 7, {}}, re::Update{2, 3, {}}});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->first, CommitOutcome{});
  // Equal snapshots also show that record 2, whose version did match, was not moved on to version
  // 4 by an update that sets nothing.
  EXPECT_EQ(state(), before);
  // beside a real change, only the change counts
  auto mixed = commit({re::Update{99, 0, {}}, re::Update{2, 3, values({{"age", Value::integer(41)}})}});
  ASSERT_TRUE(mixed.has_value()) << mixed.error().text();
  EXPECT_EQ(mixed->first.updated, 1u);
}

TEST_F(Committing, RefusalsCarryTheEditsPosition) {
  records::Sight sight;
  sight.read_only = {Identifier("email")};
  auto r = commit({re::Insert{values({{"name", Value::text("A")}})}, re::Update{1, 0, {}},
                   re::Update{2, 3, values({{"email", Value::text("x")}})}},
                  sight);
  ASSERT_FALSE(r.has_value());
  const auto* at = r.error().get_if<db_error::At>();
  ASSERT_NE(at, nullptr);
  // Positions count from zero over the list as the caller passed it. The empty update at 1 changes
  // nothing but still takes its place, so the third edit is reported as 2.
  EXPECT_EQ(at->at, 2u);
  EXPECT_EQ(r.error().text(), "'Email' can be read here but not changed — your role holds it read-only");
  EXPECT_EQ(r.error().message()->key, "sight.readOnlyField");
  // a table constraint, translated
  auto missing = commit({re::Insert{values({{"email", Value::text("x")}})}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "'Name' has to have a value");
  EXPECT_EQ(missing.error().get_if<db_error::At>()->at, 0u);
  // Still the two seeded records: the valid insert at the head of the first batch was undone along
  // with the refused edit.
  EXPECT_EQ(one(db(), "SELECT count(*) FROM contacts"), "2");
}

TEST_F(Committing, TheRowFilterHoldsForInsertsUpdatesAndDeletes) {
  records::Sight sight;
  sight.row_filter = "\"age\" < 35";
  // Reduces a result to its message key, or "<ok>" on success. A failed result has to carry a
  // message, because it is used without a check.
  auto key = [](const auto& r) { return r ? std::string("<ok>") : r.error().message()->key; };
  // The stored record has to pass the filter before the new values count: record 2 holds 40, so it
  // is refused although an age of 1 would be inside.
  EXPECT_EQ(key(commit({re::Update{2, 3, values({{"age", Value::integer(1)}})}}, sight)), "sight.outside");
  EXPECT_EQ(key(commit({re::Delete{2, 3}}, sight)), "sight.outside");
  EXPECT_EQ(key(commit({re::Insert{values({{"name", Value::text("Old"), }, {"age", Value::integer(90)}})}}, sight)),
            "sight.outsideAdding");
  // an update may not move a record out of the caller's own filter
  EXPECT_EQ(key(commit({re::Update{1, 0, values({{"age", Value::integer(80)}})}}, sight)), "sight.outside");
  // Version 0 shows that the refused update left no trace, and the last edit of this test relies
  // on it by naming version 0 again.
  EXPECT_EQ(one(db(), "SELECT age || '|' || _version FROM contacts WHERE _id = 1"), "30|0");
  // a deleted record is outside, not stale, for a caller with a filter
  EXPECT_EQ(key(commit({re::Update{12, 0, values({{"age", Value::integer(1)}})}}, sight)), "sight.outside");
  EXPECT_EQ(key(commit({re::Update{1, 0, values({{"age", Value::integer(20)}})}}, sight)), "<ok>");
}

TEST_F(Committing, EmptyListAndNoHistoryTable) {
  auto r = commit({});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->first, CommitOutcome{});
  EXPECT_TRUE(r->second.empty());
  // History is optional for a commit: with its table gone, the delete still goes through and is
  // counted.
  run(db(), "DROP TABLE _sys_history");
  auto d = commit({re::Delete{1, 0}});
  ASSERT_TRUE(d.has_value()) << d.error().text();
  EXPECT_EQ(d->first.deleted, 1u);
}

TEST_F(Committing, TableWithoutAuditColumnsTakesNoAuthor) {
  // The final false leaves out the audit columns, so a commit that tried to store the author in
  // this table would fail on a missing column.
  table("plain", "Plain", {{field("a", "A", ft::Text{})}}, false);
  auto r = commit_edits_keeping(db(), Identifier("plain"),
                                {re::Insert{values({{"a", Value::text("x")}})}, re::Insert{}}, {}, by_);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->first.inserted, (std::vector<std::int64_t>{1, 2}));
  // a record without any value is recorded as one bare row
  EXPECT_EQ(texts(db(), "SELECT coalesce(field_ident, '-') || ' ' || kind FROM _sys_history "
                        "WHERE table_ident = 'plain' AND row_id = 2"),
            std::vector<std::string>{"- added"});
  auto u = commit_edits_keeping(db(), Identifier("plain"), {re::Update{1, 0, values({{"a", Value::text("y")}})}}, {}, by_);
  ASSERT_TRUE(u.has_value()) << u.error().text();
  // The value y followed by version 1: the insert started the record at 0 and the update raised it
  // once.
  EXPECT_EQ(one(db(), "SELECT a || _version FROM plain WHERE _id = 1"), "y1");
}

// One commit whose records set different fields, more sets than are kept prepared at once
// and coming back after others: each record gets its own values, the defaults of the rest,
// and history of what it holds.
TEST_F(Committing, RecordsSettingDifferentFieldsInOneCommitKeepTheirOwnValues) {
  std::vector<Column> columns;
  const std::vector<std::string> names{"a", "b", "c", "d", "e"};
  for (const std::string& n : names) columns.push_back({field(n, n, ft::Text{})});
  // A record that leaves f out holds 5 from the column default, a value the commit never received
  // but history has to show.
  columns.push_back({field("f", "F", ft::Integer{}), "INTEGER DEFAULT 5"});
  table("wide", "Wide", columns);
  std::vector<RowEdit> edits;
  std::vector<std::string> expected;
  std::size_t history = 0;
  // 24 records over 12 different sets of fields, each set met twice, far apart
  for (int i = 0; i < 24; ++i) {
    // Bit k of shape decides whether names[k] is given. For i = 4 shape is 5, binary 101, so a and
    // c are set and the row reads "a4|-|c4|-|-|4"; f is given too, as 5 divides by 5. Shape stays
    // below 16, so e is NULL throughout.
    const int shape = i % 12 + 1;
    FieldValues v;
    std::string row;
    for (std::size_t k = 0; k < names.size(); ++k) {
      const bool set = (shape >> k) & 1;
      if (set) v.emplace(Identifier(names[k]), Value::text(names[k] + std::to_string(i)));
      row += (k ? "|" : "") + (set ? names[k] + std::to_string(i) : std::string("-"));
      // A bool adds 0 or 1, which makes this one expected history row for each value given.
      history += set;
    }
    if (shape % 5 == 0) v.emplace(Identifier("f"), Value::integer(i));
    row += "|" + std::to_string(shape % 5 == 0 ? i : 5);
    // Ids in a new table start at 1, hence i + 1.
    expected.push_back(std::to_string(i + 1) + " " + row);
    edits.push_back(re::Insert{std::move(v)});
  }
  history += 24;  // f, given or by default, on every record
  auto r = commit_edits_keeping(db(), Identifier("wide"), edits, {}, by_);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(texts(db(),
                  "SELECT _id || ' ' || coalesce(a, '-') || '|' || coalesce(b, '-') || '|' "
                  "|| coalesce(c, '-') || '|' || coalesce(d, '-') || '|' || coalesce(e, "
                  "'-') || '|' || f || _created_by FROM wide ORDER BY _id"),
            [&] {
              std::vector<std::string> out;
              for (const std::string& e : expected) out.push_back(e + "Cleo");
              return out;
            }());
  EXPECT_EQ(one(db(), "SELECT count(*) FROM _sys_history WHERE table_ident = 'wide'"),
            std::to_string(history));
  // every history value is the value its record holds
  EXPECT_EQ(one(db(),
                "SELECT count(*) FROM _sys_history h JOIN wide w ON w._id = h.row_id "
                "WHERE h.table_ident = 'wide' AND h.new IS NOT json_object('type', "
                "CASE h.field_ident WHEN 'f' THEN 'integer' ELSE 'text' END, 'value', "
                "CASE h.field_ident WHEN 'a' THEN w.a WHEN 'b' THEN w.b WHEN 'c' THEN w.c "
                "WHEN 'd' THEN w.d WHEN 'e' THEN w.e ELSE w.f END)"),
            "0");
  // a refused record in the middle leaves nothing of the commit behind
  std::vector<RowEdit> again = edits;
  // Thirteen valid inserts come before the refused one and eleven after it. The count has to stay
  // at the 24 records of the first commit, not reach 37.
  again.insert(again.begin() + 13, re::Insert{values({{"f", Value::text("not a number")}})});
  EXPECT_FALSE(commit_edits_keeping(db(), Identifier("wide"), again, {}, by_).has_value());
  EXPECT_EQ(one(db(), "SELECT count(*) FROM wide"), "24");
}

}  // namespace
}  // namespace orvan::core
