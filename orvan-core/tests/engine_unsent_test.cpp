// Requests from a desk of an older release completed from the designs as stored: style
// names and panel settings of forms and certificates, web pages of export steps, a report's
// text size, web template and crosstab levels, and the several flag of one-of rules; the
// refusals when a lost part cannot be put back; requests passed on as sent when nothing is
// stored or the stored design no longer reads.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/protocol/unsent.hpp"

namespace orvan::core {
namespace {

using testing::host;

// Only x varies, so a test moves an item by changing one number: panel(30, ...) and panel(31, ...)
// differ in place and in nothing else.
std::string at(int x) { return R"({"x":)" + std::to_string(x) + R"(,"y":0,"w":10,"h":4})"; }

// `style` is pasted in as JSON, so callers bring the quotes themselves: R"("Loud")". Left empty,
// the key is missing altogether, which is how a request lacking the style looks.
std::string field_item(const std::string& field, int x, const std::string& style = "") {
  return R"({"item":"field","field":")" + field + R"(","at":)" + at(x) +
         (style.empty() ? "" : R"(,"style_name":)" + style) + "}";
}

// `columns` is a JSON array as text, and `more` goes in just before the closing brace, so it must
// start with a comma. The relationship is the same for every panel, so it can't tell two of them
// apart.
std::string panel(int x, const std::string& columns, const std::string& more = "") {
  return R"({"item":"related","relationship":"Lines","columns":)" + columns + R"(,"at":)" + at(x) +
         more + "}";
}

// Unlike a field's style, `page` is a bare report name and gets its quotes here. Without it the
// step has no "web_page" key at all.
std::string exporting(const std::string& page = "") {
  return R"({"step":"export_records")" +
         (page.empty() ? "" : R"(,"web_page":{"report":")" + page + R"(","path":"out.html"})") +
         "}";
}

std::string button(const std::string& steps) {
  return R"({"item":"button","label":"Go","at":)" + at(60) + R"(,"steps":[)" + steps + "]}";
}

// `items` is the inside of the array: items joined by commas, without the brackets.
std::string form(const std::string& name, const std::string& items) {
  return R"({"name":")" + name + R"(","items":[)" + items + "]}";
}

// `rename_from` is JSON too: the word null, or a name with its own quotes, whose blanks inside the
// quotes are sent as they are.
std::string save_form(const std::string& sent, const std::string& rename_from = "null") {
  return R"({"command":"save_form","args":{"table":"items","form":)" + sent + R"(,"rename_from":)" +
         rename_from + "}}";
}

std::string macro(const std::string& name, const std::string& steps) {
  return R"({"name":")" + name + R"(","steps":[)" + steps + "]}";
}

std::string save_macro(const std::string& sent) {
  return R"({"command":"save_macro","args":{"table":"items","macro":)" + sent +
         R"(,"rename_from":null}})";
}

// `more` lands beside the layout, at the report's own level, where "text_pt" and "web_template"
// belong. Crosstab levels go through the `more` of crosstab() instead, which lands inside the
// layout.
std::string report(const std::string& name, const std::string& layout, const std::string& more = "",
                   const std::string& table = "items") {
  return R"({"name":")" + name + R"(","table":")" + table + R"(","layout":)" + layout + more + "}";
}

// `more` must start with a comma and takes the levels: "down_inner", "across_inner" and
// "subtotals". By default none of the three is written, as in a request that lacks them.
std::string crosstab(const std::string& down, const std::string& across,
                     const std::string& more = "") {
  return R"({"layout":"crosstab","down":")" + down + R"(","across":")" + across +
         R"(","cell":{"field":"qty","summary":"sum"})" + more + "}";
}

std::string save_report(const std::string& sent, const std::string& rename_from = "null") {
  return R"({"command":"save_report","args":{"report":)" + sent +
         R"(,"folder":null,"rename_from":)" + rename_from + "}}";
}

std::string run_report(const std::string& sent) {
  return R"({"command":"run_report","args":{"report":)" + sent + R"(,"answers":[]}})";
}

// Each list holds the positions of the parts a request lacks. Styles, sorts and read-only marks
// count through all items of the form: in a form of a panel followed by a field, the field's style
// is 1 and the panel's sort is 0. Exports count the export steps, from 0.
Unsent lacking(std::vector<std::size_t> styles = {}, std::vector<std::size_t> sorts = {},
               std::vector<std::size_t> read_onlys = {}, std::vector<std::size_t> exports = {}) {
  Unsent u;
  u.styles = std::move(styles);
  u.sorts = std::move(sorts);
  u.read_onlys = std::move(read_onlys);
  u.exports = std::move(exports);
  return u;
}

