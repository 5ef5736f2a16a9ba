// What a report is tidied into before it is saved or run, and which refusal wins when it
// cannot be: each with its sentence and its message.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "find_fixture.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/reports/report.hpp"

namespace orvan::core {
namespace {

Report report(const std::string& json_text) {
  auto r = json::from_text<Report>(json_text);
  EXPECT_TRUE(r.has_value()) << json_text << ": " << r.error().message;
  return r ? *r : Report{};
}

// A report on people with `layout` and the members in `more` after it.
std::string on_people(const std::string& layout, const std::string& more = "",
                      const std::string& name = "Sales") {
  return R"({"name":")" + name + R"(","table":"people","layout":)" + layout + more + "}";
}

const std::string one_column = R"({"layout":"list","columns":[{"field":"name"}]})";
const std::string total_sum = R"({"field":"price","summary":"sum"})";
const std::string sheet =
    R"({"columns":3,"rows":10,"label_w_mm":66.7,"label_h_mm":25.4,"margin_top_mm":12.7,"margin_left_mm":4.8})";

std::string crosstab(const std::string& down, const std::string& across,
                     const std::string& cell = total_sum, const std::string& down_inner = "[]",
                     const std::string& across_inner = "[]") {
  return R"({"layout":"crosstab","down":")" + down + R"(","across":")" + across + R"(","cell":)" +
         cell + R"(,"down_inner":)" + down_inner + R"(,"across_inner":)" + across_inner + "}";
}

std::string chart(const std::string& label, const std::string& field, const std::string& summary) {
  return R"({"layout":"chart","kind":"bar","label":")" + label + R"(","cell":{"field":")" + field +
         R"(","summary":")" + summary + R"("}})";
}

std::string questions(int count, const std::string& one) {
  std::string out = R"(,"parameters":[)";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + one;
  return out + "]";
}

const std::string box = R"({"x":0,"y":0,"w":10,"h":2})";

// A certificate whose form holds `items`.
std::string certificate_of(const std::string& items) {
  return R"({"layout":"certificate","form":{"name":"Award","items":[)" + items + "]}}";
}

const std::string field_gone =
    "this report reads a field that is no longer in 'People' — take it out of the report, or add "
    "the field back";
const Said gone("design.reportFieldGone", {{"table", "People"}});

