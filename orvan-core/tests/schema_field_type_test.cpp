/*
 * Covers a field's type from four sides: its JSON form, the column type and check SQLite gets, and
 * the words that describe it to a user. every_kind() supplies the shared table for the round trip,
 * with the extremes of the numeric settings, and the other tests keep tables of their own. The
 * JSON tests compare a text road with a tree road, which give the same words except for the
 * position. The last test joins the column type, check and constraint name in a real table, so a
 * check that merely looks right as text would still fail there.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvan/core/field_type.hpp"
#include "orvan/core/json/tree.hpp"
#include "schema_sqlite.hpp"

namespace orvan::core {
namespace {

namespace ft = field_type;

// One type with its exact JSON text and the column type SQLite is given for it.
struct Row {
  FieldType type;
  const char* json;
  const char* sql_type;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. A text limit of 0 is a real limit and differs from none, which is written as null.
// 4294967295 and 255 are the largest values of the u32 limit and the u8 scale.
const std::vector<Row>& every_kind() {
  static const std::vector<Row> rows = {
      {ft::Text{}, R"({"kind":"text","max_len":null})", "TEXT"},
      {ft::Text{0}, R"({"kind":"text","max_len":0})", "TEXT"},
      {ft::Text{4294967295u}, R"({"kind":"text","max_len":4294967295})", "TEXT"},
      {ft::Memo{}, R"({"kind":"memo"})", "TEXT"},
      {ft::Integer{}, R"({"kind":"integer"})", "INTEGER"},
      {ft::Number{}, R"({"kind":"number"})", "REAL"},
      {ft::Decimal{2}, R"({"kind":"decimal","scale":2})", "INTEGER"},
      {ft::Decimal{255}, R"({"kind":"decimal","scale":255})", "INTEGER"},
      {ft::Boolean{}, R"({"kind":"boolean"})", "INTEGER"},
      {ft::Date{}, R"({"kind":"date"})", "TEXT"},
      {ft::Time{}, R"({"kind":"time"})", "TEXT"},
      {ft::Timestamp{}, R"({"kind":"timestamp"})", "TEXT"},
  };
  return rows;
}

TEST(FieldTypeJson, WritesEveryKindCompactlyAndReadsItBackOnBothRoads) {
  for (const auto& row : every_kind()) {
    SCOPED_TRACE(row.json);
    // The text comparison is the one that pins member order. The tree comparison below cannot,
    // since nlohmann keeps object members sorted by key.
    EXPECT_EQ(type_json(row.type), row.json);
    EXPECT_EQ(json::text_size(row.type), std::string_view(row.json).size());
    EXPECT_EQ(read_type_json(row.json), row.type);
    EXPECT_EQ(json::from_tree<FieldType>(nlohmann::json::parse(row.json)), row.type);
    EXPECT_EQ(json::to_tree(row.type), nlohmann::json::parse(row.json));
    EXPECT_EQ(sql_type(row.type), row.sql_type);
    // The tag has to be the same word that the JSON uses for `kind`.
    EXPECT_EQ(type_tag(row.type), nlohmann::json::parse(row.json)["kind"].get<std::string>());
  }
}

TEST(FieldTypeJson, ReadsMembersInAnyOrderAndIgnoresWhatAKindDoesNotHave) {
  // `max_len` may come before `kind`, so it has to be held until the kind is known. A member that
  // belongs to another kind is skipped without looking at its type, which is why a boolean with a
  // string `scale` still reads. Whitespace around the object is allowed.
  const std::vector<std::pair<const char*, FieldType>> rows = {
      {R"({"kind":"text"})", ft::Text{}},
      {R"({"max_len":50,"kind":"text"})", ft::Text{50}},
      {R"({"kind":"text","max_len":50})", ft::Text{50}},
      {R"({"kind":"memo","max_len":5})", ft::Memo{}},
      {R"({"kind":"text","scale":3})", ft::Text{}},
      {R"({"scale":3,"kind":"decimal","colour":[1,{"a":2}]})", ft::Decimal{3}},
      {R"({"kind":"boolean","scale":"x","max_len":null})", ft::Boolean{}},
      {" {\"kind\":\"date\"}\n", ft::Date{}},
      {"{\"kind\":\"time\"}\r\n\t ", ft::Time{}},
  };
  for (const auto& [text, type] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_type_json(text), type);
  }
}

TEST(FieldTypeJson, RefusesWithTheReadersWords) {
  const std::string kinds =
      "one of `text`, `memo`, `integer`, `number`, `decimal`, `boolean`, `date`, `time`, "
      "`timestamp`";
  struct Refused {
    const char* text;
    std::string message;  // as the tree road gives it; the text road adds the place
    bool tree = true;     // the tree road cannot hold a repeated member
  };
  // Unlike a field default, a field type has no array form. `max_len` may be null or absent, but
  // `scale` must be present and a number. Whole values written as fractions are refused too: 5e1
  // is reported as 50.0. The numbers 4294967296 and 256 are one past the u32 and u8 ranges.
  const std::vector<Refused> rows = {
      {"5", "invalid type: integer `5`, expected internally tagged enum FieldType"},
      {R"(["text",5])", "invalid type: sequence, expected internally tagged enum FieldType"},
      {"{}", "missing field `kind`"},
      {R"({"max_len":5})", "missing field `kind`"},
      {R"({"kind":"text","kind":"memo"})", "duplicate field `kind`", false},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"kind":"Text"})", "unknown variant `Text`, expected " + kinds},
      {R"({"kind":"text","max_len":1,"max_len":2})", "duplicate field `max_len`", false},
      {R"({"kind":"text","max_len":"5"})", "invalid type: string \"5\", expected u32"},
      {R"({"kind":"text","max_len":true})", "invalid type: boolean `true`, expected u32"},
      {R"({"kind":"text","max_len":50.0})", "invalid type: floating point `50.0`, expected u32"},
      {R"({"kind":"text","max_len":5e1})", "invalid type: floating point `50.0`, expected u32"},
      {R"({"kind":"text","max_len":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"text","max_len":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"decimal"})", "missing field `scale`"},
      {R"({"kind":"decimal","scale":2,"scale":2})", "duplicate field `scale`", false},
      {R"({"kind":"decimal","scale":null})", "invalid type: null, expected u8"},
      {R"({"kind":"decimal","scale":256})", "invalid value: integer `256`, expected u8"},
      {R"({"kind":"decimal","scale":-1})", "invalid value: integer `-1`, expected u8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto from_text = read_type_json(row.text);
    ASSERT_FALSE(from_text.has_value());
    EXPECT_TRUE(from_text.error().starts_with(row.message + " at line 1 column "))
        << from_text.error();
    // With a repeated member the parser keeps one of the two, so the tree would read without error
    // and there would be no message to compare.
    if (row.tree) {
      auto from_tree = json::from_tree<FieldType>(nlohmann::json::parse(row.text));
      ASSERT_FALSE(from_tree.has_value());
      EXPECT_EQ(from_tree.error().message, row.message);
    }
  }
  // The object before the x is complete and valid, so the refusal comes only from the text left
  // over.
  auto trailing = read_type_json(R"({"kind":"memo"}x)");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_TRUE(trailing.error().starts_with("trailing characters")) << trailing.error();
}

TEST(FieldTypeWords, SayWhatEachTypeHolds) {
  struct Words {
    FieldType type;
    // The key and its parameters, as distinct from the finished English phrase. Where a type has a
    // number, `n` or `scale` and `count` carry the same one as text.
    Said said;
    const char* phrase;
  };
  // The noun is singular for exactly 1: 0 and 80 both give "characters", and a scale of 0 gives
  // "decimal places".
  const std::vector<Words> rows = {
      {ft::Text{}, Said("holds.text"), "text"},
      {ft::Text{1}, Said("holds.textUpTo", {{"n", "1"}, {"count", "1"}}),
       "text of up to 1 character"},
      {ft::Text{0}, Said("holds.textUpTo", {{"n", "0"}, {"count", "0"}}),
       "text of up to 0 characters"},
      {ft::Text{80}, Said("holds.textUpTo", {{"n", "80"}, {"count", "80"}}),
       "text of up to 80 characters"},
      {ft::Memo{}, Said("holds.memo"), "long text"},
      {ft::Integer{}, Said("holds.integer"), "whole numbers"},
      {ft::Number{}, Said("holds.number"), "numbers"},
      {ft::Decimal{0}, Said("holds.decimal", {{"scale", "0"}, {"count", "0"}}),
       "exact amounts with 0 decimal places"},
      {ft::Decimal{1}, Said("holds.decimal", {{"scale", "1"}, {"count", "1"}}),
       "exact amounts with 1 decimal place"},
      {ft::Decimal{2}, Said("holds.decimal", {{"scale", "2"}, {"count", "2"}}),
       "exact amounts with 2 decimal places"},
      {ft::Boolean{}, Said("holds.boolean"), "true or false"},
      {ft::Date{}, Said("holds.date"), "dates"},
      {ft::Time{}, Said("holds.time"), "times"},
      {ft::Timestamp{}, Said("holds.timestamp"), "dates and times"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.phrase);
    EXPECT_EQ(holds_said(row.type), row.said);
    EXPECT_EQ(describes(row.type), row.phrase);
  }
}

TEST(FieldTypeCheck, NamesTheQuotedColumnTwiceAndOnlyWhereATypeNeedsIt) {
  // The quote inside the name has to be doubled when the name is quoted, in both places the check
  // uses it.
  const Identifier odd("a\"b");
  // Each check lets NULL through first, so it limits what a field holds without making it
  // required. SQLite's date, time and datetime functions return NULL for text they cannot read, so
  // IS NOT NULL is the test for a usable value.
  EXPECT_EQ(check_expr(ft::Text{5}, odd), R"("a""b" IS NULL OR length("a""b") <= 5)");
  EXPECT_EQ(check_expr(ft::Boolean{}, Identifier("done")), R"("done" IS NULL OR "done" IN (0, 1))");
  EXPECT_EQ(check_expr(ft::Date{}, Identifier("d")), R"("d" IS NULL OR date("d") IS NOT NULL)");
  EXPECT_EQ(check_expr(ft::Time{}, Identifier("t")), R"("t" IS NULL OR time("t") IS NOT NULL)");
  EXPECT_EQ(check_expr(ft::Timestamp{}, Identifier("s")),
            R"("s" IS NULL OR datetime("s") IS NOT NULL)");
  // These types get no check at all, not an always-true one. Text belongs here only without a
  // limit; Text{5} above does get a check.
  for (FieldType none : {FieldType(ft::Text{}), FieldType(ft::Memo{}), FieldType(ft::Integer{}),
                         FieldType(ft::Number{}), FieldType(ft::Decimal{3})}) {
    EXPECT_EQ(check_expr(none, odd), std::nullopt) << kind_word(none);
  }
  // The name is built from both table and column, so checks on same-named columns of two tables
  // differ.
  EXPECT_EQ(schema::type_check_name(Identifier("orders"), Identifier("price")).text(),
            "chk_orders_price_type");
}

// Each type's column, declared as the storage layer declares it, holds what its check
// lets through and SQLite itself refuses the rest.
TEST(FieldTypeCheck, SqliteKeepsTheColumnToItsType) {
  struct Case {
    FieldType type;
    SqlValue value;
    // Whether the insert is expected to succeed.
    bool stored;
  };
  // The limits are tested from both sides: 3 characters pass and 4 do not, and Text{0} takes the
  // empty string but not a single letter. A boolean column is declared INTEGER, so it is the check
  // that keeps 2 out.
  const std::vector<Case> cases = {
      {ft::Text{3}, SqlNull{}, true},
      {ft::Text{3}, std::string("abc"), true},
      {ft::Text{3}, std::string("h\xC3\xA9\xC3\xA9"), true},  // three characters, five bytes
      {ft::Text{3}, std::string("abcd"), false},
      {ft::Text{0}, std::string(""), true},
      {ft::Text{0}, std::string("a"), false},
      {ft::Boolean{}, std::int64_t{0}, true},
      {ft::Boolean{}, std::int64_t{1}, true},
      {ft::Boolean{}, std::int64_t{2}, false},
      {ft::Boolean{}, SqlNull{}, true},
      {ft::Date{}, std::string("2024-02-29"), true},
      {ft::Date{}, std::string("soon"), false},
      {ft::Time{}, std::string("09:05:00"), true},
      {ft::Time{}, std::string("later"), false},
      {ft::Timestamp{}, std::string("2024-03-01 09:05:00"), true},
      {ft::Timestamp{}, std::string("2024-03-01 at nine"), false},
  };
  const Identifier table("t");
  // A space and quotes in the name put the quoting to work in three places: the column
  // declaration, the check and the constraint name.
  const Identifier column("the \"value\"");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(i);
    // A new database for each case, as each creates table t again with its own column type and
    // check.
    testing::Scratch db;
    std::string create = "CREATE TABLE t (" + column.quoted() + " " + std::string(sql_type(c.type));
    auto check = check_expr(c.type, column);
    // The check is dereferenced just below, so a type without one must stop the test here. Cases
    // should therefore use only types that have a check.
    ASSERT_TRUE(check.has_value());
    create += ", CONSTRAINT " + schema::type_check_name(table, column).quoted() + " CHECK (" +
              *check + "))";
    ASSERT_EQ(db.exec(create), std::nullopt);
    // The value is bound and not written into the SQL, so what reaches the check does not depend
    // on how a literal is spelled. The result is an error text, or empty when the row was stored.
    auto failed = db.run("INSERT INTO t VALUES (?1)", c.value);
    EXPECT_EQ(!failed.has_value(), c.stored) << failed.value_or("stored");
    if (failed) {
      // SQLite names the failed constraint in its message, with the quotes as they are in the name
      // and not doubled. Finding it there shows that this check refused the row and not some other
      // error.
      EXPECT_NE(failed->find("chk_t_the \"value\"_type"), std::string::npos) << *failed;
    }
  }
}

}  // namespace
}  // namespace orvan::core
