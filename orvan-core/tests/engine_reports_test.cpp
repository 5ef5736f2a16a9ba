// Saved reports and their pins through the engine: what a save stores and answers, its
// refusals, what a rename carries into forms, macros and pins in one transaction, stored
// definitions that no longer read, and what a caller who may not read a table is shown.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "orvan/core/json/codec.hpp"

namespace orvan::core {
namespace {

using testing::first_text;
using testing::host;

// The smallest list report these tests save: one column and nothing else. The arguments are pasted
// between JSON quotes as they are, so a quote or backslash in one of them would spoil the command.
std::string list_report(const std::string& name, const std::string& table = "items",
                        const std::string& field = "name") {
  return R"({"name":")" + name + R"(","table":")" + table +
         R"(","layout":{"layout":"list","columns":[{"field":")" + field + R"("}]}})";
}

// All three arguments are raw JSON, not plain text: a folder or an old name is passed with its own
// quotes included, and the bare word null stands for none.
std::string save(const std::string& report, const std::string& folder = "null",
                 const std::string& rename_from = "null") {
  return R"({"command":"save_report","args":{"report":)" + report + R"(,"folder":)" + folder +
         R"(,"rename_from":)" + rename_from + "}}";
}

// Serves the pin, unpin and delete commands, which differ here in their command word alone.
std::string named(const std::string& command, const std::string& name) {
  return R"({"command":")" + command + R"(","args":{"name":")" + name + R"("}})";
}

class Reports : public testing::EngineFile {
 protected:
  // People is a second table beside items, so that a macro, a report and a grant can sit on a
  // table that the other reports do not read.
  void SetUp() override {
    EngineFile::SetUp();
    items();
    ok(host(), R"({"command":"create_table","args":{"display_name":"People","fields":[
        {"display_name":"Name","field_type":{"kind":"text","max_len":null}}]}})");
  }
  // Writes past the engine's commands, to stage rows, damage and a failing write. A failed ASSERT
  // leaves this helper only: the calling test is marked as failed but runs on.
  void sql(const std::string& text) {
    auto r = db().execute(text);
    ASSERT_TRUE(r) << r.error().text() << "\n" << text;
  }
  // Keeps the order of the answer, so a comparison checks the sorting as well. A report in a
  // folder reads as name@folder, one outside any folder as its bare name.
  std::vector<std::string> listed(const Caller& who) {
    Response r = ok(who, R"({"command":"list_reports"})");
    std::vector<std::string> out;
    if (const auto* l = r.get_if<response::Reports>()) {
      for (const auto& s : l->data)
        out.push_back(s.report.name + (s.folder ? "@" + *s.folder : ""));
    }
    return out;
  }
  // The board as this caller is shown it. It can be shorter than what stored_pins gives, since a
  // pin may be kept while its report is left out.
  std::vector<std::string> pinned(const Caller& who) {
    Response r = ok(who, R"({"command":"list_pins"})");
    const auto* p = r.get_if<response::Pins>();
    return p ? p->data.reports : std::vector<std::string>{};
  }
  // The raw JSON text of the stored list, so an expectation on it covers order and spacing too.
  std::string stored_pins() {
    return first_text(db(), "SELECT value FROM _sys_meta WHERE key = 'pinned_reports'");
  }
};

