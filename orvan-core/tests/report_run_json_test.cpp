// The records a report run gives, on every JSON road: written whole in member order, read
// with the members that may be missing, refused without the ones that may not.

#include <gtest/gtest.h>

#include <string>

#include "json_roads.hpp"
#include "orvan/core/reports/report_run.hpp"

namespace orvan::core {
namespace {

using roads::by_text;
using roads::check;

// Report values travel as objects that name their type: the integer has a value member, the null
// only its type. Both are spliced into the rows below and expected back unchanged.
const std::string v3 = R"({"type":"integer","value":3})";
const std::string none = R"({"type":"null"})";

// Accepted rows pair an input with the text it must be written back as, refused rows pair one with
// its error. A summary may come as a bare word or as an object whose payload is null, so
// {"average":null} is rewritten as "average", while {"sum":1} fails because a unit variant carries
// nothing. The unknown member x is dropped, and a Figure in array form is refused.
TEST(ReportRunJson, FiguresAndGroupsReadWithWhatMayBeMissing) {
  check<Figure>({{R"({"value":)" + v3 + R"(,"summary":"sum","field":"qty","x":[1]})",
                  R"({"field":"qty","summary":"sum","value":)" + v3 + "}"},
                 {R"({"field":"qty","summary":{"average":null},"value":)" + none + "}",
                  R"({"field":"qty","summary":"average","value":)" + none + "}"}},
                {{R"({"field":"qty","summary":"sum"})", "missing field `value`"},
                 {R"(["qty","sum",)" + v3 + "]", "invalid type: sequence, expected struct Figure"},
                 {R"({"field":"qty","summary":{"sum":1},"value":)" + none + "}",
                  "invalid type: integer `1`, expected unit variant"}});
  // A Group may leave out ids, which is then written as an empty list. An id may be negative, as
  // -2 shows, but count may not.
  check<Group>(
      {{R"({"key":)" + none + R"(,"rows":[[)" + v3 + R"(]],"count":4,"totals":[]})",
        R"({"key":)" + none + R"(,"rows":[[)" + v3 + R"(]],"count":4,"totals":[],"ids":[]})"},
       {R"({"ids":[7,-2],"key":)" + v3 + R"(,"rows":[[],[]],"count":2,"totals":[]})",
        R"({"key":)" + v3 + R"(,"rows":[[],[]],"count":2,"totals":[],"ids":[7,-2]})"}},
      {{R"({"key":)" + none + R"(,"rows":[],"totals":[]})", "missing field `count`"},
       {R"({"key":)" + none + R"(,"rows":[],"count":-1,"totals":[]})",
        "invalid value: integer `-1`"}});
}

// Unlike a Figure, a ChartRun also reads from an array, taken by position as labels, figures,
// total. All three must be there, so [[],[]] is refused with its length.
TEST(ReportRunJson, ChartsAndCrosstabsReadFromObjectsOrArrays) {
  check<ChartRun>({{R"({"total":)" + v3 + R"(,"figures":[)" + v3 + R"(],"labels":[)" + none + "]}",
                    R"({"labels":[)" + none + R"(],"figures":[)" + v3 + R"(],"total":)" + v3 + "}"},
                   {"[[],[]," + none + "]", R"({"labels":[],"figures":[],"total":)" + none + "}"}},
                  {{R"({"labels":[],"total":)" + v3 + "}", "missing field `figures`"},
                   {"[[],[]]", "invalid length 2, expected struct ChartRun with 3 elements"},
                   {"7", "invalid type: integer `7`, expected struct ChartRun"}});
  const std::string flat = R"({"across":[],"down":[],"column_totals":[],"grand_total":)" + v3;
  // levels may be missing or null and is written as null either way, so an array of four elements
  // is enough although the struct has five. A down row reads by position too, as key, cells and
  // total.
  check<CrosstabRun>(
      {{flat + "}", flat + R"(,"levels":null})"},
       {flat + R"(,"levels":null,"more":{}})", flat + R"(,"levels":null})"},
       {"[[],[],[]," + v3 + "]", flat + R"(,"levels":null})"},
       {flat + R"(,"levels":{"down_fields":[],"across_fields":[],"across":[[)" + v3 +
            R"(],[]],"down":[{"keys":[],"cells":[)" + none + R"(],"total":)" + v3 +
            R"(}],"column_totals":[]}})",
        flat + R"(,"levels":{"down_fields":[],"across_fields":[],"across":[[)" + v3 +
            R"(],[]],"down":[{"keys":[],"cells":[)" + none + R"(],"total":)" + v3 +
            R"(}],"column_totals":[]}})"},
       {R"({"across":[],"down":[[)" + v3 + ",[]," + none +
            R"(]],"column_totals":[],"grand_total":)" + v3 + "}",
        R"({"across":[],"down":[{"key":)" + v3 + R"(,"cells":[],"total":)" + none +
            R"(}],"column_totals":[],"grand_total":)" + v3 + R"(,"levels":null})"}},
      {{R"({"across":[],"down":[],"column_totals":[]})", "missing field `grand_total`"},
       {flat +
            R"(,"levels":{"down_fields":[],"across_fields":[],"across":[],"down":[{"keys":[],"total":)" +
            v3 + R"(}],"column_totals":[]}})",
        "missing field `cells`"},
       {"[[],[]]", "invalid length 2, expected struct CrosstabRun with 5 elements"},
       {R"("grid")", "invalid type: string \"grid\", expected struct CrosstabRun"}});
  // A repeated member is tested through text alone, because a parsed JSON tree has already kept
  // just one of the two. Searching backwards from index 0 can match only at the start, so the rest
  // of the message is left open.
  EXPECT_EQ(by_text<CrosstabRun>(flat + R"(,"levels":null,"levels":null})")
                .error()
                .message.rfind("duplicate field `levels`", 0),
            0u);
}

TEST(ReportRunJson, ARunReadsWithoutAnswersChartOrCrosstabButNotWithoutItsCounts) {
  const std::string report =
      R"({"name":"R","table":"t","title":null,"page":{"paper":"a4","orientation":"portrait","margin_mm":15.0},)"
      R"("layout":{"layout":"letter","text":"x"},"records":{"records":"all"},"sort":[],"parameters":[],)"
      R"("text_pt":null,"web_template":null})";
  // Stops before the counts with the object still open, so that a row can leave out total_rows.
  const std::string head =
      R"({"report":)" + report + R"(,"columns":[],"column_fields":[],"groups":[])";
  check<RunReport>(
      {{head + R"(,"total_rows":0,"listed_rows":0,"totals":[]})",
        head +
            R"(,"total_rows":0,"listed_rows":0,"totals":[],"crosstab":null,"chart":null,"answers":[]})"},
       {head +
            R"(,"total_rows":2,"listed_rows":1,"totals":[],"chart":{"labels":[],"figures":[],"total":)" +
            v3 + R"(},"answers":[)" + none + "]}",
        head +
            R"(,"total_rows":2,"listed_rows":1,"totals":[],"crosstab":null,"chart":{"labels":[],"figures":[],"total":)" +
            v3 + R"(},"answers":[)" + none + "]}"}},
      {{head + R"(,"listed_rows":0,"totals":[]})", "missing field `total_rows`"},
       {"[]", "invalid type: sequence, expected struct RunReport"}});
}

}  // namespace
}  // namespace orvan::core
