/*
 * Checks fill_field, which sets one field in every record found to the result of a formula. The
 * fixture makes three stock records, fill() runs a request against them as Cleo, and state() gives
 * the rows as one text to compare before and after. A fill either changes all the records it
 * should and returns their ids, or is refused and leaves every row and version as it was.
 */
#include <gtest/gtest.h>

#include "records/fill.hpp"
#include "records_fixture.hpp"

namespace orvan::core {
namespace {

using testing::field;
using testing::one;
using testing::run;
using testing::texts;
namespace ft = field_type;

class Filling : public testing::RecordsFile {
 protected:
  void SetUp() override {
    RecordsFile::SetUp();
    FieldDef code = field("code", "Code", ft::Text{});
    code.unique = true;
    table("stock", "Stock",
          {{field("name", "Name", ft::Text{})}, {field("qty", "Qty", ft::Integer{})},
           {field("price", "Price", ft::Decimal{2})}, {code}});
    // Prices are stored in hundredths, so 300 is 3.00. Record 2 has a blank name on purpose: an
    // error about it has to find something else to call it by.
    run(db(),
        "INSERT INTO stock (_id, name, qty, price, code) VALUES (1, 'Nails', 5, 100, 'a'), "
        "(2, '  ', 7, 200, 'b'), (3, 'Screws', 9, 300, 'c')");
  }
  // expect is the number of records the caller believes will be set; a different count refuses the
  // fill. leases gives the name of whoever is editing a record, or nothing when it is free.
  DbResult<std::vector<std::int64_t>> fill(const std::string& f, const std::string& formula,
                                           std::uint64_t expect, const records::Sight& sight = {},
                                           fill::LeaseLookup leases = {}) {
    fill::Request request{Find{}, Identifier(f), formula, expect};
    return fill_field(db(), Identifier("stock"), request, sight, by_, leases);
  }
  // In SQL, joining with NULL gives NULL and group_concat skips it, so a record with any of these
  // columns null would drop out of the text unnoticed.
  std::string state() { return one(db(), "SELECT group_concat(qty || ':' || price || ':' || code || ':' || _version, ' ') FROM stock"); }
  records::Author by_{"Cleo", std::nullopt};
};

TEST_F(Filling, SetsEveryRecordFromAFormulaAndSkipsUnchanged) {
  auto r = fill("qty", "Qty * 2", 3);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(state(), "10:100:a:1 14:200:b:1 18:300:c:1");
  auto same = fill("price", "3.00", 3);
  ASSERT_TRUE(same.has_value()) << same.error().text();
  EXPECT_EQ(*same, (std::vector<std::int64_t>{1, 2}));  // record 3 already holds 3.00
  // Three changes from the first fill and two from the second; the record left unchanged adds no
  // history.
  EXPECT_EQ(one(db(), "SELECT count(*) FROM _sys_history WHERE kind = 'changed'"), "5");
  EXPECT_EQ(one(db(), "SELECT _updated_by FROM stock WHERE _id = 1"), "Cleo");
}

TEST_F(Filling, RefusalsBeforeWriting) {
  auto key = [](const auto& r) { return r ? std::string("<ok>") : r.error().message()->key; };
  // Three records are found but the caller expected 2.
  EXPECT_EQ(key(fill("qty", "Qty", 2)), "fill.countChanged");
  EXPECT_EQ(key(fill("nope", "1", 3)), "schema.noSuchField");
  EXPECT_EQ(key(fill("price", "1.234", 3)), "value.tooPrecise");
  EXPECT_EQ(key(fill("qty", "Name", 3)), "fill.formulaBroken");
  records::Sight ro;
  ro.read_only = {Identifier("qty")};
  EXPECT_EQ(key(fill("qty", "1", 3, ro)), "sight.readOnlyField");
  auto broken = fill("qty", "Name", 3);
  EXPECT_EQ(broken.error().message()->params.at("whyKey"), "fill.worksOutAs");
  EXPECT_EQ(state(), "5:100:a:0 7:200:b:0 9:300:c:0");
}

TEST_F(Filling, TheFirstRefusedRecordUndoesEverythingAndIsNamed) {
  auto clash = fill("code", "\"x\"", 3);
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().message()->key, "fill.refusedNamed");
  // record 1 takes "x", record 2 clashes; its name is blank, so its code names it
  EXPECT_EQ(clash.error().message()->params.at("record"), "b");
  EXPECT_EQ(clash.error().message()->params.at("reasonKey"), "unique.clash");
  // Record 1 had already been written when record 2 clashed, so this shows that its change was
  // undone as well.
  EXPECT_EQ(state(), "5:100:a:0 7:200:b:0 9:300:c:0");
  // With a blank name and no code left, record 2 can only be called by its id in the message
  // below.
  run(db(), "UPDATE stock SET code = NULL WHERE _id = 2");

  auto held = fill("qty", "1", 3, {}, [](std::int64_t id) {
    return id == 2 ? std::optional<std::string>("Dan") : std::nullopt;
  });
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().text(),
            "Dan is editing record 2, so nothing was set — try again when they have finished");
  EXPECT_EQ(one(db(), "SELECT group_concat(qty, ' ') FROM stock"), "5 7 9");
}

TEST_F(Filling, MayNotMoveRecordsOutOfTheCallersFilter) {
  records::Sight sight;
  // The filter lets through records 1 and 2, with 5 and 7, hence the expected count of 2. Setting
  // 20 would put them outside it.
  sight.row_filter = "\"qty\" < 8";
  auto r = fill("qty", "20", 2, sight);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message()->key, "fill.refusedNamed");
  EXPECT_EQ(r.error().message()->params.at("reasonKey"), "sight.outside");
  EXPECT_EQ(state(), "5:100:a:0 7:200:b:0 9:300:c:0");
}

}  // namespace
}  // namespace orvan::core
