/*
 * Runs calculated fields and default expressions through the engine's JSON commands on a real
 * database file and reads the results back as rows. The tests share one starting table, with a
 * text, an integer and two decimals of different scale. A command is built as JSON text, the
 * engine answers it, and values are picked out of a page of rows by record id and column
 * identifier. Where a formula is both checked and stored, the two answers have to agree. Fields
 * and records stay in the table until the test ends, so a later read evaluates all of them
 * together.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine_fixture.hpp"

namespace orvan::core::testing {
namespace {

// Items (name, qty) with two amounts, Price (2 places) and Tax (4 places), on a real file.
class StoredFormulas : public EngineFile {
 protected:
  // The base opens the file and the engine, and the table has to exist before the two fields can
  // be added to it. Commands and column lookups then use the lower-case identifiers "price" and
  // "tax", while formulas use the display names.
  void SetUp() override {
    EngineFile::SetUp();
    items();
    ok(host(), R"({"command":"add_field","args":{"table":"items","field":{"display_name":"Price",
        "field_type":{"kind":"decimal","scale":2}}}})");
    ok(host(), R"({"command":"add_field","args":{"table":"items","field":{"display_name":"Tax",
        "field_type":{"kind":"decimal","scale":4}}}})");
  }

  // Turns text into a JSON string, outer quotes included, so callers put it in without quotes of
  // their own: "b" with its quotes becomes "\"b\"". Just quotes and backslashes are escaped, so
  // the text must hold no line breaks or other control characters.
  static std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out + "\"";
  }
  Answer check(const std::string& formula) {
    return run(host(), R"({"command":"check_formula","args":{"table":"items","formula":)" +
                           quoted(formula) + "}}");
  }
  // Gives back the raw answer, because callers expect refusals as well as successes. The field is
  // always text, which is why numeric formulas in these tests are wrapped in TEXT. Doubled braces
  // are fmt's escape for a literal brace; the two single pairs take the quoted name and formula.
  Answer add_calculated(const std::string& name, const std::string& formula) {
    return run(host(), fmt::format(R"({{"command":"add_field","args":{{"table":"items","field":{{
        "display_name":{},"field_type":{{"kind":"text","max_len":null}},"formula":{}}}}}}})",
                                   quoted(name), quoted(formula)));
  }
  // Puts in one item from the JSON of its values; its id.
  std::int64_t insert(const std::string& values) {
    Response r = ok(host(), R"({"command":"commit_edit","args":{"table":"items","edits":[
        {"edit":"insert","values":{)" +
                                values + "}}]}}");
    // A failed commit has already been reported by ok, and the empty response it hands back ends
    // here as -1.
    const auto* c = r.get_if<response::Committed>();
    return c && !c->data.inserted.empty() ? c->data.inserted.front() : -1;
  }
  Answer rows() {
    return run(host(), R"({"command":"query_rows","args":{"table":"items","limit":100}})");
  }
  // The value of `column` in record `id` of a page of rows.
  static Value cell(const RowPage& page, std::int64_t id, const std::string& column) {
    // Columns and values run in parallel, so the index of the matching column picks the value. A
    // missing record or column fails the test as well as giving null, so it can't pass for a field
    // that really reads as null.
    for (const Row& row : page.rows) {
      if (row.id != id) continue;
      for (std::size_t i = 0; i < page.columns.size(); ++i)
        if (page.columns[i].text() == column) return row.values.at(i);
    }
    ADD_FAILURE() << "no " << column << " in record " << id;
    return Value::null();
  }
};

// Whatever check_formula accepts can be made a calculated field and read back; what SQLite
// could not parse is refused there, in the user's words.
TEST_F(StoredFormulas, WhatTheCheckAcceptsCanBeStoredAndRead) {
  const std::int64_t id = insert(R"("name":{"type":"text","value":"ab"},
      "qty":{"type":"integer","value":3})");
  // Joins n pieces with a separator between them and none at the ends: three of "Name" by " & "
  // give "Name & Name & Name".
  auto repeat = [](int n, const std::function<std::string(int)>& piece, std::string_view by) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? std::string(by) : "") + piece(i);
    return out;
  };
  struct Family {
    std::string name;
    std::function<std::string(int)> formula;
  };
  // Each family stretches one shape of formula by n, some by nesting and some by sheer length, so
  // that different limits are met.
  const std::vector<Family> families = {
      {"else IFs",
       [](int n) {
         std::string f = "'z'";
         // Built from the innermost branch outwards, hence the downward count. For n = 2 it gives
         // IF(Qty = 1, '1', IF(Qty = 2, '2', 'z')).
         for (int i = n; i >= 1; --i) f = fmt::format("IF(Qty = {}, '{}', {})", i, i, f);
         return f;
       }},
      {"then IFs",
       [](int n) {
         std::string f = "Name";
         // Nests in the second argument instead of the third. The thresholds start at -100, so
         // with Qty at 3 the conditions hold for i up to 102.
         for (int i = 0; i < n; ++i) f = fmt::format("IF(Qty > {}, {}, '')", i - 100, f);
         return f;
       }},
      {"UPPERs",
       [](int n) {
         std::string f = "Name";
         for (int i = 0; i < n; ++i) f = "UPPER(" + f + ")";
         return f;
       }},
      {"joins",
       [&](int n) {
         return repeat(
             n, [](int) { return "Name"; }, " & ");
       }},
      {"sums",
       [&](int n) {
         return "TEXT(" +
                repeat(
                    n, [](int) { return "Qty"; }, " + ") +
                ")";
       }},
      {"brackets",
       [](int n) {
         std::string f = "Qty";
         for (int i = 0; i < n; ++i) f = "(" + f + " * 1)";
         return "TEXT(" + f + ")";
       }},
  };
  int stored = 0;
  int refused = 0;
  for (const auto& family : families) {
    // The sizes run from trivial to far too large, so that a family can cross from accepted to
    // refused on the way.
    for (int n : {1, 15, 18, 23, 30, 45, 90, 200}) {
      const std::string formula = family.formula(n);
      const std::string label = fmt::format("{} {}", family.name, n);
      Answer checked = check(formula);
      if (!checked) {
        ++refused;
        // Two kinds of refusal are allowed for. The limits on depth and length have keys of their
        // own; the remaining one, formula.tooIntricate, must not let the word "sqlite" through to
        // the user.
        const std::string key = key_of(checked);
        // The compiler's own limits on nesting and length come first.
        if (key != "formula.tooIntricate") {
          EXPECT_TRUE(key == "formula.tooDeep" || key == "formula.tooLongSql")
              << label << ": " << key << ": " << checked.error().text();
        } else {
          EXPECT_EQ(checked.error().text().find("sqlite"), std::string::npos) << label;
        }
        // Storing has to refuse with the same key as the check did, or a user could be told one
        // thing while typing and another on saving.
        EXPECT_EQ(key_of(add_calculated(label, formula)), key) << label;
        continue;
      }
      ++stored;
      // Accepted fields pile up in the one table, so the single read after the loops has to cope
      // with all of them at once.
      Answer added = add_calculated(label, formula);
      ASSERT_TRUE(added) << label << ": " << added.error().text();
    }
  }
  Answer page = rows();
  ASSERT_TRUE(page) << page.error().text();
  const RowPage& read = page->get_if<response::Rows>()->data;
  // These reads also pin down that the named sizes were accepted, since a refused formula has no
  // column and cell would fail. With Qty at 3, the 18-branch IF picks '3' and ninety terms add up
  // to 270.
  EXPECT_EQ(cell(read, id, "else_ifs_18"), Value::text("3"));
  EXPECT_EQ(cell(read, id, "uppers_15"), Value::text("AB"));
  EXPECT_EQ(cell(read, id, "joins_23"), Value::text(repeat(
                                            23, [](int) { return "ab"; }, "")));
  EXPECT_EQ(cell(read, id, "sums_90"), Value::text("270"));
  // Both outcomes must have occurred, otherwise one half of the loop would have tested nothing.
  EXPECT_GT(stored, 0);
  EXPECT_GT(refused, 0);
}

// A refused check carries the refusal's key and what it names, not only the English, so a
// desk words it in its own language.
TEST_F(StoredFormulas, ARefusedCheckCarriesTheRefusalsKey) {
  struct Row {
    std::string formula;
    std::string message;
    std::string key;
    std::map<std::string, std::string> params;
  };
  const std::vector<Row> rows = {
      {"Nope * 2",
       "there is no field called 'Nope' in 'Items'",
       "formula.noSuchField",
       {{"field", "Nope"}, {"table", "Items"}}},
      {"Name + 1",
       "use '&' to join text together, not '+'",
       "formula.joinWithAmpersand",
       {{"operator", "+"}}},
      {"Price / 0", "nothing can be divided by zero", "formula.divideByZero", {}},
  };
  for (const auto& row : rows) {
    Answer a = check(row.formula);
    ASSERT_FALSE(a) << row.formula;
    // The English text carries a general prefix before the message, while the key and parameters
    // are compared exactly, so an extra parameter fails too.
    EXPECT_EQ(a.error().text(), "invalid request: " + row.message) << row.formula;
    ASSERT_TRUE(a.error().said()) << row.formula;
    EXPECT_EQ(a.error().said()->key, row.key) << row.formula;
    EXPECT_EQ(a.error().said()->params, row.params) << row.formula;
  }
}

// A value of one record can never make SQLite raise an error, which would leave every
// record of the table unreadable: what is out of range reads as nothing.
TEST_F(StoredFormulas, NoValueOfOneRecordMakesTheTableUnreadable) {
  for (const auto& [name, formula] :
       std::vector<std::pair<std::string, std::string>>{{"Size", "TEXT(ABS(Qty))"},
                                                        {"Price size", "TEXT(ABS(Price))"},
                                                        {"Price text", "TEXT(Price)"},
                                                        {"Larger", "TEXT(MAX(Price, Tax))"},
                                                        {"Smaller", "TEXT(MIN(Price, Tax))"},
                                                        {"Back", "TEXT(-Qty)"}}) {
    Answer added = add_calculated(name, formula);
    ASSERT_TRUE(added) << name << ": " << added.error().text();
  }
  // An ordinary record beside the extreme one shows that the formulas still work in the same read.
  // Price and Tax differ in scale, so MAX and MIN answer in four places: -1.50 comes back as
  // -1.5000.
  const std::int64_t plain = insert(R"("qty":{"type":"integer","value":-5},
      "price":{"type":"decimal","value":"-1.50"},"tax":{"type":"decimal","value":"0.0001"})");
  // Qty is the lowest 64-bit integer, whose negation is one past the highest, so both ABS and the
  // minus sign overflow. Price in hundredths is -9223372036854775807, one above the lowest, so its
  // absolute value still fits.
  const std::int64_t least = insert(R"("qty":{"type":"integer","value":-9223372036854775808},
      "price":{"type":"decimal","value":"-92233720368547758.07"},
      "tax":{"type":"decimal","value":"1"})");
  ASSERT_GT(least, 0);

  Answer page = rows();
  ASSERT_TRUE(page) << page.error().text();
  const RowPage& read = page->get_if<response::Rows>()->data;
  EXPECT_EQ(cell(read, plain, "size"), Value::text("5"));
  EXPECT_EQ(cell(read, plain, "price_size"), Value::text("1.50"));
  EXPECT_EQ(cell(read, plain, "price_text"), Value::text("-1.50"));
  EXPECT_EQ(cell(read, plain, "larger"), Value::text("0.0001"));
  EXPECT_EQ(cell(read, plain, "smaller"), Value::text("-1.5000"));
  EXPECT_EQ(cell(read, plain, "back"), Value::text("5"));
  EXPECT_EQ(cell(read, least, "size"), Value::text(""));
  EXPECT_EQ(cell(read, least, "price_size"), Value::text("92233720368547758.07"));
  EXPECT_EQ(cell(read, least, "price_text"), Value::text("-92233720368547758.07"));
  // Price in ten-thousandths is past the 64-bit range: it has no value of its own, though
  // Tax is plainly the larger.
  EXPECT_EQ(cell(read, least, "larger"), Value::text("1.0000"));
  // Price is the true minimum but can't be held in four places. Answering 1.0000 here would be
  // wrong, so the result is empty.
  EXPECT_EQ(cell(read, least, "smaller"), Value::text(""));
  EXPECT_EQ(cell(read, least, "back"), Value::text(""));

  // A sum across a join that leaves the range reads as nothing too.
  ok(host(), R"({"command":"create_table","args":{"display_name":"Stock","fields":[
      {"display_name":"Item","field_type":{"kind":"integer"}},
      {"display_name":"Count","field_type":{"kind":"integer"}}]}})");
  // The relationship ties the item number in stock to the record id in items. It has to be saved
  // before the field below, whose formula refers to it by name.
  ok(host(), R"({"command":"save_relationship","args":{"relationship":{"name":"stock",
      "from":{"table":"items","fields":["_id"]},"to":{"table":"stock","fields":["item"]}}}})");
  // The raw string needs the delimiter j because the formula ends in a bracket followed by a
  // quote, which would close a plain one.
  ok(host(), R"j({"command":"add_field","args":{"table":"items","field":{
      "display_name":"In stock","field_type":{"kind":"integer"},"formula":"SUMOF(stock, Count)"}}})j");
  // For the first record, twice the highest integer leaves the range. For the second the total is
  // -3, which fits, although the lowest integer plus -2 alone would not; a partial sum out of
  // range must not spoil the result.
  for (const auto& [item, count] :
       std::vector<std::pair<std::int64_t, std::string>>{{plain, "9223372036854775807"},
                                                         {plain, "9223372036854775807"},
                                                         {least, "9223372036854775807"},
                                                         {least, "-9223372036854775808"},
                                                         {least, "-2"}}) {
    ok(host(), fmt::format(R"({{"command":"commit_edit","args":{{"table":"stock","edits":[
        {{"edit":"insert","values":{{"item":{{"type":"integer","value":{}}},
        "count":{{"type":"integer","value":{}}}}}}}]}}}})",
                           item, count));
  }
  // The assignment replaces the answer that `read` refers into, so the rows are taken afresh as
  // `summed` and `read` is not used again.
  page = rows();
  ASSERT_TRUE(page) << page.error().text();
  const RowPage& summed = page->get_if<response::Rows>()->data;
  EXPECT_EQ(cell(summed, plain, "in_stock"), Value::null());
  EXPECT_EQ(cell(summed, least, "in_stock"), Value::integer(-3));
}

// A default expression is tried where it will stand, so what is accepted works for every
// record made later, and what is refused changes nothing.
TEST_F(StoredFormulas, ADefaultExpressionIsAcceptedOnlyWhereItWorks) {
  struct Case {
    std::string field;
    std::string sql;
    std::optional<Value> gives;  // none: refused
  };
  // The first five are refused. Double quotes make a name in SQL and single quotes a string, so
  // "b" fails where 'b' works. The abs of the lowest integer overflows in SQLite, and 'many' is no
  // integer.
  const std::vector<Case> cases = {
      {"name", "json('{}')", std::nullopt},
      {"name", "\"b\"", std::nullopt},
      {"name", "\"name\"", std::nullopt},
      {"qty", "abs(-9223372036854775808)", std::nullopt},
      {"qty", "'many'", std::nullopt},
      {"name", "'b'", Value::text("b")},
      {"name", "upper('x') || 'y'", Value::text("Xy")},
      {"qty", "1 + 2", Value::integer(3)},
      {"qty", "abs(-4)", Value::integer(4)},
  };
  for (const auto& c : cases) {
    Answer set = run(host(), fmt::format(R"({{"command":"set_field_default","args":{{
        "table":"items","field":"{}","default_value":{{"default":"expression","sql":{}}}}}}})",
                                         c.field, quoted(c.sql)));
    // Done before the verdict is looked at, because a record must go in after a refusal as well as
    // after an acceptance. It leaves out qty, so a default on that field is put to use here.
    const std::int64_t id = insert(R"("name":{"type":"text","value":"x"})");
    ASSERT_GT(id, 0) << c.sql << (set ? " was accepted" : " was refused");
    if (!c.gives) {
      ASSERT_FALSE(set) << c.sql;
      EXPECT_EQ(set.error().text().find("sqlite"), std::string::npos) << c.sql;
      continue;
    }
    ASSERT_TRUE(set) << c.sql << ": " << set.error().text();
    // Leaves out the field under test and fills the other, so the value read back can come only
    // from the default.
    const std::int64_t made = insert(c.field == "name" ? R"("qty":{"type":"integer","value":1})"
                                                       : R"("name":{"type":"text","value":"y"})");
    Answer page = rows();
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(cell(page->get_if<response::Rows>()->data, made, c.field), *c.gives) << c.sql;
    // Clears the default so that the next case starts without one.
    ok(host(), fmt::format(R"({{"command":"set_field_default","args":{{"table":"items",
        "field":"{}","default_value":null}}}})",
                           c.field));
  }
}

}  // namespace
}  // namespace orvan::core::testing
