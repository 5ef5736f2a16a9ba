/*
 * Checks how constraints on the fields of a SQLite table are added and removed: required, value
 * rules, no duplicates in one field, and no duplicates across several. Each test starts from the
 * same People table, fills it with records that break or satisfy a constraint, and then compares
 * either the refusal's sentence and keyed parameters or the resulting schema. The table's root
 * page, read before and after a call, shows whether the table was rebuilt. Where a constraint has
 * to live in the file itself, the database is closed, the sqlite3 tool tries a bad insert, and the
 * database is reopened before the test goes on.
 */
#include <gtest/gtest.h>

#include "schema_changes/constraints.hpp"
#include "schema_changes/fields.hpp"
#include "schema_changes/relationships.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes_fixture.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_changes;

// People: a text Email, a whole-number Age, a yes-or-no Member, and a calculated Shout.
class Constraints : public SchemaDb {
 protected:
  // Builds the table through create_table rather than raw SQL, so the display names and field
  // descriptions that the refusals quote are there as well. The identifiers are lower case and the
  // display names capitalised, which lets a test tell from a sentence which of the two was used.
  void SetUp() override {
    SchemaDb::SetUp();
    auto shout = worked_out("shout", "UPPER(Email)");
    shout.display_name = "Shout";
    auto people = table("people", {field("email", field_type::Text{}, "Email"),
                                   field("age", field_type::Integer{}, "Age"),
                                   field("member", field_type::Boolean{}, "Member"),
                                   field("first", field_type::Text{}, "First"),
                                   field("last", field_type::Text{}, "Last"), shout});
    people.display_name = "People";
    ASSERT_TRUE(create_table(db(), people));
  }
  const Identifier people{"people"};
  // A rebuild puts the records in a new b-tree, so a changed root page means the table was rebuilt
  // and an equal one means it was left in place. Compare only pages read around the call under
  // test.
  std::int64_t root() { return count("SELECT rootpage FROM sqlite_schema WHERE name = 'people'"); }
  std::string table_sql() {
    return one("SELECT sql FROM sqlite_schema WHERE name = 'people'").value_or("");
  }
  // Takes the identifier, not the display name, and dereferences both lookups unchecked. The field
  // must exist and the database must be open, so don't call this between db_.reset() and the
  // reopening.
  FieldDef described(const std::string& f) {
    return *db().describe_table(people)->field(Identifier(f));
  }
  // The refusal's sentence and its message, or a failure when there was none.
  static std::pair<std::string, Said> refusal(const DbResult<void>& r) {
    // A non-fatal check, so the next line has to return before error() is read from a result that
    // holds none. An error without a message gives a default Said, which then fails the caller's
    // comparison instead of dereferencing null.
    EXPECT_FALSE(r);
    if (r) return {};
    const Said* said = r.error().message();
    return {r.error().text(), said ? *said : Said()};
  }
  // The sqlite3 command-line tool's answer to inserting `values` into people.
  std::string cli_insert(const std::string& columns, const std::string& values) {
    // Both arguments are pasted into the statement as they stand, so text values must bring their
    // own SQL quotes. The tests close db_ first, so the tool works on the file alone. An accepted
    // insert prints nothing, which is why success is compared with an empty string.
    return sqlite3_cli(at("shop.orvan"),
                       "INSERT INTO people (" + columns + ") VALUES (" + values + ");");
  }
};