// True marks a level as lacking from the request; it is not the value the level should get.
Unsent levels(bool down, bool across, bool subtotals) {
  Unsent u;
  u.down_inner = down;
  u.across_inner = across;
  u.subtotals = subtotals;
  return u;
}

// One request with the parts marked as lacking and the outcome expected. The marks are given by
// hand, not worked out from the request, so a case can leave a part out of the request without
// marking it and show that it stays out.
struct Case {
  std::string what;
  std::string request;
  Unsent unsent;
  std::string completed;  // the request as it should run; empty when refused
  // The key of the message expected. When it is set, `completed` is not looked at.
  std::string refusal = "";
};

class UnsentParts : public testing::EngineFile {
 protected:
  void SetUp() override {
    EngineFile::SetUp();
    items();
  }
  // Writes the design straight into the system table rather than through a save command, so that a
  // text that does not read as a design can be stored as well.
  void store(const std::string& table, const std::string& name, const std::string& definition,
             const std::string& on = "items") {
    // The parameters are numbered, so name and definition are ?1 and ?2 in both statements,
    // although the second one mentions ?3 first.
    std::string sql =
        table == "_sys_reports"
            ? "INSERT INTO _sys_reports (name, definition) VALUES (?1, ?2)"
            : "INSERT INTO " + table + " (table_ident, name, definition) VALUES (?3, ?1, ?2)";
    auto st = db().statement(sql);
    ASSERT_TRUE(st);
    st->bind(1, name).bind(2, definition);
    // The statement for reports has no ?3, as their row names no table; binding it there would be
    // out of range.
    if (table != "_sys_reports") st->bind(3, on);
    ASSERT_TRUE(st->run());
  }
  // Reads a request and writes it out again, so that both sides of a comparison went through the
  // same writer and differences of spelling alone, such as the order of keys, don't count. A
  // request that does not read fails the test and gives an empty text.
  static std::string written(const std::string& request) {
    auto c = json::from_text<Command>(request);
    EXPECT_TRUE(c) << request << ": " << c.error().message;
    return c ? json::to_text(*c) : "";
  }
  // Runs the cases in order against the same stored designs. A failed ASSERT leaves the whole
  // loop, so the cases after it are not run; a failed EXPECT lets them go on.
  void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      auto command = json::from_text<Command>(c.request);
      ASSERT_TRUE(command) << c.what << ": " << command.error().message;
      // Completes the command in place; what it returns only tells whether it was refused.
      auto kept = keep_unsent(db(), *command, c.unsent);
      if (!c.refusal.empty()) {
        ASSERT_FALSE(kept) << c.what;
        // A refusal may come without a message, so the pointer is checked before its key is read.
        ASSERT_NE(kept.error().message(), nullptr) << c.what;
        EXPECT_EQ(kept.error().message()->key, c.refusal) << c.what;
        continue;
      }
      ASSERT_TRUE(kept) << c.what << ": " << kept.error().text();
      // Compares the whole command, so a part changed without being marked fails the case as well.
      EXPECT_EQ(json::to_text(*command), written(c.completed)) << c.what;
    }
  }
};

