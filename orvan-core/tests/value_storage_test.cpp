/*
 * Checks how a Value becomes a SQLite cell for a given field type, how a cell is read back, and
 * how values are validated, rendered and compared. The tables turn each conversion into one
 * string, a cell or a refusal message, and compare that. A fixture then sends accepted values
 * through a real in-memory table, so the rules in code are held against the column types and
 * checks of the database itself. The rest tests the helpers beneath the conversions directly:
 * UTF-8 checking, dates, times and scaled decimals.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <memory>

#include "orvan/core/text/utf8.hpp"
#include "orvan/core/value.hpp"

namespace orvan::core {
namespace {

namespace ft = field_type;

// Puts the SQLite storage class in front of the content, so that INTEGER 1, REAL 1 and TEXT 1 are
// different outcomes to a table row. A blob shows just its length, so blobs of equal size look
// alike here.
std::string show(const SqlValue& v) {
  // std::visit needs a matching overload for each alternative of SqlValue, so adding an
  // alternative that converts to none of these stops the build here.
  struct {
    std::string operator()(const SqlNull&) const { return "NULL"; }
    std::string operator()(std::int64_t n) const { return "INTEGER " + std::to_string(n); }
    std::string operator()(double d) const { return "REAL " + Value::number(d).render(); }
    std::string operator()(const std::string& s) const { return "TEXT " + s; }
    std::string operator()(const SqlBlob& b) const {
      return "BLOB " + std::to_string(b.bytes.size());
    }
  } visitor;
  return std::visit(visitor, v);
}

// Uses the fixed field name Amount, which is why the refusals expected in the tables below mention
// it whatever the field type.
std::string stored(const Value& v, const FieldType& type) {
  auto r = v.to_storage(type, "Amount");
  return r ? show(*r) : "refused: " + r.error().message();
}

// Accepted values come out in one normal form: times gain missing seconds, and a timestamp's T
// becomes a space. The text maximum is not applied at this stage, so a Text{5} field still yields
// the longer text; the column's own check enforces it.
TEST(ValueStorage, StoresWhatEachFieldTypeAccepts) {
  struct Row {
    Value value;
    FieldType type;
    const char* result;
  };
  // A decimal is kept as an integer count of its smallest unit: 12 at scale 2 is 12 * 100 = 1200,
  // and " +1.5 " is trimmed and padded to 1.50, giving 150. Zero fits even scale 255. At scale 1,
  // -922337203685477580 becomes -9223372036854775800, eight above the 64-bit minimum.
  const std::vector<Row> rows = {
      {Value::null(), ft::Integer{}, "NULL"},
      {Value::null(), ft::Date{}, "NULL"},
      {Value::text("   "), ft::Text{}, "TEXT    "},
      {Value::text("longer than five"), ft::Text{5}, "TEXT longer than five"},
      {Value::text("memo"), ft::Memo{}, "TEXT memo"},
      {Value::integer(INT64_MIN), ft::Integer{}, "INTEGER -9223372036854775808"},
      {Value::number(2.5), ft::Number{}, "REAL 2.5"},
      {Value::number(std::numeric_limits<double>::infinity()), ft::Number{}, "REAL inf"},
      {Value::integer(9007199254740992), ft::Number{}, "REAL 9007199254740992"},
      {Value::integer(-9007199254740992), ft::Number{}, "REAL -9007199254740992"},
      {Value::integer(12), ft::Decimal{2}, "INTEGER 1200"},
      {Value::integer(0), ft::Decimal{255}, "INTEGER 0"},
      {Value::integer(-922337203685477580), ft::Decimal{1}, "INTEGER -9223372036854775800"},
      {Value::decimal(" +1.5 "), ft::Decimal{2}, "INTEGER 150"},
      {Value::decimal("007.50"), ft::Decimal{2}, "INTEGER 750"},
      {Value::decimal(".5"), ft::Decimal{1}, "INTEGER 5"},
      {Value::decimal("-12"), ft::Decimal{0}, "INTEGER -12"},
      {Value::boolean(true), ft::Boolean{}, "INTEGER 1"},
      {Value::boolean(false), ft::Boolean{}, "INTEGER 0"},
      {Value::date("2024-02-29"), ft::Date{}, "TEXT 2024-02-29"},
      {Value::date("2000-02-29"), ft::Date{}, "TEXT 2000-02-29"},
      {Value::time("23:59:59"), ft::Time{}, "TEXT 23:59:59"},
      {Value::time("09:00"), ft::Time{}, "TEXT 09:00:00"},
      {Value::timestamp("2024-05-01T09:30"), ft::Timestamp{}, "TEXT 2024-05-01 09:30:00"},
      {Value::timestamp("2024-05-01 09:30:15"), ft::Timestamp{}, "TEXT 2024-05-01 09:30:15"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(stored(row.value, row.type), row.result) << row.value.diagnostic();
}

// The wording shows which check refused. A value of the wrong variant is told what the field
// holds, as text in a date field gets "dates"; a value of the right variant with bad content gets
// the narrower phrase, as 2023-02-29 gets "real calendar dates".
TEST(ValueStorage, RefusesWithTheFieldAndTheValueAsSeen) {
  struct Row {
    Value value;
    FieldType type;
    const char* message;
  };
  // Out of range means the cell could not hold the value exactly. 9007199254740993 is 2^53 + 1,
  // which a double cannot represent; 1 at scale 19 would need 10^19, above the 64-bit maximum;
  // 922337203685477581 at scale 1 gives 9223372036854775810, three too many. Decimal places are
  // counted as written, so 1.500 is refused at scale 2 although its last digit is zero.
  const std::vector<Row> rows = {
      {Value::integer(5), ft::Text{}, "'5' is not valid for Amount, which holds text"},
      {Value::boolean(true), ft::Memo{}, "'true' is not valid for Amount, which holds text"},
      {Value::number(3), ft::Integer{}, "'3' is not valid for Amount, which holds whole numbers"},
      {Value::text("5"), ft::Integer{}, "'5' is not valid for Amount, which holds whole numbers"},
      {Value::text("1.5"), ft::Number{}, "'1.5' is not valid for Amount, which holds numbers"},
      {Value::integer(9007199254740993), ft::Number{},
       "'9007199254740993' is out of range for Amount"},
      {Value::integer(-9007199254740993), ft::Number{},
       "'-9007199254740993' is out of range for Amount"},
      {Value::number(1.5), ft::Decimal{2},
       "'1.5' is not valid for Amount, which holds exact decimal amounts"},
      {Value::decimal("1.505"), ft::Decimal{2},
       "'1.505' has more than 2 decimal places, which Amount cannot store exactly"},
      {Value::decimal("1.500"), ft::Decimal{2},
       "'1.500' has more than 2 decimal places, which Amount cannot store exactly"},
      {Value::decimal("1."), ft::Decimal{2},
       "'1.' is not valid for Amount, which holds exact decimal amounts"},
      {Value::decimal("1,5"), ft::Decimal{2},
       "'1,5' is not valid for Amount, which holds exact decimal amounts"},
      {Value::decimal("  "), ft::Decimal{2},
       "'' is not valid for Amount, which holds exact decimal amounts"},
      {Value::integer(1), ft::Decimal{19}, "'1' is out of range for Amount"},
      {Value::integer(922337203685477581), ft::Decimal{1},
       "'922337203685477581' is out of range for Amount"},
      {Value::text("yes"), ft::Boolean{},
       "'yes' is not valid for Amount, which holds true or false"},
      {Value::integer(1), ft::Boolean{}, "'1' is not valid for Amount, which holds true or false"},
      {Value::text("2024-01-01"), ft::Date{},
       "'2024-01-01' is not valid for Amount, which holds dates"},
      {Value::date("2023-02-29"), ft::Date{},
       "'2023-02-29' is not valid for Amount, which holds real calendar dates"},
      {Value::date("1900-02-29"), ft::Date{},
       "'1900-02-29' is not valid for Amount, which holds real calendar dates"},
      {Value::date("2024-01-01 "), ft::Date{},
       "'2024-01-01 ' is not valid for Amount, which holds real calendar dates"},
      {Value::text("09:00"), ft::Time{}, "'09:00' is not valid for Amount, which holds times"},
      {Value::time("24:00"), ft::Time{},
       "'24:00' is not valid for Amount, which holds times of day"},
      {Value::time("12:60"), ft::Time{},
       "'12:60' is not valid for Amount, which holds times of day"},
      {Value::time("9:00"), ft::Time{}, "'9:00' is not valid for Amount, which holds times of day"},
      {Value::date("2024-05-01"), ft::Timestamp{},
       "'2024-05-01' is not valid for Amount, which holds timestamps"},
      {Value::timestamp("2024-05-01"), ft::Timestamp{},
       "'2024-05-01' is not valid for Amount, which holds timestamps"},
      {Value::timestamp("2024-13-01 09:30"), ft::Timestamp{},
       "'2024-13-01 09:30' is not valid for Amount, which holds real dates and times"},
      {Value::timestamp("2024-05-01t09:30"), ft::Timestamp{},
       "'2024-05-01t09:30' is not valid for Amount, which holds timestamps"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(stored(row.value, row.type), "refused: " + std::string(row.message))
        << row.value.diagnostic();
}

// A refusal also carries a message key with named parameters, apart from the English sentence.
// This pins both the key and the parameter names, so renaming one here means renaming it wherever
// those messages are looked up.
TEST(ValueStorage, RefusalsCarryTheirMessages) {
  struct Row {
    ValueError error;
    Said said;
  };
  // Each row calls error() straight on the result, so its value must be one that to_storage
  // refuses. In the tooPrecise row, count and scale carry the same figure, 2, under two names.
  const std::vector<Row> rows = {
      {Value::number(2.5).to_storage(ft::Integer{}, "Qty").error(),
       Said("value.wrongType", {{"field", "Qty"},
                                {"got", "2.5"},
                                {"expected", "whole numbers"},
                                {"expectedKey", "expects.wholeNumbers"}})},
      {Value::date("2023-02-29").to_storage(ft::Date{}, "Due").error(),
       Said("value.wrongType", {{"field", "Due"},
                                {"got", "2023-02-29"},
                                {"expected", "real calendar dates"},
                                {"expectedKey", "expects.realDates"}})},
      {Value::integer(9007199254740993).to_storage(ft::Number{}, "N").error(),
       Said("value.outOfRange", {{"field", "N"}, {"got", "9007199254740993"}})},
      {Value::decimal("1.505").to_storage(ft::Decimal{2}, "Price").error(),
       Said("value.tooPrecise",
            {{"count", "2"}, {"field", "Price"}, {"got", "1.505"}, {"scale", "2"}})},
  };
  for (const auto& row : rows) EXPECT_EQ(row.error.said(), row.said) << row.error.message();

  // Ties the English phrase for what a field holds to its key. The match is on the whole phrase,
  // so rewording one without changing expects_key would drop it to expects.other, as "long text"
  // and the empty phrase do here.
  const std::vector<std::pair<const char*, const char*>> keys = {
      {"text", "expects.text"},
      {"whole numbers", "expects.wholeNumbers"},
      {"numbers", "expects.numbers"},
      {"exact decimal amounts", "expects.exactDecimals"},
      {"true or false", "expects.trueOrFalse"},
      {"dates", "expects.dates"},
      {"real calendar dates", "expects.realDates"},
      {"times", "expects.times"},
      {"times of day", "expects.timesOfDay"},
      {"timestamps", "expects.timestamps"},
      {"real dates and times", "expects.realDatesAndTimes"},
      {"long text", "expects.other"},
      {"", "expects.other"},
  };
  for (const auto& [phrase, key] : keys) {
    EXPECT_EQ(expects_key(phrase), key) << phrase;
    // The same pairs are checked through wrong_type, which has to place the key in the error's
    // parameters itself.
    EXPECT_EQ(ValueError::wrong_type("F", "x", phrase).said().params.at("expectedKey"), key)
        << phrase;
  }
}

// to_written differs from to_storage in one respect shown here: text that is empty or just
// whitespace becomes NULL in text and memo fields. Whitespace includes the tab and the wide space
// U+3000, not just the ASCII blank.
TEST(ValueStorage, WrittenFormStoresBlankTextAsNull) {
  auto blank = Value::text(" \t\u3000");
  EXPECT_EQ(show(*blank.to_written(ft::Text{}, "F")), "NULL");
  EXPECT_EQ(show(*blank.to_written(ft::Memo{}, "F")), "NULL");
  EXPECT_EQ(show(*Value::text("").to_written(ft::Text{3}, "F")), "NULL");
  // The same blank text through to_storage stays as it is, which shows that the NULL comes from
  // to_written alone.
  EXPECT_EQ(show(*blank.to_storage(ft::Text{}, "F")), "TEXT  \t\u3000");
  // Blankness decides between NULL and text but trims nothing: the spaces around the letter are
  // stored.
  EXPECT_EQ(show(*Value::text(" a ").to_written(ft::Text{}, "F")), "TEXT  a ");
  // Blank text for other types is still refused by type.
  EXPECT_FALSE(Value::text(" ").to_written(ft::Integer{}, "F"));
}

// Reading yields a value for each of these cells, even when the cell does not fit its field. Dates
// and times are not checked again on the way out, so "not a date" comes back as a Date with that
// text.
TEST(ValueStorage, ReadsStoredCellsByFieldType) {
  struct Row {
    FieldType type;
    SqlValue cell;
    const char* diagnostic;
  };
  // A cell that doesn't fit is shown as what it is. In integer, boolean and decimal fields the
  // variant follows the cell, so 2.5 in an integer field is Number(2.5) and a blob becomes text
  // describing it. Text, date, time and timestamp fields keep their own variant around the
  // description, as in Date("Real(1.5)"). For booleans, any nonzero integer, such as 7, is true.
  const std::vector<Row> rows = {
      {ft::Integer{}, SqlNull{}, "Null"},
      {ft::Text{}, SqlNull{}, "Null"},
      {ft::Integer{}, std::int64_t{7}, "Integer(7)"},
      {ft::Number{}, std::int64_t{7}, "Number(7.0)"},
      {ft::Decimal{3}, std::int64_t{1500}, "Decimal(\"1.500\")"},
      {ft::Decimal{2}, std::int64_t{-5}, "Decimal(\"-0.05\")"},
      {ft::Boolean{}, std::int64_t{0}, "Boolean(false)"},
      {ft::Boolean{}, std::int64_t{7}, "Boolean(true)"},
      {ft::Integer{}, 2.5, "Number(2.5)"},
      {ft::Boolean{}, std::string("yes"), "Text(\"yes\")"},
      {ft::Decimal{2}, SqlBlob{{1, 2, 3}}, "Text(\"Blob([1, 2, 3])\")"},
      {ft::Text{}, std::string("plain"), "Text(\"plain\")"},
      {ft::Memo{},
       std::string("a\xff"
                   "b\xe2\x82"
                   "c"),
       "Text(\"a\uFFFDb\uFFFDc\")"},
      {ft::Date{}, std::string("not a date"), "Date(\"not a date\")"},
      {ft::Time{}, std::string("09:30:00"), "Time(\"09:30:00\")"},
      {ft::Timestamp{}, std::string("2024-05-01 09:30:00"), "Timestamp(\"2024-05-01 09:30:00\")"},
      {ft::Text{}, std::int64_t{5}, "Text(\"Integer(5)\")"},
      {ft::Date{}, 1.5, "Date(\"Real(1.5)\")"},
      {ft::Time{}, 2.0, "Time(\"Real(2.0)\")"},
      {ft::Memo{}, SqlBlob{{}}, "Text(\"Blob([])\")"},
      {ft::Timestamp{}, SqlBlob{{255, 0}}, "Timestamp(\"Blob([255, 0])\")"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Value::from_storage(row.type, row.cell).diagnostic(), row.diagnostic)
        << show(row.cell);
  }
}

// The check that lets valid text skip the repair agrees with the repair: a text is kept
// byte for byte exactly when it is valid. Bad bytes sit on either side of the eight-byte
// steps the check takes over ASCII.
TEST(ValueStorage, TextIsKeptAsStoredExactlyWhenValidUtf8) {
  struct Case {
    // A std::string, not a const char*, because one row has a zero byte in the middle; the s
    // suffix on that literal keeps the bytes after it.
    std::string bytes;
    bool valid;
  };
  using namespace std::string_literals;
  // The runs of plain letters place the interesting byte. Seven letters put it last in the first
  // step of eight, eight letters put it first in the next step, nine one further on, and sixteen
  // at the start of the third. "sevench" is seven letters, so the two-byte character after it has
  // one byte on either side of the boundary.
  const std::vector<Case> cases{
      {"", true},
      {"plain ascii text, longer than one step of eight", true},
      {"nul\0inside"s, true},
      {"\x7F", true},
      {"\xC2\x80 \xDF\xBF", true},
      {"\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF", true},
      {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", true},
      {"sevench\xC3\xA9 straddles a step", true},
      {"\x80", false},
      {"\xBF", false},
      {"\xC0\x80", false},
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},
      {"\xED\xA0\x80", false},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false},
      {"\xFE", false},
      {"\xFF", false},
      {"\xC3", false},
      {"abcdefg\xE2\x82", false},
      {"\xE2\x82z", false},
      {"\xF0\x90\x80z", false},
      {"abcdefg\xFF", false},
      {"abcdefgh\xFF", false},
      {"abcdefghi\xFF", false},
      {"abcdefghijklmnop\x80", false},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xFF", false},
  };
  for (const Case& c : cases) {
    std::string label;
    // The bytes are spelled out in hex because a failing row may not be printable text.
    for (unsigned char b : c.bytes) label += fmt::format("{:02X} ", b);
    EXPECT_EQ(is_utf8(c.bytes), c.valid) << label;
    // The value is kept in a named variable because get_if returns a pointer into it, which has to
    // stay valid for the comparison below.
    Value read = Value::from_storage(ft::Text{}, c.bytes);
    const auto* kept = read.get_if<Value::Text>();
    ASSERT_NE(kept, nullptr) << label;
    // Tests both directions at once: valid bytes must come back identical, and invalid ones must
    // come back changed, so neither a needless repair nor a skipped one can pass.
    EXPECT_EQ(kept->text == c.bytes, c.valid) << label;
  }
}

// A fresh in-memory database whose one STRICT table has a column of each field type,
// declared as the storage layer declares them.
class StoredInSqlite : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object and calls this for each TEST_F, so no test sees rows
  // left by another.
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &raw_), SQLITE_OK);
    db_.reset(raw_);
    // STRICT makes SQLite refuse a cell it cannot convert to the column's declared type without
    // loss, where an ordinary table would store it anyway. The checks let NULL through explicitly.
    // date(), time() and datetime() give NULL for text they cannot read, so IS NOT NULL asks
    // whether SQLite accepts the text.
    exec(R"(CREATE TABLE t (
      "text" TEXT CHECK ("text" IS NULL OR length("text") <= 5),
      "memo" TEXT,
      "integer" INTEGER,
      "number" REAL,
      "decimal" INTEGER,
      "boolean" INTEGER CHECK ("boolean" IS NULL OR "boolean" IN (0, 1)),
      "date" TEXT CHECK ("date" IS NULL OR date("date") IS NOT NULL),
      "time" TEXT CHECK ("time" IS NULL OR time("time") IS NOT NULL),
      "timestamp" TEXT CHECK ("timestamp" IS NULL OR datetime("timestamp") IS NOT NULL)
    ) STRICT)");
  }

  // ASSERT macros return from the function they stand in and so need it to return void. A failure
  // here leaves exec but not its caller, which goes on with the test already marked as failed.
  void exec(const char* sql) {
    ASSERT_EQ(sqlite3_exec(raw_, sql, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw_);
  }

  // Stores `value` in `column` of a new row and reads it back by the same type, with
  // what SQLite's own functions make of the cell.
  struct Back {
    Value value;
    std::string sql_view;  // date()/time()/datetime() of the cell, or its typeof()
  };
  // Goes through to_written, so blank text arrives as NULL, then binds, inserts, selects and
  // converts back with from_storage. It returns a value, which rules out ASSERT macros in its
  // body; the checks are EXPECT and do not stop it.
  Back round_trip(const char* column, const FieldType& type, const Value& value) {
    auto cell = value.to_written(type, column);
    EXPECT_TRUE(cell) << cell.error().message();
    // The table is emptied first because the SELECT below has no WHERE clause and reads the first
    // row it gets.
    exec("DELETE FROM t");
    sqlite3_stmt* insert = nullptr;
    // A column name cannot be a bound parameter, so it is placed into the SQL as a quoted
    // identifier; the cell itself is bound as ?1 and keeps its storage class.
    std::string sql = fmt::format(R"(INSERT INTO t ("{}") VALUES (?1))", column);
    EXPECT_EQ(sqlite3_prepare_v2(raw_, sql.c_str(), -1, &insert, nullptr), SQLITE_OK);
    EXPECT_EQ(bind_sql(insert, 1, *cell), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE)
        << sqlite3_errmsg(raw_) << " for " << value.diagnostic();
    // Statements have to be finalized before the connection closes: sqlite3_close refuses to close
    // while any are left open.
    sqlite3_finalize(insert);

    // For date columns the cell is passed through SQLite's own parser, so a result equal to the
    // stored text means both sides read it alike. Other columns report their storage class, which
    // is the word null for a NULL cell.
    std::string view = std::string(column) == "date"        ? "date(\"date\")"
                       : std::string(column) == "time"      ? "time(\"time\")"
                       : std::string(column) == "timestamp" ? "datetime(\"timestamp\")"
                                                            : fmt::format("typeof(\"{}\")", column);
    sqlite3_stmt* select = nullptr;
    sql = fmt::format(R"(SELECT "{}", {} FROM t)", column, view);
    EXPECT_EQ(sqlite3_prepare_v2(raw_, sql.c_str(), -1, &select, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(select), SQLITE_ROW);
    // Both columns are read before the statement is finalized, since that is what releases the
    // current row.
    Back back{Value::from_storage(type, column_sql(select, 0)), {}};
    SqlValue seen = column_sql(select, 1);
    // If the SQL function returned NULL there is no string to take, and the view stays empty; the
    // rows below expect non-empty text, so that shows up as a failure.
    if (auto* s = std::get_if<std::string>(&seen)) back.sql_view = *s;
    sqlite3_finalize(select);
    return back;
  }

  // Borrowed: sqlite3_open fills this in, and the calls use it, but db_ owns the connection and
  // closes it.
  sqlite3* raw_ = nullptr;
  // Starts out null with the closing function already set. A unique_ptr doesn't call its deleter
  // on null, so a fixture whose open never handed over a connection is destroyed without a close.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db_{nullptr, &sqlite3_close};
};

TEST_F(StoredInSqlite, AcceptedValuesPassTheColumnAndReadBack) {
  struct Row {
    const char* column;
    FieldType type;
    Value value;
    const char* back;      // diagnostic of the value read back
    const char* sql_view;  // what SQLite makes of the cell
  };
  // "héllo" is five characters but six bytes in UTF-8, and passes because SQLite's length() counts
  // characters in text. -922337203685477.5807 at scale 4 is stored as -9223372036854775807, one
  // above the 64-bit minimum. Year 0000 counts as a leap year on both sides, being divisible by
  // 400.
  const std::vector<Row> rows = {
      {"text", ft::Text{5}, Value::text("héllo"), "Text(\"héllo\")", "text"},
      {"text", ft::Text{5}, Value::text("   "), "Null", "null"},
      {"memo", ft::Memo{}, Value::text("line\nline"), "Text(\"line\\nline\")", "text"},
      {"integer", ft::Integer{}, Value::integer(INT64_MAX), "Integer(9223372036854775807)",
       "integer"},
      {"number", ft::Number{}, Value::integer(9007199254740992), "Number(9007199254740992.0)",
       "real"},
      {"number", ft::Number{}, Value::number(0.1), "Number(0.1)", "real"},
      {"decimal", ft::Decimal{2}, Value::decimal("1.5"), "Decimal(\"1.50\")", "integer"},
      {"decimal", ft::Decimal{2}, Value::integer(12), "Decimal(\"12.00\")", "integer"},
      {"decimal", ft::Decimal{4}, Value::decimal("-922337203685477.5807"),
       "Decimal(\"-922337203685477.5807\")", "integer"},
      {"boolean", ft::Boolean{}, Value::boolean(true), "Boolean(true)", "integer"},
      {"boolean", ft::Boolean{}, Value::boolean(false), "Boolean(false)", "integer"},
      {"date", ft::Date{}, Value::date("2024-02-29"), "Date(\"2024-02-29\")", "2024-02-29"},
      {"date", ft::Date{}, Value::date("0000-02-29"), "Date(\"0000-02-29\")", "0000-02-29"},
      {"time", ft::Time{}, Value::time("09:00"), "Time(\"09:00:00\")", "09:00:00"},
      {"time", ft::Time{}, Value::time("23:59:59"), "Time(\"23:59:59\")", "23:59:59"},
      {"timestamp", ft::Timestamp{}, Value::timestamp("2024-05-01T09:30"),
       "Timestamp(\"2024-05-01 09:30:00\")", "2024-05-01 09:30:00"},
  };
  for (const auto& row : rows) {
    Back back = round_trip(row.column, row.type, row.value);
    // The diagnostic is compared because it names the variant: the integer put into the number
    // column must come back as a Number, and the one put into the decimal column as the Decimal
    // 12.00.
    EXPECT_EQ(back.value.diagnostic(), row.back) << row.value.diagnostic();
    EXPECT_EQ(back.sql_view, row.sql_view) << row.value.diagnostic();
  }
}

TEST_F(StoredInSqlite, TheColumnStillHoldsTheTextMaximum) {
  // The stored form leaves the maximum length to the column's check.
  auto cell = Value::text("abcdef").to_written(ft::Text{5}, "text");
  // Six characters pass the conversion for a Text{5} field, so the refusal below can only come
  // from the table.
  ASSERT_TRUE(cell);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw_, R"(INSERT INTO t ("text") VALUES (?1))", -1, &insert, nullptr),
            SQLITE_OK);
  ASSERT_EQ(bind_sql(insert, 1, *cell), SQLITE_OK);
  // The statement prepares and binds normally; the length check runs when the row is inserted, so
  // the error appears at the step.
  EXPECT_EQ(sqlite3_step(insert), SQLITE_CONSTRAINT);
  sqlite3_finalize(insert);
}

// Here nullptr marks an input that must be refused, and "none" stands for it in the comparison.
// The checks are on shape as well as on the calendar: no trimming, no missing leading zeros, no
// other separators.
TEST(ValueStorage, DatesAndTimes) {
  // The four places of the year may start with a sign, as in -400 or +202, but month and day must
  // be digits, so "2024--1-01" is refused. Leap years follow the 400-year rule: 2000 has a 29
  // February and 1900 does not.
  const std::vector<std::pair<const char*, const char*>> dates = {
      {"2024-02-29", "2024-02-29"}, {"2023-02-28", "2023-02-28"}, {"2000-02-29", "2000-02-29"},
      {"0000-02-29", "0000-02-29"}, {"-400-02-29", "-400-02-29"}, {"-044-03-15", "-044-03-15"},
      {"+202-01-31", "+202-01-31"}, {"2024-12-31", "2024-12-31"}, {"2024-04-31", nullptr},
      {"2023-02-29", nullptr},      {"1900-02-29", nullptr},      {"2024-00-10", nullptr},
      {"2024-13-01", nullptr},      {"2024-01-00", nullptr},      {"2024-1-01", nullptr},
      {"2024/01/01", nullptr},      {"2024-01-01 ", nullptr},     {" 2024-01-01", nullptr},
      {"20a4-01-01", nullptr},      {"2024--1-01", nullptr},      {"", nullptr},
  };
  for (const auto& [in, out] : dates) {
    auto r = valid_date(in);
    EXPECT_EQ(r.value_or("none"), out ? out : "none") << in;
  }
  // Seconds are optional and filled in as 00. Hours stop at 23 and seconds at 59, so 24:00 and a
  // leap second are both refused, as are fractions of a second.
  const std::vector<std::pair<const char*, const char*>> times = {
      {"23:59:59", "23:59:59"},
      {"00:00", "00:00:00"},
      {"07:05", "07:05:00"},
      {"07:05:09", "07:05:09"},
      {"24:00", nullptr},
      {"12:60", nullptr},
      {"12:00:60", nullptr},
      {"9:00", nullptr},
      {"09:00:00.5", nullptr},
      {"09", nullptr},
      {"09:00:00:00", nullptr},
      {"09::00", nullptr},
      {"", nullptr},
      {"ab:cd", nullptr},
      {"09:00 ", nullptr},
  };
  for (const auto& [in, out] : times) {
    auto r = valid_time(in);
    EXPECT_EQ(r.value_or("none"), out ? out : "none") << in;
  }
}

// decimal_to_scaled reads text into whole units without rounding, and scaled_to_decimal writes
// units back with exactly the given number of places.
TEST(ValueStorage, DecimalUnits) {
  struct Row {
    const char* text;
    std::uint8_t scale;
    const char* result;
  };
  // The limit applies to the size of the number without its sign: -9223372036854775807 is
  // accepted, while -9223372036854775808 is refused although 64 bits could hold it.
  // 922337203685477580.8 at scale 1 comes to 9223372036854775808 units, one too many. Spaces
  // around the number are trimmed, the no-break space included, but a space inside it is refused.
  const std::vector<Row> rows = {
      {"1.50", 2, "150"},
      {"-0.05", 2, "-5"},
      {"+3", 0, "3"},
      {"\u00a012.5\t", 3, "12500"},
      {".5", 2, "50"},
      {"0", 4, "0"},
      {"9223372036854775807", 0, "9223372036854775807"},
      {"-9223372036854775807", 0, "-9223372036854775807"},
      {"-9223372036854775808", 0, "'-9223372036854775808' is out of range for F"},
      {"922337203685477580.8", 1, "'922337203685477580.8' is out of range for F"},
      {"0.000", 2, "'0.000' has more than 2 decimal places, which F cannot store exactly"},
      {"1.2.3", 2, "'1.2.3' is not valid for F, which holds exact decimal amounts"},
      {"-", 2, "'-' is not valid for F, which holds exact decimal amounts"},
      {"+-1", 2, "'+-1' is not valid for F, which holds exact decimal amounts"},
      {".", 2, "'.' is not valid for F, which holds exact decimal amounts"},
      {"1e3", 2, "'1e3' is not valid for F, which holds exact decimal amounts"},
      {"1 000", 2, "'1 000' is not valid for F, which holds exact decimal amounts"},
  };
  for (const auto& row : rows) {
    auto r = decimal_to_scaled(row.text, row.scale, "F");
    EXPECT_EQ(r ? std::to_string(*r) : r.error().message(), row.result) << row.text;
  }
  // This direction must take the full 64-bit range, including the minimum, whose positive
  // counterpart does not fit in the type. When the scale exceeds the digits, zeros fill the gap:
  // -5 at scale 2 gives -0.05, and 7 at scale 25 gets 24 zeros after the point.
  const std::vector<std::tuple<std::int64_t, std::uint8_t, const char*>> back = {
      {150, 2, "1.50"},
      {-5, 2, "-0.05"},
      {0, 2, "0.00"},
      {-1, 3, "-0.001"},
      {12345, 0, "12345"},
      {INT64_MIN, 0, "-9223372036854775808"},
      {INT64_MIN, 4, "-922337203685477.5808"},
      {INT64_MAX, 19, "0.9223372036854775807"},
      {7, 25, "0.0000000000000000000000007"},
  };
  // The scale is cast for the failure message because a std::uint8_t is streamed as a character,
  // not as a number.
  for (const auto& [n, s, text] : back)
    EXPECT_EQ(scaled_to_decimal(n, s), text) << n << " at " << int(s);
}

// Numbers are written without an exponent, however large or small, and whole ones without a
// decimal point: 1e21 gives 22 digits, and 3.0 gives "3", the same as the integer 3. This is the
// text that refusal messages quote, as in '3' is not valid for Amount, so it does not tell the
// variants apart.
TEST(ValueRender, OnePlainTextPerValue) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<Value, const char*>> rows = {
      {Value::null(), "null"},
      {Value::integer(-42), "-42"},
      {Value::number(3), "3"},
      {Value::number(0.5), "0.5"},
      {Value::number(0.1), "0.1"},
      {Value::number(-0.0), "-0"},
      {Value::number(1e21), "1000000000000000000000"},
      {Value::number(1.5e-7), "0.00000015"},
      {Value::number(inf), "inf"},
      {Value::number(-inf), "-inf"},
      {Value::number(std::nan("")), "NaN"},
      {Value::boolean(true), "true"},
      {Value::boolean(false), "false"},
      {Value::text(" as is "), " as is "},
      {Value::decimal("1.50"), "1.50"},
      {Value::date("2024-01-01"), "2024-01-01"},
      {Value::time("x"), "x"},
      {Value::timestamp("2024-01-01 00:00:00"), "2024-01-01 00:00:00"},
  };
  for (const auto& [v, text] : rows) EXPECT_EQ(v.render(), text) << v.diagnostic();
}

TEST(ValueEquality, SameVariantAndPayload) {
  EXPECT_EQ(Value::null(), Value::null());
  // Numbers compare as doubles do, which makes zero equal to negative zero and NaN unequal to
  // itself.
  EXPECT_EQ(Value::number(0.0), Value::number(-0.0));
  EXPECT_NE(Value::number(std::nan("")), Value::number(std::nan("")));
  // Decimals are compared as text, not by amount, so a differing number of places makes them
  // unequal.
  EXPECT_NE(Value::decimal("1.5"), Value::decimal("1.50"));
  EXPECT_NE(Value::integer(1), Value::boolean(true));
  // No conversion takes place between variants: an integer and a number of the same amount are
  // different values, and so are a text and a date with the same characters.
  EXPECT_NE(Value::integer(2), Value::number(2));
  EXPECT_NE(Value::text("2024-01-01"), Value::date("2024-01-01"));
  EXPECT_EQ(std::vector<Value>({Value::integer(1), Value::text("a")}),
            std::vector<Value>({Value::integer(1), Value::text("a")}));
  EXPECT_NE(std::vector<Value>({Value::integer(1)}),
            std::vector<Value>({Value::integer(1), Value::null()}));

  // The diagnostic text tells exactly the different values apart.
  const std::vector<std::pair<Value, const char*>> rows = {
      {Value::null(), "Null"},
      {Value::text("a\"b"), R"(Text("a\"b"))"},
      {Value::integer(5), "Integer(5)"},
      {Value::number(2), "Number(2.0)"},
      {Value::number(1e21), "Number(1e21)"},
      {Value::boolean(true), "Boolean(true)"},
      {Value::decimal("1.5"), R"(Decimal("1.5"))"},
      {Value::date("d"), R"(Date("d"))"},
      {Value::time("t"), R"(Time("t"))"},
      {Value::timestamp("s"), R"(Timestamp("s"))"},
  };
  // Here 2.0 keeps its point and 1e21 its exponent, and quotes inside text are escaped. Many of
  // the tables above compare diagnostics instead of values, so a change in this format shows up
  // there as well.
  for (const auto& [v, text] : rows) EXPECT_EQ(v.diagnostic(), text);
  EXPECT_NE(Value::text("2").diagnostic(), Value::decimal("2").diagnostic());
  EXPECT_NE(Value::number(2).diagnostic(), Value::integer(2).diagnostic());
}

}  // namespace
}  // namespace orvan::core
