/*
 * Follows a field default through its forms: the SQL text written after DEFAULT, the value SQLite
 * then stores, the text it reports back, and the JSON form. to_sql and from_sql are checked
 * against a real database, so the expected strings are known to mean to SQLite what the rows
 * claim. Two separate gates are tested beside them: check, which judges whether a default suits a
 * field's type, and check_default_sql, which judges expression text alone. A default falls into
 * one of four kinds, a fixed value, today, now or an expression, and the tables below are built
 * around these.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "orvan/core/schema/field_default.hpp"
#include "schema_sqlite.hpp"

namespace orvan::core {
namespace {

namespace ft = field_type;
namespace fd = field_default;

// Wraps a core Value in the fixed-value alternative. The two types share the name Value, so the
// inner one is the unqualified one here.
FieldDefault fixed(Value v) { return fd::Value{std::move(v)}; }

// What SQLite reports as a column's DEFAULT text.
std::optional<std::string> reported_default(testing::Scratch& db) {
  // A column declared DEFAULT NULL reports the text NULL, while a column with no DEFAULT reports
  // an SQL null. The second is not a string and comes out as nullopt, so callers can tell the two
  // apart.
  auto v = db.one("SELECT dflt_value FROM pragma_table_info('t') WHERE name = 'x'");
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

// Each DEFAULT text goes into a real column; a row made without a value takes the
// default, and the text SQLite reports back reads as the default it stands for.
TEST(FieldDefaultSql, BecomesAColumnDefaultThatSqliteAppliesAndReportsBack) {
  struct Row {
    FieldDefault given;
    FieldType type;
    const char* sql;
    SqlValue stored;  // SqlNull for the moving dates and times, checked apart
    // May differ from `given`, because the text keeps the stored form and not the way the value
    // was first spelled: 12.5 on a two-place decimal comes back as 12.50, and 09:05 as 09:05:00.
    std::optional<FieldDefault> read_back;
  };
  // A Decimal{2} is stored as a whole number of hundredths, so 12.5 becomes 1250. Blank text on a
  // text or memo field becomes NULL and reads back as no default. An integer given to a Number
  // field is written 5.0, so it returns as a number. The last row shows that to_sql does not judge
  // fitness: it writes SQL for now on a text field, which check refuses further down.
  const std::vector<Row> rows = {
      {fd::Expression{"1+2"}, ft::Integer{}, "(1+2)", std::int64_t{3}, fd::Expression{"1+2"}},
      {fixed(Value::text("   ")), ft::Text{}, "NULL", SqlNull{}, std::nullopt},
      {fixed(Value::text(" ")), ft::Memo{}, "NULL", SqlNull{}, std::nullopt},
      {fixed(Value::null()), ft::Integer{}, "NULL", SqlNull{}, std::nullopt},
      {fixed(Value::decimal("12.5")), ft::Decimal{2}, "1250", std::int64_t{1250},
       fixed(Value::decimal("12.50"))},
      {fixed(Value::boolean(true)), ft::Boolean{}, "1", std::int64_t{1},
       fixed(Value::boolean(true))},
      {fixed(Value::boolean(false)), ft::Boolean{}, "0", std::int64_t{0},
       fixed(Value::boolean(false))},
      {fixed(Value::date("2024-03-01")), ft::Date{}, "'2024-03-01'", std::string("2024-03-01"),
       fixed(Value::date("2024-03-01"))},
      {fixed(Value::time("09:05")), ft::Time{}, "'09:05:00'", std::string("09:05:00"),
       fixed(Value::time("09:05:00"))},
      {fixed(Value::timestamp("2024-03-01T09:05")), ft::Timestamp{}, "'2024-03-01 09:05:00'",
       std::string("2024-03-01 09:05:00"), fixed(Value::timestamp("2024-03-01 09:05:00"))},
      {fixed(Value::integer(-5)), ft::Integer{}, "-5", std::int64_t{-5}, fixed(Value::integer(-5))},
      {fixed(Value::number(0.5)), ft::Number{}, "0.5", 0.5, fixed(Value::number(0.5))},
      {fixed(Value::number(3)), ft::Number{}, "3.0", 3.0, fixed(Value::number(3))},
      {fixed(Value::integer(5)), ft::Number{}, "5.0", 5.0, fixed(Value::number(5))},
      {fixed(Value::number(1e16)), ft::Number{}, "1e16", 1e16, fixed(Value::number(1e16))},
      {fixed(Value::number(0.00001)), ft::Number{}, "1e-5", 0.00001, fixed(Value::number(0.00001))},
      {fixed(Value::text("it's")), ft::Text{}, "'it''s'", std::string("it's"),
       fixed(Value::text("it's"))},
      {fd::Today{}, ft::Date{}, "(date('now','localtime'))", SqlNull{}, fd::Today{}},
      {fd::Now{}, ft::Time{}, "(time('now','localtime'))", SqlNull{}, fd::Now{}},
      {fd::Now{}, ft::Timestamp{}, "(datetime('now','localtime'))", SqlNull{}, fd::Now{}},
      {fd::Now{}, ft::Text{}, "(datetime('now','localtime'))", SqlNull{}, fd::Now{}},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.sql);
    // The field name is there only for the wording of a refusal; no row here expects one.
    auto sql = row.given.to_sql(row.type, "Field");
    ASSERT_TRUE(sql.has_value()) << sql.error().message();
    EXPECT_EQ(*sql, row.sql);

    // A new database for each row, since each row creates its own table t.
    testing::Scratch db;
    // The text goes in exactly as to_sql gave it. SQLite accepts an expression after DEFAULT only
    // in brackets, so to_sql has to supply them itself, while plain literals need none.
    ASSERT_EQ(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, x " +
                      std::string(sql_type(row.type)) + " DEFAULT " + *sql + ")"),
              std::nullopt);
    // Leaving x out of the column list is what makes SQLite apply the default; inserting an
    // explicit NULL would store NULL instead.
    ASSERT_EQ(db.exec("INSERT INTO t (id) VALUES (1)"), std::nullopt);
    SqlValue stored = db.one("SELECT x FROM t");
    // The moving defaults depend on the clock, so only their shape is checked. A colon is enough
    // for now, as it appears in both the time and the date-and-time form.
    if (std::holds_alternative<fd::Today>(row.given)) {
      ASSERT_TRUE(std::holds_alternative<std::string>(stored));
      EXPECT_TRUE(valid_date(std::get<std::string>(stored)));
    } else if (std::holds_alternative<fd::Now>(row.given)) {
      ASSERT_TRUE(std::holds_alternative<std::string>(stored));
      EXPECT_NE(std::get<std::string>(stored).find(':'), std::string::npos);
    } else {
      EXPECT_EQ(stored, row.stored);
    }
    // This holds for the NULL rows as well, because DEFAULT NULL is reported as text. It is
    // from_sql that turns that text into no default.
    auto reported = reported_default(db);
    ASSERT_TRUE(reported.has_value());
    EXPECT_EQ(FieldDefault::from_sql(*reported, row.type), row.read_back) << *reported;
  }
}

TEST(FieldDefaultSql, GivesTheValueRefusalWhenAFixedValueHasNoStoredForm) {
  // "soon" cannot be stored as a date, so to_sql fails instead of writing it. The refusal carries
  // both a message key and the finished English sentence.
  auto sql = fixed(Value::text("soon")).to_sql(ft::Date{}, "Due");
  ASSERT_FALSE(sql.has_value());
  EXPECT_EQ(sql.error().said().key, "value.wrongType");
  EXPECT_EQ(sql.error().message(), "'soon' is not valid for Due, which holds dates");
}

TEST(FieldDefaultSql, ReadsReportedTextsBackIntoDefaults) {
  struct Row {
    const char* text;
    // The same kind of text reads differently by type: 1 on a Boolean is true, and 1250 on a
    // Decimal{2} is 12.50.
    FieldType type;
    // Empty means the text stands for no default, as NULL in any letter case and blank text do.
    std::optional<FieldDefault> expected;
  };
  // Today and now are recognised despite extra brackets, spaces or capitals, but only with
  // 'localtime': date('now') alone gives the UTC date, so it stays an expression. The brackets of
  // (1)+(2) have to stay, since the first and last do not pair with each other.
  // 99999999999999999999 does not fit an int64 and reads as the real 1e20. Unfinished literals
  // such as 1e or a lone quote are kept as expressions, not dropped.
  const std::vector<Row> rows = {
      {"NULL", ft::Integer{}, std::nullopt},
      {"null", ft::Text{}, std::nullopt},
      {" NuLl ", ft::Date{}, std::nullopt},
      {"   ", ft::Text{}, std::nullopt},
      {"", ft::Number{}, std::nullopt},
      {"CURRENT_TIMESTAMP", ft::Timestamp{}, fd::Now{}},
      {"current_time", ft::Time{}, fd::Now{}},
      {"CURRENT_DATE", ft::Date{}, fd::Today{}},
      {"( date( 'now' , 'localtime' ) )", ft::Date{}, fd::Today{}},
      {"Date( 'NOW', 'localtime' )", ft::Date{}, fd::Today{}},
      {"((time('now','localtime')))", ft::Time{}, fd::Now{}},
      {"DATETIME('now','localtime')", ft::Text{}, fd::Now{}},
      {"date('now')", ft::Date{}, fd::Expression{"date('now')"}},
      {"abs(-1)", ft::Integer{}, fd::Expression{"abs(-1)"}},
      {"(1)+(2)", ft::Integer{}, fd::Expression{"(1)+(2)"}},
      {"  Upper( 'x' )  ", ft::Text{}, fd::Expression{"Upper( 'x' )"}},
      {"'a''b'", ft::Text{}, fixed(Value::text("a'b"))},
      {"'a'||'b'", ft::Text{}, fixed(Value::text("a'||'b"))},
      {"''", ft::Text{}, fixed(Value::text(""))},
      {"-12", ft::Integer{}, fixed(Value::integer(-12))},
      {"+7", ft::Integer{}, fixed(Value::integer(7))},
      {" 42 ", ft::Integer{}, fixed(Value::integer(42))},
      {"1.5e3", ft::Number{}, fixed(Value::number(1500))},
      {"99999999999999999999", ft::Number{}, fixed(Value::number(1e20))},
      {".5", ft::Number{}, fixed(Value::number(0.5))},
      {"5.", ft::Number{}, fixed(Value::number(5))},
      {"-2.5E-1", ft::Number{}, fixed(Value::number(-0.25))},
      {"INF", ft::Number{}, fixed(Value::number(std::numeric_limits<double>::infinity()))},
      {"-infinity", ft::Number{}, fixed(Value::number(-std::numeric_limits<double>::infinity()))},
      {"1", ft::Boolean{}, fixed(Value::boolean(true))},
      {"1250", ft::Decimal{2}, fixed(Value::decimal("12.50"))},
      {"'2024-03-01'", ft::Date{}, fixed(Value::date("2024-03-01"))},
      {"1e", ft::Number{}, fd::Expression{"1e"}},
      {"+", ft::Integer{}, fd::Expression{"+"}},
      {"'", ft::Text{}, fd::Expression{"'"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(FieldDefault::from_sql(row.text, row.type), row.expected);
  }
}

TEST(FieldDefaultCheck, RefusesADefaultThatDoesNotSuitTheType) {
  struct Row {
    FieldDefault given;
    FieldType type;
    const char* field;
    // Empty means the default is accepted; otherwise it is the whole sentence shown for the field.
    std::optional<std::string> refusal;
  };
  // Today is accepted for a date and now for a time or a timestamp; the other pairings listed are
  // refused, even a timestamp starting as today. Blank text passes on a text field but not on a
  // date. 1.234 with two places is refused and not rounded, because it could not be stored
  // exactly.
  const std::vector<Row> rows = {
      {fd::Today{}, ft::Date{}, "Due", std::nullopt},
      {fd::Now{}, ft::Time{}, "At", std::nullopt},
      {fd::Now{}, ft::Timestamp{}, "At", std::nullopt},
      {fixed(Value::integer(5)), ft::Integer{}, "Count", std::nullopt},
      {fixed(Value::null()), ft::Date{}, "Due", std::nullopt},
      {fixed(Value::text("   ")), ft::Text{}, "Notes", std::nullopt},
      {fd::Expression{"1+2"}, ft::Integer{}, "Count", std::nullopt},
      {fd::Today{}, ft::Timestamp{}, "Start",
       "'Start' holds a date and time, so it cannot start out as today's date."},
      {fd::Today{}, ft::Text{8}, "Code",
       "'Code' holds text, so it cannot start out as today's date."},
      {fd::Today{}, ft::Memo{}, "Notes",
       "'Notes' holds long text, so it cannot start out as today's date."},
      {fd::Today{}, ft::Integer{}, "Count",
       "'Count' holds whole numbers, so it cannot start out as today's date."},
      {fd::Today{}, ft::Number{}, "Rate",
       "'Rate' holds numbers, so it cannot start out as today's date."},
      {fd::Today{}, ft::Decimal{2}, "Price",
       "'Price' holds amounts, so it cannot start out as today's date."},
      {fd::Today{}, ft::Boolean{}, "Done",
       "'Done' holds yes or no, so it cannot start out as today's date."},
      {fd::Today{}, ft::Time{}, "At", "'At' holds a time, so it cannot start out as today's date."},
      {fd::Now{}, ft::Date{}, "Due",
       "'Due' holds a date, so it cannot start out as the moment it was made."},
      {fd::Now{}, ft::Text{}, "Notes",
       "'Notes' holds text, so it cannot start out as the moment it was made."},
      {fixed(Value::text("   ")), ft::Date{}, "Due",
       "'   ' is not valid for Due, which holds dates"},
      {fixed(Value::decimal("1.234")), ft::Decimal{2}, "Price",
       "'1.234' has more than 2 decimal places, which Price cannot store exactly"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.refusal.value_or("accepted"));
    EXPECT_EQ(row.given.check(row.type, row.field), row.refusal);
  }
}

// An expression default is written into the table's SQL, so only one self-contained
// expression that reads nothing and gives the same value every time may pass.
TEST(FieldDefaultCheck, LetsThroughOnlyOneSafeSqlExpression) {
  // Several of these hold characters that would be refused elsewhere: a bracket inside a string or
  // a closed comment, a semicolon or two dashes inside quotes. They pass because the scan has to
  // know when it is inside a string or comment.
  const std::vector<const char*> accepted = {
      "1+2",         "'a' || 'b'", "abs(-1)",
      "(1)+(2)",     "upper('x')", "CASE WHEN 1 THEN 2 END",
      "x'00ff'",     "round(2.5)", "1 /* one ) */ + 1",
      "'it''s)'",    "'a;b'",      "length('--')",
      "json('[1]')", "  7  ",
  };
  for (const char* sql : accepted) {
    SCOPED_TRACE(sql);
    auto checked = schema::check_default_sql(sql);
    // The streamed error is evaluated only when the expectation fails, so it is not asked for on a
    // success.
    EXPECT_TRUE(checked.has_value()) << checked.error();
    // And it really is a default SQLite takes.
    testing::Scratch db;
    // The brackets copy the place an expression default takes in a real table, so the text is
    // tried in the setting it will be used in.
    EXPECT_EQ(db.exec(std::string("CREATE TABLE t (x DEFAULT (") + sql + "))"), std::nullopt);
  }

  struct Refused {
    const char* sql;
    // Matched anywhere in the message, so the wording around it is free to change.
    const char* reason;  // a part of the reason
  };
  // Counting brackets is not enough: "1) WHERE (1" has one of each, but the first one closes the
  // bracket that surrounds the default. A line comment would swallow that closing bracket, whereas
  // a closed block comment is accepted above. Functions such as random() or changes() and the
  // current date are refused because their result varies between rows or days. count(*) is valid
  // SQL but needs rows to count.
  const std::vector<Refused> refused = {
      {"1); DROP TABLE t; --", "no semicolon"},
      {"1) , evil TEXT DEFAULT (2", "brackets and quotes closed"},
      {"1) WHERE (1", "brackets and quotes closed"},
      {"1 -- note", "comment"},
      {"1 /* open", "brackets and quotes closed"},
      {"'open", "brackets and quotes closed"},
      {"(1", "brackets and quotes closed"},
      {"", "no expression"},
      {"   ", "no expression"},
      {"(SELECT 1)", "cannot read a table"},
      {"(SELECT count(*) FROM sqlite_master)", "cannot read a table"},
      {"EXISTS (SELECT 1)", "cannot read a table"},
      {"random()", "same value every time"},
      {"randomblob(4)", "same value every time"},
      {"changes()", "same value every time"},
      {"date('now')", "same value every time"},
      {"CURRENT_TIMESTAMP", "same value every time"},
      {"strftime('%s','now')", "same value every time"},
      {"?", "parameter"},
      {":p", "parameter"},
      {"no_such_function(1)", "not an SQL expression"},
      {"some_column", "not an SQL expression"},
      {"count(*)", "not an expression a default can hold"},
      {"1 +", "not an SQL expression"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.sql);
    auto checked = schema::check_default_sql(row.sql);
    // Has to stop the test here, since the next line reads the error.
    ASSERT_FALSE(checked.has_value());
    EXPECT_NE(checked.error().find(row.reason), std::string::npos) << checked.error();
  }

  // check applies the same expression rules to a default and puts the field name and the
  // expression in front of the reason. Only the start of the sentence is compared.
  auto sentence = FieldDefault(fd::Expression{"random()"}).check(ft::Integer{}, "Ticket");
  ASSERT_TRUE(sentence.has_value());
  EXPECT_TRUE(sentence->starts_with("'Ticket' cannot start out as random(): a default has to give"))
      << *sentence;
}