TEST_F(UnsentParts, AFormTakesItsStyleNamesPanelSettingsAndWebPagesFromTheStoredForm) {
  const std::string sorted = R"(,"sort":{"field":"a","descending":true},"read_only":true)";
  const std::string by_c = R"(,"sort":{"field":"c","descending":false})";
  // Two name fields with different styles, two panels over one relationship, and three export
  // steps of which the last has no page: enough for a wrong pairing to show in the result.
  store("_sys_forms", "Card",
        form("Card", field_item("name", 0, R"("Loud")") + "," + field_item("qty", 10, R"("Big")") +
                         "," + field_item("name", 20, R"("Soft")") + "," +
                         panel(30, R"(["a","b"])", sorted) + "," + panel(40, R"(["c"])", by_c) +
                         "," + button(exporting("A") + "," + exporting("B") + "," + exporting())));
  // Three steps with a single page, on the middle one. The case sends only two steps, so position
  // can't decide where the page goes.
  store("_sys_forms", "One",
        form("One", button(exporting() + "," + exporting("Only") + "," + exporting())));
  // The text breaks off inside the items, so it is not even JSON.
  store("_sys_forms", "Broken", R"({"name":"Broken","items":[)");

  // Field items pair with the stored ones of their field in order; a third has no partner.
  const std::string three_names = field_item("name", 0) + "," + field_item("name", 5) + "," +
                                  field_item("name", 9) + "," + field_item("qty", 10, R"("Own")");
  // Loud goes to the first name field and Soft to the second, although that one now stands at 5
  // and not at 20. The quantity keeps Own over the stored Big because its style is not marked as
  // lacking.
  const std::string three_named = field_item("name", 0, R"("Loud")") + "," +
                                  field_item("name", 5, R"("Soft")") + "," + field_item("name", 9) +
                                  "," + field_item("qty", 10, R"("Own")");
  // One panel kept its place, one its columns, one only its relationship.
  const std::string panels =
      panel(50, R"(["c"])") + "," + panel(30, R"(["x"])") + "," + panel(70, R"(["y"])");
  // The panel at 50 matches no stored place but has the columns of the one at 40, so it takes the
  // sort by c. The panel at 30 takes the settings stored there despite its new columns. With both
  // stored panels taken, the one at 70 gets nothing.
  const std::string panels_kept = panel(50, R"(["c"])", by_c) + "," +
                                  panel(30, R"(["x"])", sorted) + "," + panel(70, R"(["y"])");
  // With only item 1 lacking, it still gets Soft and not Loud: item 0 uses up the first stored
  // name field even though nothing is put back into it. Two stored pages against two steps, one of
  // them with its own page, are refused rather than guessed at.
  check({
      {"style names by field, in order", save_form(form("Card", three_names)), lacking({0, 1, 2}),
       save_form(form("Card", three_named))},
      {"an item sent with its style keeps it", save_form(form("Card", three_names)), lacking({1}),
       save_form(form("Card", field_item("name", 0) + "," + field_item("name", 5, R"("Soft")") +
                                  "," + field_item("name", 9) + "," +
                                  field_item("qty", 10, R"("Own")")))},
      {"panels by place, then columns, then relationship", save_form(form("Card", panels)),
       lacking({}, {0, 1, 2}, {0, 1, 2}), save_form(form("Card", panels_kept))},
      {"web pages by ordinal when the counts agree",
       save_form(form("Card", button(exporting() + "," + exporting() + "," + exporting()))),
       lacking({}, {}, {}, {0, 1, 2}),
       save_form(form("Card", button(exporting("A") + "," + exporting("B") + "," + exporting())))},
      {"the one stored web page to the one step without",
       save_form(form("One", button(exporting("Mine") + "," + exporting()))),
       lacking({}, {}, {}, {1}),
       save_form(form("One", button(exporting("Mine") + "," + exporting("Only"))))},
      {"two stored web pages cannot be placed on fewer steps",
       save_form(form("Card", button(exporting("Mine") + "," + exporting()))),
       lacking({}, {}, {}, {1}), "", "design.olderDeskWebPageButton"},
      {"a kept form is looked up by its trimmed former name",
       save_form(form("Card 2", field_item("name", 0)), R"("  Card ")"), lacking({0}),
       save_form(form("Card 2", field_item("name", 0, R"("Loud")")), R"("  Card ")")},
      {"a form not yet stored runs as sent", save_form(form("New", field_item("name", 0))),
       lacking({0}), save_form(form("New", field_item("name", 0)))},
      {"a stored form that no longer reads counts as none",
       save_form(form("Broken", field_item("name", 0))), lacking({0}),
       save_form(form("Broken", field_item("name", 0)))},
      {"nothing lacking reads nothing", save_form(form("Card", field_item("name", 0))), Unsent{},
       save_form(form("Card", field_item("name", 0)))},
  });
}

TEST_F(UnsentParts, AMacroTakesTheWebPagesOfItsExportSteps) {
  // Both steps have a page, so sending a single step leaves one page without a place, and the save
  // is refused.
  store("_sys_macros", "Out", macro("Out", exporting("A") + "," + exporting("B")));
  // No page is stored here, so a different number of steps loses nothing and the save goes
  // through.
  store("_sys_macros", "Plain", macro("Plain", exporting() + "," + exporting()));
  // This one is well-formed JSON, unlike the broken form above, but its step is a number where a
  // name belongs.
  store("_sys_macros", "Broken", R"({"name":"Broken","steps":[{"step":3}]})");
  check({
      {"by ordinal", save_macro(macro("Out", exporting() + "," + exporting())),
       lacking({}, {}, {}, {0, 1}),
       save_macro(macro("Out", exporting("A") + "," + exporting("B")))},
      {"the stored name ignores letter case",
       save_macro(macro("out", exporting() + "," + exporting())), lacking({}, {}, {}, {1}),
       save_macro(macro("out", exporting() + "," + exporting("B")))},
      {"two pages, one step", save_macro(macro("Out", exporting())), lacking({}, {}, {}, {0}), "",
       "design.olderDeskWebPageMacro"},
      {"no stored page never refuses", save_macro(macro("Plain", exporting())),
       lacking({}, {}, {}, {0}), save_macro(macro("Plain", exporting()))},
      {"an unreadable stored macro counts as none", save_macro(macro("Broken", exporting())),
       lacking({}, {}, {}, {0}), save_macro(macro("Broken", exporting()))},
  });
}

