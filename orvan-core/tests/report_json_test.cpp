// The JSON of report definitions and their parts, on the text road, the document road and
// content held from text: what reads, what it writes back, and what is refused with which
// message.

#include <gtest/gtest.h>

#include <string>

#include "orvan/core/json/codec.hpp"
#include "json_roads.hpp"
#include "orvan/core/reports/report.hpp"

namespace orvan::core {
namespace {

using roads::by_held;
using roads::by_text;
using roads::by_tree;
using roads::check;

const std::string page_default =
    R"("page":{"paper":"a4","orientation":"portrait","margin_mm":15.0})";
const std::string list_bare = R"({"layout":"list","columns":[],"group_by":null,"totals":[]})";
const std::string tail_default =
    R"("records":{"records":"all"},"sort":[],"parameters":[],"text_pt":null,"web_template":null})";

std::string bare_report(const std::string& layout) {
  return R"({"name":"A","table":"t","title":null,)" + page_default + R"(,"layout":)" + layout +
         "," + tail_default;
}

TEST(ReportJson, TheWorkedExampleReadsAndWritesBackItsBytes) {
  const std::string example =
      R"({"name":"Balances by opening year","table":"customers","title":"Outstanding balances",)"
      R"("page":{"paper":"a4","orientation":"portrait","margin_mm":15.0},)"
      R"("layout":{"layout":"list","columns":[{"via":null,"field":"name","heading":null,"width":4},)"
      R"({"via":null,"field":"email","heading":null,"width":4},)"
      R"({"via":null,"field":"balance","heading":"Owes us","width":2}],"group_by":"on_account",)"
      R"("totals":[{"field":"balance","summary":"sum","label":null},{"field":"name","summary":"count","label":null}]},)"
      R"("records":{"records":"all"},"sort":[{"field":"name","descending":false}],)"
      R"("parameters":[{"ask":"Opened since","field":"account_opened","test":"at_least"}],)"
      R"("text_pt":null,"web_template":null})";
  check<Report>({{example, example}}, {});
  auto report = by_text<Report>(example);
  ASSERT_TRUE(report);
  EXPECT_EQ(json::text_size(*report), example.size());
  report->text_pt = 11;
  EXPECT_NE(json::to_text(*report).find(R"("text_pt":11,)"), std::string::npos);
}

TEST(ReportJson, ReportsReadWithTheirDefaultsAndRefuseWhatIsMissing) {
  const std::string bare = bare_report(list_bare);
  check<Report>(
      {
          {R"({"name":"A","table":"t","layout":{"layout":"list","columns":[]}})", bare},
          {R"({"layout":{"columns":[],"layout":"list"},"table":"t","name":"A","title":null})",
           bare},
          {R"({"name":"A","table":"t","layout":{"layout":"list","columns":[]},"page":{}})", bare},
          {R"({"name":"A","table":"t","layout":{"layout":"list","columns":[]},"extra":{"x":[1,2]},"Name":"B"})",
           bare},
          {R"({"name":"A","table":"t","layout":{"layout":"list","columns":[]},"text_pt":11.0})",
           R"({"name":"A","table":"t","title":null,)" + page_default + R"(,"layout":)" + list_bare +
               R"(,"records":{"records":"all"},"sort":[],"parameters":[],"text_pt":11,"web_template":null})"},
          {R"({"name":"A","table":"t","layout":{"layout":"list","columns":[]},"text_pt":10.5})",
           R"({"name":"A","table":"t","title":null,)" + page_default + R"(,"layout":)" + list_bare +
               R"(,"records":{"records":"all"},"sort":[],"parameters":[],"text_pt":10.5,"web_template":null})"},
          {R"({"name":"A","table":"t","layout":{"layout":"list","columns":[]},"text_pt":1e15})",
           R"({"name":"A","table":"t","title":null,)" + page_default + R"(,"layout":)" + list_bare +
               R"(,"records":{"records":"all"},"sort":[],"parameters":[],"text_pt":1e+15,"web_template":null})"},
          {R"({"name":"  ","table":"t","layout":{"layout":"list","columns":[]}})",
           R"({"name":"  ","table":"t","title":null,)" + page_default + R"(,"layout":)" +
               list_bare + "," + tail_default},
      },
      {
          {R"({"Name":"A","table":"t","layout":{"layout":"list","columns":[]}})",
           "missing field `name`"},
          {R"({"table":"t"})", "missing field `name`"},
          {R"({"name":"A"})", "missing field `table`"},
          {R"({"name":"A","table":"t"})", "missing field `layout`"},
          {R"({"name":"A","table":"t","layout":{"layout":"list","columns":[]},"page":null})",
           "invalid type: null, expected struct Page"},
          {R"({"name":"A","table":"t","layout":{"layout":"list","columns":[]},"records":null})",
           "invalid type: null, expected adjacently tagged enum Records"},
          {R"({"name":"A","table":"t","layout":{"layout":"list","columns":[]},"sort":null})",
           "invalid type: null, expected a sequence"},
          {R"({"name":"A","table":"t","layout":{"layout":"list","columns":[]},"web_saved_to":5})",
           "invalid type: integer `5`, expected a string"},
          {R"("report")", "invalid type: string \"report\", expected struct Report"},
      });
}

TEST(ReportJson, APathWhereTheWebPageWasSavedIsCarriedButNeverWritten) {
  auto report = by_text<Report>(
      R"({"name":"A","table":"t","layout":{"layout":"list","columns":[]},"web_saved_to":"/tmp/a.html"})");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->web_saved_to, "/tmp/a.html");
  Report copy = *report;
  EXPECT_EQ(copy.web_saved_to, "/tmp/a.html");
  EXPECT_EQ(json::to_text(*report), bare_report(list_bare));
}

TEST(ReportJson, AStoredDefinitionMayEndInALineFeedButNothingMore) {
  const std::string bare = bare_report(list_bare);
  EXPECT_TRUE(by_text<Report>(bare + "\n"));
  // A malformed value under a member the report does not have fails the whole report.
  EXPECT_FALSE(by_text<Report>(
      R"({"name":"A","table":"t","layout":{"layout":"list","columns":[]},"extra":[1,]})"));
  auto twice = by_text<Report>(bare + bare);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message.rfind("trailing characters", 0), 0u) << twice.error().message;
}