TEST_F(Reports, ASaveAnswersTheTidiedReportAndListsItInFolderOrder) {
  Response saved = ok(
      host(),
      save(
          R"({"name":"  Stock ","table":"items","page":{"margin_mm":80},"layout":{"layout":"list","columns":[{"field":"name","width":40}]}})",
          R"("  Shelf ")"));
  const auto* r = saved.get_if<response::Report>();
  ASSERT_TRUE(r);
  // Exact to the byte, key order included. The name loses its outer blanks, margin_mm 80 comes
  // back as 50.0 and width 40 as 12, and parts left out of the command, such as the paper and the
  // sort, are written out.
  const std::string tidied =
      R"({"name":"Stock","table":"items","title":null,"page":{"paper":"a4","orientation":"portrait","margin_mm":50.0},)"
      R"("layout":{"layout":"list","columns":[{"via":null,"field":"name","heading":null,"width":12}],"group_by":null,"totals":[]},)"
      R"("records":{"records":"all"},"sort":[],"parameters":[],"text_pt":null,"web_template":null})";
  EXPECT_EQ(json::to_text(r->data), tidied);
  EXPECT_EQ(first_text(db(), "SELECT definition FROM _sys_reports WHERE name = 'Stock'"), tidied);
  EXPECT_EQ(first_text(db(), "SELECT folder FROM _sys_reports WHERE name = 'Stock'"), "Shelf");

  // A folder of blanks alone counts as no folder: beta is stored with NULL there, which the count
  // at the end confirms.
  ok(host(), save(list_report("beta"), R"("   ")"));
  ok(host(), save(list_report("Alpha"), R"("alpha")"));
  ok(host(), save(list_report("Zed"), R"("Beta")"));
  // Reports without a folder come first, then folders without regard to case: alpha, Beta, Shelf.
  // Plain byte order would put Beta before alpha.
  EXPECT_EQ(listed(host()),
            (std::vector<std::string>{"beta", "Alpha@alpha", "Zed@Beta", "Stock@Shelf"}));
  EXPECT_EQ(first_text(db(), "SELECT count(*) FROM _sys_reports WHERE folder IS NULL"), "1");
}