TEST_F(UnsentParts, AReportTakesItsTextSizeTemplateCertificateAndCrosstabLevels) {
  // The inner down level is qty, so a request that uses qty as its across field would name it
  // twice once the level is put back.
  store("_sys_reports", "Sales",
        report("Sales",
               crosstab("name", "year",
                        R"(,"down_inner":["qty"],"across_inner":[],"subtotals":false)"),
               R"(,"text_pt":12,"web_template":"sales.html")"));
  // Has neither size, template nor levels, so marking them all as lacking must leave the request
  // as it was.
  store("_sys_reports", "Flat", report("Flat", crosstab("name", "year")));
  store("_sys_reports", "Award",
        report("Award", R"({"layout":"certificate","form":)" +
                            form("Award", field_item("name", 0, R"("Loud")") + "," +
                                              panel(30, R"(["a"])", R"(,"read_only":true)")) +
                            "}"));
  store("_sys_reports", "Paper",
        report("Paper", R"({"layout":"certificate","form":)" + form("Paper", button(exporting("A"))) + "}"));
  store("_sys_reports", "Pair",
        report("Pair", R"({"layout":"certificate","form":)" +
                           form("Pair", button(exporting("A") + "," + exporting("B"))) + "}"));
  // The panel moved from 30 to 31 and now comes before the field, so it can be matched by its
  // columns but not by place, and the positions in the marks differ from the stored order.
  const std::string award_sent =
      R"({"layout":"certificate","form":)" +
      form("Award", panel(31, R"(["a"])") + "," + field_item("name", 0)) + "}";
  const std::string award_kept = R"({"layout":"certificate","form":)" +
                                 form("Award", panel(31, R"(["a"])", R"(,"read_only":true)") + "," +
                                                   field_item("name", 0, R"("Loud")")) +
                                 "}";
  Unsent all = levels(true, true, true);
  all.text_pt = all.web_template = true;
  // Marks the size alone, so the template sent with the request must survive the stored one.
  Unsent sizes;
  sizes.text_pt = true;
  // Item 1 is the field that lost its style, item 0 the panel that lost its sort and read-only
  // mark. The stored panel has no sort, so only the mark comes back.
  Unsent certificate = lacking({1}, {0}, {0});
  // A changed field matters only when levels hang on it: zone in place of name would orphan qty
  // and is refused, while zone in place of year passes, as no inner across level is stored.
  check({
      {"size, template and levels", save_report(report("Sales", crosstab("name", "year"))), all,
       save_report(report("Sales",
                          crosstab("name", "year", R"(,"down_inner":["qty"],"subtotals":false)"),
                          R"(,"text_pt":12,"web_template":"sales.html")"))},
      {"a template that was sent stays",
       save_report(report("Sales", crosstab("name", "year"), R"(,"web_template":"mine.html")")),
       sizes,
       save_report(report("Sales", crosstab("name", "year"),
                          R"(,"text_pt":12,"web_template":"mine.html")"))},
      {"a size the stored report lacks is none",
       save_report(report("Flat", crosstab("name", "year"))), all,
       save_report(report("Flat", crosstab("name", "year")))},
      {"levels of a changed down field cannot be put back",
       save_report(report("Sales", crosstab("zone", "year"))), levels(true, false, false), "",
       "design.olderDeskCrosstab"},
      {"an across field changed over no inner levels keeps its own",
       save_report(report("Sales", crosstab("name", "zone"))), levels(false, true, false),
       save_report(report("Sales", crosstab("name", "zone")))},
      {"levels that would name a field twice",
       save_report(report("Sales", crosstab("name", "qty"))), levels(true, false, false), "",
       "design.olderDeskCrosstab"},
      {"a renamed report is completed from its former name",
       save_report(report("Sales 2", crosstab("name", "year")), R"(" Sales ")"),
       levels(true, false, false),
       save_report(report("Sales 2", crosstab("name", "year", R"(,"down_inner":["qty"])")),
                   R"(" Sales ")")},
      {"a certificate's styles and panels", save_report(report("Award", award_sent)), certificate,
       save_report(report("Award", award_kept))},
      {"a certificate's buttons keep their web pages",
       save_report(report("Paper", R"({"layout":"certificate","form":)" +
                                       form("Paper", button(exporting())) + "}")),
       lacking({}, {}, {}, {0}),
       save_report(report("Paper", R"({"layout":"certificate","form":)" +
                                       form("Paper", button(exporting("A"))) + "}"))},
      {"two stored web pages over a certificate's one step",
       save_report(report("Pair", R"({"layout":"certificate","form":)" +
                                      form("Pair", button(exporting())) + "}")),
       lacking({}, {}, {}, {0}), "", "design.olderDeskWebPageButton"},
      {"a list saved over a certificate takes nothing from its form",
       save_report(report("Award", R"({"layout":"list","columns":[{"field":"name"}]})")),
       certificate,
       save_report(report("Award", R"({"layout":"list","columns":[{"field":"name"}]})"))},
  });
}

