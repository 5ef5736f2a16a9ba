/*
 * Checks how a record filter, a formula asked of one record, is compiled and when it is refused.
 * The first tests pass a table definition built in memory to filter_compiled and look at the kind
 * of result. The fixture tests give compile_filter a real database, from which it finds the table,
 * and run the SQL condition it returns. The yes-or-no rule shows up in compile_filter alone:
 * filter_compiled accepts a formula that gives a number.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvan/core/schema/table_def.hpp"
#include "storage_fixture.hpp"
#include "users/filters.hpp"

namespace orvan::core {
namespace {

FieldDef field(std::string ident, std::string display, FieldType type) {
  FieldDef f;
  f.ident = Identifier(std::move(ident));
  f.display_name = std::move(display);
  f.field_type = type;
  return f;
}

// Holds one stored, one calculated and one summarising field. The formulas in the tests use
// display names, so the field total is read as Ordered.
TableDef accounts() {
  TableDef t;
  t.ident = Identifier("accounts");
  t.display_name = "Accounts";
  t.fields.push_back(field("balance", "Balance", field_type::Integer{}));
  auto doubled = field("doubled", "Doubled", field_type::Integer{});
  doubled.calculated = true;
  doubled.formula = "Balance * 2";
  t.fields.push_back(doubled);
  auto total = field("total", "Ordered", field_type::Integer{});
  total.summarises = true;
  total.formula = "SUMOF(Orders, Amount)";
  t.fields.push_back(total);
  return t;
}

TEST(RecordFilter, ReadsWorkedOutFieldsButNoSummary) {
  auto ok = filter_compiled(accounts(), "Doubled > 4");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->kind.sort, formula::Kind::Sort::YesNo);

  auto summary = filter_compiled(accounts(), "Ordered > 0");
  ASSERT_FALSE(summary);
  ASSERT_EQ(testing::said_key(summary.error()), "filter.summary") << summary.error().text();
  EXPECT_EQ(summary.error().message()->params.at("field"), "Ordered");
  EXPECT_EQ(summary.error().text(),
            "a record filter is asked of one record at a time, so it cannot read 'Ordered', "
            "which summarises other records");

  // A whole-number formula compiles here and reports its kind; compile_filter turns the same sort
  // of formula down as filter.notTest.
  auto number = filter_compiled(accounts(), "Balance + 1");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->kind.sort, formula::Kind::Sort::Whole);
}

TEST(RecordFilter, AMissingFieldNestsTheFormulasRefusal) {
  auto r = filter_compiled(accounts(), "Colour = \"red\"");
  ASSERT_FALSE(r);
  const Said* said = r.error().message();
  ASSERT_NE(said, nullptr);
  EXPECT_EQ(said->key, "filter.wontDo");
  EXPECT_TRUE(r.error().text().starts_with("this record filter will not do: ")) << r.error().text();
  // The opening words, with their trailing space, are 32 characters long, so what follows must
  // equal the nested reason exactly.
  EXPECT_EQ(said->params.at("why"), r.error().text().substr(32));
  EXPECT_TRUE(said->params.contains("whyKey")) << said->debug_text();
}

class FilterOnFile : public testing::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    db_.emplace(made("filters.orvanta"));
    ASSERT_TRUE(db().execute(
        "CREATE TABLE accounts (_id INTEGER PRIMARY KEY, balance INTEGER, name TEXT);"
        "INSERT INTO accounts (balance, name) VALUES (5, 'a'), (-2, 'b'), (0, 'c');"));
  }
  Database& db() { return *db_; }
  std::optional<Database> db_;
};

TEST_F(FilterOnFile, AYesOrNoTestSelectsItsRecords) {
  auto sql = compile_filter(db(), Identifier("accounts"), "balance > 0");
  ASSERT_TRUE(sql) << sql.error().text();
  // The result is a bare condition, put in brackets to keep it whole inside a larger query. Of the
  // balances 5, -2 and 0 only the first passes, which also shows that zero is not above zero.
  auto st = db().statement("SELECT group_concat(name) FROM accounts WHERE (" + *sql + ")");
  ASSERT_TRUE(st && st->row());
  EXPECT_EQ(*st->text(0), "a");
}

TEST_F(FilterOnFile, AnythingButYesOrNoIsRefused) {
  auto r = compile_filter(db(), Identifier("accounts"), "balance + 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(testing::said_key(r.error()), "filter.notTest");
  EXPECT_EQ(r.error().message()->params.at("text"), "balance + 1");
  EXPECT_EQ(r.error().text(),
            "a record filter is a yes-or-no test, and 'balance + 1' works out to a whole number. "
            "Try something like Balance > 0.");
}

TEST_F(FilterOnFile, AMissingTableIsTheStorageError) {
  // The filter reads no field, so the absent table is the one thing that can be refused.
  auto r = compile_filter(db(), Identifier("nowhere"), "1 = 1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<db_error::NoSuchTable>()) << r.error().text();
}

}  // namespace
}  // namespace orvan::core
