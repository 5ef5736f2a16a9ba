/*
 * Checks that deleted records can be put back exactly as they were. Each case deletes through a
 * commit that hands back the removed rows, passes those rows to the restore, and looks at the
 * table, the history or the refusal. Whole-table dumps taken before and after show whether a
 * single stored value has changed.
 */
#include <gtest/gtest.h>

#include "orvan/core/records/commit.hpp"
#include "records/restore.hpp"
#include "records_fixture.hpp"

namespace orvan::core {
namespace {

using testing::field;
using testing::one;
using testing::run;
using testing::sqlite3_cli;
using testing::texts;
namespace ft = field_type;

class Restoring : public testing::RecordsFile {
 protected:
  void SetUp() override {
    RecordsFile::SetUp();
    table("items", "Items", {{field("label", "Label", ft::Text{})}, {field("n", "N", ft::Integer{})}});
    // Sets ids, versions and stamps by hand so the rows differ in what a restore could lose: row 1
    // has every stamp, row 2 has only NULLs beside its version, and row 3 has values but no
    // stamps.
    run(db(),
        "INSERT INTO items (_id, _version, _created_at, _created_by, _updated_at, _updated_by, "
        "label, n) VALUES (1, 4, '2020-01-01 00:00:00', 'Ann', '2021-01-01 00:00:00', 'Bo', 'a', "
        "1), (2, 0, NULL, NULL, NULL, NULL, NULL, NULL), (3, 1, NULL, NULL, NULL, NULL, 'c', 3)");
    // Matches the table's mark to the highest id just inserted.
    run(db(), "UPDATE _sys_table_meta SET last_id = 3 WHERE table_ident = 'items'");
  }
  // Each delete gives an id and the version it expects, as in `{3, 1}`. A failed commit is
  // reported and yields an empty list.
  std::vector<Kept> remove(std::vector<row_edit::Delete> deletes) {
    std::vector<RowEdit> edits(deletes.begin(), deletes.end());
    auto r = commit_edits_keeping(db(), Identifier("items"), edits, {}, by_);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r ? r->second : std::vector<Kept>{};
  }
  DbResult<CommitOutcome> restore(const std::vector<Kept>& kept, const records::Sight& sight = {}) {
    return restore_rows(db(), Identifier("items"), kept, sight, by_);
  }
  std::string dump() { return sqlite3_cli(file(), ".dump items"); }
  records::Author by_{"Cleo", std::nullopt};
};

TEST_F(Restoring, DeleteThenRestoreGivesBackTheIdenticalRows) {
  std::string before = dump();
  auto kept = remove({{3, 1}, {1, 4}});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_NE(dump(), before);
  auto r = restore(kept);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // The inserted ids follow the order of the kept list, not id order.
  EXPECT_EQ(*r, (CommitOutcome{{3, 1}, 0, 0}));
  EXPECT_EQ(dump(), before);
  // A restored record gets one history row per field, under the name of whoever restored it.
  EXPECT_EQ(texts(db(), "SELECT row_id || ' ' || coalesce(field_ident, '-') || ' ' || by FROM "
                        "_sys_history WHERE kind = 'restored' ORDER BY id"),
            (std::vector<std::string>{"3 label Cleo", "3 n Cleo", "1 label Cleo", "1 n Cleo"}));
}

TEST_F(Restoring, ARecordOfNothingButNullsGetsOneBareHistoryRow) {
  auto kept = remove({{2, 0}});
  ASSERT_TRUE(restore(kept).has_value());
  EXPECT_EQ(texts(db(), "SELECT coalesce(field_ident, '-') FROM _sys_history WHERE kind = 'restored'"),
            std::vector<std::string>{"-"});
}

TEST_F(Restoring, ATakenPlaceRefusesTheWholeList) {
  auto kept = remove({{3, 1}, {1, 4}});
  // The third entry repeats the first, so it finds its id taken by a row this same call has just
  // put in. The two good rows have to be undone with it, which the unchanged dump shows.
  std::vector<Kept> twice{kept[0], kept[1], kept[0]};
  std::string before = dump();
  auto r = restore(twice);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message()->key, "undelete.placeTaken");
  // The message names the table by its label, not its identifier.
  EXPECT_EQ(r.error().message()->params.at("table"), "Items");
  EXPECT_EQ(dump(), before);
}

TEST_F(Restoring, RaisesTheHighWaterMark) {
  auto kept = remove({{3, 1}});
  // The id is held twice, in `id` and as the first of the values, so both have to change together.
  // The mark then rises from 3 to 50.
  kept[0].id = 50;
  kept[0].values[0] = std::int64_t{50};
  ASSERT_TRUE(restore(kept).has_value());
  EXPECT_EQ(one(db(), "SELECT last_id FROM _sys_table_meta WHERE table_ident = 'items'"), "50");
}

TEST_F(Restoring, OutsideTheRowFilterIsRefused) {
  auto kept = remove({{3, 1}});
  records::Sight sight;
  // Row 3 has n = 3, outside the filter, so the restore is refused and the row stays deleted.
  sight.row_filter = "\"n\" < 2";
  auto r = restore(kept, sight);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message()->key, "undelete.outside");
  EXPECT_EQ(one(db(), "SELECT count(*) FROM items WHERE _id = 3"), "0");
}

TEST_F(Restoring, EmptyListAndNoHistoryTable) {
  auto none = restore({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->inserted.empty());
  auto kept = remove({{1, 4}});
  // History is optional: without its table the restore still succeeds and simply records nothing.
  run(db(), "DROP TABLE _sys_history");
  auto r = restore(kept);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->inserted, std::vector<std::int64_t>{1});
}

}  // namespace
}  // namespace orvan::core
