/*
 * Works out what a user may see of a table from the grants of their roles, and checks the
 * resulting Sight: its record filter, its hidden fields and its read-only fields. The fixtures
 * build on one another: Sights has a plain table, Summaries adds a second table with a
 * relationship and a field summing over it, and WorkedOut adds fields computed from others. A
 * typical test sets grant rows, makes a new user with the chosen roles through sight_of and
 * compares the result. Grant rows must be in place before sight_of is called, because it asks for
 * the sight at once.
 */
#include <gtest/gtest.h>

#include "schema_changes/fields.hpp"
#include "schema_changes/relationships.hpp"
#include "users/filters.hpp"
#include "orvan/core/users/sight.hpp"
#include "users_fixture.hpp"

namespace orvan::core::testing {
namespace {

class Sights : public PeopleDb {
 protected:
  void SetUp() override {
    PeopleDb::SetUp();
    // The order of the fields matters: later tests reach balance, owner and note by their index.
    make_table("accounts", "Accounts",
               {field("balance", field_type::Integer{}, "Balance"),
                field("owner", field_type::Text{}, "Owner"),
                field("note", field_type::Text{}, "Note")});
    // Only Owners gets true, and the test on administrators relies on that. The name is made a
    // std::string because comparing two char pointers would compare addresses.
    for (auto n : {"A", "B", "Adders", "Owners"}) add_role(n, std::string(n) == "Owners");
    // Leaves the User role without a grant on accounts, the state that the test without grant rows
    // starts from.
    drop_row("User", "accounts");
  }
  // Compiles the filter the same way the expected SQL must come out, so tests state formulas and
  // not SQL. The parentheses are those each role's test carries when several are joined with OR. A
  // filter that does not compile fails the test and yields "(?)".
  std::string test_of(const std::string& filter) {
    auto sql = compile_filter(db(), Identifier("accounts"), filter);
    EXPECT_TRUE(sql) << sql.error().text();
    return "(" + sql.value_or("?") + ")";
  }
  DbResult<Sight> sight_of(const std::vector<std::string>& roles, const std::string& table = "accounts") {
    // Static, so that repeated calls, also within one test, give each new user a name of its own:
    // u1, u2 and so on.
    static int n = 0;
    auto user = add_user("u" + std::to_string(++n), roles);
    return sight_at(db(), user, Identifier(table));
  }
  static std::set<Identifier> ids(std::initializer_list<const char*> names) {
    std::set<Identifier> out;
    for (auto n : names) out.insert(Identifier(n));
    return out;
  }
};

TEST_F(Sights, RecordTestsJoinOverTheRolesThatRead) {
  // The wanted filter is given as a short code because its SQL can only be compiled inside the
  // loop, where the database is at hand.
  struct Case {
    const char* name;
    std::vector<std::string> roles;
    std::optional<std::string> a_filter, b_filter;
    std::string b_rights;
    std::optional<std::string> want;  // "A", "B", "A|B" or none
  };
  for (const auto& c : std::vector<Case>{
           {"one filter", {"A"}, "Balance > 0", std::nullopt, "r", "A"},
           {"two filters", {"A", "B"}, "Balance > 0", "Owner = \"me\"", "r", "A|B"},
           {"one without a filter opens every record", {"A", "B"}, "Balance > 0", std::nullopt,
            "r", std::nullopt},
           // An add-only grant takes no part: the reading role's filter stays.
           {"add-only role keeps the filter", {"A", "B"}, "Balance > 0", std::nullopt, "c", "A"},
           {"add-only role's own filter is not joined", {"A", "B"}, "Balance > 0", "Balance < 0",
            "cud", "A"},
           {"no reading grant at all", {"B"}, std::nullopt, "Balance > 0", "c", std::nullopt},
       }) {
    // Both grant rows are written for each case, also when the user holds only one of the roles.
    // In the last case B has a filter but no right to read, and the sight has no filter at all: an
    // empty row_filter alone does not mean that the user may read.
    SCOPED_TRACE(c.name);
    set_row("A", "accounts", "r", c.a_filter);
    set_row("B", "accounts", c.b_rights, c.b_filter);
    auto s = sight_of(c.roles);
    ASSERT_TRUE(s) << s.error().text();
    std::optional<std::string> want;
    // An empty c.want equals neither code, so want stays empty and the sight must have no filter.
    // For "A|B" the result is the two bracketed tests with OR between them.
    if (c.want == "A") want = test_of(*c.a_filter);
    if (c.want == "A|B") want = test_of(*c.a_filter) + " OR " + test_of(*c.b_filter);
    if (c.want == "A|B" && s->row_filter && *s->row_filter != *want)
      want = test_of(*c.b_filter) + " OR " + test_of(*c.a_filter);  // rows come in no fixed order
    EXPECT_EQ(s->row_filter, want);
  }
}

TEST_F(Sights, OpenForAdministratorsAndWithoutGrantRows) {
  // A's grant restricts both records and fields, so the open sight of the user who also holds
  // Owners can only come from the administrator role.
  set_row("A", "accounts", "r", "Balance > 0", R"({"owner":"hidden","note":"read_only"})");
  auto admin = sight_of({"A", "Owners"});
  ASSERT_TRUE(admin);
  EXPECT_TRUE(admin->is_open());
  auto none = sight_of({"User"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_open());
  // Read-only fields alone are enough to make a sight not open, although nothing is hidden.
  // Summaries over such a table depend on this.
  Sight only_read_only;
  only_read_only.read_only.insert(Identifier("note"));
  EXPECT_FALSE(only_read_only.is_open());
}

TEST_F(Sights, FieldAccessIsTheLeastRestrictiveOfTheReadingGrants) {
  struct Case {
    const char* name;
    std::optional<std::string> a, b;
    std::string b_rights;
    std::vector<std::string> roles;
    std::set<Identifier> hidden, read_only;
  };
  // A field gets the mildest treatment among the roles that read: hidden with nothing said gives
  // free access, hidden with read_only gives read_only, and only hidden with hidden stays hidden.
  // A role without "r" has no say, so its silence does not free the field.
  for (const auto& c : std::vector<Case>{
           {"A hides, B says nothing", R"({"owner":"hidden"})", std::nullopt, "r", {"A", "B"}, {}, {}},
           {"both hide", R"({"owner":"hidden"})", R"({"owner":"hidden"})", "r", {"A", "B"},
            ids({"owner"}), {}},
           {"hidden and read-only", R"({"owner":"hidden"})", R"({"owner":"read_only"})", "r",
            {"A", "B"}, {}, ids({"owner"})},
           {"both read-only", R"({"owner":"read_only"})", R"({"owner":"read_only"})", "r",
            {"A", "B"}, {}, ids({"owner"})},
           {"A alone read-only", R"({"owner":"read_only","note":"hidden"})", std::nullopt, "r",
            {"A"}, ids({"note"}), ids({"owner"})},
           {"an add-only role opens nothing", R"({"owner":"hidden"})", std::nullopt, "c",
            {"A", "B"}, ids({"owner"}), {}},
           {"empty object and NULL hold nothing back", "{}", std::nullopt, "r", {"A", "B"}, {}, {}},
       }) {
    SCOPED_TRACE(c.name);
    set_row("A", "accounts", "r", std::nullopt, c.a);
    set_row("B", "accounts", c.b_rights, std::nullopt, c.b);
    auto s = sight_of(c.roles);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->hidden, c.hidden);
    EXPECT_EQ(s->read_only, c.read_only);
    EXPECT_FALSE(s->row_filter);
  }
}

TEST_F(Sights, ABrokenFilterClosesTheTable) {
  // The table has no field called Colour, so the formula cannot be compiled. The whole sight then
  // fails, since leaving the filter out would open every record.
  set_row("A", "accounts", "r", "Colour = \"red\"");
  auto missing = sight_of({"A"});
  ASSERT_FALSE(missing);
  const Said* said = missing.error().message();
  ASSERT_NE(said, nullptr);
  EXPECT_EQ(said->key, "sight.filterBroken");
  EXPECT_EQ(said->params.at("role"), "A");
  EXPECT_EQ(said->params.at("table"), "Accounts");
  EXPECT_EQ(said->params.at("whyKey"), "filter.wontDo");
  // The reasons are nested by prefix: whyKey says that the filter will not do, and why.whyKey says
  // what was wrong with the formula inside it.
  EXPECT_TRUE(said->params.contains("why.whyKey")) << "the formula's own refusal is nested";
  EXPECT_TRUE(missing.error().text().starts_with(
      "the record filter of the role 'A' on 'Accounts' no longer works out — this record filter "
      "will not do: "))
      << missing.error().text();
  EXPECT_TRUE(missing.error().text().ends_with(". An administrator can mend it on the People screen."));

  // Sound as a formula, but it yields a whole number and not a yes or no, so it is refused for a
  // different reason than a missing field.
  set_row("A", "accounts", "r", "Balance + 1");
  auto number = sight_of({"A"});
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message()->params.at("whyKey"), "filter.notTest");
  EXPECT_EQ(number.error().message()->params.at("why.kind"), "a whole number");
}

TEST_F(Sights, UnreadableFieldAccessIsReportedWithoutAKey) {
  // Valid JSON, but a string where an object of fields is needed. The error has text and no
  // message key, and it names the table by its identifier, not its display name.
  set_row("A", "accounts", "r", std::nullopt, R"("owner")");
  auto s = sight_of({"A"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), nullptr);
  EXPECT_TRUE(s.error().text().starts_with(
      "the field access rules for role 'A' on 'accounts' cannot be read ("))
      << s.error().text();
}

TEST_F(Sights, VeiledTakesOutExactlyTheHiddenFields) {
  auto def = db().describe_table(Identifier("accounts"));
  ASSERT_TRUE(def);
  Sight open;
  EXPECT_EQ(open.veiled(*def), *def);
  Sight some;
  // A hidden name that the table does not have is passed over, so two of the three fields remain.
  some.hidden = ids({"owner", "nothing_like_it"});
  auto veiled = some.veiled(*def);
  ASSERT_EQ(veiled.fields.size(), 2u);
  EXPECT_EQ(veiled.fields[0].ident, Identifier("balance"));
  EXPECT_EQ(veiled.fields[1].ident, Identifier("note"));
  EXPECT_EQ(veiled.display_name, def->display_name);
}

TEST_F(Sights, WhatACallerIsToldLeavesOutFormulasNamingHiddenFields) {
  auto def = db().describe_table(Identifier("accounts"));
  ASSERT_TRUE(def);
  // Changes the local definition only; the table in the database keeps its own.
  FieldDef& note = def->fields[2];
  // With balance hidden, the first highlight goes because it names that field, and the third
  // because its bracket is never closed and it cannot be read. The second names only Note and
  // stays.
  note.formatting = {{"Balance > 100", "Loud"}, {"Note = \"x\"", "Quiet"}, {"[balance", "Odd"}};
  // The first rule reads Balance and must go. Between holds no formula, so it has no field to give
  // away and stays.
  note.rules = {Rule(rule::MustBeTrue{"Balance >= 0"}), Rule(rule::MustBeTrue{"Note <> \"\""}),
                Rule(rule::Between{Value::integer(1), std::nullopt})};
  Sight open;
  EXPECT_EQ(told(open, *def), *def);
  Sight some;
  some.hidden = ids({"balance"});
  const TableDef seen = told(some, *def);
  ASSERT_EQ(seen.fields.size(), 2u);
  // With balance gone, owner moves to index 0 and note from 2 to 1.
  const FieldDef& left = seen.fields[1];
  EXPECT_EQ(left.ident, Identifier("note"));
  EXPECT_EQ(left.formatting, (std::vector<Highlight>{{"Note = \"x\"", "Quiet"}}))
      << "a highlight that does not read as a formula may name anything";
  EXPECT_EQ(left.rules, (std::vector<Rule>{Rule(rule::MustBeTrue{"Note <> \"\""}),
                                          Rule(rule::Between{Value::integer(1), std::nullopt})}));
}

class Summaries : public Sights {
 protected:
  void SetUp() override {
    Sights::SetUp();
    make_table("lines", "Lines", {field("account", field_type::Integer{}, "Account"),
                                  field("qty", field_type::Integer{}, "Qty")});
    drop_row("User", "lines");
    // One account has many lines, joined from _id to account. The relationship is saved before the
    // summary is added, because SUMOF(Lines, Qty) reaches the other table through it.
    Relationship r{"Lines", Side{Identifier("accounts"), {Identifier("_id")}},
                   Side{Identifier("lines"), {Identifier("account")}}};
    auto saved = schema_changes::save_relationship(db(), r);
    ASSERT_TRUE(saved) << saved.error().text();
    add_summary("accounts", "ordered", "Ordered", "SUMOF(Lines, Qty)", 3);
    // A reads accounts without a filter or field rules, so a hidden "ordered" can only come from
    // what A may see of lines.
    set_row("A", "accounts", "r");
  }
};

TEST_F(Summaries, ASummaryIsHiddenUnlessTheFarTableIsSeenWhole) {
  struct Case {
    const char* name;
    std::string rights;
    std::optional<std::string> filter, access;
    bool hidden;
  };
  // A sum over rows or fields that the user may not fully see would give them away, so anything
  // short of an open sight on lines hides it. Even a read-only far field counts.
  for (const auto& c : std::vector<Case>{
           {"open far sight", "r", std::nullopt, std::nullopt, false},
           {"far record test", "r", "Qty > 1", std::nullopt, true},
           {"far hidden field", "r", std::nullopt, R"({"qty":"hidden"})", true},
           {"far read-only field", "r", std::nullopt, R"({"qty":"read_only"})", true},
           {"no reading of the far table", "c", std::nullopt, std::nullopt, true},
       }) {
    SCOPED_TRACE(c.name);
    set_row("A", "lines", c.rights, c.filter, c.access);
    auto s = sight_of({"A"});
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->hidden.contains(Identifier("ordered")), c.hidden);
  }
  // A sight without grant rows counts as open, so openness is not enough here: the right to read
  // the far table has to be checked as well.
  drop_row("A", "lines");
  auto s = sight_of({"A"});
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->hidden.contains(Identifier("ordered"))) << "no grant row: no reading";
}

