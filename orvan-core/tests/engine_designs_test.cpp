// Saved finds, saved queries and the pin board through the engine: what each command
// stores and answers, its refusals in order, what a rename carries into other designs,
// stored definitions that no longer read, running queries against hand-written SQL, and
// what a caller whose role cannot read a table is shown of it.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <tuple>
#include <vector>

#include "engine_fixture.hpp"
#include "orvan/core/finds/pins.hpp"
#include "orvan/core/json/codec.hpp"

namespace orvan::core {
namespace {

using testing::desk;
using testing::first_text;
using testing::host;

// Adds a 'people' table beside 'items' and wraps the commands in helpers that return plain data.
// Neither table has records at first, so a test that counts or groups must put its own in.
class Designs : public testing::EngineFile {
 protected:
  void SetUp() override {
    EngineFile::SetUp();
    items();
    // people: Name, City, Amount (an amount of 2 decimals), Notes
    ok(host(), R"({"command":"create_table","args":{"display_name":"People","fields":[
        {"display_name":"Name","field_type":{"kind":"text","max_len":null}},
        {"display_name":"City","field_type":{"kind":"text","max_len":null}},
        {"display_name":"Amount","field_type":{"kind":"decimal","scale":2}},
        {"display_name":"Notes","field_type":{"kind":"memo"}}]}})");
  }

  // Writes straight to the database, which lets a test plant definitions that the save commands
  // would refuse. A failure ends this helper only; the statement is printed to tell which one it
  // was.
  void sql(const std::string& text) {
    auto r = db().execute(text);
    ASSERT_TRUE(r) << r.error().text() << "\n" << text;
  }
  // An answer of another kind comes back as an empty list, so callers that index into the result
  // assert its size first.
  std::vector<SavedFind> finds(const Caller& who, std::string table = "items") {
    Response r = ok(who, R"({"command":"list_finds","args":{"table":")" + table + R"("}})");
    const auto* f = r.get_if<response::Finds>();
    return f ? f->data : std::vector<SavedFind>{};
  }
  // Keeps the order in which the engine lists the finds, so the tests that compare these names
  // check the sorting too.
  std::vector<std::string> find_names(const Caller& who, std::string table = "items") {
    std::vector<std::string> out;
    for (const auto& f : finds(who, std::move(table))) out.push_back(f.name);
    return out;
  }
  std::vector<SavedQuery> queries(const Caller& who) {
    Response r = ok(who, R"({"command":"list_queries"})");
    const auto* q = r.get_if<response::Queries>();
    return q ? q->data : std::vector<SavedQuery>{};
  }
  // Like find_names, it keeps the engine's order and leaves out nothing, unreadable entries
  // included.
  std::vector<std::string> query_names(const Caller& who) {
    std::vector<std::string> out;
    for (const auto& q : queries(who)) out.push_back(q.name);
    return out;
  }
  // Takes an answer instead of sending a command, because pinning, unpinning and listing all
  // answer with the board. ADD_FAILURE is used since an ASSERT cannot appear in a function that
  // returns a value; the empty board lets the test carry on.
  PinBoard pins(const Answer& a) {
    if (!a) {
      ADD_FAILURE() << a.error().text();
      return {};
    }
    const auto* p = a->get_if<response::Pins>();
    return p ? p->data : PinBoard{};
  }
  // The query is pasted in as raw JSON, so callers pass an object, not a quoted string.
  QueryRun ran(const Caller& who, const std::string& query) {
    Response r = ok(who, R"({"command":"run_query","args":{"query":)" + query + "}}");
    const auto* t = r.get_if<response::Tabulated>();
    return t ? t->data : QueryRun{};
  }
  // The name, find and rename_from are raw JSON and bring their own quotes, which is how null can
  // stand for no rename; the table is bare and is quoted here.
  static std::string save_find(const std::string& name, const std::string& find,
                               const std::string& rename_from = "null",
                               const std::string& table = "items") {
    return R"({"command":"save_find","args":{"table":")" + table + R"(","name":)" + name +
           R"(,"find":)" + find + R"(,"rename_from":)" + rename_from + "}}";
  }
  // Has the same convention as save_find, but takes no table: the query's own JSON names it.
  static std::string save_query(const std::string& name, const std::string& query,
                                const std::string& rename_from = "null") {
    return R"({"command":"save_query","args":{"name":)" + name + R"(,"query":)" + query +
           R"(,"rename_from":)" + rename_from + "}}";
  }
  // Sends all rows as inserts of one commit_edit. The texts are pasted between quotes without
  // escaping, so a text holding a quote, a backslash or a control character has to be encoded by
  // other means.
  void people(const std::vector<std::tuple<std::string, std::string, std::string>>& rows) {
    std::string edits;
    for (const auto& [name, city, amount] : rows) {
      if (!edits.empty()) edits += ",";
      edits += R"({"edit":"insert","values":{"name":{"type":"text","value":")" + name +
               R"("},"city":{"type":"text","value":")" + city +
               R"("},"amount":{"type":"decimal","value":")" + amount + R"("}}})";
    }
    ok(host(), R"({"command":"commit_edit","args":{"table":"people","edits":[)" + edits + "]}}");
  }
};

// A cell as text: texts and amounts as written, whole numbers in decimal, none as "-".
std::string cell(const Value& v) {
  if (const auto* t = v.get_if<Value::Text>()) return t->text;
  if (const auto* d = v.get_if<Value::Decimal>()) return d->text;
  if (const auto* i = v.get_if<Value::Integer>()) return std::to_string(i->value);
  if (const auto* n = v.get_if<Value::Number>()) return std::to_string(n->value);
  return "-";
}

// Joins the first columns of each row with commas and the rows with semicolons, the same shape
// that group_concat(..., ';') gives, so a run can be compared with SQL as one string. Asking for
// fewer columns than there are leaves the rest out of the comparison.
std::string cells(const QueryRun& r, std::size_t columns) {
  std::string out;
  for (const auto& row : r.rows) {
    if (!out.empty()) out += ";";
    for (std::size_t i = 0; i < columns && i < row.size(); ++i)
      out += (i ? "," : "") + cell(row[i]);
  }
  return out;
}