TEST(FieldDefaultLiteral, WritesStoredValuesThatSqliteReadsBackUnchanged) {
  struct Row {
    SqlValue stored;
    const char* literal;
  };
  // A whole real keeps its .0, since a bare 3 would be read back as an integer. In these rows the
  // plain form covers 0.0001 up to 9999999999999998.0, and the exponent form takes over at 1e16
  // and for 1.5e-7. SQL has no word for infinity, so 9e999 is used: it is too large for a double
  // and SQLite reads it as infinity.
  const std::vector<Row> rows = {
      {SqlNull{}, "NULL"},
      {std::int64_t{42}, "42"},
      {std::int64_t{-7}, "-7"},
      {std::int64_t{INT64_MIN}, "-9223372036854775808"},
      {3.0, "3.0"},
      {0.5, "0.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {123.456, "123.456"},
      {1e-4, "0.0001"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e16"},
      {-2.5e20, "-2.5e20"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e300, "1e300"},
      {std::string("it's"), "'it''s'"},
      {std::string(""), "''"},
      {std::string("a\nb"), "'a\nb'"},
      {std::numeric_limits<double>::infinity(), "9e999"},
      {-std::numeric_limits<double>::infinity(), "-9e999"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.literal);
    EXPECT_EQ(schema::literal(row.stored), row.literal);
    testing::Scratch db;
    // Selecting the bare literal needs no table and returns the value with the type SQLite gave
    // it.
    SqlValue back = db.one(std::string("SELECT ") + row.literal);
    // The literal's text was already compared above, so this row skips just the comparison of the
    // value read back.
    if (std::holds_alternative<std::int64_t>(row.stored) &&
        std::get<std::int64_t>(row.stored) == INT64_MIN) {
      // SQLite reads the negated literal as a real; the field layers bind such values.
      continue;
    }
    EXPECT_EQ(back, row.stored);
    // 0.0 and -0.0 compare equal, so the check above would miss a lost sign. The sign bit is
    // compared separately to catch that.
    if (auto* d = std::get_if<double>(&row.stored)) {
      EXPECT_EQ(std::signbit(std::get<double>(back)), std::signbit(*d));
    }
  }
}

TEST(FieldDefaultJson, WritesTheTagFirstAndReadsTheObjectAndArrayForms) {
  // A null value is still a fixed value default and is written as one, which is different from
  // having no default at all.
  const std::vector<std::pair<FieldDefault, const char*>> written = {
      {fixed(Value::integer(5)), R"({"default":"value","value":{"type":"integer","value":5}})"},
      {fixed(Value::null()), R"({"default":"value","value":{"type":"null"}})"},
      {fd::Today{}, R"({"default":"today"})"},
      {fd::Now{}, R"({"default":"now"})"},
      {fd::Expression{"1+2"}, R"({"default":"expression","sql":"1+2"})"},
  };
  for (const auto& [value, text] : written) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json::to_text(value), text);
    EXPECT_EQ(json::text_size(value), std::string_view(text).size());
    EXPECT_EQ(json::from_text<FieldDefault>(text), value);
  }

  // The tag may come after the payload, so a reader cannot decide the kind from the first member.
  // Members that the kind does not use are skipped, such as `sql` beside today. In the array form
  // the tag has to come first, with any payload after it.
  const std::vector<std::pair<const char*, FieldDefault>> read = {
      {R"({"sql":"1","default":"expression"})", fd::Expression{"1"}},
      {R"({"default":"today","sql":"x"})", fd::Today{}},
      {R"({"value":{"type":"text","value":"a"},"default":"value","note":1})",
       fixed(Value::text("a"))},
      {R"(["value",{"type":"integer","value":5}])", fixed(Value::integer(5))},
      {R"(["expression","1+2"])", fd::Expression{"1+2"}},
      {R"(["today"])", fd::Today{}},
      {R"(["now"])", fd::Now{}},
  };
  for (const auto& [text, value] : read) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json::from_text<FieldDefault>(text), value);
    EXPECT_EQ(json::from_tree<FieldDefault>(nlohmann::json::parse(text)), value);
  }

  // The read succeeds and its result is an empty optional, hence the two separate checks: the
  // first is about reading, the second about the default.
  auto none = json::from_text<std::optional<FieldDefault>>("null");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(json::to_text(std::optional<FieldDefault>{}), "null");
}