// Each case fills the table, asks for a required field and expects a refusal that counts the empty
// records but names at most five of them, lowest number first. The same facts are checked twice,
// as a finished sentence and as the parameters behind it.
TEST_F(Constraints, RequiredNamesTheLowestEmptyRecordsAndWordsByNumber) {
  struct Case {
    const char* what;
    std::string inserts;  // rows of (email, age, member)
    std::string field;
    std::string sentence;
    Said::Params params;
  };
  // In the seven-empty case the records 2, 3, 5, 6, 7, 8 and 9 hold nothing, number 6 being empty
  // text rather than NULL. The first five are listed and 7 - 5 = 2 go into the tail, which takes
  // the sixth place as ids.6 with its own key and count. Blanks alone also count as empty for
  // text, while a stored 0 in a whole number does not.
  std::vector<Case> cases{
      {"one record of blanks only",
       "('a', 0, 0), ('  ', 0, 0)",
       "email",
       "'Email' can't be required: 1 record in 'People' holds nothing there — record 2. Fill it "
       "in first, and then it can be.",
       {{"field", "Email"}, {"table", "People"}, {"count", "1"}, {"ids.1", "2"}}},
      {"five empty: no tail",
       "(NULL,1,0),(NULL,1,0),(NULL,1,0),(NULL,1,0),(NULL,1,0)",
       "email",
       "'Email' can't be required: 5 records in 'People' hold nothing there — records 1, 2, 3, "
       "4, 5. Fill those in first, and then it can be.",
       {{"field", "Email"},
        {"table", "People"},
        {"count", "5"},
        {"ids.1", "1"},
        {"ids.2", "2"},
        {"ids.3", "3"},
        {"ids.4", "4"},
        {"ids.5", "5"}}},
      {"seven empty among filled: the lowest five, then the tail",
       "('a',1,0),(NULL,1,0),(NULL,1,0),('b',1,0),(NULL,1,0),(''  ,1,0),(NULL,1,0),(NULL,1,0),"
       "(NULL,1,0),('c',1,0)",
       "email",
       "'Email' can't be required: 7 records in 'People' hold nothing there — records 2, 3, 5, "
       "6, 7, and 2 more. Fill those in first, and then it can be.",
       {{"field", "Email"},
        {"table", "People"},
        {"count", "7"},
        {"ids.1", "2"},
        {"ids.2", "3"},
        {"ids.3", "5"},
        {"ids.4", "6"},
        {"ids.5", "7"},
        {"ids.6", "and 2 more"},
        {"ids.6Key", "list.more"},
        {"ids.6.count", "2"}}},
      {"a whole number holding 0 is not empty",
       "('a', 0, 0), ('b', NULL, 1)",
       "age",
       "'Age' can't be required: 1 record in 'People' holds nothing there — record 2. Fill it "
       "in first, and then it can be.",
       {{"field", "Age"}, {"table", "People"}, {"count", "1"}, {"ids.1", "2"}}},
  };
  for (const auto& c : cases) {
    // Clearing sqlite_sequence makes record numbers start at 1 again for each case. Without it the
    // second case would begin at 3, after the two records of the first, and the numbers in the
    // expected sentences would not match.
    sql("DELETE FROM people; DELETE FROM sqlite_sequence WHERE name = 'people'");
    sql("INSERT INTO people (email, age, member) VALUES " + c.inserts);
    // Read after the inserts and just before the call, so that a difference can only come from the
    // call itself.
    const auto page = root();
    auto [sentence, said] = refusal(set_field_required(db(), people, Identifier(c.field), true));
    EXPECT_EQ(sentence, c.sentence) << c.what;
    EXPECT_EQ(said, Said("required.empty", c.params)) << c.what;
    EXPECT_EQ(root(), page) << c.what << ": nothing is rebuilt";
  }
  // A yes-or-no holding false is a value.
  sql("DELETE FROM people; INSERT INTO people (email, member) VALUES ('a', 0), ('b', 1)");
  ASSERT_TRUE(set_field_required(db(), people, Identifier("member"), true));
  EXPECT_TRUE(described("member").required);
}