// Criteria name a field by its storage name, 'qty', not by its label.
const std::string by_qty =
    R"({"requests":[{"criteria":[{"field":"qty","test":"more_than","value":{"type":"integer","value":1}}],"omit":false}]})";
// One group for each city with the sum of its amounts. The null label leaves the column to be
// headed by the field's own label.
const std::string by_city =
    R"({"table":"people","group_by":["city"],"summaries":[{"field":"amount","summary":"sum","label":null}],"find":null,"sort":[]})";

// Most cases break a rule on purpose while a later rule is broken too, so the key tells which
// check comes first. A change in the order of the checks shows up here as a different key.
TEST_F(Designs, SaveFindRefusesInItsOrderAndWritesNothing) {
  ok(host(), save_find(R"("Big")", by_qty));
  const std::string bad_field =
      R"({"requests":[{"criteria":[{"field":"colour","test":"empty"}],"omit":false}]})";
  // The field exists but holds integers, so a text operand is refused for its type. The case using
  // it also renames a find that is not kept, which shows that the definition is checked before the
  // old name is looked up.
  const std::string bad_value =
      R"({"requests":[{"criteria":[{"field":"qty","test":"is","value":{"type":"text","value":"many"}}],"omit":false}]})";
  struct Case {
    std::string command;
    std::string key;
  };
  // In the last two cases ' Big ' is trimmed before it is compared, and a rename_from of spaces
  // counts as none, so saving 'Big' is a new save onto a taken name rather than an overwrite.
  const std::vector<Case> cases = {
      // Every command finds its table in the catalog before anything else, so a blank name
      // on a table that does not exist is refused for the table.
      {save_find(R"("   ")", by_qty, "null", "nowhere"), "schema.noSuchTable"},
      {save_find(R"("")", by_qty), "design.findNeedsName"},
      {save_find(R"("x")", by_qty, "null", "nowhere"), "schema.noSuchTable"},
      {save_find(R"("x")", bad_field), "schema.noSuchField"},
      {save_find(R"("x")", bad_value, R"("Gone")"), "value.wrongType"},
      {save_find(R"("x")", by_qty, R"("Gone")"), "design.noFindKept"},
      {save_find(R"(" Big ")", by_qty), "design.findTaken"},
      {save_find(R"("Big")", by_qty, R"("   ")"), "design.findTaken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Answer a = run(host(), c.command);
    ASSERT_FALSE(a);
    // A refusal may carry no keyed message; the empty string then makes the comparison fail with
    // the error text instead of dereferencing null.
    EXPECT_EQ(a.error().said() ? a.error().said()->key : "", c.key) << a.error().text();
  }
  // Only the find saved before the loop is there, so none of the refused commands left a row
  // behind.
  EXPECT_EQ(first_text(db(), "SELECT group_concat(name) FROM _sys_finds"), "Big");
}

TEST_F(Designs, SaveFindTrimsKeepsAndRenamesInPlace) {
  ok(host(), save_find(R"("  big  ")", by_qty));
  // 'Big' is accepted beside the trimmed 'big' because names are the same only when their case
  // agrees.
  ok(host(), save_find(R"("Big")", by_qty));
  ok(host(), save_find(R"("apple")", by_qty));
  // Listed ignoring case, names that differ only in case side by side.
  EXPECT_EQ(find_names(host()), (std::vector<std::string>{"apple", "Big", "big"}));
  // Puts the first save far in the past; otherwise a rename that stamped a new time could pass
  // unnoticed within the same second.
  sql("UPDATE _sys_finds SET created_at = '2020-01-01 00:00:00' WHERE name = 'big'");
  const std::string all = R"({"requests":[]})";
  // Naming the find itself as rename_from is how one is saved over. The old name is trimmed, so '
  // big ' finds 'big', and the new definition replaces the old.
  ok(host(), save_find(R"("big")", all, R"(" big ")"));
  // The two saves leave three finds, not five: the row of 'big' is kept and now reads 'Small',
  // which sorts last.
  ok(host(), save_find(R"("Small")", all, R"("big")"));
  auto listed = finds(host());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].name, "Small");
  EXPECT_EQ(listed[2].created_at, "2020-01-01 00:00:00") << "a rename keeps the first save's time";
  EXPECT_EQ(json::to_text(listed[2].find), all);
  // A rename onto another find's name changes nothing.
  Answer clash = run(host(), save_find(R"("apple")", by_qty, R"("Small")"));
  EXPECT_EQ(key_of(clash), "design.findTaken");
  // Deleting takes the name exactly as given.
  ok(host(), R"({"command":"delete_find","args":{"table":"items","name":" apple"}})");
  // Deleting a name that is not kept succeeds and changes nothing. The untrimmed ' apple' above is
  // such a name too, so 'apple' is still listed afterwards.
  ok(host(), R"({"command":"delete_find","args":{"table":"items","name":"never saved"}})");
  EXPECT_EQ(find_names(host()), (std::vector<std::string>{"apple", "Big", "Small"}));
  ok(host(), R"({"command":"delete_find","args":{"table":"items","name":"apple"}})");
  EXPECT_EQ(find_names(host()), (std::vector<std::string>{"Big", "Small"}));
  // Finds belong to one table; those of 'items' do not appear under 'people'.
  EXPECT_TRUE(find_names(host(), "people").empty());
}