TEST(FieldDefaultJson, RefusesWithTheReadersWords) {
  // Tags are matched by exact case. In the array form the tag is not counted in the length, so
  // ["value"] is reported as length 0 where 1 element was expected. A bare string is refused even
  // for a kind with no payload.
  const std::vector<std::pair<const char*, std::string>> rows = {
      {R"({"default":"Today"})",
       "unknown variant `Today`, expected one of `value`, `today`, `now`, `expression`"},
      {R"({"default":"value"})", "missing field `value`"},
      {R"({"default":"expression"})", "missing field `sql`"},
      {R"({"default":"expression","sql":5})", "invalid type: integer `5`, expected a string"},
      {R"({"sql":"1"})", "missing field `default`"},
      {R"("today")",
       "invalid type: string \"today\", expected internally tagged enum FieldDefault"},
      {R"(["value"])",
       "invalid length 0, expected struct variant FieldDefault::Value with 1 element"},
      {R"(["expression"])",
       "invalid length 0, expected struct variant FieldDefault::Expression with 1 element"},
      {R"(["later"])",
       "unknown variant `later`, expected one of `value`, `today`, `now`, `expression`"},
  };
  for (const auto& [text, message] : rows) {
    SCOPED_TRACE(text);
    auto tree = json::from_tree<FieldDefault>(nlohmann::json::parse(text));
    ASSERT_FALSE(tree.has_value());
    EXPECT_EQ(tree.error().message, message);
    auto from_text = json::from_text<FieldDefault>(text);
    ASSERT_FALSE(from_text.has_value());
    // The text road gives the same words as the tree road and then adds the position, so only the
    // beginning is compared.
    EXPECT_TRUE(from_text.error().message.starts_with(message + " at line 1"))
        << from_text.error().message;
  }
  // Text road only, because parsing into a tree would already have merged the repeated members.
  // The prefix stops before the name, as the two rows repeat different members.
  for (const char* twice : {R"({"default":"now","default":"now"})",
                            R"({"default":"expression","sql":"1","sql":"2"})"}) {
    auto r = json::from_text<FieldDefault>(twice);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("duplicate field `")) << r.error().message;
  }
}

}  // namespace
}  // namespace orvan::core