TEST(ReportCheck, RefusalsComeInTheirOrderWithTheirMessages) {
  struct Case {
    std::string report;
    std::string text;
    std::optional<Said> said;
  };
  const Case cases[] = {
      // A blank name wins over everything.
      {on_people(R"({"layout":"list","columns":[]})", R"(,"sort":[{"field":"nope"}])", "   "),
       "a report needs a name", Said("design.reportNeedsName")},
      {on_people(R"({"layout":"list","columns":[],"totals":[{"field":"nope","summary":"sum"}]})"),
       "a list report needs at least one column", std::nullopt},
      {on_people(R"({"layout":"list","columns":[{"field":"nope"}]})"), field_gone, gone},
      {on_people(R"({"layout":"list","columns":[{"field":"name"}],"group_by":"nope"})"), field_gone,
       gone},
      {on_people(
           R"({"layout":"list","columns":[{"field":"name"}],"totals":[{"field":"name","summary":"sum"},{"field":"nope","summary":"count"}]})"),
       "'Name' cannot be totalled that way", Said("design.cannotTotal", {{"field", "Name"}})},
      {on_people(
           R"({"layout":"list","columns":[{"field":"name"}],"totals":[{"field":"notes","summary":"least"}]})"),
       "'Notes' cannot be totalled that way", Said("design.cannotTotal", {{"field", "Notes"}})},
      {on_people(R"({"layout":"labels","text":"  ","sheet":)" + sheet + "}"),
       "a label needs some wording — field names in braces, like {Name}", std::nullopt},
      {on_people(
           R"({"layout":"labels","text":"{name}","sheet":{"columns":3,"rows":0,"label_w_mm":0,"label_h_mm":1,"margin_top_mm":1,"margin_left_mm":1}})"),
       "a sheet of labels needs at least one column and one row", std::nullopt},
      {on_people(
           R"({"layout":"labels","text":"{name}","sheet":{"columns":3,"rows":1,"label_w_mm":0,"label_h_mm":1,"margin_top_mm":1,"margin_left_mm":1}})"),
       "a label sheet's measurements have to be sensible millimetres", std::nullopt},
      {on_people(
           R"({"layout":"labels","text":"{name}","sheet":{"columns":3,"rows":1,"label_w_mm":1,"label_h_mm":1,"margin_top_mm":1,"margin_left_mm":1,"gap_x_mm":-0.5}})"),
       "a label sheet's measurements have to be sensible millimetres", std::nullopt},
      {on_people(
           R"({"layout":"labels","text":"{name}","sheet":{"columns":3,"rows":1,"label_w_mm":1,"label_h_mm":1,"margin_top_mm":1000.5,"margin_left_mm":1}})"),
       "a label sheet's measurements have to be sensible millimetres", std::nullopt},
      {on_people(
           R"({"layout":"labels","text":"{name}","sheet":{"columns":3,"rows":1,"label_w_mm":1,"label_h_mm":1,"margin_top_mm":1,"margin_left_mm":1,"gap_y_mm":1e300}})"),
       "a label sheet's measurements have to be sensible millimetres", std::nullopt},
      {on_people(R"({"layout":"letter","text":"\n"})"),
       "a letter needs some wording — field names in braces, like {Name}", std::nullopt},
      // Depth before any field.
      {on_people(crosstab("nope", "city", total_sum, R"(["a","b","c","d"])")),
       "a crosstab can have at most 4 fields down the side, and at most 4 across the top",
       Said("design.crosstabTooDeep", {{"most", "4"}})},
      {on_people(crosstab("name", "city", total_sum, "[]", R"(["a","b","c","d"])")),
       "a crosstab can have at most 4 fields down the side, and at most 4 across the top",
       Said("design.crosstabTooDeep", {{"most", "4"}})},
      {on_people(crosstab("name", "city", total_sum, R"(["nope"])")), field_gone, gone},
      {on_people(crosstab("city", "city")),
       "'City' is in this crosstab twice — a field can be one level only, down the side or across "
       "the top",
       Said("design.crosstabFieldTwice", {{"field", "City"}})},
      {on_people(crosstab("name", "city", total_sum, R"(["age"])", R"(["age"])")),
       "'Age' is in this crosstab twice — a field can be one level only, down the side or across "
       "the top",
       Said("design.crosstabFieldTwice", {{"field", "Age"}})},
      {on_people(crosstab("name", "city", R"({"field":"name","summary":"average"})")),
       "'Name' cannot be totalled that way", Said("design.cannotTotal", {{"field", "Name"}})},
      // A certificate's form goes through the form check, whose refusals pass unchanged.
      {on_people(R"({"layout":"certificate","form":{"name":"  ","items":[]}})"),
       "a form needs a name", Said("design.formNeedsName")},
      {on_people(certificate_of(R"({"item":"field","field":"nope","at":)" + box + "}")),
       "there is no field 'nope' in 'People'",
       Said("schema.noSuchField", {{"field", "nope"}, {"table", "People"}})},
      {on_people(certificate_of(R"({"item":"button","label":" ","at":)" + box + "}")),
       "a button needs something written on it", Said("design.buttonNeedsLabel")},
      // The form comes before the sort terms.
      {on_people(certificate_of(R"({"item":"field","field":"Name","at":)" + box + "}"),
                 R"(,"sort":[{"field":"nope"}])"),
       "there is no field 'Name' in 'People'",
       Said("schema.noSuchField", {{"field", "Name"}, {"table", "People"}})},
      {on_people(chart("nope", "price", "sum")), field_gone, gone},
      {on_people(chart("city", "nope", "sum")), field_gone, gone},
      {on_people(chart("city", "name", "sum")), "'Name' cannot be totalled that way",
       Said("design.cannotTotal", {{"field", "Name"}})},
      {on_people(chart("city", "notes", "least")), "'Notes' cannot be totalled that way",
       Said("design.cannotTotal", {{"field", "Notes"}})},
      {on_people(chart("city", "born", "greatest")),
       "a chart needs numbers to draw — count records, or total or average a numeric field. The "
       "greatest of 'Born' is not a number.",
       std::nullopt},
      {on_people(chart("city", "name", "least")),
       "a chart needs numbers to draw — count records, or total or average a numeric field. The "
       "least of 'Name' is not a number.",
       std::nullopt},
      // Layout before sort terms, sort terms before the find, the find before questions.
      {on_people(
           one_column,
           R"(,"sort":[{"field":"name"},{"field":"nope"}],"parameters":[{"ask":"","field":"x","test":"is"}])"),
       field_gone, gone},
      {on_people(
           one_column,
           R"(,"records":{"records":"only","value":{"requests":[{"criteria":[{"field":"nope","test":"empty"}]}]}},"parameters":[{"ask":"","field":"x","test":"is"}])"),
       "there is no field 'nope' in 'People'",
       Said("schema.noSuchField", {{"field", "nope"}, {"table", "People"}})},
      {on_people(one_column, questions(7, R"({"ask":"","field":"nope","test":"is"})")),
       "a report can ask at most 6 questions", std::nullopt},
      {on_people(one_column, questions(1, R"({"ask":"  ","field":"nope","test":"is"})")),
       "a question needs some words to ask", std::nullopt},
      {on_people(one_column,
                 questions(1, R"({"ask":"  Which city? ","field":"nope","test":"contains"})")),
       "the question 'Which city?' asks about a field that is no longer in 'People' — take the "
       "question out, or ask it about another field",
       std::nullopt},
      {on_people(one_column, questions(1, R"({"ask":"Age","field":"age","test":"contains"})")),
       "'Age' is not text, so an answer cannot be contained in it — ask it as 'is'", std::nullopt},
      {on_people(one_column,
                 questions(1, R"({"ask":"Member","field":"member","test":"more_than"})")),
       "'Member' is yes-or-no, so more and less mean nothing — ask it as 'is'", std::nullopt},
  };
  const TableDef people = testing::people_table();
  for (const auto& c : cases) {
    Report r = report(c.report);
    auto checked = r.check(people);
    ASSERT_FALSE(checked.has_value()) << c.report;
    EXPECT_EQ(checked.error().text(), c.text) << c.report;
    if (c.said) {
      ASSERT_NE(checked.error().message(), nullptr) << c.report;
      EXPECT_EQ(*checked.error().message(), *c.said) << c.report;
    } else {
      EXPECT_EQ(checked.error().message(), nullptr) << c.report;
    }
  }
}