// Follows one field from refused to required and back to optional. The requirement has to show up
// in three places: the described field, the CREATE TABLE text, and the behaviour of a tool that
// knows nothing of this library.
TEST_F(Constraints, RequiredIsAcceptedOnceFixedAndTheFileItselfHoldsIt) {
  sql("INSERT INTO people (email) VALUES ('a'), (NULL)");
  ASSERT_FALSE(set_field_required(db(), people, Identifier("email"), true));
  sql("UPDATE people SET email = 'b' WHERE email IS NULL");
  auto made = set_field_required(db(), people, Identifier("email"), true);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(described("email").required);
  EXPECT_NE(table_sql().find("\"email\" TEXT NOT NULL"), std::string::npos) << table_sql();

  // The sqlite3 tool refuses an empty email by itself, and the records are all there.
  db_.reset();
  EXPECT_NE(cli_insert("age", "3").find("NOT NULL constraint failed: people.email"),
            std::string::npos);
  EXPECT_EQ(sqlite3_cli(at("shop.orvan"), "SELECT group_concat(email) FROM people;"), "a,b\n");
  // The fixture's database has to be open again before any helper that queries it is used. It also
  // proves that the requirement is read back from the file and not remembered by the earlier
  // connection.
  db_.emplace(std::move(*Database::open(at("shop.orvan"))));

  // Asking again changes nothing; optional rebuilds even an unchanged table.
  auto page = root();
  ASSERT_TRUE(set_field_required(db(), people, Identifier("email"), true));
  EXPECT_EQ(root(), page);
  ASSERT_TRUE(set_field_required(db(), people, Identifier("email"), false));
  EXPECT_NE(root(), page);
  EXPECT_FALSE(described("email").required);
  page = root();
  // Asking for optional where the field is already optional is a success that writes nothing. That
  // holds for the calculated field too: only making it required is refused.
  ASSERT_TRUE(set_field_required(db(), people, Identifier("email"), false));
  ASSERT_TRUE(set_field_required(db(), people, Identifier("shout"), false));
  EXPECT_EQ(root(), page);
  // The calculated field is not stored by the test anywhere, so a and b coming back as A and B
  // shows that its formula survived both rebuilds.
  EXPECT_EQ(one("SELECT group_concat(shout) FROM people"), "A,B");
}

// A summary field needs something to summarise, so a visits table is joined to people first, and
// only then can COUNTOF(visits) be added as a field. The summarises check guards the cases below,
// which would otherwise test an ordinary formula.
TEST_F(Constraints, FieldsThatCannotBeRequiredOrUnique) {
  ASSERT_TRUE(create_table(db(), table("visits", {field("person", field_type::Integer{})})));
  ASSERT_TRUE(
      save_relationship(db(), Relationship{"visits", Side{people, {Identifier("_id")}},
                                           Side{Identifier("visits"), {Identifier("person")}}}));
  auto visits = worked_out("visits_count", "COUNTOF(visits)");
  visits.display_name = "Visits";
  visits.field_type = field_type::Integer{};
  ASSERT_TRUE(add_field(db(), people, visits));
  ASSERT_TRUE(described("visits_count").summarises);

  struct Case {
    const char* what;
    DbResult<void> result;
    std::string sentence;
    std::string key;
  };
  const std::string summary =
      "'Visits' summarises other records, so it cannot be required or unique — it is whatever "
      "those records add up to.";
  // The calls run while this list is being built, so all of them have happened before the first
  // comparison. That is harmless because each is expected to be refused. 'Email' is the display
  // name of a field whose identifier is email, and it is not found: fields are looked up by
  // identifier, and the sentence repeats the name as it was sent.
  std::vector<Case> cases{
      {"required summary", set_field_required(db(), people, Identifier("visits_count"), true),
       summary, "schema.summaryRequired"},
      {"unique summary", set_field_unique(db(), people, Identifier("visits_count")), summary,
       "schema.summaryRequired"},
      {"required formula", set_field_required(db(), people, Identifier("shout"), true),
       "'Shout' is worked out from other fields, so it cannot also be required.",
       "schema.formulaRequired"},
      {"unknown field, named as sent", set_field_required(db(), people, Identifier("Email"), true),
       "there is no field 'Email' in 'People'", "schema.noSuchField"},
      {"unknown field for unique", clear_field_unique(db(), people, Identifier("nope")),
       "there is no field 'nope' in 'People'", "schema.noSuchField"},
  };
  for (auto& c : cases) {
    auto [sentence, said] = refusal(c.result);
    EXPECT_EQ(sentence, c.sentence) << c.what;
    EXPECT_EQ(said.key, c.key) << c.what;
  }
  // Only the refusal is checked here, not its wording.
  EXPECT_FALSE(set_field_required(db(), Identifier("_sys_meta"), Identifier("key"), true));
}