TEST_F(Designs, AFindRenameCarriesIntoTheDesignsOfItsTableOnly) {
  ok(host(), save_find(R"("Old")", by_qty));
  // Two steps that differ only in case: a rename of 'Old' must change the first and leave the
  // second.
  const std::string button =
      R"({"item":"button","label":"Go","at":{"x":0,"y":0,"w":4,"h":2},"steps":[{"step":"run_find","name":"Old"},{"step":"run_find","name":"old"}]})";
  // 'Entry' holds the button twice, 'Plain' uses no find, 'Elsewhere' uses the same name on
  // another table, and 'Broken' lacks its closing brackets. The updated_at of 'then' is a marker:
  // a row that still has it was not rewritten.
  sql(R"(INSERT INTO _sys_forms (table_ident, name, definition, updated_at) VALUES
      ('items', 'Entry', '{"name":"Entry","width":40,"items":[)" +
      button + "," + button +
      R"(],"when_opened":null,"when_new":null}', 'then'),
      ('items', 'Plain', '{"name":"Plain","width":40,"items":[{"item":"box","at":{}}]}', 'then'),
      ('people', 'Elsewhere', '{"name":"Elsewhere","items":[)" +
      button + R"(]}', 'then'),
      ('items', 'Broken', '{"name":"Broken","items":[)" +
      button + R"(', 'then'))");
  sql(R"(INSERT INTO _sys_macros (table_ident, name, definition, updated_at) VALUES
      ('items', 'Run it', '{"name":"Run it","steps":[{"step":"run_find","name":"Old"}]}', 'then'))");
  // Both reports ask for a saved find called 'Old', but only 'Stock' is a report on 'items', so
  // only that one means the find being renamed.
  sql(R"(INSERT INTO _sys_reports (name, definition, updated_at) VALUES
      ('Stock', '{"name":"Stock","table":"items","records":{"records":"saved","value":"Old"}}', 'then'),
      ('Other', '{"name":"Other","table":"people","records":{"records":"saved","value":"Old"}}', 'then'))");

  // Usage trims the name it is given. 'Entry' is listed once despite its two buttons, and 'Broken'
  // is passed over without making the command fail.
  Response used = ok(host(), R"({"command":"find_usage","args":{"table":"items","name":" Old "}})");
  ASSERT_TRUE(used.get_if<response::FindUsage>());
  EXPECT_EQ(json::to_text(used.get_if<response::FindUsage>()->data),
            R"({"reports":["Stock"],"forms":["Entry"],"macros":["Run it"]})");

  // One save both renames the find and rewrites the forms, macros and reports that use it.
  ok(host(), save_find(R"("New")", by_qty, R"("Old")"));
  const std::string entry =
      first_text(db(), "SELECT definition FROM _sys_forms WHERE name = 'Entry'");
  // Searches the whole definition, so a rename that reached only the first of the two buttons
  // would fail here.
  EXPECT_EQ(entry.find(R"("name":"Old")"), std::string::npos) << entry;
  EXPECT_NE(entry.find(R"({"step":"run_find","name":"old"})"), std::string::npos)
      << "names are compared with their case";
  // The three forms with nothing to change keep their marker, and 'Broken' does not stop the
  // rename even though its text contains the old name.
  EXPECT_EQ(
      first_text(
          db(),
          "SELECT group_concat(name) FROM _sys_forms WHERE updated_at = 'then' ORDER BY name"),
      "Plain,Elsewhere,Broken");
  EXPECT_NE(first_text(db(), "SELECT definition FROM _sys_macros").find(R"("name":"New")"),
            std::string::npos);
  EXPECT_NE(first_text(db(), "SELECT definition FROM _sys_reports WHERE name = 'Stock'")
                .find(R"("value":"New")"),
            std::string::npos);
  EXPECT_EQ(first_text(db(), "SELECT updated_at FROM _sys_reports WHERE name = 'Other'"), "then");
  // No design of the table uses the old name any more. The step that says 'old' is not counted, as
  // it differs in case.
  Response none = ok(host(), R"({"command":"find_usage","args":{"table":"items","name":"Old"}})");
  EXPECT_EQ(json::to_text(none.get_if<response::FindUsage>()->data),
            R"({"reports":[],"forms":[],"macros":[]})");
}

TEST_F(Designs, AnUnreadableStoredFindIsListedWithItsRefusalAndCanBeMended) {
  ok(host(), save_find(R"("Good")", by_qty));
  // Two kinds of damage: the first is valid JSON with a test word that is not known, the second is
  // not complete JSON.
  sql(R"(INSERT INTO _sys_finds (table_ident, name, definition) VALUES
      ('items', 'Hand edited', '{"requests":[{"criteria":[{"field":"qty","test":"bigger"}]}]}'),
      ('items', 'Cut short', '{"requests":['))");
  auto listed = finds(host());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, "Cut short");
  ASSERT_TRUE(listed[0].refused);
  // The refusal carries a key and the find's name as a parameter, so the list can say which entry
  // is affected and still show the others.
  EXPECT_EQ(listed[0].refused->said.key, "design.findUnreadable");
  EXPECT_EQ(listed[0].refused->said.params.at("name"), "Cut short");
  // An entry that cannot be read holds an empty find, so its refusal must be looked at before its
  // requests: an empty list alone would look like a find without criteria.
  EXPECT_TRUE(listed[0].find.requests.empty());
  EXPECT_EQ(listed[1].name, "Good");
  EXPECT_FALSE(listed[1].refused);
  ASSERT_TRUE(listed[2].refused);
  // The message repeats the word that was not understood, which tells whoever edits the definition
  // by hand where to look.
  EXPECT_NE(listed[2].refused->message.find("bigger"), std::string::npos)
      << listed[2].refused->message;
  // Written, the refusal travels only on the unreadable entry.
  const std::string text = json::to_text(listed);
  // The text runs from the find straight into created_at, so nothing stands between them for a
  // readable entry. The stored definition is also written back with the fields in this order.
  EXPECT_NE(
      text.find(
          R"("name":"Good","find":{"requests":[{"criteria":[{"field":"qty","test":"more_than","value":{"type":"integer","value":1}}],"omit":false}]},"created_at":")"),
      std::string::npos);
  // A missing refusal is left out altogether rather than written as null.
  EXPECT_EQ(text.find(R"("refused":null)"), std::string::npos);
  // Saving over it mends it; forgetting it works as for any find.
  ok(host(), save_find(R"("Hand edited")", by_qty, R"("Hand edited")"));
  ok(host(), R"({"command":"delete_find","args":{"table":"items","name":"Cut short"}})");
  // What is left is 'Good' and the mended 'Hand edited', and both read without a refusal.
  for (const auto& f : finds(host())) EXPECT_FALSE(f.refused) << f.name;
}

// As with the finds, each key shows which check wins, but the order differs: a blank query name is
// refused before the table is looked up, as the first case shows.
TEST_F(Designs, SaveQueryRefusesInItsOrder) {
  ok(host(), save_query(R"("Totals")", by_city));
  struct Case {
    std::string command;
    std::string key;
  };
  // Group fields must match the storage name with its case, so 'City' is unknown although 'city'
  // exists, and '_id' cannot be grouped by. A memo has no least value and a text no sum; both give
  // design.cannotTotal.
  const std::vector<Case> cases = {
      {save_query(R"("  ")", R"({"table":"nowhere"})"), "design.queryNeedsName"},
      {save_query(R"("x")", R"({"table":"nowhere","group_by":["a"]})"), "schema.noSuchTable"},
      {save_query(R"("x")", R"({"table":"people"})"), "design.queryShowsNothing"},
      {save_query(R"("x")", R"({"table":"people","group_by":["City"]})"), "schema.noSuchField"},
      {save_query(R"("x")", R"({"table":"people","group_by":["_id"]})"), "schema.noSuchField"},
      {save_query(R"("x")",
                  R"({"table":"people","summaries":[{"field":"notes","summary":"least"}]})"),
       "design.cannotTotal"},
      {save_query(R"("x")", R"({"table":"people","summaries":[{"field":"city","summary":"sum"}]})"),
       "design.cannotTotal"},
      {save_query(R"("x")", by_city, R"("Gone")"), "design.noQueryKept"},
      {save_query(R"(" Totals ")", by_city), "design.queryTaken"},
      {save_query(R"("Totals")", R"({"table":"items","group_by":["name"]})", R"("  ")"),
       "design.queryTaken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Answer a = run(host(), c.command);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().said() ? a.error().said()->key : "", c.key) << a.error().text();
  }
  // 'Totals' alone remains, and its own refused overwrite did not add a second row.
  EXPECT_EQ(first_text(db(), "SELECT group_concat(name) FROM _sys_queries"), "Totals");
}

TEST_F(Designs, AQueryRenameMovesItsPinAndTheStepsThatOpenIt) {
  // Three queries with the same definition, so that only their names tell them apart on the pin
  // board.
  for (const char* n : {"A", "B", "C"})
    ok(host(), save_query(std::string("\"") + n + "\"", by_city));
  ok(host(), R"({"command":"pin_query","args":{"name":"A"}})");
  ok(host(), R"({"command":"pin_query","args":{"name":"B"}})");
  // New pins go to the end, so the board shows the order of pinning. B sits in the middle, where a
  // rename that removed and re-added the pin would be seen to move it.
  EXPECT_EQ(pins(run(host(), R"({"command":"pin_query","args":{"name":"C"}})")).queries,
            (std::vector<std::string>{"A", "B", "C"}));
  // Unlike a find, a query can be opened from the forms of any table, so both the form on 'people'
  // and the one on 'items' have to follow the rename.
  sql(R"(INSERT INTO _sys_forms (table_ident, name, definition) VALUES
      ('people', 'Card', '{"name":"Card","items":[{"item":"button","label":"B","at":{"x":0,"y":0,"w":4,"h":2},"steps":[{"step":"open_summary","name":"B"}]},{"item":"button","label":"B","at":{"x":0,"y":0,"w":4,"h":2},"steps":[{"step":"open_summary","name":"B"}]}]}'),
      ('items', 'Sheet', '{"name":"Sheet","items":[{"item":"button","label":"B","at":{"x":0,"y":0,"w":4,"h":2},"steps":[{"step":"open_summary","name":"B"}]}]}'))");
  sql(R"(INSERT INTO _sys_macros (table_ident, name, definition) VALUES
      ('items', 'Open', '{"name":"Open","steps":[{"step":"open_summary","name":"B"}]}'))");
  // Each form is listed once, with its table's label, even though 'Card' opens the query from two
  // buttons. The form on 'Items' comes first although 'Card' was inserted first. The macro that
  // opens B is not part of this answer.
  Response used = ok(host(), R"({"command":"query_usage","args":{"name":"  B "}})");
  EXPECT_EQ(json::to_text(used.get_if<response::QueryUsage>()->data),
            R"({"forms":[{"form":"Sheet","table":"Items"},{"form":"Card","table":"People"}]})");

  // Replaces both times with a marker, so that the check below can tell which one the rename
  // touches.
  sql("UPDATE _sys_queries SET created_at = 'first', updated_at = 'first'");
  ok(host(), save_query(R"("B2")", by_city, R"("B")"));
  // B2 stands where B stood, between A and C: the name changes inside the stored list.
  EXPECT_EQ(pins(run(host(), R"({"command":"list_pins"})")).queries,
            (std::vector<std::string>{"A", "B2", "C"}));
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_forms WHERE definition LIKE '%\"B2\"%'"),
            "2");
  EXPECT_NE(first_text(db(), "SELECT definition FROM _sys_macros").find(R"("name":"B2")"),
            std::string::npos);
  // The comparison yields 1 in SQL when updated_at has changed, so 'first 1' means that the
  // creation time was kept and the update time renewed.
  EXPECT_EQ(first_text(db(),
                       "SELECT created_at || ' ' || (updated_at <> 'first') FROM _sys_queries "
                       "WHERE name = 'B2'"),
            "first 1");
  // Unpin B2, pin it again: it goes to the end.
  EXPECT_EQ(pins(run(host(), R"({"command":"unpin_query","args":{"name":"B2"}})")).queries,
            (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(pins(run(host(), R"({"command":"pin_query","args":{"name":"B2"}})")).queries,
            (std::vector<std::string>{"A", "C", "B2"}));
  // Pinning takes the name exactly, in case and in spaces, unlike query_usage, which trimmed '  B
  // ' above.
  EXPECT_EQ(key_of(run(host(), R"({"command":"pin_query","args":{"name":"a"}})")),
            "design.noQueryToPin");
  EXPECT_EQ(key_of(run(host(), R"({"command":"pin_query","args":{"name":" A"}})")),
            "design.noQueryToPin");
  // Deleting a pinned query takes it off the stored list too.
  ok(host(), R"({"command":"delete_query","args":{"name":"C"}})");
  // Read from the stored value and not through list_pins, since a list that merely hid missing
  // queries would look the same from outside.
  EXPECT_EQ(first_text(db(), "SELECT value FROM _sys_meta WHERE key = 'pinned_queries'"),
            R"(["A","B2"])");
  // A new query under the deleted name must not inherit the old pin, which it would if the name
  // had stayed in the stored list.
  ok(host(), save_query(R"("C")", by_city));
  EXPECT_EQ(pins(run(host(), R"({"command":"list_pins"})")).queries,
            (std::vector<std::string>{"A", "B2"}));
  // A stored list that is not a list of names is an empty one.
  sql("UPDATE _sys_meta SET value = '{\"A\":1}' WHERE key = 'pinned_queries'");
  // A damaged list answers as an empty board instead of an error, so it does not block the pin
  // commands.
  EXPECT_TRUE(pins(run(host(), R"({"command":"list_pins"})")).queries.empty());
}

TEST_F(Designs, AnUnreadableStoredQueryIsListedAndBlocksNothing) {
  ok(host(), save_query(R"("Good")", by_city));
  ok(host(), R"({"command":"pin_query","args":{"name":"Good"}})");
  // 'Older' is valid JSON whose group_by is a text where a list belongs, while 'Lost' is not JSON
  // at all. The two differ in how much can still be made out.
  sql(R"(INSERT INTO _sys_queries (name, definition) VALUES
      ('Older', '{"table":"people","group_by":"city"}'), ('Lost', 'not json'))");
  auto listed = queries(host());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, "Good");
  EXPECT_EQ(listed[1].name, "Lost");
  ASSERT_TRUE(listed[1].refused);
  EXPECT_EQ(listed[1].refused->said.key, "design.queryUnreadable");
  // Nothing can be made out of 'Lost', so its table is empty, whereas 'Older' below still names
  // one.
  EXPECT_EQ(listed[1].query.table.text(), "");
  ASSERT_TRUE(listed[2].refused);
  EXPECT_EQ(listed[2].query.table.text(), "people") << "it keeps the table it still names";
  // rfind with position 0 looks for the text only at the very start, so this checks the opening of
  // the message and leaves the reason after it open.
  EXPECT_EQ(listed[2].refused->message.rfind("the saved summary 'Older' cannot be read: ", 0), 0u);
  // Pins, saving, usage and deleting go on.
  EXPECT_EQ(pins(run(host(), R"({"command":"pin_query","args":{"name":"Older"}})")).queries,
            (std::vector<std::string>{"Good", "Older"}));
  ok(host(), save_query(R"("Another")", by_city));
  ok(host(), R"({"command":"query_usage","args":{"name":"Older"}})");
  // Saving with the same name as rename_from replaces the definition, and from then on the entry
  // reads normally.
  ok(host(), save_query(R"("Older")", by_city, R"("Older")"));
  ok(host(), R"({"command":"delete_query","args":{"name":"Lost"}})");
  for (const auto& q : queries(host())) EXPECT_FALSE(q.refused) << q.name;
}

TEST_F(Designs, RunQueryGivesWhatHandWrittenGroupByGives) {
  // 'Bergen' and 'bergen' must stay two groups, which gives four cities in all. Oslo has two
  // people so that leaving out Dag can be seen: 1.00 and one head instead of 5.00 and two.
  people({{"Ann", "Bergen", "10.50"},
          {"Bob", "bergen", "2.25"},
          {"Cid", "Oslo", "1.00"},
          {"Dag", "Oslo", "4.00"},
          {"Eve", "Åsane", "0.10"}});
  // Tries the three kinds of label: null takes the field's own, 'Heads' is used as given, and an
  // empty one stays empty. The second sort names a field that does not exist and must not make the
  // run fail.
  QueryRun r = ran(host(), R"({"table":"people","group_by":["city"],"summaries":[
      {"field":"amount","summary":"sum","label":null},{"field":"name","summary":"count","label":"Heads"},
      {"field":"amount","summary":"average","label":""},{"field":"name","summary":"greatest","label":null}],
      "find":{"requests":[{"criteria":[{"field":"name","test":"is","value":{"type":"text","value":"Dag"}}],"omit":true}]},
      "sort":[{"field":"amount","descending":true},{"field":"nothing","descending":false}]})");
  // The summary decides the column's type: a sum keeps the amount's two decimals, a count is an
  // integer, an average is a plain number, and the greatest name is still a text.
  EXPECT_EQ(
      json::to_text(r.columns),
      R"([{"label":"City","field_type":{"kind":"text","max_len":null},"summary":null},)"
      R"({"label":"Amount","field_type":{"kind":"decimal","scale":2},"summary":"sum"},)"
      R"({"label":"Heads","field_type":{"kind":"integer"},"summary":"count"},)"
      R"({"label":"","field_type":{"kind":"number"},"summary":"average"},)"
      R"({"label":"Name","field_type":{"kind":"text","max_len":null},"summary":"greatest"}])");
  EXPECT_FALSE(r.truncated);
  // Compares the city, the sum and the count only; the average and the greatest name are left to
  // the column check above.
  const std::string got = cells(r, 3);
  // Sorted by the sum, largest first; the amounts come back as amounts.
  const std::string want = first_text(
      db(),
      "SELECT group_concat(c, ';') FROM (SELECT city || ',' || printf('%.2f', sum(amount) / 100.0) "
      "|| ',' || count(name) AS c FROM people WHERE NOT (name = 'Dag') GROUP BY city ORDER BY "
      "sum(amount) DESC)");
  EXPECT_EQ(got, want);
  EXPECT_EQ(r.rows.size(), 4u);
}

TEST_F(Designs, RunQueryTotalsAnEmptySetInOneRowAndCutsAtAThousandGroups) {
  // Without group fields there is one row even when the table has no records. The count is 0 and
  // the sum is 0.00, but the average and the least value are null because there is nothing to take
  // them from.
  QueryRun empty = ran(host(), R"({"table":"people","summaries":[
      {"field":"name","summary":"count"},{"field":"amount","summary":"sum"},
      {"field":"amount","summary":"average"},{"field":"city","summary":"least"}]})");
  ASSERT_EQ(empty.rows.size(), 1u);
  EXPECT_EQ(
      json::to_text(empty.rows[0]),
      R"([{"type":"integer","value":0},{"type":"decimal","value":"0.00"},{"type":"null"},{"type":"null"}])");

  // items grouped by name: one group per record.
  add_items(1000);
  const std::string by_name = R"({"table":"items","group_by":["name"],"sort":[{"field":"qty"}]})";
  QueryRun thousand = ran(host(), by_name);
  EXPECT_EQ(thousand.rows.size(), 1000u);
  EXPECT_FALSE(thousand.truncated);
  // One more name makes 1001 groups. Its qty of 5000 is chosen to lie above those of the other
  // items.
  ok(host(), R"({"command":"commit_edit","args":{"table":"items","edits":[{"edit":"insert","values":{"name":{"type":"text","value":"extra"},"qty":{"type":"integer","value":5000}}}]}})");
  // Sorted descending so that the newest group must come first; cutting before sorting could lose
  // it.
  QueryRun more = ran(
      host(),
      R"({"table":"items","group_by":["name"],"summaries":[{"field":"qty","summary":"greatest"}],"sort":[{"field":"qty","descending":true}]})");
  EXPECT_EQ(more.rows.size(), 1000u);
  EXPECT_TRUE(more.truncated);
  // Sorted by the greatest qty, largest first: the 1001st group leads.
  EXPECT_EQ(cell(more.rows[0][0]), "extra");
  EXPECT_EQ(cell(more.rows[0][1]), "5000");
  // 'extra' takes index 0 and 999 items follow. Index 999 is therefore the last row returned, and
  // the item with the smallest qty is the group that was cut.
  EXPECT_EQ(cell(more.rows[999][0]), "item 1");
}

