/*
 * Checks how relationships between tables are saved, listed, refused and carried as JSON. The
 * fixture's tests mostly go through save_relationship on a real file, then look at the outcome
 * through list_relationships, relationship and relationships_using or by querying
 * _sys_relationships and _sys_relationship_fields directly. The model and JSON tests need no
 * database: they build Relationship and Related values with side() and compare them whole.
 * Refusals are checked by message key, by text or by both.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "schema_changes/relationships.hpp"
#include "storage/catalog.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes_fixture.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_changes;

// An empty field list is passed on as it is, which the tests of refused and half-filled
// relationships depend on.
Side side(std::string table, std::vector<std::string> fields) {
  Side s{Identifier(std::move(table)), {}};
  for (auto& f : fields) s.fields.emplace_back(std::move(f));
  return s;
}

// The field types are picked for the pairs they form: customer can match _id, cust_code is long
// text that can match code or name, while joined and at are a date and a timestamp, which cannot
// match.
class Relationships : public SchemaDb {
 protected:
  void SetUp() override {
    SchemaDb::SetUp();
    auto code = field("code", field_type::Text{}, "Code");
    code.unique = true;
    ASSERT_TRUE(create_table(db(), table("customers", {code, field("name", field_type::Text{20}),
                                                       field("joined", field_type::Date{})})));
    ASSERT_TRUE(create_table(db(), table("orders", {field("customer", field_type::Integer{}),
                                                    field("cust_code", field_type::Memo{}),
                                                    field("total", field_type::Decimal{2}),
                                                    field("at", field_type::Timestamp{})})));
  }
  Relationship join(std::string name, Side from, Side to) {
    return Relationship{std::move(name), std::move(from), std::move(to)};
  }
};

// Saves one join to the record number and one to a unique field, then reads them back in each of
// the ways there are to look a relationship up.
TEST_F(Relationships, SavedListedAndFoundWithTheirDirections) {
  auto saved = save_relationship(
      db(), join("  buyer  ", side("orders", {"customer"}), side("customers", {"_id"})));
  ASSERT_TRUE(saved) << saved.error().text();
  // The blanks around the name given to join() are gone, so later lookups use the trimmed name.
  EXPECT_EQ(saved->name, "buyer");
  // _id is a system column with no field definition of its own in the table, and is shown as
  // Record number.
  EXPECT_EQ(saved->to_field_names, std::vector<std::string>{"Record number"});
  EXPECT_EQ(saved->to_many, Many::One);
  // An order has one customer because _id is unique; customer is not, so several orders may share
  // a customer.
  EXPECT_EQ(saved->from_many, Many::Several);

  auto by_code =
      save_relationship(db(), join("by code", side("orders", {"cust_code"}), side("customers", {"code"})));
  ASSERT_TRUE(by_code) << by_code.error().text();
  EXPECT_EQ(by_code->to_field_names, std::vector<std::string>{"Code"});
  EXPECT_EQ(by_code->to_many, Many::One);  // a unique field

  auto list = list_relationships(db());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "buyer");
  EXPECT_EQ((*list)[1].name, "by code");

  auto one = relationship(db(), "buyer");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->from, side("orders", {"customer"}));
  // Names are matched with regard to case, so 'Buyer' does not find 'buyer'.
  auto none = relationship(db(), "Buyer");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "there is no relationship called 'Buyer'");
  EXPECT_EQ(none.error().message()->key, "join.noSuch");

  // Asked from either end, the lookup gives the names of the joins that use the field: code sits
  // on the to side of its join, customer on the from side.
  EXPECT_EQ(relationships_using(db(), "customers", "code").value(),
            std::vector<std::string>{"by code"});
  EXPECT_EQ(relationships_using(db(), "orders", "customer").value(),
            std::vector<std::string>{"buyer"});
}

TEST_F(Relationships, ResavingUnderTheSameNameReplacesItWithANewId) {
  auto r = join("buyer", side("orders", {"customer"}), side("customers", {"_id"}));
  ASSERT_TRUE(save_relationship(db(), r));
  // A second relationship with a later id. While it exists, a buyer row that is deleted and
  // inserted again cannot be given its old id, so the comparison below is dependable.
  ASSERT_TRUE(save_relationship(
      db(), join("by code", side("orders", {"cust_code"}), side("customers", {"code"}))));
  auto first = count("SELECT id FROM _sys_relationships WHERE name = 'buyer'");
  ASSERT_TRUE(save_relationship(db(), r));
  EXPECT_GT(count("SELECT id FROM _sys_relationships WHERE name = 'buyer'"), first);
  // Still two rows in each table: the replaced relationship left neither its own row nor its field
  // pair behind.
  EXPECT_EQ(count("SELECT count(*) FROM _sys_relationships"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_relationship_fields"), 2);
}

// A join is the same join when read from the other end, so the crossed form is refused and the
// message names the one that exists.
TEST_F(Relationships, ATwinInEitherDirectionIsRefused) {
  ASSERT_TRUE(save_relationship(db(), join("buyer", side("orders", {"customer"}),
                                           side("customers", {"_id"}))));
  auto crossed = save_relationship(
      db(), join("orders of", side("customers", {"_id"}), side("orders", {"customer"})));
  ASSERT_FALSE(crossed);
  EXPECT_EQ(crossed.error().text(),
            "'buyer' already joins 'customers' to 'orders' on those fields. One join is enough: "
            "a formula or a panel can use 'buyer' — or rename it, if the name is what you want "
            "to change.");
  // from and to follow the direction of the refused relationship, customers to orders, not that of
  // the saved buyer.
  EXPECT_EQ(*crossed.error().message(),
            Said("join.twin", {{"twin", "buyer"}, {"from", "customers"}, {"to", "orders"}}));

  // Two pairs in another order are another join.
  ASSERT_TRUE(save_relationship(db(), join("pair", side("orders", {"customer", "cust_code"}),
                                           side("customers", {"_id", "code"}))));
  EXPECT_TRUE(save_relationship(db(), join("pair 2", side("orders", {"cust_code", "customer"}),
                                           side("customers", {"code", "_id"}))));
}

// Most cases break one rule; a few break two at once, and the key then shows which check comes
// first.
TEST_F(Relationships, ChecksRefuseInTheirOrder) {
  struct Case {
    Relationship r;
    std::string key;
    std::string text;
  };
  // Nine is one more than the limit of eight. Repeating the same field is enough, because the
  // counts are checked and repeats are not refused.
  std::vector<std::string> nine(9, "customer"), eight(8, "_id"), nine_ids(9, "_id");
  // The second case has 0 fields against 3 and is told about the empty side, not the mismatch. The
  // third has 9 against 8 and is told about the mismatch, not the limit. In the sixth, _id against
  // cust_code is refused before the unknown zzz, so pairs are examined one after another.
  std::vector<Case> cases{
      {join("   ", side("orders", {"customer"}), side("customers", {"_id"})), "join.needsName",
       "a relationship needs a name"},
      {join("x", side("orders", {}), side("customers", {"_id", "code", "name"})),
       "join.needsFields", "a relationship needs a field on each side"},
      {join("x", side("orders", nine), side("customers", eight)), "join.unpaired",
       "the fields are matched in pairs, and this has 9 on the 'orders' side and 8 on the "
       "'customers' side"},
      {join("x", side("orders", nine), side("customers", nine_ids)), "join.tooMany",
       "a relationship can match on at most 8 fields a side"},
      {join("x", side("orders", {"nope"}), side("customers", {"_id"})), "schema.noSuchField",
       "there is no field 'nope' in 'orders'"},
      {join("x", side("customers", {"_id", "zzz"}), side("orders", {"cust_code", "customer"})),
       "join.incomparable",
       "'Record number' in 'customers' holds whole numbers, and 'cust_code' in 'orders' holds "
       "long text — their values cannot match"},
      {join("x", side("customers", {"joined"}), side("orders", {"at"})), "join.incomparable",
       "'joined' in 'customers' holds dates, and 'at' in 'orders' holds dates and times — their "
       "values cannot match"},
      {join("x", side("_sys_users", {"_id"}), side("orders", {"customer"})), "schema.systemName",
       "'_sys_users' is a name the program keeps for its own use"},
  };
  for (const auto& c : cases) {
    auto r = save_relationship(db(), c.r);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error().text(), c.text);
    ASSERT_NE(r.error().message(), nullptr);
    EXPECT_EQ(r.error().message()->key, c.key);
  }
  // None of the refusals left a row in the catalog.
  EXPECT_EQ(count("SELECT count(*) FROM _sys_relationships"), 0);
  // Eight pairs pass the counts; text of up to 20 meets long text.
  EXPECT_TRUE(save_relationship(db(), join("eight", side("orders", {"customer", "customer", "customer", "customer", "customer", "customer", "customer", "customer"}), side("customers", eight))));
  EXPECT_TRUE(save_relationship(db(), join("names", side("customers", {"name"}), side("orders", {"cust_code"}))));
}

// An amount with 2 places is refused against a whole number and against one with 3 places, and
// accepted against another with 2.
TEST_F(Relationships, AmountsMeetOnlyAmountsOfTheSameScale) {
  ASSERT_TRUE(create_table(db(), table("prices", {field("cents", field_type::Decimal{2}),
                                                  field("whole", field_type::Integer{}),
                                                  field("mills", field_type::Decimal{3})})));
  for (auto far : {"whole", "mills"}) {
    auto r = save_relationship(db(), join("x", side("orders", {"total"}), side("prices", {far})));
    ASSERT_FALSE(r) << far;
    EXPECT_EQ(r.error().message()->key, "join.incomparable");
  }
  // The name x is free here, since the refused attempts in the loop saved nothing.
  EXPECT_TRUE(save_relationship(db(), join("x", side("orders", {"total"}), side("prices", {"cents"}))));
}

// Listing needs both ends to exist, while relationships_using goes by the recorded field names and
// so still reports the broken join.
TEST_F(Relationships, AJoinWhoseFieldIsGoneIsNotListedButStillUsed) {
  ASSERT_TRUE(save_relationship(db(), join("buyer", side("orders", {"customer"}),
                                           side("customers", {"_id"}))));
  // Changes the catalog alone, leaving the relationship with a from field that orders does not
  // have.
  sql("UPDATE _sys_relationship_fields SET from_field = 'gone'");
  EXPECT_TRUE(list_relationships(db()).value().empty());
  EXPECT_FALSE(relationship(db(), "buyer"));
  EXPECT_EQ(relationships_using(db(), "orders", "gone").value(), std::vector<std::string>{"buyer"});
}

// Works on a definition built in memory, since none of these questions about a side needs a stored
// table.
TEST_F(Relationships, SidesTellOneOrSeveralAndWriteColumns) {
  TableDef def = table("t", {field("a", field_type::Text{}), field("b", field_type::Text{}),
                             field("c", field_type::Text{})});
  // a and b are unique as a pair, so a alone proves nothing, whereas a, b and c together contain
  // the pair and so are unique. c with _id is unique through _id.
  def.unique_together.push_back({Identifier("a"), Identifier("b")});
  EXPECT_FALSE(side("t", {"a"}).is_unique(def));
  EXPECT_TRUE(side("t", {"a", "b", "c"}).is_unique(def));
  EXPECT_TRUE(side("t", {"c", "_id"}).is_unique(def));
  // columns() takes no definition and does not check the names: amount is not a field of t and is
  // written all the same. The prefix is used as given, and the field names are quoted.
  EXPECT_EQ(side("t", {"_id", "amount"}).columns("\"t\""),
            (std::vector<std::string>{"\"t\".\"_id\"", "\"t\".\"amount\""}));
  // A name the definition lacks falls back to the identifier, so zz stands for itself.
  EXPECT_EQ(side("t", {"_id", "zz"}).field_names(def),
            (std::vector<std::string>{"Record number", "zz"}));
  // With both ends on the same table, the first of the pair returned for t is the from side. A
  // table that takes no part in the join gives nothing.
  Relationship self{"self", side("t", {"a"}), side("t", {"b"})};
  EXPECT_EQ(self.other_end("t")->first, self.from);
  EXPECT_FALSE(self.other_end("u"));
}

// What counts is the number of decimal places: a Decimal of 0 places and a Number both meet whole
// numbers, and neither a Number nor _id meets an amount with 2 places.
TEST_F(Relationships, NumbersMeetWhenTheyKeepTheSamePlaces) {
  ASSERT_TRUE(create_table(db(), table("units", {field("whole", field_type::Decimal{0}),
                                                 field("real", field_type::Number{}),
                                                 field("cents", field_type::Decimal{2})})));
  struct Case {
    Side from, to;
    bool meets;
  };
  std::vector<Case> cases{
      {side("units", {"_id"}), side("units", {"whole"}), true},
      {side("units", {"real"}), side("orders", {"customer"}), true},
      {side("units", {"whole"}), side("units", {"real"}), true},
      {side("units", {"cents"}), side("orders", {"total"}), true},
      {side("units", {"_id"}), side("units", {"cents"}), false},
      {side("units", {"real"}), side("units", {"cents"}), false},
  };
  for (const auto& c : cases) {
    Relationship r{"x", c.from, c.to};
    auto def_from = db().describe_table(c.from.table).value();
    auto def_to = db().describe_table(c.to.table).value();
    // check() is called directly on the two definitions, so cases can reuse the name x and nothing
    // is stored.
    auto checked = r.check(def_from, def_to);
    EXPECT_EQ(checked.has_value(), c.meets) << c.from.fields[0].text() << " / " << c.to.fields[0].text();
    if (!checked) {
      EXPECT_EQ(checked.error().message()->key, "join.incomparable");
      EXPECT_NE(checked.error().text().find("decimal places"), std::string::npos);
    }
  }
}

// The message carries the kinds as keys with their own parameters, so that it can be worded apart
// from the English text.
TEST_F(Relationships, AnIncomparablePairNamesWhatEachSideHolds) {
  Relationship r{"x", side("customers", {"_id"}), side("customers", {"name"})};
  // Both ends are in customers, so one definition serves for both arguments.
  auto def = db().describe_table(Identifier("customers")).value();
  auto refused = r.check(def, def);
  ASSERT_FALSE(refused);
  const Said* said = refused.error().message();
  ASSERT_NE(said, nullptr);
  EXPECT_EQ(said->params.at("fromField"), "Record number");
  EXPECT_EQ(said->params.at("fromHoldsKey"), "holds.integer");
  EXPECT_EQ(said->params.at("toHoldsKey"), "holds.textUpTo");
  // The limit of 20 travels as a parameter, as text, while the English sentence below says just
  // text.
  EXPECT_EQ(said->params.at("toHolds.n"), "20");
  EXPECT_EQ(refused.error().text(),
            "'Record number' in 'customers' holds whole numbers, and 'name' in 'customers' holds "
            "text — their values cannot match");
}

TEST(RelationshipModel, TwinsAndNamesAreFoundInTheListing) {
  Relationship a{"a", side("t", {"x"}), side("u", {"y"})};
  // The tables are given without fields, so listed() has no display names to find and uses the
  // identifiers, as the last check of this test confirms.
  std::vector<Related> listed{a.listed(table("t", {}), table("u", {})),
                              Relationship{"b", side("u", {"y"}), side("t", {"z"})}.listed(
                                  table("u", {}), table("t", {}))};
  // The functions return pointers into the vector, so the tests compare addresses. Such a pointer
  // is good only while the vector is not changed.
  EXPECT_EQ(named(listed, "b"), &listed[1]);
  EXPECT_EQ(named(listed, "B"), nullptr);
  struct Case {
    Relationship r;
    const Related* twin;
  };
  // The second case is listed[0] read from the other end and the last is listed[1] read so. The
  // third has the same name as the entry it matches, which makes it a new save of that entry and
  // not a twin. The fourth shares one end only.
  std::vector<Case> cases{
      {{"new", side("t", {"x"}), side("u", {"y"})}, &listed[0]},
      {{"new", side("u", {"y"}), side("t", {"x"})}, &listed[0]},
      {{"a", side("t", {"x"}), side("u", {"y"})}, nullptr},  // itself, saved again
      {{"new", side("t", {"x"}), side("u", {"z"})}, nullptr},
      {{"new", side("t", {"z"}), side("u", {"y"})}, &listed[1]},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(twin_of(listed, c.r), c.twin) << c.r.name << " " << c.r.from.fields[0].text();
  }
  EXPECT_EQ(listed[0].relationship(), a);
  EXPECT_EQ(listed[0].to_field_names, std::vector<std::string>{"y"});
}

// ---- JSON ----

Related sample_related() {
  Related r;
  r.name = "buyer";
  r.from = side("orders", {"customer", "cust_code"});
  r.to = side("customers", {"_id", "code"});
  r.from_table_name = "Orders";
  r.to_table_name = "Customers";
  r.from_field_names = {"Customer", "Customer code"};
  r.to_field_names = {"Record number", "Code"};
  r.to_many = Many::One;
  r.from_many = Many::Several;
  return r;
}

// Compared character by character with what to_text writes, so the order of the members and the
// absence of spaces matter. The tests below also edit copies of it by searching for "one" and
// "several".
constexpr std::string_view sample_related_text =
    R"({"name":"buyer","from":{"table":"orders","fields":["customer","cust_code"]},)"
    R"("to":{"table":"customers","fields":["_id","code"]},"from_table_name":"Orders",)"
    R"("to_table_name":"Customers","from_field_names":["Customer","Customer code"],)"
    R"("to_field_names":["Record number","Code"],"to_many":"one","from_many":"several"})";

// Both roads, straight from text and through an nlohmann tree, must give the same value. The tree
// sorts its members by name, so reading from it also shows that order is not needed.
TEST(RelationshipJson, WrittenInOrderAndReadBackByBothRoads) {
  Related r = sample_related();
  EXPECT_EQ(json::to_text(r), sample_related_text);
  // The size is worked out to the exact number of characters that to_text produces.
  EXPECT_EQ(json::text_size(r), sample_related_text.size());
  EXPECT_EQ(json::from_text<Related>(sample_related_text).value(), r);
  EXPECT_EQ(json::from_tree<Related>(nlohmann::json::parse(sample_related_text)).value(), r);
  // relationship() drops the display names and the one-or-several marks, leaving the name and the
  // two sides.
  EXPECT_EQ(json::to_text(r.relationship()),
            R"({"name":"buyer","from":{"table":"orders","fields":["customer","cust_code"]},)"
            R"("to":{"table":"customers","fields":["_id","code"]}})");
  auto tree = nlohmann::json::parse(json::to_text(r.relationship()));
  EXPECT_EQ(json::from_tree<Relationship>(tree).value(), r.relationship());
}

TEST(RelationshipJson, ReadsTheShapesItAllows) {
  Relationship plain{"j", side("a", {"x"}), side("b", {})};
  // The three texts give the members in another order, as arrays by position mixed with an object,
  // and with an unknown member; they all read as the same value.
  for (std::string_view text : {
           R"({"to":{"fields":[],"table":"b"},"name":"j","from":{"table":"a","fields":["x"]}})",
           R"(["j",["a",["x"]],{"table":"b","fields":[]}])",
           R"({"name":"j","from":{"table":"a","fields":["x"]},"to":{"table":"b","fields":[]},"later":[1]})",
       }) {
    auto r = json::from_text<Relationship>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_EQ(*r, plain) << text;
  }
  // A newer peer's extra member is dropped; a Many may come as a one-member object.
  std::string extra(sample_related_text);
  // Position 1 is just after the opening brace, so the unknown member comes first and the reader
  // has to skip its nested object to reach the rest.
  extra.insert(1, R"("colour":{"x":1},)");
  EXPECT_EQ(json::from_text<Related>(extra).value(), sample_related());
  std::string object_many(sample_related_text);
  // The quoted word "one" is 5 characters long and occurs once, as the value of to_many.
  object_many.replace(object_many.find(R"("one")"), 5, R"({"one":null})");
  EXPECT_EQ(json::from_text<Related>(object_many).value(), sample_related());
}

TEST(RelationshipJson, RefusesWithTheReadersTexts) {
  // Removes members from a parsed copy, which is simpler than cutting them out of the text.
  auto without = [](std::initializer_list<std::string_view> names) {
    auto tree = nlohmann::json::parse(sample_related_text);
    for (auto n : names) tree.erase(std::string(n));
    return tree;
  };
  struct Case {
    std::string label;
    json::Result<Related> read;
    std::string starts;
  };
  std::string twice(sample_related_text);
  // Repeated members are tested from text alone, because a parsed tree keeps one value per name
  // and the repeat would be lost.
  twice.insert(1, R"("to_many":"one",)");
  std::string named_twice(sample_related_text);
  named_twice.insert(1, R"("name":"other",)");
  std::string capital(sample_related_text);
  capital.replace(capital.find(R"("several")"), 9, R"("Several")");
  // When both name and to_many are missing, to_many is reported, though name is written first. Of
  // from_many and from_table_name, the one written earlier is reported. An array is refused here,
  // although a plain Relationship can be read from one.
  std::vector<Case> cases{
      {"no to_many", json::from_tree<Related>(without({"to_many"})), "missing field `to_many`"},
      {"no name", json::from_tree<Related>(without({"name"})), "missing field `name`"},
      {"neither", json::from_tree<Related>(without({"name", "to_many"})),
       "missing field `to_many`"},
      {"no from_table_name first",
       json::from_tree<Related>(without({"from_many", "from_table_name"})),
       "missing field `from_table_name`"},
      {"repeated display", json::from_text<Related>(twice), "duplicate field `to_many`"},
      {"repeated name", json::from_text<Related>(named_twice), "duplicate field `name`"},
      {"capital", json::from_text<Related>(capital), "unknown variant `Several`"},
      {"array", json::from_text<Related>("[]"), "invalid type: sequence, expected struct Related"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.read) << c.label;
    // The start of the message is enough, so details that the reader may add after it do not
    // matter.
    EXPECT_TRUE(c.read.error().message.starts_with(c.starts)) << c.label << ": " << c.read.error().message;
  }
  struct Short {
    std::string_view text;
    std::string_view expectation;
  };
  // The first two arrays are one element short, for the relationship and for a side, and the text
  // says how many are needed. The others have a string in place of the whole and a number in place
  // of a field name.
  for (auto [text, expectation] : {
           Short{R"(["j",{"table":"a","fields":[]}])", "struct Relationship with 3 elements"},
           Short{R"(["j",["a"],["b",[]]])", "struct Side with 2 elements"},
           Short{R"("j")", "expected struct Relationship"},
           Short{R"(["j",{"table":"a","fields":[1]},["b",[]]])", "invalid type"},
       }) {
    auto r = json::from_text<Relationship>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().message.find(expectation), std::string::npos) << r.error().message;
  }
}

// ---- catalog rows ----

TEST_F(Relationships, SavingAgainKeepsOneRowAndExactlyTheNewPairs) {
  auto r = join("pair", side("orders", {"customer", "cust_code"}), side("customers", {"_id", "code"}));
  ASSERT_TRUE(save_relationship(db(), r));
  EXPECT_EQ(one("SELECT group_concat(position || ':' || from_field || '=' || to_field, ' ') FROM "
                "(SELECT * FROM _sys_relationship_fields ORDER BY position)"),
            "0:customer=_id 1:cust_code=code");
  // Both sides are shortened together, as sides of different lengths would be refused. The pair
  // that remains moves from position 1 to 0.
  r.from.fields = {Identifier("cust_code")};
  r.to.fields = {Identifier("code")};
  ASSERT_TRUE(save_relationship(db(), r));
  EXPECT_EQ(count("SELECT count(*) FROM _sys_relationships"), 1);
  EXPECT_EQ(one("SELECT group_concat(position || ':' || from_field || '=' || to_field, ' ') FROM "
                "_sys_relationship_fields"),
            "0:cust_code=code");
  EXPECT_EQ(one("SELECT from_table || '>' || to_table FROM _sys_relationships"), "orders>customers");
}

// Each catalog function returns the number of rows it changed, so a row that is not there gives 0,
// whereas a broken key gives an error.
TEST_F(Relationships, CatalogStatementsBindTheirValuesAndCountTheRowsTheyChange) {
  // A name with quotes and a semicolon goes in as it is: nothing is written into SQL text.
  const std::string odd = "it's; \"odd\"";
  EXPECT_EQ(catalog::insert_table_row(db(), "odd", odd).value(), 1);
  // A new row starts with last_id 0, no folder and two equal time stamps, hence 0, 1 and 1 after
  // the name.
  EXPECT_EQ(one("SELECT display_name || '|' || last_id || '|' || (folder IS NULL) || '|' || "
                "(created_at = updated_at) FROM _sys_table_meta WHERE table_ident = 'odd'"),
            odd + "|0|1|1");
  EXPECT_FALSE(catalog::insert_table_row(db(), "odd", "again")) << "the identifier is the key";

  EXPECT_EQ(catalog::set_field_display_name(db(), "customers", "name", odd).value(), 1);
  EXPECT_EQ(one("SELECT display_name FROM _sys_field_meta WHERE table_ident = 'customers' AND "
                "field_ident = 'name'"),
            odd);
  EXPECT_EQ(catalog::set_field_display_name(db(), "customers", "nope", "x").value(), 0);
  EXPECT_EQ(catalog::delete_field_row(db(), "customers", "joined").value(), 1);
  // Deleting the same row again is no error; it just changes nothing.
  EXPECT_EQ(catalog::delete_field_row(db(), "customers", "joined").value(), 0);
  // customers was made with three fields, and joined has been deleted.
  EXPECT_EQ(count("SELECT count(*) FROM _sys_field_meta WHERE table_ident = 'customers'"), 2);

  EXPECT_EQ(catalog::insert_relationship_row(db(), odd, "orders", "customers").value(), 1);
  // Read right after the insert, because the next insert on this connection would replace the
  // value.
  auto id = sqlite3_last_insert_rowid(db().handle());
  EXPECT_EQ(count("SELECT id FROM _sys_relationships WHERE name = " + sql_literal(odd)), id);
  // The pair belongs to the new relationship through its id, so it can show whether deleting that
  // relationship takes it along.
  sql("INSERT INTO _sys_relationship_fields VALUES (" + std::to_string(id) + ", 0, 'a', 'b')");
  // Deleting the relationship's row takes its pairs along; a table's row its fields.
  sql("DELETE FROM _sys_relationships; DELETE FROM _sys_table_meta WHERE table_ident = 'customers'");
  EXPECT_EQ(count("SELECT count(*) FROM _sys_relationship_fields"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM _sys_field_meta WHERE table_ident = 'customers'"), 0);
}

}  // namespace
}  // namespace orvan::core::testing
