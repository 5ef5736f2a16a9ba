/*
 * Checks changing a field's type on a table that already holds records. check_field_type reports
 * what would be kept, lost or blocked without writing, and change_field_type must then do just
 * that or fail with the same message key. rows() and catalog() capture the values and the stored
 * type, so tests can show what moved and what did not. Some tests close the fixture's database and
 * look at the file with the sqlite3 tool, and the last one reopens it after a killed process.
 */
#include <gtest/gtest.h>

#include "schema_changes/constraints.hpp"
#include "schema_changes/retype.hpp"
#include "orvan/core/schema_changes/tables.hpp"
#include "schema_changes_fixture.hpp"

namespace orvan::core::testing {
namespace {

using namespace schema_changes;

// The target most tests use. Its second member says whether a worked-out field may become a stored
// one that keeps its current values; false refuses that.
const FieldTarget whole = field_target::Type{field_type::Integer{}, false};

// Items with a text Code holding "12", "12.5", " 7 ", "x" and nothing.
class Retype : public SchemaDb {
 protected:
  void SetUp() override {
    SchemaDb::SetUp();
    auto items = table("items", {field("code", field_type::Text{}, "Code"),
                                 field("label", field_type::Text{40}, "Label")});
    items.display_name = "Items";
    ASSERT_TRUE(create_table(db(), items));
    sql("INSERT INTO items (code, label) VALUES ('12', 'a'), ('12.5', 'b'), (' 7 ', 'c'), "
        "('x', 'd'), (NULL, 'e')");
  }
  const Identifier items{"items"};
  const Identifier code{"code"};
  // One string per record: id, code, storage class and version. typeof tells the text '12' from
  // the number 12, and coalesce is needed because joining a NULL with || would make the whole
  // string NULL.
  std::vector<std::string> rows() {
    return texts(db(),
                 "SELECT _id || ':' || coalesce(code, '-') || ':' || typeof(code) || ':' || "
                 "_version FROM items ORDER BY _id");
  }
  std::string catalog() {
    return one("SELECT type_tag || ' ' || type_json FROM _sys_field_meta WHERE field_ident = "
               "'code'")
        .value_or("");
  }
};

TEST_F(Retype, ThePreviewCountsWhatWouldBeKeptAndLost) {
  auto before = rows();
  auto preview = check_field_type(db(), items, code, whole);
  ASSERT_TRUE(preview) << preview.error().text();
  EXPECT_EQ(preview->field, "Code");
  // '12' and ' 7 ' can be held as whole numbers, '12.5' and 'x' cannot, and the empty value counts
  // in neither group: 2 kept and 2 lost out of 5.
  EXPECT_EQ(preview->records, 5u);
  EXPECT_EQ(preview->kept, 2u);
  EXPECT_EQ(preview->lost, 2u);
  EXPECT_EQ(preview->examples, (std::vector<std::string>{"12.5", "x"}));
  EXPECT_FALSE(preview->blocked);
  EXPECT_EQ(preview->to, FieldType(field_type::Integer{}));
  EXPECT_EQ(rows(), before) << "a preview writes nothing";
  EXPECT_EQ(catalog(), R"(text {"kind":"text","max_len":null})");
}

TEST_F(Retype, AppliedAsPreviewedWithLostRecordsStamped) {
  auto preview = check_field_type(db(), items, code, whole);
  auto done = change_field_type(db(), items, code, whole, ChangeAuthor{"Ann", std::nullopt});
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(*done, *preview);
  // Only records 2 and 4, which lost a value, go from version 0 to 1. Records 1 and 3 keep version
  // 0 although their storage changed from text to integer.
  EXPECT_EQ(rows(), (std::vector<std::string>{"1:12:integer:0", "2:-:null:1", "3:7:integer:0",
                                              "4:-:null:1", "5:-:null:0"}));
  EXPECT_EQ(catalog(), R"(integer {"kind":"integer"})");
  EXPECT_EQ(db().describe_table(items)->field(code)->field_type, FieldType(field_type::Integer{}));
  // The column itself is whole numbers now, as the sqlite3 tool sees it.
  db_.reset();
  EXPECT_NE(sqlite3_cli(at("shop.orvan"), ".schema items").find("\"code\" INTEGER"),
            std::string::npos);
  // foreign_key_check prints a row only for a violation, so a lone "ok" from integrity_check means
  // that both passed.
  EXPECT_EQ(sqlite3_cli(at("shop.orvan"), "PRAGMA integrity_check; PRAGMA foreign_key_check;"),
            "ok\n");
}

TEST_F(Retype, RefusalsAreBlockedPreviewsAndChangeNothing) {
  // '7' and '007' differ as text but are the same whole number, which the duplicate case below
  // relies on.
  sql("INSERT INTO items (code, label) VALUES ('7', 'f'), ('007', 'g')");
  ASSERT_TRUE(set_field_required(db(), items, Identifier("label"), true));
  // This label does not fit in 10 characters while the others are single letters, so exactly one
  // value is lost in the first case.
  sql("UPDATE items SET label = 'a much longer label than ten' WHERE _id = 1");
  struct Case {
    const char* what;
    std::function<void()> before;
    std::string field;
    FieldTarget target;
    std::string key;
    std::string sentence;  // empty: not compared
  };
  // The cases run in order on one database, and each keeps what the earlier ones did to it.
  std::vector<Case> cases{
      {"a required field would lose a value", [] {}, "label",
       field_target::Type{field_type::Text{10}, false}, "change.requiredLoses",
       "1 value in 'Label' cannot be held as " + describes(field_type::Text{10}) +
           " and would be left empty, and the field is required. Sort it out first, or make "
           "the field optional."},
      {"a unique field whose values would repeat",
       [&] {
         // Emptying these four leaves '7' and '007' as the only codes. They are unique as text, so
         // the constraint can be set, and as whole numbers one of them repeats the other.
         sql("UPDATE items SET code = NULL WHERE code IN ('12.5', 'x', '12', ' 7 ')");
         ASSERT_TRUE(set_field_unique(db(), items, code));
       },
       "code", whole, "change.repeats",
       "'Code' allows no duplicates, and 1 value would repeat once held as " +
           describes(field_type::Integer{}) + "."},
      {"a field with rules",
       [&] {
         ASSERT_TRUE(set_field_rules(db(), items, Identifier("label"),
                                     {rule::MustBeTrue{R"(Label <> "q")"}}));
       },
       "label", whole, "change.hasRules",
       "'Label' has rules written for its current type. Remove them first, change the type, then "
       "put them back in the new one."},
  };
  for (auto& c : cases) {
    c.before();
    // The root page is where the table starts in the file, so finding it unchanged afterwards
    // shows that the refused change did not replace the table. It is read after the case's own
    // preparation, which may alter the table itself.
    const auto page = count("SELECT rootpage FROM sqlite_schema WHERE name = 'items'");
    auto preview = check_field_type(db(), items, Identifier(c.field), c.target);
    ASSERT_TRUE(preview) << c.what;
    // A refusal is a successful preview with blocked set, but an error from change_field_type.
    ASSERT_TRUE(preview->blocked) << c.what;
    EXPECT_EQ(preview->blocked_said->key, c.key) << c.what;
    EXPECT_EQ(*preview->blocked, c.sentence) << c.what;
    auto applied =
        change_field_type(db(), items, Identifier(c.field), c.target, ChangeAuthor{"Ann", {}});
    ASSERT_FALSE(applied) << c.what;
    ASSERT_NE(applied.error().message(), nullptr);
    EXPECT_EQ(applied.error().message()->key, c.key) << c.what;
    EXPECT_EQ(count("SELECT rootpage FROM sqlite_schema WHERE name = 'items'"), page) << c.what;
  }
  // The rules case: its values are not read.
  auto ruled = check_field_type(db(), items, Identifier("label"), whole);
  EXPECT_EQ(ruled->kept + ruled->lost, 0u);
  // The type it already has is no change, rules or not.
  auto same = check_field_type(db(), items, Identifier("label"),
                               field_target::Type{field_type::Text{40}, false});
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->blocked);
  // Seven records are the five from SetUp and the two added above, and each has a label.
  EXPECT_EQ(same->kept, 7u);
  // An unknown field is an error, not a blocked preview.
  EXPECT_FALSE(check_field_type(db(), items, Identifier("nope"), whole));
}

TEST_F(Retype, AWorkedOutFieldKeepsItsValuesOnlyWhenAsked) {
  auto twice = worked_out("twice", "Label & Label");
  twice.display_name = "Twice";
  ASSERT_TRUE(
      create_table(db(), table("more", {field("label", field_type::Text{}, "Label"), twice})));
  sql("INSERT INTO more (label) VALUES ('ab')");
  const Identifier more("more");
  auto refused = check_field_type(db(), more, Identifier("twice"), whole);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->blocked_said->key, "change.formula");
  auto kept =
      change_field_type(db(), more, Identifier("twice"),
                        field_target::Type{field_type::Memo{}, true}, ChangeAuthor{"A", {}});
  ASSERT_TRUE(kept) << kept.error().text();
  // Kept in a named variable because f points into it.
  const TableDef after = *db().describe_table(more);
  const FieldDef* f = after.field(Identifier("twice"));
  EXPECT_FALSE(f->calculated);
  EXPECT_FALSE(f->formula);
  // Were the formula still working, this would turn the value into 'zzzz'. It stays 'abab', so the
  // field now holds plain stored text.
  sql("UPDATE more SET label = 'zz'");
  EXPECT_EQ(texts(db(), "SELECT coalesce(twice, '-') FROM more ORDER BY _id"),
            std::vector<std::string>{"abab"});
}

// A process killed while the table is being rebuilt leaves the old table, its values and
// its catalog row whole.
TEST_F(Retype, AKilledChangeLeavesEverythingAsItWas) {
  const auto before = rows();
  const auto described = catalog();
  // The fixture's connection is closed first; the change runs on the Database handed to the
  // callback.
  db_.reset();
  killed_while_copying(at("shop.orvan"), [](Database& opened) {
    (void)change_field_type(opened, Identifier("items"), Identifier("code"), whole,
                            ChangeAuthor{"Ann", std::nullopt});
  });

  EXPECT_EQ(sqlite3_cli(at("shop.orvan"), "PRAGMA integrity_check; PRAGMA foreign_key_check;"),
            "ok\n");
  auto reopened = Database::open(at("shop.orvan"));
  ASSERT_TRUE(reopened) << reopened.error().text();
  // Puts the reopened database back into the fixture, so that rows(), catalog() and count() read
  // what the killed process left.
  db_.emplace(std::move(*reopened));
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(catalog(), described);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE name LIKE '_sys_rebuild%'"), 0);
}

}  // namespace
}  // namespace orvan::core::testing