TEST_F(Designs, RunQuerySortsTextsByTheCollationThenExactly) {
  // The cities differ in case and include a letter outside ASCII, so a comparison that ignored
  // either point would give another order.
  people({{"a", "b", "1.00"},
          {"b", "Å", "1.00"},
          {"c", "B", "1.00"},
          {"d", "a", "1.00"},
          {"e", "A", "1.00"}});
  QueryRun asc = ran(host(), R"({"table":"people","group_by":["city"],"sort":[{"field":"city"}]})");
  QueryRun desc =
      ran(host(),
          R"({"table":"people","group_by":["city"],"sort":[{"field":"city","descending":true}]})");
  // The expected order uses the engine's own collation first and the exact text second. The second
  // key settles pairs such as 'a' and 'A' if the collation holds them equal; without it their
  // order would be left open.
  const std::string collated =
      first_text(db(),
                 "SELECT group_concat(city, ';') FROM (SELECT city FROM people GROUP BY 1 ORDER BY "
                 "1 COLLATE orvan_text ASC, 1 ASC)");
  EXPECT_EQ(cells(asc, 1), collated);
  // Both keys turn round for a descending sort, so the result is the exact reverse of the
  // ascending one.
  const std::string backwards =
      first_text(db(),
                 "SELECT group_concat(city, ';') FROM (SELECT city FROM people GROUP BY 1 ORDER BY "
                 "1 COLLATE orvan_text DESC, 1 DESC)");
  EXPECT_EQ(cells(desc, 1), backwards);
  // Plain byte order is A;B;a;b;Å. If the collation gave the same, the comparisons above could not
  // show that it was used at all.
  EXPECT_NE(
      cells(asc, 1),
      first_text(
          db(),
          "SELECT group_concat(city, ';') FROM (SELECT city FROM people GROUP BY 1 ORDER BY 1)"))
      << "the fixture should tell the collation from byte order";
}