// The ages are 5, 50, 70 and empty. Only 5 breaks 18 to 120 and only 70 breaks 0 to 60, so
// correcting one value at a time moves the refusal from one rule to the next. The empty age breaks
// none of them and stays in the table throughout.
TEST_F(Constraints, RulesAreTestedAgainstTheRecordsAndKeptInBothPlaces) {
  sql("INSERT INTO people (email, age) VALUES ('a', 5), ('b', 50), ('c', 70), ('d', NULL)");
  const Identifier age("age");
  const Rule adult = rule::Between{Value::integer(18), Value::integer(120)};
  const Rule small = rule::Between{Value::integer(0), Value::integer(60)};
  const Rule positive = rule::MustBeTrue{"Age > 0"};

  // All three rules are tested in list order and the first one broken is reported. Age > 0 holds
  // for 5, 50 and 70, so the answer is about adult with a count of 1, although small is broken as
  // well.
  auto [sentence, said] = refusal(set_field_rules(db(), people, age, {positive, adult, small}));
  EXPECT_EQ(said.key, "rules.broken");
  EXPECT_EQ(said.params.at("count"), "1");
  EXPECT_EQ(said.params.at("table"), "People");
  // The rule words itself for a given field, so the expected text is taken from the rule and the
  // described field instead of being written out here.
  EXPECT_EQ(said.params.at("rule"), adult.describes(described("age")));
  EXPECT_EQ(said.params.at("ruleKey"), adult.said(described("age")).key);
  EXPECT_EQ(sentence, "1 record in 'People' already breaks that rule: " +
                          adult.describes(described("age")) +
                          ". Sort it out first, and then the rule can be kept.");

  sql("UPDATE people SET age = 20 WHERE age = 5");
  auto page = root();
  // The 5 has become 20, which leaves 70 as the one record that breaks small. The unchanged root
  // page shows that adult, which now passes, is not kept on its own: the list is accepted or
  // refused as a whole.
  auto [later, later_said] = refusal(set_field_rules(db(), people, age, {adult, small}));
  EXPECT_EQ(later_said.params.at("count"), "1") << later;
  EXPECT_EQ(root(), page);

  sql("UPDATE people SET age = 55 WHERE age = 70");
  // The ages are now 20, 50, 55 and empty, so both ranges hold. The rules are then expected in the
  // field's description and, as a named CHECK, in the table's SQL.
  ASSERT_TRUE(set_field_rules(db(), people, age, {adult, small}));
  EXPECT_NE(root(), page);
  EXPECT_EQ(described("age").rules, (std::vector<Rule>{adult, small}));
  EXPECT_NE(table_sql().find("chk_people_age_1"), std::string::npos) << table_sql();
  db_.reset();
  // 10 lies below adult's lower bound of 18 and is turned away by SQLite itself, while 30 fits
  // both ranges and becomes the fifth record, which the count at the end of the test relies on.
  EXPECT_NE(cli_insert("email, age", "'e', 10").find("CHECK constraint failed"), std::string::npos);
  EXPECT_EQ(cli_insert("email, age", "'e', 30"), "");
  db_.emplace(std::move(*Database::open(at("shop.orvan"))));

  // The same list writes nothing; the same rules in another order are a change.
  page = root();
  ASSERT_TRUE(set_field_rules(db(), people, age, {adult, small}));
  EXPECT_EQ(root(), page);
  ASSERT_TRUE(set_field_rules(db(), people, age, {small, adult}));
  EXPECT_NE(root(), page);
  EXPECT_EQ(described("age").rules, (std::vector<Rule>{small, adult}));

  // An empty list removes the rules from both places. The search leaves off the number at the end
  // of the constraint name, so a leftover of any position would be found.
  ASSERT_TRUE(set_field_rules(db(), people, age, {}));
  EXPECT_FALSE(one("SELECT rules FROM _sys_field_meta WHERE field_ident = 'age'"));
  EXPECT_EQ(table_sql().find("chk_people_age"), std::string::npos) << table_sql();
  EXPECT_EQ(count("SELECT count(*) FROM people"), 5);
}