TEST(ReportCheck, WhatPasses) {
  const TableDef people = testing::people_table();
  const std::string passing[] = {
      on_people(one_column),
      // Not looked up: a column through a relationship, a saved find's name, braces.
      on_people(R"({"layout":"list","columns":[{"via":"Orders","field":"nope"}]})",
                R"(,"records":{"records":"saved","value":"gone"})"),
      on_people(
          R"({"layout":"list","columns":[{"field":"name"}],"group_by":"city","totals":[{"field":"notes","summary":"count"},{"field":"born","summary":"greatest"},{"field":"price","summary":"average"}]})"),
      on_people(
          R"({"layout":"labels","text":"{nope}","sheet":{"columns":1,"rows":1,"label_w_mm":1000,"label_h_mm":0.1,"margin_top_mm":0,"margin_left_mm":1000}})"),
      on_people(R"({"layout":"letter","text":"Dear {nope}"})"),
      on_people(crosstab("name", "city", R"({"field":"born","summary":"greatest"})",
                         R"(["age","born","member"])", R"(["price","score","tags"])")),
      on_people(chart("city", "notes", "count")),
      on_people(chart("city", "price", "least")),
      on_people(chart("city", "score", "average")),
      on_people(certificate_of(R"({"item":"field","field":"name","at":)" + box +
                               R"(},{"item":"text","text":"{nope}","at":)" + box + "}")),
      on_people(one_column, questions(6, R"({"ask":"Member","field":"member","test":"is"})")),
      on_people(one_column, questions(1, R"({"ask":"Notes","field":"notes","test":"contains"})")),
      on_people(one_column, questions(1, R"({"ask":"Born","field":"born","test":"less_than"})")),
      on_people(one_column, R"(,"sort":[{"field":"born","descending":true}])"),
  };
  for (const auto& given : passing) {
    Report r = report(given);
    auto checked = r.check(people);
    EXPECT_TRUE(checked.has_value()) << given << ": " << checked.error().text();
  }
}

