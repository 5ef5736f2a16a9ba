// Designs saved by a desk of an older release through a real sign-in: what its requests
// lack is kept from the stored design, the saves that cannot keep it are refused with
// their texts, and a desk of this release has its requests stored as sent.

#include <gtest/gtest.h>

#include "host_fixture.hpp"

namespace orvan::net {
namespace {

std::string at(int x) { return fmt::format(R"({{"x":{},"y":0,"w":10,"h":4}})", x); }

std::string field_item(int x, const std::string& more = "") {
  return fmt::format(R"({{"item":"field","field":"name","at":{}{}}})", at(x), more);
}

std::string exporting(const std::string& more = "") {
  return fmt::format(R"({{"step":"export_records"{}}})", more);
}

const std::string PAGE = R"(,"web_page":{"report":"Roster","path":"roster.html"})";

std::string button(const std::string& steps) {
  return fmt::format(R"({{"item":"button","label":"Go","at":{},"steps":[{}]}})", at(60), steps);
}

std::string form(const std::string& name, const std::string& items) {
  return fmt::format(R"({{"name":"{}","items":[{}]}})", name, items);
}

// A save over the stored form of that name.
std::string save_form(const std::string& sent, const std::string& over) {
  return fmt::format(
      R"({{"command":"save_form","args":{{"table":"items","form":{},"rename_from":"{}"}}}})", sent,
      over);
}

std::string certificate(const std::string& sent_form) {
  return fmt::format(
      R"({{"name":"Award","table":"items","layout":{{"layout":"certificate","form":{}}}}})",
      sent_form);
}

// `more` goes into the layout, `outer` into the report.
std::string crosstab(const std::string& down, const std::string& more = "",
                     const std::string& outer = "") {
  return fmt::format(
      R"({{"name":"Sales","table":"items","layout":{{"layout":"crosstab","down":"{}","across":"qty",)"
      R"("cell":{{"field":"qty","summary":"sum"}}{}}}{}}})",
      down, more, outer);
}

// A save over the stored report of that name.
std::string save_report(const std::string& sent, const std::string& over) {
  return fmt::format(
      R"({{"command":"save_report","args":{{"report":{},"folder":null,"rename_from":"{}"}}}})",
      sent, over);
}

class OlderDesk : public testing::Host {
 protected:
  void SetUp() override {
    testing::Host::SetUp();
    database->account("clerk", "correct horse", "Clerk", "Administrator");
    token = database->pair("Laptop");
    ASSERT_TRUE(database->run(testing::at_host(),
                              R"({"command":"create_table","args":{"display_name":"Items","fields":[
        {"display_name":"Name","field_type":{"kind":"text","max_len":null}},
        {"display_name":"Qty","field_type":{"kind":"integer"}},
        {"display_name":"Zone","field_type":{"kind":"text","max_len":null}}]}})"));
    ASSERT_TRUE(database->run(testing::at_host(),
                              R"({"command":"save_style","args":{"style":{"name":"Loud",)"
                              R"("size_pt":14,"bold":true,"italic":false,"align":"left",)"
                              R"("color":"#000000"},"rename_from":null}})"));
    // The designs as a desk of this release left them.
    store("_sys_forms", "Card",
          form("Card", field_item(0, R"(,"style_name":"Loud")") + "," +
                           button(exporting(PAGE) + "," + exporting())));
    store("_sys_forms", "Two", form("Two", button(exporting(PAGE) + "," + exporting(PAGE))));
    store("_sys_reports", "Award", certificate(form("Award", button(exporting(PAGE)))));
    store(
        "_sys_reports", "Roster",
        R"({"name":"Roster","table":"items","layout":{"layout":"list","columns":[{"field":"name"}]}})");
    store("_sys_reports", "Sales", crosstab("name", R"(,"down_inner":["zone"])"));
    start();
  }
  void store(const std::string& table, const std::string& name, const std::string& definition) {
    const std::string quoted = "'" + definition + "'";
    database->sql(
        table == "_sys_reports"
            ? fmt::format("INSERT INTO _sys_reports (name, definition) VALUES ('{}', {})", name,
                          quoted)
            : fmt::format(
                  "INSERT INTO {} (table_ident, name, definition) VALUES ('items', '{}', {})",
                  table, name, quoted));
  }
  // The stored value at `path` of the definition of design `name`, read back with SQL.
  std::string stored(const std::string& table, const std::string& name, const std::string& path) {
    auto got = database->texts(
        fmt::format("SELECT CAST(json_extract(definition, '{}') AS TEXT) FROM {} WHERE name = '{}'",
                    path, table, name));
    return got.size() == 1 ? got[0] : "no such design";
  }
  NetResult<Reply> ask(testing::Desk& d, const std::string& command) {
    if (auto s = d.ask(++id, command); !s) return std::unexpected(s.error());
    return d.reply();
  }
  std::string token;
  std::uint64_t id = 0;
};

TEST_F(OlderDesk, AFormSavedWithoutLaterMembersKeepsItsStyleAndWebPages) {
  auto d = signed_in(token, "clerk", "correct horse");
  auto r =
      ask(d, save_form(form("Card", field_item(5) + "," + button(exporting() + "," + exporting())),
                       "Card"));
  ASSERT_TRUE(r && r->result) << (r ? r->result.error().text() : r.error().text());
  EXPECT_EQ(stored("_sys_forms", "Card", "$.items[0].style_name"), "Loud");
  EXPECT_EQ(stored("_sys_forms", "Card", "$.items[0].at.x"), "5") << "what it sent is saved";
  EXPECT_EQ(stored("_sys_forms", "Card", "$.items[1].steps[0].web_page.path"), "roster.html");
  EXPECT_EQ(stored("_sys_forms", "Card", "$.items[1].steps[1].web_page"), "NULL");
}

TEST_F(OlderDesk, ACertificateReportKeepsItsButtonsWebPages) {
  auto d = signed_in(token, "clerk", "correct horse");
  auto r = ask(d, save_report(certificate(form("Award", button(exporting()))), "Award"));
  ASSERT_TRUE(r && r->result) << (r ? r->result.error().text() : r.error().text());
  EXPECT_EQ(stored("_sys_reports", "Award", "$.layout.form.items[0].steps[0].web_page.report"),
            "Roster");
}

TEST_F(OlderDesk, SavesThatWouldLoseWhatCannotBePutBackAreRefusedWithTheirTexts) {
  auto d = signed_in(token, "clerk", "correct horse");
  struct Case {
    std::string what;
    std::string command;
    std::string said;
    std::string text;
    std::string check;  // a stored member that must stay as it was
    std::string table;
    std::string name;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"two web pages over one export step", save_form(form("Two", button(exporting())), "Two"),
       "design.olderDeskWebPageButton",
       "A button on this form saves a web page. Change its steps on a computer with Orvanta 1.5.0 "
       "or later.",
       "$.items[0].steps[1].web_page.path", "_sys_forms", "Two", "roster.html"},
      {"a crosstab whose down field changed over inner levels",
       save_report(crosstab("zone"), "Sales"), "design.olderDeskCrosstab",
       "This crosstab has more than one level. Change it on a computer with Orvanta 1.6.0 or "
       "later.",
       "$.layout.down", "_sys_reports", "Sales", "name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = ask(d, c.command);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_FALSE(r->result) << "the save went through";
    const auto* said = r->result.error().said();
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(said->key, c.said);
    EXPECT_NE(r->result.error().text().find(c.text), std::string::npos) << r->result.error().text();
    EXPECT_EQ(stored(c.table, c.name, c.check), c.kept);
  }
  auto after = ask(d, R"({"command":"list_tables"})");
  EXPECT_TRUE(after && after->result) << "the connection goes on";
}

TEST_F(OlderDesk, ADeskOfThisReleaseHasItsRequestStoredAsSent) {
  auto d = signed_in(token, "clerk", "correct horse");
  auto r = ask(
      d,
      save_form(form("Card", field_item(0, R"(,"style_name":null)") + "," +
                                 button(exporting(R"(,"web_page":null)") + "," + exporting(PAGE))),
                "Card"));
  ASSERT_TRUE(r && r->result) << (r ? r->result.error().text() : r.error().text());
  EXPECT_EQ(stored("_sys_forms", "Card", "$.items[0].style_name"), "NULL")
      << "a cleared style stays cleared";
  EXPECT_EQ(stored("_sys_forms", "Card", "$.items[1].steps[0].web_page"), "NULL");
  EXPECT_EQ(stored("_sys_forms", "Card", "$.items[1].steps[1].web_page.path"), "roster.html");
  auto report =
      ask(d, save_report(crosstab("zone", R"(,"down_inner":[],"across_inner":[],"subtotals":false)",
                                  R"(,"text_pt":null,"web_template":null)"),
                         "Sales"));
  ASSERT_TRUE(report && report->result)
      << (report ? report->result.error().text() : report.error().text());
  EXPECT_EQ(stored("_sys_reports", "Sales", "$.layout.down"), "zone");
  EXPECT_EQ(stored("_sys_reports", "Sales", "$.layout.down_inner"), "[]")
      << "inner levels cleared by a desk that knows them";
}

TEST_F(OlderDesk, ARequestWhoseShapeDoesNotReadIsSavedAsSent) {
  auto d = signed_in(token, "clerk", "correct horse");
  // The command skips a field item's "steps", which the shapes read as a list.
  auto r = ask(d, save_form(form("Card", field_item(0, R"(,"steps":3)")), "Card"));
  ASSERT_TRUE(r && r->result) << (r ? r->result.error().text() : r.error().text());
  EXPECT_EQ(stored("_sys_forms", "Card", "$.items[0].style_name"), "NULL");
}

}  // namespace
}  // namespace orvan::net