TEST_F(Summaries, TablesSummarisingEachOtherDoNotLoop) {
  // Follows the same relationship from the other side, so judging either table's summary needs the
  // sight of the other.
  add_summary("lines", "balances", "Balances", "SUMOF(Lines, Balance)", 2);
  set_row("A", "lines", "r");
  auto s = sight_of({"A"});
  ASSERT_TRUE(s) << s.error().text();
  // Each far sight meets the other's summary, until depth 4 judges by name alone and
  // hides it; that hiding makes every nearer sight not open in turn.
  EXPECT_EQ(s->hidden, ids({"ordered"}));
  // Starting from the other end must come to a stop as well; only success is asked for here.
  auto far = sight_of({"A"}, "lines");
  ASSERT_TRUE(far) << far.error().text();
}

TEST_F(Summaries, ASummaryThatNoLongerCompilesStaysVisible) {
  // No relationship is called Nowhere, so there is no far table to judge this summary by, and it
  // is not hidden. The filter on lines still hides "ordered", which shows that the broken one does
  // not stop the check of the others.
  add_summary("accounts", "gone", "Gone", "SUMOF(Nowhere, Qty)", 4);
  set_row("A", "lines", "r", "Qty > 1");
  auto s = sight_of({"A"});
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->hidden, ids({"ordered"}));
}