TEST_F(Reports, SavesAreRefusedInTheirOrderAndWriteNothing) {
  ok(host(), save(list_report("Stock")));
  struct Case {
    std::string command;
    std::string key;
  };
  const Case cases[] = {
      {save(list_report("   ")), "design.reportNeedsName"},
      {save(list_report("X", "items", "gone")), "design.reportFieldGone"},
      {save(
           R"({"name":"X","table":"items","text_pt":30,"layout":{"layout":"list","columns":[{"field":"name"}]}})"),
       "design.reportTextSize"},
      {save(list_report("X"), "null", R"("Missing")"), "design.noReportKept"},
      {save(list_report("Stock")), "design.reportTaken"},
      // Only a case apart is taken too.
      {save(list_report("STOCK")), "design.reportTaken"},
  };
  // The key is compared and not just the failure, so a case refused for another reason than its
  // own does not pass.
  for (const auto& c : cases) {
    Answer a = run(host(), c.command);
    ASSERT_FALSE(a) << c.command;
    EXPECT_EQ(key_of(a), c.key) << c.command << ": " << a.error().text();
  }
  Answer missing = run(host(), save(list_report("X", "nope")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind_name(), "not_found");
  // Stock from the first save is still the only report, so none of the refused saves left a row
  // behind.
  EXPECT_EQ(listed(host()), (std::vector<std::string>{"Stock"}));
  // Kept under its own name in another case: no clash with itself.
  ok(host(), save(list_report("STOCK"), R"("Moved")", R"(" Stock ")"));
  // The old name was sent with blanks around it and still found its report, and the row was
  // replaced rather than joined by a second one.
  EXPECT_EQ(listed(host()), (std::vector<std::string>{"STOCK@Moved"}));
}

TEST_F(Reports, ARenameCarriesIntoStepsAndPinsInOneTransaction) {
  ok(host(), save(list_report("Old")));
  ok(host(), save(list_report("Other")));
  ok(host(), named("pin_report", "Other"));
  ok(host(), named("pin_report", "Old"));
  // Two of these must survive a rename of Old: the path, which holds the same word but is not a
  // report's name, and the last step, whose lower-case old is not an exact match.
  const std::string steps =
      R"({"step":"preview_report","name":"Old"},{"step":"print_report","name":"Old"},)"
      R"({"step":"export_records","web_page":{"report":"Old","path":"Old"}},{"step":"preview_report","name":"old"})";
  sql(R"(INSERT INTO _sys_forms (table_ident, name, definition, updated_at) VALUES
      ('items', 'Entry', '{"name":"Entry","items":[{"item":"button","label":"Go","at":{"x":0,"y":0,"w":4,"h":2},"steps":[)" +
      steps + R"(]}]}', 'then'))");
  // The macro belongs to people while the report reads items, so the rename has to look beyond the
  // report's own table.
  sql(R"(INSERT INTO _sys_macros (table_ident, name, definition, updated_at) VALUES
      ('people', 'Print', '{"name":"Print","steps":[)" +
      steps + R"(]}', 'then'))");

  ok(host(), save(list_report("New"), "null", R"("Old")"));
  // The renamed report holds its second place on the board. Pins stand in the order they were
  // made, while the list of reports is sorted by name.
  EXPECT_EQ(pinned(host()), (std::vector<std::string>{"Other", "New"}));
  const std::string renamed =
      R"({"step":"preview_report","name":"New"},{"step":"print_report","name":"New"},)"
      R"({"step":"export_records","web_page":{"report":"New","path":"Old"}},{"step":"preview_report","name":"old"})";
  // The four steps are searched for as one run of text, so a step lost, moved or rewritten with
  // its keys in another order fails as well.
  for (const char* table : {"_sys_forms", "_sys_macros"}) {
    const std::string def = first_text(db(), std::string("SELECT definition FROM ") + table);
    EXPECT_NE(def.find(renamed), std::string::npos) << table << ": " << def;
  }

  // A failing rename leaves every place as it was: a trigger makes the macro's write fail.
  sql("CREATE TRIGGER no_macros BEFORE UPDATE ON _sys_macros BEGIN SELECT RAISE(ABORT, 'no'); END");
  // Renaming New must rewrite the macro that names it, so the trigger stops the save partway. The
  // checks below then find the report, the pins and the form all unchanged.
  EXPECT_FALSE(run(host(), save(list_report("Newer"), "null", R"("New")")));
  sql("DROP TRIGGER no_macros");
  EXPECT_EQ(listed(host()), (std::vector<std::string>{"New", "Other"}));
  EXPECT_EQ(pinned(host()), (std::vector<std::string>{"Other", "New"}));
  EXPECT_NE(first_text(db(), "SELECT definition FROM _sys_forms").find(renamed), std::string::npos);
}

TEST_F(Reports, PinsKeepTheirPlaceAndOutliveAnUnreadableDefinition) {
  for (const char* n : {"A", "B", "C"}) ok(host(), save(list_report(n)));
  for (const char* n : {"A", "B", "C"}) ok(host(), named("pin_report", n));
  // Pinning what is pinned already changes nothing: A stays first and is not listed twice.
  ok(host(), named("pin_report", "A"));
  EXPECT_EQ(pinned(host()), (std::vector<std::string>{"A", "B", "C"}));
  // Unpinning gives up the place, so B comes back at the end: A, B, C turns into A, C, B.
  ok(host(), named("unpin_report", "B"));
  ok(host(), named("pin_report", "B"));
  EXPECT_EQ(pinned(host()), (std::vector<std::string>{"A", "C", "B"}));
  // Unlike the check for a taken name, a pin needs the exact case.
  EXPECT_EQ(key_of(run(host(), named("pin_report", "a"))), "design.noReportToPin");

  // C cannot be read for the moment: listed with why, kept off the board, but its pin
  // survives other pins and unpins.
  sql("UPDATE _sys_reports SET definition = '{\"name\":' WHERE name = 'C'");
  // The definition is cut off before its name, so the C listed here can only come from the row's
  // own name.
  EXPECT_EQ(listed(host()), (std::vector<std::string>{"A", "B", "C"}));
  {
    // The list below is a reference into this answer, so r has to live as long as it is read.
    Response r = ok(host(), R"({"command":"list_reports"})");
    const auto& list = r.get_if<response::Reports>()->data;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_FALSE(list[0].refused);
    ASSERT_TRUE(list[2].refused);
    EXPECT_EQ(list[2].refused->said.key, "design.reportUnreadable");
    EXPECT_EQ(list[2].refused->said.params.at("name"), "C");
    EXPECT_EQ(json::to_text(r).find(R"("refused":{)") != std::string::npos, true);
  }
  EXPECT_EQ(pinned(host()), (std::vector<std::string>{"A", "B"}));
  ok(host(), named("unpin_report", "A"));
  // The stored list was A, C, B and the board showed A, B. Had the unpin written back what is
  // shown, C would have been lost here.
  EXPECT_EQ(stored_pins(), R"(["C","B"])");
  ok(host(), named("pin_report", "A"));
  EXPECT_EQ(stored_pins(), R"(["C","B","A"])");
  sql("UPDATE _sys_reports SET definition = (SELECT definition FROM _sys_reports WHERE name = "
      "'A') WHERE name = 'C'");
  // The copied definition still calls itself A; the name inside it is changed to match the row
  // before C is read again.
  sql("UPDATE _sys_reports SET definition = replace(definition, '\"name\":\"A\"', "
      "'\"name\":\"C\"') "
      "WHERE name = 'C'");
  // C is shown once more without being pinned anew, in the place its stored pin kept.
  EXPECT_EQ(pinned(host()), (std::vector<std::string>{"C", "B", "A"}));

  // Deleted, a report leaves the board; saved again under that name it starts unpinned.
  ok(host(), named("delete_report", "B"));
  EXPECT_EQ(stored_pins(), R"(["C","A"])");
  ok(host(), save(list_report("B")));
  EXPECT_EQ(pinned(host()), (std::vector<std::string>{"C", "A"}));
  // Deleting a name that no report has is answered as a success, not refused.
  ok(host(), named("delete_report", "nothing"));
}

TEST_F(Reports, ARenameOntoAPinnedNameIsNotPinnedTwice) {
  ok(host(), save(list_report("A")));
  ok(host(), save(list_report("B")));
  ok(host(), named("pin_report", "A"));
  ok(host(), named("pin_report", "B"));
  // B goes away behind the board's back (a hand edit), its pin left stored.
  sql("DELETE FROM _sys_reports WHERE name = 'B'");
  // The stored pins are A and B. Turning A into B alone would give B twice, so the rename has to
  // fold the two into one.
  ok(host(), save(list_report("B"), "null", R"("A")"));
  EXPECT_EQ(stored_pins(), R"(["B"])");
  EXPECT_EQ(pinned(host()), (std::vector<std::string>{"B"}));
}

TEST_F(Reports, ACallerIsShownAndMayTouchOnlyReportsOnTablesTheyMayRead) {
  ok(host(), save(list_report("Stock")));
  ok(host(), save(list_report("Folk", "people")));
  ok(host(), named("pin_report", "Stock"));
  ok(host(), named("pin_report", "Folk"));
  // This account is granted people and not items, so Folk is within its sight and Stock is not.
  const std::int64_t cal = user_with("cal", "people", true, true, true, true);
  const Caller who = testing::desk("Cal", cal);
  EXPECT_EQ(listed(who), (std::vector<std::string>{"Folk"}));
  EXPECT_EQ(pinned(who), (std::vector<std::string>{"Folk"}));
  // Pinning and unpinning are refused as reading, deleting and saving over as changing, so the
  // keys differ for the same report.
  EXPECT_EQ(key_of(run(who, named("pin_report", "Stock"))), "denied.read");
  EXPECT_EQ(key_of(run(who, named("unpin_report", "Stock"))), "denied.read");
  EXPECT_EQ(key_of(run(who, named("delete_report", "Stock"))), "denied.change");
  // The new definition reads people, which this caller may read; the refusal comes from the report
  // being replaced, which reads items.
  EXPECT_EQ(key_of(run(who, save(list_report("Mine", "people"), "null", R"("Stock")"))),
            "denied.change");
  // The name is taken as well, yet the answer is the denial and not design.reportTaken, so it does
  // not tell that Stock exists.
  EXPECT_EQ(key_of(run(who, save(list_report("Stock", "items")))), "denied.change");
  ok(who, named("unpin_report", "Folk"));
  // The host sees what the other caller unpinned: the board is one shared list, not one for each
  // account.
  EXPECT_EQ(pinned(host()), (std::vector<std::string>{"Stock"}));
  EXPECT_EQ(listed(host()), (std::vector<std::string>{"Folk", "Stock"}));
}

}  // namespace
}  // namespace orvan::core