TEST(ReportJson, PagesReadEachMemberOnItsOwn) {
  check<Page>(
      {
          {"{}", R"({"paper":"a4","orientation":"portrait","margin_mm":15.0})"},
          {R"({"margin_mm":20})", R"({"paper":"a4","orientation":"portrait","margin_mm":20.0})"},
          {R"({"paper":"legal","orientation":"landscape"})",
           R"({"paper":"legal","orientation":"landscape","margin_mm":15.0})"},
          {R"({"paper":"letter","colour":"blue"})",
           R"({"paper":"letter","orientation":"portrait","margin_mm":15.0})"},
          {R"({"margin_mm":-5})", R"({"paper":"a4","orientation":"portrait","margin_mm":-5.0})"},
          {R"({"margin_mm":12.7})", R"({"paper":"a4","orientation":"portrait","margin_mm":12.7})"},
      },
      {
          {R"({"paper":"A4"})", "unknown variant `A4`, expected one of `a4`, `letter`, `legal`"},
          {R"({"orientation":"sideways"})",
           "unknown variant `sideways`, expected one of `portrait`, `landscape`"},
          {R"({"margin_mm":"15"})", "invalid type: string \"15\", expected f32"},
          {R"({"margin_mm":null})", "invalid type: null, expected f32"},
          {"null", "invalid type: null, expected struct Page"},
      });
}