// These refusals depend on the request alone, and the table is empty throughout. The cases also
// fix which check comes first when more than one applies.
TEST_F(Constraints, RuleRefusalsBeforeAnyRecordIsRead) {
  const Rule any = rule::MustBeTrue{"Age > 0"};
  struct Case {
    const char* what;
    std::string field;
    std::vector<Rule> rules;
    std::string sentence;
    Said said;
  };
  // Nine rules on the calculated field break two conditions at once, and the number of rules is
  // the one reported. The missing field here is reported with the table's identifier, 'people',
  // where the required and unique calls use the display name 'People'.
  std::vector<Case> cases{
      {"nine rules, even on a formula", "shout", std::vector<Rule>(9, any),
       "a field can have at most 8 rules, and this one has 9",
       Said("rules.tooMany", {{"max", "8"}, {"count", "9"}})},
      {"a formula field",
       "shout",
       {any},
       "'Shout' is worked out from other fields, so there is nothing to check. Change the "
       "formula instead.",
       Said("rules.onFormula", {{"field", "Shout"}})},
      {"no such field, named by identifiers",
       "nope",
       {},
       "there is no field 'nope' in 'people'",
       Said("schema.noSuchField", {{"field", "nope"}, {"table", "people"}})},
  };
  for (const auto& c : cases) {
    auto [sentence, said] = refusal(set_field_rules(db(), people, Identifier(c.field), c.rules));
    EXPECT_EQ(sentence, c.sentence) << c.what;
    EXPECT_EQ(said, c.said) << c.what;
  }
  // The true flag makes this a list of several choices, which a whole-number field cannot take.
  auto several = rule::OneOf{{Value::text("a")}, true};
  auto [sentence, said] = refusal(set_field_rules(db(), people, Identifier("age"), {several}));
  EXPECT_EQ(said.key, "rules.severalNotText") << sentence;
  // Eight is the highest number accepted, and repeating the same rule is allowed. With no records
  // in the table there is nothing that could break them.
  ASSERT_TRUE(set_field_rules(db(), people, Identifier("age"), std::vector<Rule>(8, any)));
}