TEST(ReportCheck, TidiesNameMarginAndWidths) {
  const TableDef people = testing::people_table();
  Report r = report(on_people(
      R"({"layout":"list","columns":[{"field":"name","width":0},{"field":"city","width":5},{"field":"age","width":12},{"via":"Orders","field":"x","width":40}]})",
      R"(,"page":{"margin_mm":-3})", "  Sales  "));
  ASSERT_TRUE(r.check(people));
  EXPECT_EQ(r.name, "Sales");
  EXPECT_EQ(r.page.margin_mm, 0.0F);
  const auto& columns = std::get<layout::List>(r.layout).columns;
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[0].width, 1);
  EXPECT_EQ(columns[1].width, 5);
  EXPECT_EQ(columns[2].width, 12);
  EXPECT_EQ(columns[3].width, 12);

  struct Margin {
    std::string given;
    float kept;
  };
  for (const auto& m :
       {Margin{"80", 50}, Margin{"50", 50}, Margin{"1e300", 50}, Margin{"12.5", 12.5F}}) {
    Report labels = report(on_people(R"({"layout":"labels","text":"{name}","sheet":)" + sheet + "}",
                                     R"(,"page":{"margin_mm":)" + m.given + "}"));
    ASSERT_TRUE(labels.check(people)) << m.given;
    EXPECT_EQ(labels.page.margin_mm, m.kept) << m.given;
  }

  // The form check tidies a certificate's form in place: its width and its items' boxes.
  Report award = report(on_people(
      R"({"layout":"certificate","form":{"name":"Award","width":9,"items":[{"item":"box","at":{"x":30,"y":5000,"w":1,"h":999}}]}})"));
  ASSERT_TRUE(award.check(people));
  const Form& form = std::get<layout::Certificate>(award.layout).form;
  EXPECT_EQ(form.width, 24);
  Item kept = form.items.at(0);
  EXPECT_EQ(place_of(kept), (Rect{22, 4000, 2, 400}));

  // A blank name leaves the report as it was; a later refusal keeps what was tidied.
  Report blank = report(on_people(one_column, R"(,"page":{"margin_mm":80})", "   "));
  EXPECT_FALSE(blank.check(people));
  EXPECT_EQ(blank.page.margin_mm, 80.0F);
  EXPECT_EQ(blank.name, "   ");
  Report later =
      report(on_people(one_column, R"(,"page":{"margin_mm":80},"sort":[{"field":"nope"}])", " S "));
  EXPECT_FALSE(later.check(people));
  EXPECT_EQ(later.name, "S");
  EXPECT_EQ(later.page.margin_mm, 50.0F);
}

TEST(ReportCheck, TextSizesAreWholePointsAndCertificatesHaveNone) {
  struct Case {
    std::string layout;
    std::string size;
    std::optional<std::string> key;
  };
  const std::string certificate = certificate_of("");
  const Case cases[] = {
      {one_column, "null", std::nullopt},
      {one_column, "6", std::nullopt},
      {one_column, "12", std::nullopt},
      {one_column, "24", std::nullopt},
      {one_column, "5", "design.reportTextSize"},
      {one_column, "25", "design.reportTextSize"},
      {one_column, "10.5", "design.reportTextSize"},
      {certificate, "null", std::nullopt},
      {certificate, "12", "design.certificateTextSize"},
      {certificate, "30", "design.reportTextSize"},
  };
  for (const auto& c : cases) {
    Report r = report(on_people(c.layout, R"(,"text_pt":)" + c.size));
    auto checked = r.check_text_size();
    ASSERT_EQ(checked.has_value(), !c.key) << c.layout << " " << c.size;
    if (!c.key) continue;
    EXPECT_EQ(checked.error().message()->key, *c.key);
  }
  auto big = report(on_people(one_column, R"(,"text_pt":25)")).check_text_size();
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "the text of 'Sales' has to be between 6 and 24 points");
  EXPECT_EQ(*big.error().message(),
            Said("design.reportTextSize", {{"name", "Sales"}, {"low", "6"}, {"high", "24"}}));
  auto cert = report(on_people(certificate, R"(,"text_pt":12)")).check_text_size();
  ASSERT_FALSE(cert);
  EXPECT_EQ(cert.error().text(),
            "'Sales' is a certificate, and its wording uses named styles — it has no text size "
            "of its own");
}

TEST(ReportCheck, AHiddenFieldIsAsGoodAsGone) {
  TableDef seen = testing::people_table();
  std::erase_if(seen.fields, [](const FieldDef& f) { return f.ident.text() == "price"; });
  Report r = report(on_people(
      R"({"layout":"list","columns":[{"field":"name"}],"totals":[{"field":"price","summary":"sum"}]})"));
  auto checked = r.check(seen);
  ASSERT_FALSE(checked);
  EXPECT_EQ(*checked.error().message(), gone);
}

}  // namespace
}  // namespace orvan::core