// Where a save would be refused, a run goes ahead as sent, and then takes none of the levels: with
// the down field changed to zone, the stored subtotals setting stays out too. The stored report
// must also be on the same table as the one run.
TEST_F(UnsentParts, ARunTakesOnlyCrosstabLevelsAndIsNeverRefused) {
  store("_sys_reports", "Sales",
        report("Sales", crosstab("name", "year", R"(,"down_inner":["qty"],"subtotals":false)")));
  check({
      {"levels of the stored report", run_report(report("Sales", crosstab("name", "year"))),
       levels(true, true, true),
       run_report(report("Sales",
                         crosstab("name", "year", R"(,"down_inner":["qty"],"subtotals":false)")))},
      {"levels that cannot be put back leave the run as sent",
       run_report(report("Sales", crosstab("zone", "year"))), levels(true, false, true),
       run_report(report("Sales", crosstab("zone", "year")))},
      {"a report of that name on another table",
       run_report(report("Sales", crosstab("name", "year"), "", "other")),
       levels(true, false, false),
       run_report(report("Sales", crosstab("name", "year"), "", "other"))},
      {"a run lacking no level takes nothing else",
       run_report(report("Sales", crosstab("name", "year"))), lacking({0}),
       run_report(report("Sales", crosstab("name", "year")))},
  });
}

TEST_F(UnsentParts, OneOfRulesTakeTheStoredSeveralFlagsByOrdinal) {
  // Left without its closing brace on purpose, so that a several flag can be added; each use has
  // to close it.
  const std::string one_of = R"({"rule":"one_of","values":[{"type":"text","value":"a"}])";
  // Stores two one-of rules, the first with the flag and the second without, with a rule of
  // another kind between them.
  ok(host(),
     R"({"command":"set_field_rules","args":{"table":"items","field":"name","rules":[)" + one_of +
         R"(,"several":true},{"rule":"between","from":{"type":"text","value":"a"},"to":null},)" +
         one_of + "}]}}");
  // `list` must bring the closing brace of each rule, as `one_of` lacks it.
  auto rules = [&](const std::string& list, const std::string& field = "name") {
    return R"({"command":"set_field_rules","args":{"table":"items","field":")" + field +
           R"(","rules":[)" + list + "]}}";
  };
  Unsent all;
  all.severals = {0, 1, 2};
  Unsent first;
  first.severals = {0};
  // Three rules are sent over two stored: the first gets true, the second has no flag to take, and
  // the third has no partner, so both come out as false. In the next case the second rule keeps
  // its own true although the stored one has none.
  check({
      {"by ordinal, false past the stored ones",
       rules(one_of + "}," + one_of + "}," + one_of + "}"), all,
       rules(one_of + R"(,"several":true},)" + one_of + "}," + one_of + "}")},
      {"a rule sent with its flag keeps it", rules(one_of + "}," + one_of + R"(,"several":true})"),
       first, rules(one_of + R"(,"several":true},)" + one_of + R"(,"several":true})")},
      {"a field that is not there runs as sent", rules(one_of + "}", "nope"), all,
       rules(one_of + "}", "nope")},
  });
}

}  // namespace
}  // namespace orvan::core