TEST_F(Designs, HostileCriteriaAreBoundNeverSpliced) {
  // The zero byte is added on its own because building a string from a literal stops at the first
  // one. The result has three characters: 'a', zero and 'b'.
  std::string nul("a");
  nul.push_back('\0');
  nul += "b";
  // Covers what could break out of an SQL string (quotes, a semicolon, a comment), what LIKE reads
  // as wildcards (% and _), the backslash as an escape, a zero byte and a very long text.
  const std::vector<std::string> hostile = {"O'Brien\"; DROP TABLE people; --",
                                            "100%",
                                            "a_b",
                                            R"(back\slash)",
                                            nul,
                                            std::string(10000, 'x'),
                                            "'",
                                            "%",
                                            "_",
                                            "\\"};
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  for (std::size_t i = 0; i < hostile.size(); ++i)
    rows.emplace_back("n" + std::to_string(i), hostile[i], "1.00");
  rows.emplace_back("plain", "abXb", "1.00");
  // This city would match '100%' if the percent sign were taken as a wildcard, so it catches a
  // criterion that is not escaped.
  rows.emplace_back("other", "100 per cent", "1.00");
  // The values go in through the engine, as a page sends them.
  std::string edits;
  for (const auto& [name, city, amount] : rows) {
    if (!edits.empty()) edits += ",";
    // The city is encoded with json::to_text because quotes, backslashes and the zero byte would
    // not survive being pasted in. The people helper pastes its texts, so it is not used here.
    edits += R"({"edit":"insert","values":{"name":{"type":"text","value":")" + name +
             R"("},"city":)" + json::to_text(Value::text(city)) + "}}";
  }
  ok(host(), R"({"command":"commit_edit","args":{"table":"people","edits":[)" + edits + "]}}");
  const std::string tables_before = first_text(db(), "SELECT count(*) FROM sqlite_master");

  // Five tests times ten texts make fifty finds, each saved, run as a query's find and used to
  // page through the grid.
  for (const char* test : {"is", "contains", "starts_with", "ends_with", "matches"}) {
    for (const auto& h : hostile) {
      SCOPED_TRACE(std::string(test) + " " + h.substr(0, 40));
      // The 'is' test takes a typed value, like a cell, while the others take a bare text, so the
      // operand is written in two ways.
      const bool texty = std::string(test) != "is";
      const std::string operand =
          texty ? R"("value":)" + json::to_text(h) : R"("value":)" + json::to_text(Value::text(h));
      // Requests are alternatives, so the second adds the row 'plain' to whatever the first
      // selects. The count is thus never zero, and a first request that was lost or broken shows
      // as a count of one.
      const std::string find =
          R"({"requests":[{"criteria":[{"field":"city","test":")" + std::string(test) + R"(",)" +
          operand + R"(}],"omit":false},)" +
          R"({"criteria":[{"field":"name","test":"is","value":{"type":"text","value":"plain"}}],"omit":false}]})";
      // The name joins the test and the start of the text, which makes it different for each
      // combination and sends the awkward characters through the find's name as well.
      Answer saved = run(host(), save_find(json::to_text(std::string(test) + h.substr(0, 20)), find,
                                           "null", "people"));
      ASSERT_TRUE(saved) << saved.error().text();
      QueryRun r = ran(
          host(), R"({"table":"people","summaries":[{"field":"name","summary":"count"}],"find":)" +
                      find + "}");
      ASSERT_EQ(r.rows.size(), 1u);
      // The same selection worked out by hand over the rows put in (ASCII letters
      // without case, every other character as itself).
      auto low = [](std::string x) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which the bytes of a non-ASCII letter can be where char is signed.
        for (char& ch : x) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return x;
      };
      const std::string t = test;
      const std::string want = low(h);
      std::size_t expected = 0;
      // For 'contains' with '%', only '100%' and '%' hold the character, so with 'plain' the
      // answer is 3; read as a wildcard it would be all 12 rows. For 'matches' these texts are
      // expected to equal the whole city.
      for (const auto& [name, city, amount] : rows) {
        const std::string got = low(city);
        bool hit = false;
        if (t == "is" || t == "matches")
          hit = got == want;
        else if (t == "contains")
          hit = got.find(want) != std::string::npos;
        else if (t == "starts_with")
          hit = got.rfind(want, 0) == 0;
        else
          hit = got.size() >= want.size() &&
                got.compare(got.size() - want.size(), want.size(), want) == 0;
        // A row counts once even when both requests select it.
        if (hit || name == "plain") ++expected;
      }
      EXPECT_EQ(cell(r.rows[0][0]), std::to_string(expected));
      // And the rows of the grid say the same.
      Response page = ok(host(), R"({"command":"query_rows","args":{"table":"people","find":)" +
                                     find + R"(,"limit":50}})");
      ASSERT_TRUE(page.get_if<response::Rows>());
      // Uses the total, not the number of rows on the page, so the comparison does not depend on
      // the limit.
      EXPECT_EQ(std::to_string(page.get_if<response::Rows>()->data.total), cell(r.rows[0][0]));
    }
  }
  // The same number of schema entries and of people shows that none of the texts was run as a
  // statement.
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM sqlite_master"), tables_before);
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM people"), std::to_string(rows.size()));
  // Every saved find reads back as it was saved, hostile texts and all.
  for (const auto& f : finds(host(), "people")) EXPECT_FALSE(f.refused) << f.name;
  // Fifty separate finds also proves that no two names fell together, not even those with a zero
  // byte or a quote.
  EXPECT_EQ(finds(host(), "people").size(), 5 * hostile.size());
}

