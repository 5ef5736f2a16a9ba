/*
 * Checks how record edits are read, converted and refused. Edits and outcomes pass through JSON,
 * bind_values turns typed input into stored SQL values or refuses it, and refused turns a
 * constraint failure from SQLite into a DbError that names fields by their display names. The
 * Refusals tests need a real database: they run SQL that breaks a constraint and hand SQLite's own
 * error, with the table definition read back from the catalog, to refused. The tests built on
 * people() work on a definition in memory and open no file.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/records/edits.hpp"
#include "records/refused.hpp"
#include "records_fixture.hpp"

namespace orvan::core {
namespace {

using testing::field;
using testing::run;
namespace ft = field_type;

TEST(CommitOutcomeJson, WritesAndReadsBothForms) {
  // 9007199254740993 is 2^53 + 1, the first positive whole number a double cannot hold. An id that
  // went through floating point on the way would come back as 9007199254740992 and fail here.
  CommitOutcome o{{41, 9007199254740993}, 2, 1};
  EXPECT_EQ(json::to_text(o), R"({"inserted":[41,9007199254740993],"updated":2,"deleted":1})");
  // Members are matched by name, so the reversed order does no harm and the unknown member x is
  // ignored.
  auto back = json::from_text<CommitOutcome>(R"({"deleted":1,"updated":2,"inserted":[41,9007199254740993],"x":0})");
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, o);
  // The array form goes by position: inserted, updated, deleted.
  auto array = json::from_text<CommitOutcome>("[[7],0,3]");
  ASSERT_TRUE(array.has_value()) << array.error().message;
  EXPECT_EQ(*array, (CommitOutcome{{7}, 0, 3}));
  // A count that is left out is an error; it does not fall back to 0.
  EXPECT_FALSE(json::from_text<CommitOutcome>(R"({"inserted":[],"updated":0})"));
}

TEST(RowEditJson, TagAnywhereAndMissingMembersRefused) {
  auto update = json::from_text<RowEdit>(R"({"edit":"update","values":{},"id":4,"version":2})");
  ASSERT_TRUE(update.has_value()) << update.error().message;
  EXPECT_EQ(*update, RowEdit(row_edit::Update{4, 2, {}}));
  // A missing version must be reported by name, not read as 0.
  auto missing = json::from_text<RowEdit>(R"({"edit":"update","id":4,"values":{}})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("missing field `version`"), std::string::npos);
}

// A definition with no database behind it. The order of the fields matters: RefusedText below
// reaches age as fields[2].
TableDef people() {
  TableDef t;
  t.ident = Identifier("people");
  t.display_name = "People";
  FieldDef total = field("total", "Total", ft::Number{});
  total.calculated = true;
  FieldDef size = field("size", "Size", ft::Text{});
  // With this flag set, a value may hold several lines, and each line is checked against the list:
  // "S\nXL" is refused for its second line.
  size.rules = {rule::OneOf{{Value::text("S"), Value::text("M")}, true}};
  t.fields = {field("amount", "Amount", ft::Decimal{2}), field("name", "Name", ft::Text{}),
              field("age", "Age", ft::Integer{}), total, size};
  return t;
}

std::string key_of(const DbError& e) { return e.message() ? e.message()->key : "<none>"; }

TEST(BindValues, RefusalsInTheirOrder) {
  struct Case {
    FieldValues values;
    std::string key;
    // Empty when only the key is compared; the loop then skips the check of the wording.
    std::string text;
  };
  std::vector<Case> cases{
      {{{Identifier("_version"), Value::integer(1)}}, "data.systemField",
       "'_version' is kept by the database and cannot be set"},
      {{{Identifier("_created_by"), Value::text("x")}}, "data.systemField",
       "'_created_by' is kept by the database and cannot be set"},
      {{{Identifier("nope"), Value::text("x")}}, "schema.noSuchField", "there is no field 'nope' in 'people'"},
      {{{Identifier("total"), Value::number(1)}}, "data.formulaField",
       "'Total' is worked out from other fields, so it cannot be typed into. Change the fields "
       "it is worked out from instead."},
      {{{Identifier("age"), Value::text("old")}}, "value.wrongType", ""},
      {{{Identifier("amount"), Value::decimal("1.234")}}, "value.tooPrecise", ""},
      {{{Identifier("size"), Value::text("S\nXL")}}, "rule.lineNotOnList", ""},
      // identifier order: amount is met before name
      {{{Identifier("name"), Value::integer(3)}, {Identifier("amount"), Value::text("x")}},
       "value.wrongType", ""},
  };
  for (const Case& c : cases) {
    auto r = bind_values(people(), c.values);
    ASSERT_FALSE(r.has_value()) << c.key;
    EXPECT_EQ(key_of(r.error()), c.key);
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text);
    }
    // The size singles out the case with two bad values, where the error has to be the one for
    // Amount although name is listed first. Any further case with two values would fall under this
    // check too.
    if (c.values.size() == 2) {
      EXPECT_NE(r.error().text().find("Amount"), std::string::npos);
    }
  }
}

TEST(BindValues, BlankTextOfATextFieldIsNull) {
  auto table = people();
  // The values are given as name, amount, size but come back in identifier order: amount, name,
  // size.
  auto r = bind_values(table, {{Identifier("name"), Value::text("   ")},
                               {Identifier("amount"), Value::decimal("2.5")},
                               {Identifier("size"), Value::text("M\nS")}});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].field->ident, Identifier("amount"));
  // A decimal field with two places is stored as a whole number of hundredths, so 2.5 becomes 250.
  EXPECT_EQ((*r)[0].stored, SqlValue(std::int64_t{250}));
  EXPECT_EQ((*r)[1].stored, SqlValue(SqlNull{}));
  // The lines are put into the order of the rule's list, S before M, whatever order they were
  // typed in.
  EXPECT_EQ((*r)[2].stored, SqlValue(std::string("S\nM")));
  // three blanks for a number field go to the value conversion and are refused
  auto n = bind_values(table, {{Identifier("age"), Value::text("   ")}});
  EXPECT_FALSE(n.has_value());
  EXPECT_TRUE(bind_values(table, {})->empty());
}

// The orders table has a column for each sort of constraint that the tests break, and one row for
// the unique checks to clash with.
class Refusals : public testing::RecordsFile {
 protected:
  void SetUp() override {
    RecordsFile::SetUp();
    FieldDef ship = field("ship_date", "Ship date", ft::Date{});
    FieldDef customer = field("customer", "Customer", ft::Text{});
    customer.required = true;
    FieldDef qty = field("qty", "Qty", ft::Integer{});
    qty.rules = {rule::Between{Value::integer(1), std::nullopt}};
    FieldDef code = field("order_code", "Order code", ft::Text{});
    code.unique = true;
    // The SQL given for qty replaces everything after the column name, so this column has the rule
    // check and no type check. The 0 at the end of the constraint name is the place of the rule in
    // qty.rules, which is how refused gets from the name back to Between.
    table("orders", "Orders",
          {{ship}, {customer}, {qty, "INTEGER CONSTRAINT \"chk_orders_qty_0\" CHECK (\"qty\" >= 1)"},
           {code}, {field("a_b", "A", ft::Text{})}, {field("c_d", "B", ft::Text{})},
           {field("e", "C", ft::Text{})}});
    // The fixture can only make single columns unique, so the index over three fields is added
    // afterwards.
    run(db(), "CREATE UNIQUE INDEX trio ON orders (a_b, c_d, e)");
    // The row that later inserts clash with. As the first row of the table it gets _id 1, which
    // the last unique check relies on.
    run(db(), "INSERT INTO orders (customer, order_code, a_b, c_d, e, qty) VALUES ('x', 'k', 1, 2, 3, 1)");
    def_ = *db().describe_table(Identifier("orders"));
  }
  // SQLite's own failure of `sql`, put through `refused`.
  DbError failure(const std::string& sql) {
    auto st = Statement::prepare(db().handle(), sql);
    EXPECT_TRUE(st.has_value());
    auto r = st->run();
    EXPECT_FALSE(r.has_value()) << sql;
    // EXPECT_FALSE lets the test go on after a failure, so if the SQL succeeds after all, an empty
    // error is passed on instead of reading error() from a result that has none.
    return refused(def_, r ? SqliteError{} : r.error());
  }
  TableDef def_;
};

TEST_F(Refusals, TypeCheckNamesTheFieldAndWhatItHolds) {
  // 'soon' breaks the type check that the fixture named with type_check_name; that name leads
  // refused to the field.
  DbError e = failure("INSERT INTO orders (customer, ship_date) VALUES ('y', 'soon')");
  EXPECT_EQ(e.text(), "'Ship date' cannot hold that: it holds a date.");
  ASSERT_NE(e.message(), nullptr);
  EXPECT_EQ(e.message()->key, "rule.cannotHold");
  EXPECT_EQ(e.message()->params.at("field"), "Ship date");
  EXPECT_EQ(e.message()->params.at("holds"), "a date");
  EXPECT_EQ(e.message()->params.at("holdsKey"), "holds.date");
}

TEST_F(Refusals, RuleCheckGivesTheRuleSentence) {
  DbError e = failure("INSERT INTO orders (customer, qty) VALUES ('y', 0)");
  ASSERT_NE(e.message(), nullptr);
  // Between has only its lower bound here, so the key is rule.atLeast; with both bounds it is
  // rule.between, as RefusedText shows.
  EXPECT_EQ(e.message()->key, "rule.atLeast");
  EXPECT_EQ(e.text().back(), '.');
}

TEST_F(Refusals, NotNullNamesTheRequiredField) {
  DbError e = failure("INSERT INTO orders (qty) VALUES (2)");
  EXPECT_EQ(e.text(), "'Customer' has to have a value");
  EXPECT_EQ(e.message()->key, "rule.required");
}

TEST_F(Refusals, UniqueNamesOneOrSeveralFields) {
  DbError one = failure("INSERT INTO orders (customer, order_code) VALUES ('y', 'k')");
  EXPECT_EQ(one.text(), "another record in 'Orders' already has that Order code");
  EXPECT_EQ(one.message()->key, "unique.clash");
  // The numbered parameters start at 1, and they carry the display name, not order_code.
  EXPECT_EQ(one.message()->params.at("fields.1"), "Order code");
  DbError three = failure("INSERT INTO orders (customer, a_b, c_d, e) VALUES ('y', 1, 2, 3)");
  EXPECT_EQ(three.text(), "another record in 'Orders' already has that A, B and C");
  EXPECT_EQ(three.message()->params.at("count"), "3");
  // _id is not among the fields of the definition, so there is no display name to use and the
  // column name itself appears.
  DbError id = failure("INSERT INTO orders (_id, customer) VALUES (1, 'y')");
  EXPECT_EQ(id.text(), "another record in 'Orders' already has that _id");
}

TEST(RefusedText, OtherFailuresPassUnchanged) {
  TableDef t = people();
  // One rule on age makes 0 the only valid index, so chk_people_age_7 points past the end.
  t.fields[2].rules = {rule::Between{Value::integer(1), Value::integer(9)}};
  auto engine = [](std::string m) {
    return SqliteError{SqliteError::Source::Engine, SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_CHECK, m};
  };
  // Near misses: another table, an index out of range or not a number, an unknown field, no column
  // named, a text shorter than the expected prefixes, and an error about something else. Each has
  // to stay a plain Sqlite error instead of being pinned on the wrong field.
  for (const char* m : {"CHECK constraint failed: chk_items_age_0", "CHECK constraint failed: chk_people_age_7",
                        "CHECK constraint failed: chk_people_age_x1", "CHECK constraint failed: chk_people_age_",
                        "CHECK constraint failed: chk_people_ghost_type", "CHECK constraint failed: chk_people_age_-1",
                        "NOT NULL constraint failed: people.ghost", "UNIQUE constraint failed: nothing",
                        "short", "database is locked and that is long enough"}) {
    DbError e = refused(t, engine(m));
    EXPECT_TRUE(e.is<db_error::Sqlite>()) << m;
  }
  // An index with a plus sign still reads as 0 and finds the rule.
  EXPECT_EQ(key_of(refused(t, engine("CHECK constraint failed: chk_people_age_+0"))), "rule.between");
  EXPECT_TRUE(refused(t, SqliteError{}).is<db_error::Sqlite>());
}

TEST(HoldsWords, EveryType) {
  EXPECT_EQ(holds_words(ft::Text{}), "text");
  // A limit of 1 takes the singular; without a limit no length is mentioned.
  EXPECT_EQ(holds_words(ft::Text{1}), "text, up to 1 character");
  EXPECT_EQ(holds_words(ft::Text{5}), "text, up to 5 characters");
  EXPECT_EQ(holds_words(ft::Decimal{1}), "exact amounts to 1 decimal place");
  EXPECT_EQ(holds_words(ft::Decimal{2}), "exact amounts to 2 decimal places");
  EXPECT_EQ(holds_words(ft::Timestamp{}), "a date and time");
}

class StoredRecords : public testing::RecordsFile {};

TEST_F(StoredRecords, ReadsBackTypedValues) {
  // "on" is an SQL keyword, so the column only works when quoted, here and in the statement that
  // record_as_stored builds.
  table("t", "T", {{field("price", "Price", ft::Decimal{2})}, {field("on", "On", ft::Boolean{})}});
  run(db(), "INSERT INTO t (_id, price, \"on\") VALUES (4, 1250, 1)");
  auto def = *db().describe_table(Identifier("t"));
  // The fields are asked for in the reverse of their column order, and the values come back in the
  // order asked. The stored 1250 reads as 12.50 because the definition gives price two places.
  auto r = record_as_stored(db(), Identifier("t"), {&def.fields[1], &def.fields[0]}, 4);
  ASSERT_TRUE(r.has_value()) << r.error().description();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].second, Value::boolean(true));
  EXPECT_EQ((*r)[1].second, Value::decimal("12.50"));
  EXPECT_FALSE(record_as_stored(db(), Identifier("t"), {&def.fields[0]}, 99).has_value());
  // With no fields asked for, the result is empty and not an error, even though there is no record
  // 99.
  EXPECT_TRUE(record_as_stored(db(), Identifier("t"), {}, 99)->empty());
}

}  // namespace
}  // namespace orvan::core