// Covers the refusal wording first, then the life of the index: made, enforced by the file, asked
// for again, cleared, and cleared again. NULL emails do not count as repeats, in the search for
// duplicates or in the index.
TEST_F(Constraints, UniqueListsTheMostRepeatedValuesAndLetsEmptiesBe) {
  struct Case {
    const char* what;
    std::string values;  // emails
    std::string sentence;
    Said::Params params;
  };
  // Here count is the number of repeated values, not of records: 'a' on two records gives 1. In
  // the second case 'a' occurs three times and leads, then b, c, d and e follow with two each in
  // order of value although they were inserted in reverse, and f is left for the tail, 6 - 5 = 1.
  std::vector<Case> cases{
      {"one value repeated, among many empties",
       "('a'),('a'),(NULL),(NULL),(NULL),('b')",
       "more than one record in 'People' already has the same Email — 'a' on 2 records. Sort "
       "that out first; after that, no new duplicate can be added.",
       {{"field", "Email"},
        {"table", "People"},
        {"count", "1"},
        {"values.1", "'a' on 2 records"},
        {"values.1Key", "unique.repeatsOn"},
        {"values.1.value", "a"},
        {"values.1.count", "2"}}},
      {"six repeated: most first, ties by value, then the tail",
       "('f'),('f'),('e'),('e'),('d'),('d'),('c'),('c'),('b'),('b'),('a'),('a'),('a')",
       "6 values of Email are each on more than one record in 'People' — 'a' on 3 records, 'b' "
       "on 2 records, 'c' on 2 records, 'd' on 2 records, 'e' on 2 records, and 1 more. Sort "
       "those out first; after that, no new duplicate can be added.",
       {}},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM people; INSERT INTO people (email) VALUES " + c.values);
    auto r = set_field_unique(db(), people, Identifier("email"));
    ASSERT_FALSE(r) << c.what;
    auto [sentence, said] = refusal(r);
    EXPECT_EQ(sentence, c.sentence) << c.what;
    EXPECT_EQ(said.key, "unique.repeats") << c.what;
    // The subscript adds an empty entry for a missing name, so a parameter that was not sent shows
    // up as a mismatch rather than an exception.
    for (const auto& [name, value] : c.params) EXPECT_EQ(said.params[name], value) << name;
    // The second case leaves its parameters empty and is checked here instead. Five listed values
    // and the tail fill places 1 to 6, so a seventh must not exist.
    if (c.params.empty()) {
      EXPECT_EQ(said.params["values.6Key"], "list.more");
      EXPECT_EQ(said.params["values.6.count"], "1");
      EXPECT_EQ(said.params.count("values.7"), 0u);
    }
  }
  sql("DELETE FROM people; INSERT INTO people (email) VALUES ('a'), (NULL), (NULL), ('b')");
  ASSERT_TRUE(set_field_unique(db(), people, Identifier("email")));
  EXPECT_TRUE(described("email").unique);
  EXPECT_EQ(one("SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'people'"),
            "idx_people_email_unique");
  // Taken while the index is in place. The constraint lives in a separate index, so clearing it
  // must leave the table's own SQL exactly the same, which is compared further down.
  const std::string before = table_sql();
  db_.reset();
  EXPECT_NE(cli_insert("email", "'a'").find("UNIQUE constraint failed: people.email"),
            std::string::npos);
  EXPECT_EQ(cli_insert("email", "NULL"), "");
  db_.emplace(std::move(*Database::open(at("shop.orvan"))));

  ASSERT_TRUE(set_field_unique(db(), people, Identifier("email")));
  ASSERT_TRUE(clear_field_unique(db(), people, Identifier("email")));
  EXPECT_FALSE(described("email").unique);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND tbl_name = "
                  "'people'"),
            0);
  EXPECT_EQ(table_sql(), before);
  // Clearing a field that is not unique is a success, unlike dropping a missing group of fields,
  // which is refused.
  ASSERT_TRUE(clear_field_unique(db(), people, Identifier("email")));
}

// A field that is unique when its table is created carries UNIQUE in the column declaration.
// SQLite does not let the index behind such a declaration be dropped, so clearing it takes a new
// table, and the records have to come through.
TEST_F(Constraints, AUniqueColumnDeclarationIsClearedByARebuild) {
  auto code = field("code", field_type::Text{}, "Code");
  code.unique = true;
  auto parts = table("parts", {code});
  ASSERT_TRUE(create_table(db(), parts));
  sql("INSERT INTO parts (code) VALUES ('A7'), ('B2')");
  ASSERT_NE(one("SELECT sql FROM sqlite_schema WHERE name = 'parts'")->find("UNIQUE"),
            std::string::npos);
  ASSERT_TRUE(clear_field_unique(db(), Identifier("parts"), Identifier("code")));
  EXPECT_FALSE(db().describe_table(Identifier("parts"))->field(Identifier("code"))->unique);
  // A second 'A7' can only go in if the constraint is really gone. With the two earlier records
  // that makes 3.
  sql("INSERT INTO parts (code) VALUES ('A7')");
  EXPECT_EQ(count("SELECT count(*) FROM parts"), 3);

  // Unique through its own index and, after a rebuild, its column too: one call clears both.
  ASSERT_TRUE(set_field_unique(db(), people, Identifier("email")));
  // Making another field required rebuilds the table, and the rebuild writes email's uniqueness
  // into its column. The table is empty, so no missing age stands in the way.
  ASSERT_TRUE(set_field_required(db(), people, Identifier("age"), true));
  ASSERT_NE(table_sql().find("\"email\" TEXT UNIQUE"), std::string::npos) << table_sql();
  ASSERT_TRUE(clear_field_unique(db(), people, Identifier("email")));
  EXPECT_FALSE(described("email").unique);
  EXPECT_EQ(table_sql().find("UNIQUE"), std::string::npos) << table_sql();
  // Two equal emails prove that neither form of the constraint is left. The ages are given because
  // that field is still required.
  sql("INSERT INTO people (email, age) VALUES ('a', 1), ('a', 2)");
}