// Worked-out fields of accounts beside the summary "ordered" (over an open far sight).
class WorkedOut : public Summaries {
 protected:
  void SetUp() override {
    Summaries::SetUp();
    // Gives lines an open sight, so "ordered" is visible unless a case restricts lines itself.
    set_row("A", "lines", "r");
    // The formulas name their source in different ways, by display name, in brackets and in small
    // letters, so that each spelling has to be traced to its field.
    add("owner_again", "Owner again", "Owner & \"\"");
    add("doubled", "Doubled", "[Balance] * 2");
    add("plain", "Plain", "note & \"!\"");
    add_summary("accounts", "ordered_and_balance", "Ordered and balance",
                "SUMOF(Lines, Qty) + Balance", 8);
    // A file may carry worked-out fields whose formulas read other worked-out fields
    // (the summary among them), or one that no longer reads as a formula at all.
    add("chain", "Chain", "Balance * 4");
    add("ordered_twice", "Ordered twice", "Balance * 3");
    add("garbled", "Garbled", "Balance * 5");
    // The three fields are first added with plain formulas over Balance and only then given their
    // real ones, straight in the table, so the real ones do not pass through add_field.
    reword("chain", "Doubled * 2");
    reword("ordered_twice", "[Ordered] * 2");
    reword("garbled", "Balance * \"unfinished");
  }
  // A failed ASSERT leaves only this helper, so SetUp goes on with the next field.
  void add(const std::string& ident, const std::string& display, const std::string& formula) {
    FieldDef f = worked_out(ident, formula);
    f.display_name = display;
    f.field_type = field_type::Integer{};
    auto r = schema_changes::add_field(db(), Identifier("accounts"), f);
    ASSERT_TRUE(r) << ident << ": " << r.error().text();
  }
  // Writes the stored formula directly, past the schema_changes functions, and so can leave one
  // that is not a formula at all.
  void reword(const std::string& ident, const std::string& formula) {
    sql("UPDATE _sys_field_meta SET formula = " + sql_literal(formula) +
        " WHERE table_ident = 'accounts' AND field_ident = " + sql_literal(ident));
  }
};