TEST(ReportJson, ColumnsTotalsAndSortTermsReadAsSavedQueriesReadThem) {
  check<Column>(
      {
          {R"({"field":"name"})", R"({"via":null,"field":"name","heading":null,"width":1})"},
          {R"({"via":"Supplier","field":"name","heading":null,"width":3})",
           R"({"via":"Supplier","field":"name","heading":null,"width":3})"},
          {R"({"field":"a","colour":"red","width":0})",
           R"({"via":null,"field":"a","heading":null,"width":0})"},
          {R"({"field":"a","width":13,"heading":""})",
           R"({"via":null,"field":"a","heading":"","width":13})"},
          {R"([null,"name",null])", R"({"via":null,"field":"name","heading":null,"width":1})"},
          // The trailing heading may be left out with the width.
          {R"([null,"name"])", R"({"via":null,"field":"name","heading":null,"width":1})"},
          {R"(["Supplier","name","Who",2])",
           R"({"via":"Supplier","field":"name","heading":"Who","width":2})"},
      },
      {
          {R"({"width":2})", "missing field `field`"},
          {R"({"field":"a","width":70000})", "invalid value: integer `70000`, expected u16"},
          {R"({"field":"a","width":-1})", "invalid value: integer `-1`, expected u16"},
          {R"({"field":"a","width":2.5})", "invalid type: floating point"},
          {R"({"field":"a","width":2.0})", "invalid type: floating point"},
          {R"({"field":"a","width":"2"})", "invalid type: string \"2\", expected u16"},
          {R"({"field":"a","width":null})", "invalid type: null, expected u16"},
          {R"([null])", "invalid length 1, expected struct Column with 4 elements"},
          {R"("name")", "invalid type: string \"name\", expected struct Column"},
      });
  // Text repeats are refused; a parsed document keeps the last.
  EXPECT_FALSE(by_text<Column>(R"({"field":"a","field":"b"})"));
  auto tree = by_tree<Column>(R"({"field":"a","field":"b"})");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->field.text(), "b");
}

TEST(ReportJson, RecordsAndQuestionsReadInEitherOrder) {
  check<ReportRecords>(
      {
          {R"({"records":"all"})", R"({"records":"all"})"},
          {R"({"records":"all","value":null})", R"({"records":"all"})"},
          {R"({"value":"North","records":"saved"})", R"({"records":"saved","value":"North"})"},
          {R"({"records":"saved","value":"North","note":1})",
           R"({"records":"saved","value":"North"})"},
          {R"({"records":{"all":null}})", R"({"records":"all"})"},
          {R"(["saved","North"])", R"({"records":"saved","value":"North"})"},
          {R"(["all",null])", R"({"records":"all"})"},
          {R"({"records":"only","value":{"requests":[{"criteria":[{"field":"region","test":"is","value":{"type":"text","value":"North"}}],"omit":false}]}})",
           R"({"records":"only","value":{"requests":[{"criteria":[{"field":"region","test":"is","value":{"type":"text","value":"North"}}],"omit":false}]}})"},
      },
      {
          {R"({"records":"saved"})", "missing field `value`"},
          {R"({"records":"only"})", "missing field `value`"},
          {"{}", "missing field `records`"},
          {R"({"value":"North"})", "missing field `records`"},
          {R"({"records":"some"})",
           "unknown variant `some`, expected one of `all`, `saved`, `only`"},
          {R"({"records":"All"})", "unknown variant `All`, expected one of `all`, `saved`, `only`"},
          {R"({"records":"saved","value":5})", "invalid type: integer `5`, expected a string"},
          {R"(["all"])", "invalid length 1, expected adjacently tagged enum Records"},
      });
  check<Parameter>(
      {
          {R"({"ask":"Region","field":"region","test":"is"})",
           R"({"ask":"Region","field":"region","test":"is"})"},
          {R"(["Region","region","is"])", R"({"ask":"Region","field":"region","test":"is"})"},
          {R"({"test":{"less_than":null},"ask":"","field":"region","hint":""})",
           R"({"ask":"","field":"region","test":"less_than"})"},
      },
      {
          {R"({"ask":"Region","field":"region"})", "missing field `test`"},
          {R"({"field":"region","test":"is"})", "missing field `ask`"},
          {R"({"ask":"Region","field":"region","test":"Is"})",
           "unknown variant `Is`, expected one of `is`, `contains`, `at_least`, `at_most`, "
           "`more_than`, `less_than`"},
      });
}