// Bea may do everything on 'people', so what stops her is the maintenance alone, and the same
// delete succeeds once the boss has left it.
TEST_F(Designs, MaintenanceHoldsBackAnotherPersonsDeleteOfAKeptQuery) {
  ok(host(), save_query(R"("By city")", by_city));
  const Caller bea = desk("Bea", user_with("bea", "people", true, true, true, true));
  const Caller boss = host("Boss");
  ok(boss, R"({"command":"enter_maintenance","args":{"force":false}})");
  const std::string del = R"({"command":"delete_query","args":{"name":"By city"}})";
  EXPECT_EQ(key_of(run(bea, del)), "maintenance.closed");
  // No report of that name was saved, yet the answer is the closure: the maintenance check comes
  // before the name is looked up.
  EXPECT_EQ(key_of(run(bea, R"({"command":"delete_report","args":{"name":"By city"}})")),
            "maintenance.closed");
  // The refused delete left the query in place, and listing it is still allowed.
  EXPECT_EQ(query_names(bea), std::vector<std::string>{"By city"});
  // Looking stays open to her: the list, where the query is used, and running it.
  EXPECT_TRUE(run(bea, R"({"command":"query_usage","args":{"name":"By city"}})"));
  EXPECT_TRUE(run(bea, R"({"command":"run_query","args":{"query":)" + by_city + "}}"));
  ok(boss, R"({"command":"leave_maintenance"})");
  ok(bea, del);
  EXPECT_TRUE(query_names(host()).empty());
}