TEST_F(WorkedOut, AFieldWorkedOutFromAHiddenOneIsHiddenWithIt) {
  struct Case {
    const char* name;
    // The first two are the field rules of A and B on accounts; the third holds A's rules on
    // lines.
    std::optional<std::string> a, b, lines;
    std::vector<std::string> roles;
    std::set<Identifier> hidden;
  };
  // Hiding spreads along formulas: balance takes doubled with it, and chain through doubled, while
  // ordered_twice stays because it reads only the summary. The garbled formula cannot be searched
  // for names, so it is hidden as soon as any field is, and visible when none is. Spreading starts
  // after the roles are joined: owner is hidden by B alone, so neither it nor owner_again is
  // hidden for a user with both roles.
  for (const auto& c : std::vector<Case>{
           {"nothing held back", std::nullopt, std::nullopt, std::nullopt, {"A"}, {}},
           {"a stored field, directly, through another and through a summary",
            R"({"balance":"hidden"})",
            std::nullopt,
            std::nullopt,
            {"A"},
            ids({"balance", "doubled", "chain", "ordered_and_balance", "garbled"})},
           {"named as it is shown",
            R"({"owner":"hidden"})",
            std::nullopt,
            std::nullopt,
            {"A"},
            ids({"owner", "owner_again", "garbled"})},
           {"named in other letters' case",
            R"({"note":"hidden"})",
            std::nullopt,
            std::nullopt,
            {"A"},
            ids({"note", "plain", "garbled"})},
           {"read-only spreads nothing",
            R"({"balance":"read_only"})",
            std::nullopt,
            std::nullopt,
            {"A"},
            {}},
           {"hidden by both roles",
            R"({"balance":"hidden"})",
            R"({"balance":"hidden","owner":"hidden"})",
            std::nullopt,
            {"A", "B"},
            ids({"balance", "doubled", "chain", "ordered_and_balance", "garbled"})},
           {"hidden by one role of two",
            R"({"balance":"hidden"})",
            std::nullopt,
            std::nullopt,
            {"A", "B"},
            {}},
           {"a summary veiled by its far table",
            std::nullopt,
            std::nullopt,
            R"({"qty":"hidden"})",
            {"A"},
            ids({"ordered", "ordered_and_balance", "ordered_twice", "garbled"})},
       }) {
    SCOPED_TRACE(c.name);
    set_row("A", "accounts", "r", std::nullopt, c.a);
    set_row("B", "accounts", "r", std::nullopt, c.b);
    set_row("A", "lines", "r", std::nullopt, c.lines);
    auto s = sight_of(c.roles);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->hidden, c.hidden);
  }
}

}  // namespace
}  // namespace orvan::core::testing
