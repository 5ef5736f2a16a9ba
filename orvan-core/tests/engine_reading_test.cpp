/*
 * Checks that reading commands show a desk no more than its role allows: which records it can
 * locate, which rows and fields a page holds, what a search, an export or a formula may name. The
 * tests share one set of records and two desks, one that sees the whole table and one narrowed by
 * a row filter and a hidden field. Sending both the same command shows the narrowing as the
 * difference between the two answers.
 */
#include <gtest/gtest.h>

#include "engine_fixture.hpp"

namespace orvan::core::testing {
namespace {

class Reading : public EngineFile {
 protected:
  // The order counts: the table must exist before records are added, and the last record must
  // exist before it is deleted. What stays is qty 0, 1 and 2. The filter "Qty > 0" leaves the
  // narrowed desk 1 and 2 of these, with the name field hidden.
  void SetUp() override {
    EngineFile::SetUp();
    items();
    ids_ = add_items(4);  // qty 0 to 3
    // Delete the last one, so its id was handed out once.
    ok(host(), R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"delete","id":)" +
                   std::to_string(ids_[3]) + R"(,"version":)" + std::to_string(version(ids_[3])) + "}]}}");
    whole_ = desk("Whole", user_with("whole", "items", true, false, false, false));
    part_ = desk("Part", user_with("part", "items", true, false, false, false, "Qty > 0",
                                   R"({"name":"hidden"})"));
  }
  // The extra text goes in after the id, inside the arguments, so it has to begin with a comma.
  std::string locate(std::int64_t id, const std::string& extra = "") {
    return R"({"command":"locate_record","args":{"table":"items","id":)" + std::to_string(id) +
           extra + "}}";
  }
  std::vector<std::int64_t> ids_;
  Caller whole_, part_;
};

TEST_F(Reading, LocateTellsOnlyWhatTheCallersSightAllows) {
  struct Case {
    Caller who;
    std::string command;
    std::string key;  // "" for a located answer
    std::optional<std::uint64_t> position;
  };
  // The record with qty 1 is at position 1 for the whole desk but 0 for the narrowed one, since
  // positions count the rows in the caller's own sight. The narrowed desk gets the same key for a
  // record its filter hides and for the deleted one, so it cannot tell them apart. The last case
  // gives a creation time that does not fit the record, and the id alone is then not enough.
  const std::vector<Case> cases = {
      {whole_, locate(ids_[1]), "", 1},
      {part_, locate(ids_[1]), "", 0},
      {part_, locate(ids_[0]), "record.noneInSight", {}},
      {whole_, locate(ids_[3]), "record.deleted", {}},
      {part_, locate(ids_[3]), "record.noneInSight", {}},
      {whole_, locate(999), "record.none", {}},
      {whole_, locate(ids_[0], R"(,"made":"1999-01-01 00:00:00")"), "record.notTheOne", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who.name + " " + c.command);
    Answer a = run(c.who, c.command);
    if (c.key.empty()) {
      ASSERT_TRUE(a) << a.error().text();
      EXPECT_EQ(a->get_if<response::Located>()->position, c.position);
    } else {
      EXPECT_EQ(key_of(a), c.key);
    }
  }
  Answer deleted = run(whole_, locate(ids_[3]));
  // Besides its key, a deleted record is answered as the NotFound kind of error.
  EXPECT_TRUE(std::holds_alternative<command_error::NotFound>(deleted.error()));
}

TEST_F(Reading, PagesKeepToTheRowFilterAndFindsOnHiddenFieldsAreRefused) {
  Response page = ok(part_, R"({"command":"query_rows","args":{"table":"items","limit":100}})");
  const RowPage& rows = page.get_if<response::Rows>()->data;
  // The total counts rows after the filter, 2 of the 3 that exist, so it does not give away the
  // hidden one.
  EXPECT_EQ(rows.total, 2u);
  EXPECT_EQ(rows.columns, (std::vector<Identifier>{Identifier("qty")}));
  // The search does not ask for a value to be shown, yet which ids come back would tell which
  // names are empty. That is why a hidden field is refused as a criterion too.
  const std::string on_name =
      R"({"command":"found_ids","args":{"table":"items","find":{"requests":[{"criteria":[{"field":"name","test":"empty"}],"omit":true}]}}})";
  Answer refused = run(part_, on_name);
  EXPECT_EQ(key_of(refused), "denied.searchHidden");
  EXPECT_EQ(refused.error().text(),
            "not permitted: search by 'Name' in 'Items': your role does not show that field");
  EXPECT_TRUE(run(whole_, on_name));
  Response described = ok(part_, R"({"command":"describe_table","args":{"table":"items"}})");
  const TableDef& def = described.get_if<response::Table>()->data;
  EXPECT_EQ(def.fields.size(), 1u);
  // The description leaves out the hidden field and says that the view is narrowed.
  EXPECT_EQ(def.rights.narrowed, true);
  EXPECT_FALSE(def.rights.create);
}

TEST_F(Reading, OnlyTheHostWritesCsvFilesDesksTakeTheText) {
  const std::string path = at("out.csv").string();
  EXPECT_EQ(key_of(run(whole_, R"({"command":"export_csv","args":{"table":"items","path":")" + path + R"("}})")),
            "denied.exportAtHost");
  // The refusal has to come before the file is opened, so nothing may be left at the path.
  EXPECT_FALSE(std::filesystem::exists(path));
  Response written = ok(host(), R"({"command":"export_csv","args":{"table":"items","path":")" + path + R"("}})");
  EXPECT_EQ(written.get_if<response::Exported>()->records, 3u);
  Response text = ok(part_, R"({"command":"export_csv_text","args":{"table":"items"}})");
  EXPECT_EQ(text.get_if<response::CsvText>()->records, 2u);
  // The header line must not name the hidden field either, so the whole text is searched and not
  // just the values.
  EXPECT_EQ(text.get_if<response::CsvText>()->text.find("Name"), std::string::npos);
}

TEST_F(Reading, CheckFormulaSeesOnlyTheCallersFields) {
  EXPECT_TRUE(run(whole_, R"({"command":"check_formula","args":{"table":"items","formula":"Name"}})"));
  Answer hidden = run(part_, R"({"command":"check_formula","args":{"table":"items","formula":"Name"}})");
  ASSERT_FALSE(hidden);
  EXPECT_TRUE(std::holds_alternative<command_error::Invalid>(hidden.error()));
  // A hidden field is no field to the caller, and the refusal says so by its key.
  ASSERT_NE(hidden.error().said(), nullptr);
  EXPECT_EQ(hidden.error().said()->key, "formula.noSuchField");
  EXPECT_EQ(hidden.error().said()->params.at("field"), "Name");
}

}  // namespace
}  // namespace orvan::core::testing
