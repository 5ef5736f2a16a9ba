// What a report reads: the relationships its list columns go through and the fields of
// its own table it names, as the upkeep of other designs looks for them.

#include "reports/report_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvan/core/json/codec.hpp"

namespace orvan::core {
namespace {

Report report_laid_out(const std::string& layout, const std::string& more = "") {
  auto r = json::from_text<Report>(R"({"name":"R","table":"t","layout":)" + layout + more + "}");
  EXPECT_TRUE(r) << layout << ": " << r.error().message;
  return r ? *r : Report{};
}

const std::string small_box = R"({"x":0,"y":0,"w":2,"h":2})";

std::vector<std::string> texts(const std::vector<Identifier>& ids) {
  std::vector<std::string> out;
  for (const auto& i : ids) out.push_back(i.text());
  return out;
}

using Names = std::vector<std::string>;

TEST(ReportFields, ListColumnsThroughRelationshipsGiveEachJoinOnce) {
  Report list = report_laid_out(
      R"({"layout":"list","columns":[{"field":"a"},{"via":"Customer","field":"x"},{"field":"b"},)"
      R"({"via":"Customer","field":"y"},{"via":"Agent","field":"x"},{"via":"customer","field":"z"}],)"
      R"("group_by":"a","totals":[{"field":"b","summary":"sum"}]})",
      R"(,"sort":[{"field":"s"}],"parameters":[{"ask":"Q","field":"q","test":"is"}])");
  EXPECT_EQ(report_joins(list), (Names{"Customer", "Agent", "customer"}));
  EXPECT_EQ(texts(report_fields(list)), (Names{"a", "b", "a", "b", "s", "q"}));
  EXPECT_TRUE(
      report_joins(
          report_laid_out(
              R"({"layout":"chart","kind":"bar","label":"l","cell":{"field":"c","summary":"count"}})"))
          .empty());
}

TEST(ReportFields, EveryLayoutNamesItsFields) {
  struct Case {
    std::string layout;
    Names fields;
  };
  const Case cases[] = {
      {R"({"layout":"letter","text":"Dear {First_name} {Last_name}, {First_name} {no name} {} {{x}} {é} {open"})",
       {"First_name", "Last_name"}},
      {R"({"layout":"labels","text":"{a}\n{b}","sheet":{"columns":1,"rows":1,"label_w_mm":1,"label_h_mm":1,"margin_top_mm":0,"margin_left_mm":0}})",
       {"a", "b"}},
      {R"({"layout":"crosstab","down":"d","across":"a","cell":{"field":"c","summary":"sum"},"down_inner":["d1","d2"],"across_inner":["a1"]})",
       {"d", "d1", "d2", "a", "a1", "c"}},
      {R"({"layout":"chart","kind":"pie","label":"l","cell":{"field":"c","summary":"count"}})",
       {"l", "c"}},
      {R"({"layout":"certificate","form":{"name":"F","items":[{"item":"field","field":"Total","at":)" +
           small_box + R"(},{"item":"button","label":"{x}","at":)" + small_box +
           R"(},{"item":"text","text":"Sum: {Total} {Total}","at":)" + small_box + "}]}}",
       {"Total", "Total"}},
      // Field items first, then the text items' names in braces, each in item order.
      {R"({"layout":"certificate","form":{"name":"F","items":[{"item":"text","text":"{b} {a}","at":)" +
           small_box + R"(},{"item":"field","field":"c","at":)" + small_box +
           R"(},{"item":"text","text":"{c}","at":)" + small_box +
           R"(},{"item":"field","field":"a","at":)" + small_box + "}]}}",
       {"c", "a", "b", "a", "c"}},
      {R"({"layout":"certificate","form":{"name":"F"}})", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(report_fields(report_laid_out(c.layout))), c.fields) << c.layout;
  }
}

}  // namespace
}  // namespace orvan::core