TEST(ReportJson, LayoutsReadByTheirTagWhereverItStands) {
  const std::string sheet =
      R"({"columns":3,"rows":10,"label_w_mm":66.7,"label_h_mm":25.4,"margin_top_mm":12.7,"margin_left_mm":4.8,"gap_x_mm":3.2,"gap_y_mm":0.0,"order":"across"})";
  const std::string total = R"({"field":"amount","summary":"sum","label":null})";
  check<Layout>(
      {
          {R"({"layout":"list","columns":[]})", list_bare},
          {R"({"columns":[],"layout":"list"})", list_bare},
          {R"({"layout":"list","columns":[],"group_by":""})",
           R"({"layout":"list","columns":[],"group_by":"","totals":[]})"},
          {R"({"layout":"letter","text":"{name}","sheet":{"x":1},"note":1})",
           R"({"layout":"letter","text":"{name}"})"},
          {R"({"layout":"letter","text":""})", R"({"layout":"letter","text":""})"},
          {R"({"layout":"labels","text":"{name}","sheet":)" + sheet + "}",
           R"({"layout":"labels","text":"{name}","sheet":)" + sheet + "}"},
          {R"({"layout":"labels","text":"x","sheet":{"columns":2,"rows":5,"label_w_mm":101.6,"label_h_mm":50.8,"margin_top_mm":12.7,"margin_left_mm":4.8}})",
           R"({"layout":"labels","text":"x","sheet":{"columns":2,"rows":5,"label_w_mm":101.6,"label_h_mm":50.8,"margin_top_mm":12.7,"margin_left_mm":4.8,"gap_x_mm":0.0,"gap_y_mm":0.0,"order":"across"}})"},
          {R"({"layout":"crosstab","down":"region","across":"year","cell":)" + total + "}",
           R"({"layout":"crosstab","down":"region","across":"year","cell":)" + total +
               R"(,"down_inner":[],"across_inner":[],"subtotals":true})"},
          {R"({"layout":"crosstab","down":"a","across":"b","cell":)" + total +
               R"(,"down_inner":["a"],"subtotals":false,"columns":[],"kind":"pie"})",
           R"({"layout":"crosstab","down":"a","across":"b","cell":)" + total +
               R"(,"down_inner":["a"],"across_inner":[],"subtotals":false})"},
          {R"({"layout":"chart","kind":"line","label":"region","cell":)" + total +
               R"(,"sheet":{}})",
           R"({"layout":"chart","kind":"line","label":"region","cell":)" + total + "}"},
          {R"({"layout":"chart","kind":"pie","label":"","cell":{"field":"a","summary":"count"}})",
           R"({"layout":"chart","kind":"pie","label":"","cell":{"field":"a","summary":"count","label":null}})"},
          {R"({"layout":"certificate","form":{"name":"Award","items":[]}})",
           R"({"layout":"certificate","form":{"name":"Award","width":96,"items":[],"when_opened":null,"when_new":null}})"},
          {R"({"layout":"certificate","form":{"items":[{"item":"box","at":{"x":1,"y":2,"w":3,"h":4}}],"name":"A","width":120}})",
           R"({"layout":"certificate","form":{"name":"A","width":120,"items":[{"item":"box","at":{"x":1,"y":2,"w":3,"h":4}}],"when_opened":null,"when_new":null}})"},
      },
      {
          {R"({"layout":"list","columns":[],"totals":null})",
           "invalid type: null, expected a sequence"},
          {R"({"layout":"list"})", "missing field `columns`"},
          {R"({"layout":"labels"})", "missing field `text`"},
          {R"({"layout":"labels","text":"{name}"})", "missing field `sheet`"},
          {R"({"layout":"letter","text":null})", "invalid type: null, expected a string"},
          {R"({"layout":"poster"})",
           "unknown variant `poster`, expected one of `list`, `certificate`, `labels`, `letter`, "
           "`crosstab`, `chart`"},
          {R"({"layout":"List","columns":[]})", "unknown variant `List`"},
          {"{}", "missing field `layout`"},
          {R"("list")", "invalid type: string \"list\", expected internally tagged enum Layout"},
          {R"({"layout":5})", "invalid type: integer `5`, expected variant identifier"},
          {R"({"layout":"crosstab","down":"a"})", "missing field `across`"},
          {R"({"layout":"crosstab","down":"a","across":"b"})", "missing field `cell`"},
          {R"({"layout":"crosstab"})", "missing field `down`"},
          {R"({"layout":"crosstab","down":"a","across":"b","cell":)" + total +
               R"(,"down_inner":null})",
           "invalid type: null, expected a sequence"},
          {R"({"layout":"crosstab","down":"a","across":"b","cell":null})",
           "invalid type: null, expected struct Total"},
          // A certificate's form reads as a form.
          {R"({"layout":"certificate"})", "missing field `form`"},
          {R"({"layout":"certificate","form":{}})", "missing field `name`"},
          {R"({"layout":"certificate","form":{"name":"A","items":[{"item":"picture"}]}})",
           "unknown variant `picture`, expected one of `field`, `text`, `box`, `related`, "
           "`button`"},
          {R"({"layout":"certificate","form":{"name":"A","items":[{"item":"box"}]}})",
           "missing field `at`"},
          {R"({"layout":"chart","label":"a"})", "missing field `kind`"},
          {R"({"layout":"chart","kind":"bar","label":"a"})", "missing field `cell`"},
          {R"({"layout":"chart","kind":"Bar","label":"a","cell":)" + total + "}",
           "unknown variant `Bar`, expected one of `bar`, `line`, `pie`"},
      });
}