// Each case breaks more than one condition where it can, to fix the order of the checks. A single
// unknown field is refused for being alone, nine unknown ones for their number, and in first,
// nope, first the unknown name is reported before the repeat.
TEST_F(Constraints, UniqueTogetherRefusals) {
  struct Case {
    const char* what;
    std::vector<std::string> fields;
    std::string sentence;
    Said said;
  };
  std::vector<Case> cases{
      {"one field, and it does not exist",
       {"nope"},
       "a rule like this needs two fields or more. For one field on its own, choose 'no "
       "duplicates' on that field",
       Said("unique.needsTwo")},
      {"nine fields",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i"},
       "a rule like this can cover at most 8 fields",
       Said("unique.tooMany", {{"max", "8"}})},
      {"an unknown field before a repeated one",
       {"first", "nope", "first"},
       "there is no field 'nope' in 'People'",
       Said("schema.noSuchField", {{"field", "nope"}, {"table", "People"}})},
      {"a field twice",
       {"first", "last", "first"},
       "'First' is in this rule twice",
       Said("unique.fieldTwice", {{"field", "First"}})},
  };
  for (const auto& c : cases) {
    std::vector<Identifier> ids;
    for (const auto& f : c.fields) ids.emplace_back(f);
    auto [sentence, said] = refusal(add_unique_together(db(), people, ids));
    EXPECT_EQ(sentence, c.sentence) << c.what;
    EXPECT_EQ(said, c.said) << c.what;
  }
  // Both fields exist, so this reaches the search for the group itself, and finding none is a
  // refusal.
  auto [gone, gone_said] =
      refusal(drop_unique_together(db(), people, {Identifier("first"), Identifier("last")}));
  EXPECT_EQ(gone, "'People' has no such rule");
  EXPECT_EQ(gone_said, Said("unique.noSuchRule", {{"table", "People"}}));
}

