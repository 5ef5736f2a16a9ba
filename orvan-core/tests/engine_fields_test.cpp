/*
 * Sends field, highlight, field order and join commands as JSON to the engine and checks the
 * outcome from several sides: the answer, the rows SQL reads back, and the notices raised since a
 * remembered sequence number. The tests build on one small schema, made anew for each, where the
 * order matters: a field must exist before a formula reads it, a style before a highlight names
 * it, and a join before a summary counts across it. Accepted commands go through ok(), while those
 * expected to be refused go through run(), which hands back the error for its key and text to be
 * compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.hpp"

namespace orvan::core::testing {
namespace {

// Items (name, qty, and "Double" worked out from Qty), a saved style "Loud", and stock
// rows joined to items by "stock", which the summary "Stock count" counts across.
class FieldCommands : public EngineFile {
 protected:
  // The base SetUp comes first and items() second, since the formula of "Double" reads the Qty
  // field. A failed assertion here keeps the test body from running.
  void SetUp() override {
    EngineFile::SetUp();
    items();
    ok(host(), R"({"command":"add_field","args":{"table":"items","field":{"display_name":"Double",
        "field_type":{"kind":"integer"},"formula":"Qty * 2"}}})");
    ok(host(), R"({"command":"create_table","args":{"display_name":"Stock","fields":[
        {"display_name":"Item","field_type":{"kind":"integer"}}]}})");
    // Written straight to the table, with a capital L. A later refusal depends on that spelling,
    // because a highlight asking for 'loud' must not find this row.
    auto style = db().statement("INSERT INTO _sys_styles (name, definition) VALUES ('Loud', '{}')");
    ASSERT_TRUE(style && style->run());
  }

  // Adds a fourth field to items, so it is left to the tests that want it. With it in place, an
  // order such as double, name, qty would no longer name every field. The relationship is saved
  // first because the COUNTOF formula refers to it.
  void join_stock_and_count_it() {
    ok(host(), R"({"command":"save_relationship","args":{"relationship":{"name":"stock",
        "from":{"table":"items","fields":["_id"]},"to":{"table":"stock","fields":["item"]}}}})");
    // The literal needs its j delimiter: the JSON contains a closing parenthesis followed by a
    // quote, after COUNTOF(stock, which would end a plain R"( literal there.
    ok(host(), R"j({"command":"add_field","args":{"table":"items","field":{
        "display_name":"Stock count","field_type":{"kind":"integer"},"formula":"COUNTOF(stock)"}}})j");
  }

  // Returns a reference into the response, so the response has to outlive its use; callers keep it
  // in a named variable. An answer of another kind gives the shared empty table, in which no field
  // is found.
  static const TableDef& table_of(const Response& r) {
    static const TableDef none;
    const auto* t = r.get_if<response::Table>();
    return t ? t->data : none;
  }
  // Keeps the order of the definition, so comparing the result checks the order of the fields as
  // well as their presence.
  static std::vector<std::string> idents(const TableDef& def) {
    std::vector<std::string> out;
    for (const FieldDef& f : def.fields) out.push_back(f.ident.text());
    return out;
  }
  std::vector<std::string> relationship_names() {
    Response r = ok(host(), R"({"command":"list_relationships"})");
    std::vector<std::string> out;
    if (const auto* listed = r.get_if<response::Relationships>())
      for (const Related& each : listed->data) out.push_back(each.name);
    return out;
  }
  std::vector<Notice> after(std::uint64_t seen) { return since(seen); }
};

TEST_F(FieldCommands, ADefaultIsAnsweredInTheTableAndGivenToNewRecords) {
  // Read before the command, so that since(seen) holds just what the command raised. Comparing
  // with a one-element list also rules out a second notice.
  const auto seen = engine().seq();
  Response r = ok(host(), R"({"command":"set_field_default","args":{"table":"items","field":"qty",
      "default_value":{"default":"value","value":{"type":"integer","value":7}}}})");
  const FieldDef* qty = table_of(r).field(Identifier("qty"));
  ASSERT_NE(qty, nullptr);
  ASSERT_TRUE(qty->default_value);
  EXPECT_EQ(*qty->default_value, FieldDefault(field_default::Value{Value::integer(7)}));
  EXPECT_EQ(since(seen), std::vector<Notice>{notice::SchemaChanged{}});

  // Gives a name and no qty, so the default has to fill it in: qty becomes 7 and the formula makes
  // 7 * 2 = 14, read back as "7:14".
  ok(host(), R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"insert",
      "values":{"name":{"type":"text","value":"new"}}}]}})");
  EXPECT_EQ(first_text(db(), "SELECT qty || ':' || \"double\" FROM items WHERE name = 'new'"),
            "7:14");

  // Taking it away again: the answer holds none, and new records start empty.
  r = ok(host(), R"({"command":"set_field_default","args":{"table":"items","field":"qty",
      "default_value":null}})");
  EXPECT_FALSE(table_of(r).field(Identifier("qty"))->default_value);
  ok(host(), R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"insert",
      "values":{"name":{"type":"text","value":"bare"}}}]}})");
  // A quantity left empty is NULL in SQL; coalesce turns it into a text that can be compared.
  EXPECT_EQ(first_text(db(), "SELECT coalesce(qty, 'none') FROM items WHERE name = 'bare'"),
            "none");
}

TEST_F(FieldCommands, HighlightsAndTheFieldOrderAreAnsweredInTheTable) {
  auto seen = engine().seq();
  Response r = ok(host(), R"({"command":"set_field_formatting","args":{"table":"items",
      "field":"qty","formatting":[{"when":"Qty > 5","style":"Loud"}]}})");
  EXPECT_EQ(table_of(r).field(Identifier("qty"))->formatting,
            (std::vector<Highlight>{{"Qty > 5", "Loud"}}));
  // Compares the stored JSON as exact text, so spacing and the order of the keys count too.
  EXPECT_EQ(first_text(db(), "SELECT formatting FROM _sys_field_meta WHERE field_ident = 'qty'"),
            R"([{"when":"Qty > 5","style":"Loud"}])");
  EXPECT_EQ(since(seen), std::vector<Notice>{notice::SchemaChanged{}});

  // Taken afresh so that the notice from the highlight command is not counted again below.
  seen = engine().seq();
  // Puts "double" ahead of qty, the field its formula reads: display order is free of the order in
  // which values are worked out.
  r = ok(host(), R"({"command":"reorder_fields","args":{"table":"items",
      "fields":["double","name","qty"]}})");
  EXPECT_EQ(idents(table_of(r)), (std::vector<std::string>{"double", "name", "qty"}));
  // Asks again with a separate command, to show the order was kept and not just echoed in the
  // answer. The notice check that follows spans this command too, so describing a table must raise
  // nothing.
  Response described = ok(host(), R"({"command":"describe_table","args":{"table":"items"}})");
  EXPECT_EQ(idents(table_of(described)), (std::vector<std::string>{"double", "name", "qty"}));
  EXPECT_EQ(since(seen), std::vector<Notice>{notice::SchemaChanged{}});
}

TEST_F(FieldCommands, RefusalsComeFromTheDatabaseAndChangeNothing) {
  struct Case {
    std::string command;
    std::string key;          // of the refusal's Said; "" when it carries none
    std::string text_starts;  // the start of the error's text
  };
  // Several cases also fix which check wins. Clearing a default with null is refused on a
  // worked-out field just as setting one is. Of five highlights the last names an unknown style,
  // yet the limit of 4 is what gets reported. The order qty, qty, name has the right length, 3,
  // and leaves out double, but the repeat is reported first.
  const std::vector<Case> cases = {
      {R"({"command":"set_field_default","args":{"table":"items","field":"double",
          "default_value":{"default":"value","value":{"type":"integer","value":1}}}})",
       "default.formula", "invalid request: “Double” is worked out from other fields"},
      {R"({"command":"set_field_default","args":{"table":"items","field":"double",
          "default_value":null}})",
       "default.formula", "invalid request: “Double” is worked out"},
      {R"({"command":"set_field_default","args":{"table":"items","field":"gone",
          "default_value":null}})",
       "schema.noSuchField", "invalid request: there is no field 'gone' in 'items'"},
      {R"({"command":"set_field_default","args":{"table":"items","field":"qty",
          "default_value":{"default":"today"}}})",
       "", "invalid request: 'Qty' holds whole numbers, so it cannot start out as today's date."},
      {R"({"command":"set_field_formatting","args":{"table":"items","field":"qty",
          "formatting":[{"when":"Qty > 5","style":"loud"}]}})",
       "style.noSuch", "invalid request: there is no style called 'loud'"},
      {R"({"command":"set_field_formatting","args":{"table":"items","field":"qty",
          "formatting":[{"when":"Qty * 2","style":"Loud"}]}})",
       "",
       "invalid request: a highlight's condition has to be a yes-or-no test, and this works out to "
       "a whole number"},
      {R"({"command":"set_field_formatting","args":{"table":"items","field":"qty","formatting":[
          ["Qty > 1","Loud"],["Qty > 2","Loud"],["Qty > 3","Loud"],["Qty > 4","Loud"],
          ["Qty > 5","nobody"]]}})",
       "", "invalid request: a field can wear 4 highlights, and this has 5"},
      {R"({"command":"reorder_fields","args":{"table":"items","fields":["qty","qty","name"]}})",
       "reorder.twice", "invalid request: a field is listed twice in the new order"},
      {R"({"command":"reorder_fields","args":{"table":"items","fields":["qty","name"]}})",
       "reorder.everyField",
       "invalid request: the new order has to name every field of 'Items' exactly once"},
      {R"({"command":"reorder_fields","args":{"table":"nowhere","fields":[]}})",
       "schema.noSuchTable", "not found: table 'nowhere'"},
  };
  // One entry per field, such as qty/1/-. The coalesce matters: joining text to NULL gives NULL,
  // which group_concat skips, so a field without highlights would drop out of the snapshot
  // unnoticed.
  const std::string catalog_before =
      first_text(db(),
                 "SELECT group_concat(field_ident || '/' || display_order || '/' || "
                 "coalesce(formatting, '-'), ' ') FROM _sys_field_meta");
  // The CREATE statement as SQLite keeps it, which catches a change to the table itself that the
  // field catalogue would not show.
  const std::string table_before =
      first_text(db(), "SELECT sql FROM sqlite_schema WHERE name = 'items'");
  const auto seen = engine().seq();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Answer a = run(host(), c.command);
    // Stops at the first command that is accepted, since there is then no error to read below.
    ASSERT_FALSE(a);
    EXPECT_EQ(key_of(a), c.key);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; the rest of the message may vary.
    EXPECT_EQ(a.error().text().rfind(c.text_starts, 0), 0u) << a.error().text();
  }
  EXPECT_EQ(engine().seq(), seen) << "a refusal raises nothing";
  EXPECT_EQ(first_text(db(),
                       "SELECT group_concat(field_ident || '/' || display_order || '/' || "
                       "coalesce(formatting, '-'), ' ') FROM _sys_field_meta"),
            catalog_before);
  EXPECT_EQ(first_text(db(), "SELECT sql FROM sqlite_schema WHERE name = 'items'"), table_before);
}

// "é" as one character (U+00E9) and as "e" with a combining acute accent (U+0301).
TEST_F(FieldCommands, NamesThatDifferOnlyInTheirUnicodeFormAreOneName) {
  ok(host(), R"({"command":"add_field","args":{"table":"items","field":{
      "display_name":"Caf\u00e9","field_type":{"kind":"integer"}}}})");
  ok(host(), R"({"command":"create_table","args":{"display_name":"Caf\u00e9s","fields":[
      {"display_name":"Name","field_type":{"kind":"integer"}}]}})");
  struct Case {
    std::string command;
    std::string key;
  };
  // The first case also differs in capitals and has spaces around it, and is still the same name.
  // The third clashes within a single command, between two fields of a table not yet made, and so
  // has its own key, schema.fieldTwice.
  const std::vector<Case> cases = {
      {R"({"command":"add_field","args":{"table":"items","field":{
          "display_name":" CAFe\u0301 ","field_type":{"kind":"integer"}}}})",
       "schema.fieldTaken"},
      {R"({"command":"rename_field","args":{"table":"items","field":"qty",
          "display_name":"Cafe\u0301"}})",
       "schema.fieldTaken"},
      {R"({"command":"create_table","args":{"display_name":"CVs","fields":[
          {"display_name":"R\u00e9sum\u00e9","field_type":{"kind":"integer"}},
          {"display_name":"Re\u0301sume\u0301","field_type":{"kind":"integer"}}]}})",
       "schema.fieldTwice"},
      {R"({"command":"create_table","args":{"display_name":"cafe\u0301s","fields":[
          {"display_name":"Name","field_type":{"kind":"integer"}}]}})",
       "schema.tableTaken"},
      {R"({"command":"rename_table","args":{"table":"stock","display_name":"Cafe\u0301s"}})",
       "schema.tableTaken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Answer a = run(host(), c.command);
    ASSERT_FALSE(a);
    EXPECT_EQ(key_of(a), c.key);
  }
  // Another accent is another name.
  ok(host(), R"({"command":"add_field","args":{"table":"items","field":{
      "display_name":"Caf\u00e8","field_type":{"kind":"integer"}}}})");
}

TEST_F(FieldCommands, AJoinASummaryCountsAcrossGoesOnlyWithItsDependants) {
  join_stock_and_count_it();
  auto seen = engine().seq();
  Answer refused = run(host(), R"({"command":"delete_relationship","args":{"name":"stock",
      "take_dependants":false}})");
  EXPECT_EQ(key_of(refused), "join.inUse");
  EXPECT_EQ(refused.error().text(),
            "invalid request: 'stock' is still in use: 'Stock count' on Items counts records "
            "through it. Delete that first, or delete it together with the join.");
  EXPECT_EQ(engine().seq(), seen);
  EXPECT_EQ(relationship_names(), std::vector<std::string>{"stock"});

  // Only an administrator, or the person at the host, may delete a join.
  const Caller reader = desk("Reader", user_with("reader", "items", true, true, true, true));
  // Sends take_dependants as true, the form that succeeds for the host below, so the refusal can
  // only be due to who is asking.
  EXPECT_EQ(key_of(run(reader, R"({"command":"delete_relationship","args":{"name":"stock",
      "take_dependants":true}})")),
            "denied.schema");
  // Still measured from before the first attempt, so it covers both refusals.
  EXPECT_EQ(engine().seq(), seen);

  Response done = ok(host(), R"({"command":"delete_relationship","args":{"name":"stock",
      "take_dependants":true}})");
  EXPECT_TRUE(done.get_if<response::Done>());
  // The join and the field counting across it go in one command, which raises a single notice for
  // both.
  EXPECT_EQ(since(seen), std::vector<Notice>{notice::SchemaChanged{}});
  EXPECT_TRUE(relationship_names().empty());
  Response described = ok(host(), R"({"command":"describe_table","args":{"table":"items"}})");
  EXPECT_EQ(idents(table_of(described)), (std::vector<std::string>{"name", "qty", "double"}));
  // Counts the views of the whole database: none may be left behind once the summary field is
  // gone.
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM sqlite_schema WHERE type = 'view'"), "0");

  // Deleting it again finds nothing to delete and succeeds.
  seen = engine().seq();
  EXPECT_TRUE(run(host(), R"({"command":"delete_relationship","args":{"name":"stock",
      "take_dependants":false}})"));
  // A deletion that found nothing raises the same single notice as one that removed something.
  EXPECT_EQ(since(seen), std::vector<Notice>{notice::SchemaChanged{}});
}

TEST_F(FieldCommands, AReportReadingThroughAJoinIsNamedAndLetGoWithIt) {
  // Saves the join without the summary field, which leaves the report as its one dependant in this
  // test.
  ok(host(), R"({"command":"save_relationship","args":{"relationship":{"name":"stock",
      "from":{"table":"items","fields":["_id"]},"to":{"table":"stock","fields":["item"]}}}})");
  ok(host(), R"({"command":"save_report","args":{"report":{"name":"Levels","table":"items",
      "layout":{"layout":"list","columns":[{"field":"name","width":40},
      {"via":"stock","field":"item","width":20}]}},"folder":null,"rename_from":null}})");
  Answer refused = run(host(), R"({"command":"delete_relationship","args":{"name":"stock",
      "take_dependants":false}})");
  EXPECT_EQ(key_of(refused), "join.inUse");
  // Looks for a fragment, since the report is named somewhere inside a longer message.
  EXPECT_NE(refused.error().text().find("the report 'Levels' uses it"), std::string::npos)
      << refused.error().text();
  EXPECT_EQ(relationship_names(), std::vector<std::string>{"stock"});

  ok(host(), R"({"command":"delete_relationship","args":{"name":"stock",
      "take_dependants":true}})");
  EXPECT_TRUE(relationship_names().empty());
  // The report itself stays and loses just the column read through the join. The path [#-1] is the
  // last column, so two columns shrinking to one reads "name/1"; an untouched layout would read
  // "item/2".
  EXPECT_EQ(first_text(db(),
                       "SELECT json_extract(definition, '$.layout.columns[#-1].field') || "
                       "'/' || json_array_length(definition, '$.layout.columns') "
                       "FROM _sys_reports WHERE name = 'Levels'"),
            "name/1");
}

}  // namespace
}  // namespace orvan::core::testing