TEST(ReportJson, LabelSheetsReadTheirCountsAndMeasures) {
  const std::string rest =
      R"("label_w_mm":66.7,"label_h_mm":25.4,"margin_top_mm":12.7,"margin_left_mm":4.8)";
  check<LabelSheet>(
      {
          {R"({"columns":3,"rows":10,)" + rest + "}",
           R"({"columns":3,"rows":10,)" + rest +
               R"(,"gap_x_mm":0.0,"gap_y_mm":0.0,"order":"across"})"},
          {R"({"columns":0,"rows":10,)" + rest + R"(,"order":"down","other":[1]})",
           R"({"columns":0,"rows":10,)" + rest +
               R"(,"gap_x_mm":0.0,"gap_y_mm":0.0,"order":"down"})"},
      },
      {
          {R"({"columns":3,"margin_top_mm":1,"margin_left_mm":1,"label_h_mm":1})",
           "missing field `rows`"},
          {R"({"columns":300,"rows":10,)" + rest + "}",
           "invalid value: integer `300`, expected u8"},
          {R"({"columns":-1,"rows":10,)" + rest + "}", "invalid value: integer `-1`, expected u8"},
          {R"({"columns":2.0,"rows":10,)" + rest + "}", "invalid type: floating point"},
          {R"({"columns":"3","rows":10,)" + rest + "}", "invalid type: string \"3\", expected u8"},
          {R"({"columns":3,"rows":10,)" + rest + R"(,"order":"Down"})",
           "unknown variant `Down`, expected one of `across`, `down`"},
      });
  // Beyond the float range a measure is infinite; the report check refuses it.
  auto huge = by_text<LabelSheet>(R"({"columns":3,"rows":10,)" + rest + R"(,"gap_x_mm":1e300})");
  ASSERT_TRUE(huge);
  EXPECT_TRUE(std::isinf(huge->gap_x_mm));
}

