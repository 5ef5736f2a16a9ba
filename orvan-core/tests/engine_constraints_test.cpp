/*
 * Sends the engine JSON commands that change a table's structure, then checks the answer, the
 * engine's sequence number, the notices sent since and what plain SQL finds in the system tables.
 * The fixture gives each test an 'items' table with three records and an 'orders' table with one
 * field. Commands go through run or ok in the name of a caller, while sql goes around them to
 * plant rows or a trigger. Inside a test the steps build on each other, so their order matters,
 * and the sequence number has to be read before the command it is to measure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.hpp"

namespace orvan::core::testing {
namespace {

class ConstraintCommands : public EngineFile {
 protected:
  // The base set-up comes first because the commands below need its engine. 'orders' exists from
  // the start so that renaming 'items' to that name has something to clash with, and the three
  // records give the rules data to be checked against.
  void SetUp() override {
    EngineFile::SetUp();
    items();
    ok(host(), R"({"command":"create_table","args":{"display_name":"Orders","fields":[
        {"display_name":"Code","field_type":{"kind":"text","max_len":null}}]}})");
    add_items(3);
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
  // after a failed statement and later expectations may fail as well.
  void sql(const std::string& text) {
    auto r = db().execute(text);
    ASSERT_TRUE(r) << r.error().text();
  }
  // The field is added before the relationship because the relationship names it. It is labelled
  // 'Item' but joined by its storage name, 'item'.
  void join_orders() {
    ok(host(), R"({"command":"add_field","args":{"table":"orders","field":{"display_name":"Item",
        "field_type":{"kind":"integer"}}}})");
    ok(host(), R"({"command":"save_relationship","args":{"relationship":{"name":"orders",
        "from":{"table":"items","fields":["_id"]},"to":{"table":"orders","fields":["item"]}}}})");
  }
  // The result refers into the response, so the response must live as long as the result is used.
  // An answer of another kind yields one static empty definition, which keeps the returned
  // reference valid.
  static const TableDef& table_of(const Response& r) {
    static const TableDef none;
    const auto* t = r.get_if<response::Table>();
    return t ? t->data : none;
  }
};

// The cases run in order on one table and lean on each other: required is set then lifted, unique
// is set then cleared, and the pair added as name, qty is dropped as qty, name, so field order
// does not identify it. The folder case can only recheck the label 'Stock'; the folder itself is
// read by SQL at the end.
TEST_F(ConstraintCommands, EachChangeAnswersTheTableAndOnlyADesignerMayMakeIt) {
  struct Case {
    std::string command;
    std::function<bool(const TableDef&)> holds;
  };
  // Looks the field up by storage name, so it still finds 'qty' after the last case has changed
  // the label to 'Count'. Likewise the commands keep saying 'items' after the table is labelled
  // 'Stock'.
  auto qty = [](const TableDef& t) { return *t.field(Identifier("qty")); };
  std::vector<Case> cases{
      {R"({"command":"set_field_required","args":{"table":"items","field":"qty","required":true}})",
       [&](const TableDef& t) { return qty(t).required; }},
      {R"({"command":"set_field_required","args":{"table":"items","field":"qty","required":false}})",
       [&](const TableDef& t) { return !qty(t).required; }},
      {R"({"command":"set_field_rules","args":{"table":"items","field":"qty","rules":[
          {"rule":"between","from":{"type":"integer","value":0}}]}})",
       [&](const TableDef& t) { return qty(t).rules.size() == 1; }},
      {R"({"command":"set_field_unique","args":{"table":"items","field":"name"}})",
       [](const TableDef& t) { return t.field(Identifier("name"))->unique; }},
      {R"({"command":"clear_field_unique","args":{"table":"items","field":"name"}})",
       [](const TableDef& t) { return !t.field(Identifier("name"))->unique; }},
      {R"({"command":"add_unique_together","args":{"table":"items","fields":["name","qty"]}})",
       [](const TableDef& t) { return t.unique_together.size() == 1; }},
      {R"({"command":"drop_unique_together","args":{"table":"items","fields":["qty","name"]}})",
       [](const TableDef& t) { return t.unique_together.empty(); }},
      {R"({"command":"rename_table","args":{"table":"items","display_name":"  Stock  "}})",
       [](const TableDef& t) { return t.display_name == "Stock"; }},
      {R"({"command":"set_table_folder","args":{"table":"items","folder":" Shop "}})",
       [](const TableDef& t) { return t.display_name == "Stock"; }},
      {R"({"command":"rename_field","args":{"table":"items","field":"qty","display_name":" Count "}})",
       [&](const TableDef& t) { return qty(t).display_name == "Count"; }},
  };
  // The clerk holds all four rights on the table, which shows that rights over records do not
  // include changing the structure.
  const Caller clerk = desk("Clerk", user_with("clerk", "items", true, true, true, true));
  for (const Case& c : cases) {
    // Read once for both attempts: the clerk's refusal must leave it unmoved, so what since(seen)
    // later returns comes from the host's run alone.
    const auto seen = engine().seq();
    EXPECT_EQ(key_of(run(clerk, c.command)), "denied.schema") << c.command;
    EXPECT_EQ(engine().seq(), seen) << c.command;
    Answer a = run(host(), c.command);
    ASSERT_TRUE(a) << c.command << "\n" << a.error().text();
    EXPECT_TRUE(c.holds(table_of(*a))) << c.command;
    // Comparing the whole list demands exactly one notice, so a second SchemaChanged or one of
    // another kind would fail here.
    EXPECT_EQ(since(seen), std::vector<Notice>{notice::SchemaChanged{}}) << c.command;
  }
  // The folder was sent as ' Shop ' and is stored without the spaces around it.
  EXPECT_EQ(first_text(db(), "SELECT folder FROM _sys_table_meta WHERE table_ident = 'items'"),
            "Shop");
}

TEST_F(ConstraintCommands, RefusalsComeAsTheUserReadsThem) {
  // A fourth record with a name but no qty sets up two refusals at once: qty is empty on record 4,
  // and 'item 1' now stands on two records.
  ok(host(), R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"insert",
      "values":{"name":{"type":"text","value":"item 1"}}}]}})");
  struct Case {
    std::string command;
    std::string key;
    std::string text;
  };
  // An empty text means that only the key is compared. Labels clash regardless of case and outer
  // spaces, so 'NAME' and 'QTY ' are both taken, and the system table '_sys_meta' is answered as
  // if it did not exist.
  std::vector<Case> cases{
      {R"({"command":"set_field_required","args":{"table":"items","field":"qty","required":true}})",
       "required.empty",
       "invalid request: 'Qty' can't be required: 1 record in 'Items' holds nothing there — "
       "record 4. Fill it in first, and then it can be."},
      {R"({"command":"set_field_unique","args":{"table":"items","field":"name"}})",
       "unique.repeats",
       "conflict: more than one record in 'Items' already has the same Name — 'item 1' on 2 "
       "records. Sort that out first; after that, no new duplicate can be added."},
      {R"({"command":"rename_table","args":{"table":"items","display_name":" orders "}})",
       "schema.tableTaken", ""},
      {R"({"command":"rename_table","args":{"table":"items","display_name":"   "}})",
       "schema.tableNeedsName", ""},
      {R"({"command":"rename_table","args":{"table":"_sys_meta","display_name":"X"}})",
       "schema.noSuchTable", ""},
      {R"({"command":"rename_field","args":{"table":"items","field":"qty","display_name":"NAME"}})",
       "schema.fieldTaken", ""},
      {R"({"command":"rename_field","args":{"table":"items","field":"name","display_name":"QTY "}})",
       "schema.fieldTaken", ""},
      {R"({"command":"set_table_folder","args":{"table":"nowhere","folder":null}})",
       "schema.noSuchTable", ""},
  };
  for (const Case& c : cases) {
    const auto seen = engine().seq();
    Answer a = run(host(), c.command);
    ASSERT_FALSE(a) << c.command;
    EXPECT_EQ(key_of(a), c.key) << c.command << "\n" << a.error().text();
    if (!c.text.empty()) {
      EXPECT_EQ(a.error().text(), c.text);
    }
    // A refused command must not advance the sequence number, or other callers would be told of a
    // change that never happened.
    EXPECT_EQ(engine().seq(), seen) << c.command;
  }
}

// After the first rename 'qty' is only a storage name, shown as 'Amount'. Labelling another field
// 'QTY' gets its own refusal key rather than schema.fieldTaken, since no visible label matches.
TEST_F(ConstraintCommands, ADisplayNameMayNotBeAnotherFieldsStorageName) {
  ok(host(),
     R"({"command":"rename_field","args":{"table":"items","field":"qty","display_name":"Amount"}})");
  Answer a = run(host(), R"({"command":"rename_field","args":{"table":"items","field":"name",
      "display_name":"QTY"}})");
  EXPECT_EQ(key_of(a), "rename.storageName");
  ASSERT_FALSE(a);
  // The refusal names the other field by its current label, the one the user can see, and not by
  // 'qty'.
  EXPECT_EQ(a.error().said()->params.at("other"), "Amount");
  // Its own storage name is no clash.
  ok(host(),
     R"({"command":"rename_field","args":{"table":"items","field":"name","display_name":"NAME"}})");
}

TEST_F(ConstraintCommands, ATypeChangeIsPreviewedThenMadeByADesignerOnly) {
  ok(host(), R"({"command":"add_field","args":{"table":"items","field":{"display_name":"Code",
      "field_type":{"kind":"text","max_len":null}}}})");
  // Three situations for an integer conversion: '12' converts, 'x' does not, and record 3 holds
  // nothing and is counted neither as kept nor as lost.
  ok(host(), R"({"command":"commit_edit","args":{"table":"items","edits":[
      {"edit":"update","id":1,"version":0,"values":{"code":{"type":"text","value":"12"}}},
      {"edit":"update","id":2,"version":0,"values":{"code":{"type":"text","value":"x"}}}]}})");
  const Caller clerk = desk("Clerk", user_with("clerk", "items", true, true, true, true));
  // The preview has to run first: both commands must report one kept and one lost, which holds
  // only if the preview left the texts alone. The clerk is refused even the preview.
  for (const char* command : {"check_field_type", "change_field_type"}) {
    const std::string json =
        std::string(R"({"command":")") + command +
        R"(","args":{"table":"items","field":"code","field_type":{"kind":"integer"}}})";
    const auto seen = engine().seq();
    EXPECT_EQ(key_of(run(clerk, json)), "denied.schema") << command;
    Response r = ok(host(), json);
    const auto* c = r.get_if<response::Conversion>();
    ASSERT_NE(c, nullptr) << command;
    EXPECT_EQ(c->data->kept, 1u);
    EXPECT_EQ(c->data->lost, 1u);
    EXPECT_EQ(c->data->examples, std::vector<std::string>{"x"});
    // Only the real change announces itself, with one notice; the preview sends none.
    EXPECT_EQ(since(seen).size(), std::string_view(command) == "change_field_type" ? 1u : 0u);
  }
  // The lost 'x' has become null, just like the record that was empty before.
  EXPECT_EQ(first_text(db(), "SELECT group_concat(coalesce(code, '-')) FROM items"), "12,-,-");
  // The type it now has: nothing more to change.
  Response again = ok(host(), R"({"command":"change_field_type","args":{"table":"items",
      "field":"code","field_type":{"kind":"integer"}}})");
  EXPECT_EQ(again.get_if<response::Conversion>()->data->kept, 1u);
}

TEST_F(ConstraintCommands, DroppingATableTakesAllThatIsItsOwnAndFreesItsRecords) {
  join_orders();
  // Reports and queries name their table inside the JSON, not in a column. 'Kept' and 'items too'
  // belong to 'orders' and must survive, the second although its own name mentions items.
  sql(R"(INSERT INTO _sys_finds (table_ident, name, definition) VALUES ('items', 'Big', '{"requests":[]}');
      INSERT INTO _sys_macros (table_ident, name, definition) VALUES ('items', 'Go', '{"name":"Go","steps":[]}');
      INSERT INTO _sys_forms (table_ident, name, definition) VALUES ('items', 'Card', '{"name":"Card","items":[]}');
      INSERT INTO _sys_reports (name, definition) VALUES ('Stock', '{"name":"Stock","table":"items"}'),
        ('Kept', '{"name":"Kept","table":"orders"}');
      INSERT INTO _sys_queries (name, definition) VALUES ('By qty', '{"table":"items","group_by":["qty"]}'),
        ('items too', '{"table":"orders","group_by":["code"]}');
      UPDATE _sys_permissions SET row_filter = 'Qty > 1' WHERE table_ident = 'items')");
  const Caller clerk = desk("Clerk", user_with("clerk", "items", true, true, true, true));
  // A held lock gives the drop something to release. The sequence number is read after it, so the
  // lock's own notices are not counted.
  ok(host(), R"({"command":"lock_record","args":{"table":"items","id":1}})");
  const auto seen = engine().seq();
  EXPECT_EQ(key_of(run(clerk, R"({"command":"drop_table","args":{"table":"items"}})")),
            "denied.schema");
  EXPECT_EQ(key_of(run(host(), R"({"command":"drop_table","args":{"table":"_sys_users"}})")),
            "schema.noSuchTable");
  EXPECT_EQ(engine().seq(), seen);

  Response done = ok(host(), R"({"command":"drop_table","args":{"table":"items"}})");
  EXPECT_TRUE(done.get_if<response::Done>());
  const auto notices = since(seen);
  // Searched for rather than compared as a whole list, so the order of the notices and any further
  // ones do not matter.
  EXPECT_NE(std::ranges::find(notices, Notice(notice::RecordFreed{Identifier("items"), 1})),
            notices.end());
  EXPECT_NE(std::ranges::find(notices, Notice(notice::SchemaChanged{})), notices.end());
  for (const char* left :
       {"SELECT count(*) FROM sqlite_schema WHERE name = 'items'",
        "SELECT count(*) FROM _sys_field_meta WHERE table_ident = 'items'",
        "SELECT count(*) FROM _sys_permissions WHERE table_ident = 'items'",
        "SELECT count(*) FROM _sys_finds", "SELECT count(*) FROM _sys_forms",
        "SELECT count(*) FROM _sys_macros", "SELECT count(*) FROM _sys_relationships",
        "SELECT count(*) FROM _sys_reports WHERE name = 'Stock'",
        "SELECT count(*) FROM _sys_queries WHERE name = 'By qty'"})
    EXPECT_EQ(first_text(db(), left), "0") << left;
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_reports"), "1");
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_queries"), "1");
  EXPECT_EQ(first_text(db(), "SELECT value FROM _sys_meta WHERE key = 'retired_tables'"),
            R"(["items"])");

  // A new table of the same name is kept apart and inherits no grant or filter.
  Response again = ok(host(), R"({"command":"create_table","args":{"display_name":"Items",
      "fields":[{"display_name":"Qty","field_type":{"kind":"integer"}}]}})");
  // The old name was recorded as retired, so the new table is labelled 'Items' but stored as
  // 'items_2'; leftovers that still say 'items' cannot attach to it.
  EXPECT_EQ(table_of(again).ident, Identifier("items_2"));
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_permissions WHERE row_filter IS NOT NULL"),
            "0");
}

TEST_F(ConstraintCommands, AFailedDropLeavesTheTableAndItsDesignsWhole) {
  join_orders();
  // The trigger aborts when a macro row is deleted, so the planted macro is what makes the drop
  // fail partway. Without that row the trigger would never fire.
  sql(R"(INSERT INTO _sys_forms (table_ident, name, definition) VALUES ('items', 'Card', '{"name":"Card","items":[]}');
      CREATE TRIGGER stop BEFORE DELETE ON _sys_macros BEGIN SELECT RAISE(ABORT, 'stopped'); END;
      INSERT INTO _sys_macros (table_ident, name, definition) VALUES ('items', 'Go', '{"name":"Go","steps":[]}'))");
  Answer a = run(host(), R"({"command":"drop_table","args":{"table":"items"}})");
  ASSERT_FALSE(a);
  // Everything the drop would remove must be back: three records, the form, the relationship and
  // the two field entries. The name must not be retired either, or a table still in use would
  // count as gone.
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM items"), "3");
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_forms"), "1");
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_relationships"), "1");
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_field_meta WHERE table_ident = 'items'"),
            "2");
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_meta WHERE key = 'retired_tables'"), "0");
  EXPECT_EQ(first_text(db(), "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace orvan::core::testing