TEST_F(Designs, ACallerIsShownNothingOfATableTheirRoleCannotRead) {
  // The host prepares designs on both tables, so each list below has one entry Ann may see and one
  // she may not.
  ok(host(), save_find(R"("Big")", by_qty));
  ok(host(), save_query(R"("On people")", by_city));
  ok(host(), save_query(R"("On items")", R"({"table":"items","group_by":["name"]})"));
  ok(host(), R"({"command":"pin_query","args":{"name":"On people"}})");
  ok(host(), R"({"command":"pin_query","args":{"name":"On items"}})");
  // Ann reads and changes people only; items are closed to her.
  const auto ann = user_with("ann", "people", true, true, true, true);
  const Caller a = desk("Ann", ann);
  struct Case {
    std::string command;
    std::string key;
  };
  // Looking and pinning ask for the right to read, saving and deleting for the right to change. '
  // On items' answers denied.read where ' A' gave the host design.noQueryToPin, so the right is
  // checked first. Saving over a query needs the right on the table it has now, not just on the
  // one it would move to.
  const std::vector<Case> refused = {
      {R"({"command":"list_finds","args":{"table":"items"}})", "denied.read"},
      {R"({"command":"find_usage","args":{"table":"items","name":"Big"}})", "denied.read"},
      {save_find(R"("Mine")", by_qty), "denied.change"},
      {R"({"command":"delete_find","args":{"table":"items","name":"Big"}})", "denied.change"},
      {R"({"command":"run_query","args":{"query":{"table":"items","group_by":["name"]}}})",
       "denied.read"},
      {R"({"command":"query_usage","args":{"name":"On items"}})", "denied.read"},
      {R"({"command":"pin_query","args":{"name":" On items"}})", "denied.read"},
      {R"({"command":"unpin_query","args":{"name":"On items"}})", "denied.read"},
      {R"({"command":"delete_query","args":{"name":"On items"}})", "denied.change"},
      // Saving over, or renaming, a query of a table she may not change, even onto people.
      {save_query(R"("On items")", by_city, R"("On items")"), "denied.change"},
      {save_query(R"("Taken over")", by_city, R"("On items")"), "denied.change"},
      {save_query(R"("On items")", by_city), "denied.change"},
      {save_query(R"("Elsewhere")", R"({"table":"items","group_by":["name"]})"), "denied.change"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(key_of(run(a, c.command)), c.key);
  }
  // The closed query is left out silently; the list itself is not refused.
  EXPECT_EQ(query_names(a), (std::vector<std::string>{"On people"}));
  EXPECT_EQ(pins(run(a, R"({"command":"list_pins"})")).queries,
            (std::vector<std::string>{"On people"}));
  // Ann's board is now empty, but the pin she cannot see must stay. The host's list further down
  // checks that her shortened view was not stored as the whole board.
  EXPECT_EQ(pins(run(a, R"({"command":"unpin_query","args":{"name":"On people"}})")).queries,
            std::vector<std::string>{});
  // Nothing of items changed; the host still sees everything.
  EXPECT_EQ(query_names(host()), (std::vector<std::string>{"On items", "On people"}));
  EXPECT_EQ(pins(run(host(), R"({"command":"list_pins"})")).queries,
            (std::vector<std::string>{"On items"}));
  EXPECT_EQ(find_names(host()), (std::vector<std::string>{"Big"}));
  // What she may do on people she can.
  ok(a, save_query(R"("Hers")", by_city));
  // A rename within 'people' needs only the rights she has there, on both the old and the new
  // definition.
  ok(a, save_query(R"("Hers again")", by_city, R"("Hers")"));
  ok(a, R"({"command":"delete_query","args":{"name":"Hers again"}})");
}

TEST_F(Designs, HiddenFieldsHideTheFindsThatTestThemAndCannotBeSummarised) {
  const std::string by_amount =
      R"({"requests":[{"criteria":[{"field":"amount","test":"empty"}],"omit":false}]})";
  // The hidden field appears only in the second request, and there in one that omits records. Any
  // mention is enough to hide the find, since its result would still tell something about the
  // amounts.
  const std::string by_name =
      R"({"requests":[{"criteria":[{"field":"name","test":"not_empty"}],"omit":false},{"criteria":[{"field":"amount","test":"empty"}],"omit":true}]})";
  ok(host(), save_find(R"("No amount")", by_amount, "null", "people"));
  ok(host(), save_find(R"("Named")", by_name, "null", "people"));
  ok(host(), save_find(R"("Cities")",
                       R"({"requests":[{"criteria":[{"field":"city","test":"not_empty"}]}]})",
                       "null", "people"));
  // A find that cannot be read cannot be checked for hidden fields, so it is not shown to Bo,
  // while the host sees it in the list.
  sql(R"(INSERT INTO _sys_finds (table_ident, name, definition) VALUES ('people', 'Broken', '['))");
  people({{"Ann", "Bergen", "1.00"}, {"Bob", "Oslo", "2.00"}, {"Cy", "Oslo", "3.00"}});
  // Bo reads people from Oslo only, without their amounts.
  const auto bo = user_with("bo", "people", true, false, false, false, "City = 'Oslo'",
                            R"({"amount":"hidden"})");
  const Caller b = desk("Bo", bo);
  // Only 'Cities' tests nothing hidden; the other three are left out without an error.
  EXPECT_EQ(find_names(b, "people"), (std::vector<std::string>{"Cities"}));
  EXPECT_EQ(find_names(host(), "people"),
            (std::vector<std::string>{"Broken", "Cities", "Named", "No amount"}));
  // Three ways to get at the amounts: grouping by them, summing them, or testing them in the
  // query's find. Each answers as if the field did not exist, which does not reveal that there is
  // something hidden.
  for (const std::string& q : std::vector<std::string>{
           R"({"table":"people","group_by":["amount"]})",
           R"({"table":"people","summaries":[{"field":"amount","summary":"sum"}]})",
           R"({"table":"people","group_by":["city"],"find":)" + by_amount + "}"}) {
    EXPECT_EQ(key_of(run(b, R"({"command":"run_query","args":{"query":)" + q + "}}")),
              "schema.noSuchField")
        << q;
  }
  // The row filter narrows what is counted, after the query's own find.
  QueryRun seen = ran(
      b,
      R"({"table":"people","group_by":["city"],"summaries":[{"field":"name","summary":"count"}]})");
  // Bergen is missing altogether and is not shown with a count of 0, because Ann's record is
  // filtered out before the groups are formed.
  EXPECT_EQ(cells(seen, 2), "Oslo,2");
  QueryRun found = ran(
      b,
      R"({"table":"people","summaries":[{"field":"name","summary":"count"}],"find":{"requests":[{"criteria":[{"field":"name","test":"starts_with","value":"B"}]}]}})");
  // Of the two records in Oslo, Bob and Cy, only Bob begins with 'B'; the query's find and the row
  // filter both have to hold.
  EXPECT_EQ(cells(found, 1), "1");
}

}  // namespace
}  // namespace orvan::core