TEST(ReportJson, SavedReportsCarryTheirFolderAndTimes) {
  const std::string report = bare_report(list_bare);
  const std::string written =
      R"({"report":)" + report +
      R"(,"folder":null,"created_at":"2026-01-02 03:04:05","updated_at":"2026-01-02 03:04:06"})";
  check<SavedReport>(
      {
          {R"({"report":)" + report +
               R"(,"created_at":"2026-01-02 03:04:05","updated_at":"2026-01-02 03:04:06"})",
           written},
          {written, written},
      },
      {
          {R"({"report":)" + report + R"(,"updated_at":"x"})", "missing field `created_at`"},
          {"5", "invalid type: integer `5`, expected struct SavedReport"},
      });
}

// A member given twice in text is refused; a parsed document keeps the last of a repeat.
TEST(ReportJson, MembersGivenTwiceInTextAreRefused) {
  const std::string total = R"({"field":"amount","summary":"sum","label":null})";
  const std::string rest =
      R"("label_w_mm":66.7,"label_h_mm":25.4,"margin_top_mm":12.7,"margin_left_mm":4.8)";
  const std::string report = bare_report(list_bare);
  struct Case {
    json::Result<bool> (*read)(const std::string&);
    std::string given;
    std::string refusal;
  };
  auto as = []<class R>(R*) {
    return +[](const std::string& text) -> json::Result<bool> {
      auto r = by_text<R>(text);
      if (!r) return std::unexpected(r.error());
      return true;
    };
  };
  const Case cases[] = {
      {as((Report*)nullptr),
       R"({"name":"A","table":"t","layout":{"layout":"list","columns":[]},"sort":[],"sort":[]})",
       "duplicate field `sort`"},
      {as((Page*)nullptr), R"({"paper":"a4","paper":"letter"})", "duplicate field `paper`"},
      {as((ReportRecords*)nullptr), R"({"records":"all","records":"all"})",
       "duplicate field `records`"},
      {as((Layout*)nullptr), R"({"layout":"list","layout":"letter"})", "duplicate field `layout`"},
      {as((Layout*)nullptr), R"({"layout":"letter","text":"a","text":"b"})",
       "duplicate field `text`"},
      {as((Layout*)nullptr),
       R"({"layout":"crosstab","down":"a","across":"b","cell":)" + total +
           R"(,"down_inner":[],"down_inner":[]})",
       "duplicate field `down_inner`"},
      {as((LabelSheet*)nullptr), R"({"columns":3,"rows":10,"rows":2,)" + rest + "}",
       "duplicate field `rows`"},
      {as((SavedReport*)nullptr),
       R"({"report":)" + report + R"(,"report":)" + report + R"(,"created_at":"","updated_at":""})",
       "duplicate field `report`"},
  };
  for (const auto& c : cases) {
    auto r = c.read(c.given);
    ASSERT_FALSE(r) << c.given;
    EXPECT_EQ(r.error().message.rfind(c.refusal, 0), 0u) << c.given << ": " << r.error().message;
  }
  auto last = by_tree<Layout>(R"({"layout":"letter","text":"a","text":"b"})");
  ASSERT_TRUE(last);
  EXPECT_EQ(std::get<layout::Letter>(*last).text, "b");
}

TEST(ReportJson, WrittenReportsHoldNoBlankOutsideStrings) {
  auto report = by_held<Report>(
      R"({ "name" : "A b" , "table":"t", "layout" : {"layout":"letter","text":"Dear {name}, hello"}, "title":"x y"})");
  ASSERT_TRUE(report) << report.error().message;
  std::string text = json::to_text(*report);
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"' && (i == 0 || text[i - 1] != '\\')) in_string = !in_string;
    if (!in_string) {
      EXPECT_NE(text[i], ' ') << text << " at " << i;
    }
  }
}

}  // namespace
}  // namespace orvan::core