// SQLite serves as the reference: for each set of records, the call must accept exactly what a
// real unique index over the same fields would accept. A NULL in either field keeps a record from
// clashing, while empty text is an ordinary value that does clash.
TEST_F(Constraints, UniqueTogetherClashesAreWhatTheIndexWouldRefuse) {
  const std::vector<Identifier> names{Identifier("first"), Identifier("last")};
  struct Case {
    const char* what;
    std::string rows;      // (first, last, age)
    std::string sentence;  // empty: no clash
  };
  std::vector<Case> cases{
      {"empty in the same places never clash",
       "(NULL, NULL, 1), (NULL, NULL, 2), ('Ann', NULL, 3), "
       "('Ann', NULL, 4)",
       ""},
      {"the same names clash", "('Ann', 'Lee', 1), ('Bob', 'Lee', 2), ('Ann', 'Lee', 3)",
       "more than one record in 'People' already has First 'Ann', Last 'Lee'. Sort those out "
       "first; after that, no new duplicate can be added."},
      {"empty text is a value", "('', 'Lee', 1), ('', 'Lee', 2)",
       "more than one record in 'People' already has First empty, Last 'Lee'. Sort those out "
       "first; after that, no new duplicate can be added."},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM people; INSERT INTO people (first, last, age) VALUES " + c.rows);
    // What SQLite itself would say, tried and undone.
    sql("SAVEPOINT probe");
    // The result is kept as a yes or no, since failing is a legitimate answer here.
    const bool index_takes =
        db().execute("CREATE UNIQUE INDEX probe ON people (first, last)").has_value();
    // ROLLBACK TO undoes the probe index but leaves the savepoint open, so RELEASE is needed to
    // end it. A probe left behind would refuse the duplicate names that the next case inserts.
    sql("ROLLBACK TO probe; RELEASE probe");
    auto r = add_unique_together(db(), people, names);
    EXPECT_EQ(r.has_value(), index_takes) << c.what;
    if (c.sentence.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error().text());
      if (r) {
        // The group has to go before the next case, or its index would refuse the second 'Ann',
        // 'Lee' while the records are still being inserted.
        ASSERT_TRUE(drop_unique_together(db(), people, names));
      }
      continue;
    }
    auto [sentence, said] = refusal(r);
    EXPECT_EQ(sentence, c.sentence) << c.what;
    EXPECT_EQ(said.key, "unique.recordsClash");
    EXPECT_EQ(said.params["count"], "2");
    EXPECT_EQ(said.params["pairs.2Key"], "unique.pair");
    EXPECT_EQ(said.params["pairs.2.value"], "Lee");
  }
  // The last case's records are still in the table, because its request was refused. Asking again
  // gives the same clash, whose first pair is an empty text and so has a key of its own.
  EXPECT_EQ(refusal(add_unique_together(db(), people, names)).second.params["pairs.1Key"],
            "unique.pairEmpty");

  sql("DELETE FROM people; INSERT INTO people (first, last) VALUES ('Ann', 'Lee'), ('Ann', NULL)");
  // The fields are sent as last, first, and that order is kept in the description, the index name
  // and the index columns.
  ASSERT_TRUE(add_unique_together(db(), people, {Identifier("last"), Identifier("first")}));
  EXPECT_EQ(db().describe_table(people)->unique_together,
            (std::vector<std::vector<Identifier>>{{Identifier("last"), Identifier("first")}}));
  EXPECT_NE(one("SELECT sql FROM sqlite_schema WHERE name = 'idx_people_last_first_unique'")
                ->find("(\"last\", \"first\")"),
            std::string::npos);
  // The same two fields in the other order count as the group already there, so no second index is
  // made.
  EXPECT_EQ(refusal(add_unique_together(db(), people, names)).second,
            Said("unique.alreadyHas", {{"table", "People"}}));
  db_.reset();
  EXPECT_NE(cli_insert("first, last", "'Ann', 'Lee'").find("UNIQUE constraint failed"),
            std::string::npos);
  // This second 'Ann' without a last name goes in beside the one inserted above, since a NULL is
  // not equal to another NULL in a unique index.
  EXPECT_EQ(cli_insert("first, last", "'Ann', NULL"), "");
  db_.emplace(std::move(*Database::open(at("shop.orvan"))));

  // Named in the other order, the group is still the one there.
  ASSERT_TRUE(drop_unique_together(db(), people, names));
  EXPECT_TRUE(db().describe_table(people)->unique_together.empty());
}

// Tests the two list helpers without a database. The tail appears only when the total exceeds the
// number shown: 5 of 5 gives nothing, 7 of 5 gives 'and 2 more'.
TEST_F(Constraints, ExampleListHelpers) {
  EXPECT_FALSE(more_than_shown(5, 5));
  EXPECT_FALSE(more_than_shown(0, 0));
  EXPECT_EQ(more_than_shown(7, 5), (SaidItem{"and 2 more", Said("list.more", {{"count", "2"}})}));
  // Places are numbered from 1. An item without a message adds only its text, as ids.1 does, while
  // one with a message also adds its key under ids.2Key and its parameters under ids.2 and their
  // name. The count already there is kept.
  Said s = numbered(Said("k", {{"count", "9"}}), "ids",
                    {SaidItem{"1", std::nullopt}, SaidItem{"x", Said("n", {{"a", "b"}})}});
  EXPECT_EQ(
      s,
      Said("k",
           {{"count", "9"}, {"ids.1", "1"}, {"ids.2", "x"}, {"ids.2Key", "n"}, {"ids.2.a", "b"}}));
}

}  // namespace
}  // namespace orvan::core::testing
