// Which later members a request body carries, read from its raw JSON: the items, steps,
// rules and report members sent without them, counted as the put-backs count them, and
// the bodies that do not read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvan/core/protocol/unsent_shape.hpp"

namespace orvan::core {
namespace {

// Takes the command as raw JSON text, not as a quoted string, so a test can pass bodies that a
// writer would not produce.
std::string request(const std::string& command) {
  return R"({"id":7,"key":"k","command":)" + command + "}";
}

// The result is a whole command object, ready for request(), while the members go in without
// braces of their own.
std::string args(const std::string& word, const std::string& members) {
  return R"({"command":")" + word + R"(","args":{)" + members + "}}";
}

// Gives a member without outer braces, so it can be joined to others or placed inside a report's
// layout.
std::string form_of(const std::string& items) {
  return R"("form":{"name":"F","items":[)" + items + "]}";
}

std::string listed(const std::vector<std::size_t>& v) {
  std::string out = "[";
  // A size above 1 means that a number already follows the opening bracket, so {0, 7} gives
  // "[0,7]" and an empty list "[]".
  for (std::size_t i : v) out += (out.size() > 1 ? "," : "") + std::to_string(i);
  return out + "]";
}

// Comparing these labelled strings instead of the records lets a failed test name the member that
// differs.
std::string shown(const Unsent& u) {
  return "styles " + listed(u.styles) + " sorts " + listed(u.sorts) + " read_onlys " +
         listed(u.read_onlys) + " exports " + listed(u.exports) + " of " +
         std::to_string(u.export_steps) + " severals " + listed(u.severals) + " text_pt " +
         std::to_string(u.text_pt) + " web_template " + std::to_string(u.web_template) +
         " down_inner " + std::to_string(u.down_inner) + " across_inner " +
         std::to_string(u.across_inner) + " subtotals " + std::to_string(u.subtotals);
}

// Every member has a default, so a case names just what its request was sent without. Designated
// initializers must keep the order in which the members are declared here.
struct Lacks {
  std::vector<std::size_t> styles = {}, sorts = {}, read_onlys = {}, exports = {}, severals = {};
  // Counts all export steps, with or without web_page, so a request that lacks nothing can still
  // have a count above zero.
  std::size_t export_steps = 0;
  bool text_pt = false, web_template = false, down_inner = false, across_inner = false,
       subtotals = false;

  // The values are passed by position and have to follow the order Unsent expects. Two neighbours
  // of the same type could be swapped without a compile error.
  Unsent record() const {
    return Unsent{styles,  sorts,        read_onlys, exports,      severals, export_steps,
                  text_pt, web_template, down_inner, across_inner, subtotals};
  }
};

// Sent without web_page, so it is listed in exports; the step below has it and just adds to the
// count.
const std::string export_step = R"({"step":"export_records","table":"t"})";
const std::string paged_export =
    R"({"step":"export_records","web_page":{"report":"R","path":"o.html"}})";

// The lists number different things. Styles, sorts and read_onlys hold positions among all items
// of a form, exports counts through export steps alone, and severals through one_of rules alone.
TEST(UnsentShape, ARequestIsReadForTheMembersItWasSentWithout) {
  struct Case {
    std::string what;
    // When a command carries several designs, a form decides first, then rules, then a report. A
    // certificate layout is the mixed case: its form is read as a form, and the report's own flags
    // still count.
    std::string command;
    Lacks lacks;
  };
  // In the first case the field items stand at 0, 2, 3 and 7; 2 and 3 send a style name, even if
  // null, and the one nested in "at" does not count for 7, which leaves {0, 7}. In the web page
  // case the buttons hold export steps 0 to 3; steps 0 and 2 send web_page, the field's own steps
  // are passed over, and so {1, 3} of 4 remain.
  const std::vector<Case> cases = {
      {"styles by position over all items, null counting as sent",
       args("save_form",
            form_of(R"({"item":"field","field":"a"},{"item":"text","text":"x"},)"
                    R"({"item":"field","style_name":"Big"},{"item":"field","style_name":null},)"
                    R"({"item":"related","sort":null,"read_only":false},{"field":"b"},)"
                    R"({"item":"Field"},{"item":"field","at":{"x":1,"style_name":"no"}})")),
       {.styles = {0, 7}}},
      {"panels without sort or read_only, each on its own",
       args("save_form",
            form_of(R"({"item":"related","read_only":true},{"item":"field","style_name":"S"},)"
                    R"({"item":"related","sort":{"field":"a"}},{"item":"related"})")),
       {.sorts = {0, 3}, .read_onlys = {2, 3}}},
      {"web pages by ordinal over every button's export steps in item order",
       args("save_form",
            form_of(R"({"item":"button","steps":[)" + paged_export + R"(,{"step":"open_form"},)" +
                    export_step + R"(]},{"item":"field","style_name":"S","steps":[)" + export_step +
                    R"(]},{"item":"button","steps":[{"step":"export_records","web_page":null},)" +
                    export_step + "]}")),
       {.exports = {1, 3}, .export_steps = 4}},
      {"a macro's own export steps",
       args("save_macro", R"("macro":{"name":"M","steps":[)" + export_step +
                              R"(,{"step":"beep"},)" + paged_export + "]}"),
       {.exports = {0}, .export_steps = 2}},
      {"one_of rules without several, by ordinal among one_of rules",
       args("set_field_rules",
            R"("table":"t","field":"f","rules":[{"rule":"one_of"},{"rule":"between"},)"
            R"({"rule":"one_of","several":false},{"rule":"one_of"},{"several":true}])"),
       {.severals = {0, 2}}},
      {"a crosstab report without any later member",
       args("save_report", R"("report":{"name":"R","layout":{"layout":"crosstab","down":"a"}})"),
       {.text_pt = true,
        .web_template = true,
        .down_inner = true,
        .across_inner = true,
        .subtotals = true}},
      {"a crosstab's flags only for a crosstab, null counting as sent",
       args("run_report", R"("report":{"text_pt":null,"web_template":"w.html",)"
                          R"("layout":{"layout":"list","columns":[]}})"),
       {}},
      {"a certificate's form as a form, beside the report's flags",
       args(
           "save_report",
           R"("report":{"text_pt":11,"layout":{"layout":"certificate","down_inner":[],)" +
               form_of(
                   R"({"item":"field"},{"item":"related","sort":null},{"item":"button","steps":[)" +
                   export_step + "]}") +
               "}}"),
       {.styles = {0}, .read_onlys = {1}, .exports = {0}, .export_steps = 1, .web_template = true}},
      {"a form decides before rules, a report and a macro",
       args("save_form", form_of(R"({"item":"field"})") + R"(,"rules":[{"rule":"one_of"}],)" +
                             R"("report":{},"macro":{"steps":[)" + export_step + "]}"),
       {.styles = {0}}},
      {"rules decide before a report; a null form is no form",
       args("set_field_rules", R"("form":null,"rules":[{"rule":"one_of"}],"report":{})"),
       {.severals = {0}}},
      {"a current desk's full request lacks nothing",
       args(
           "save_report",
           R"("report":{"name":"R","text_pt":null,"web_template":null,"layout":{"layout":"crosstab",)"
           R"("down":"a","down_inner":[],"across_inner":["b"],"subtotals":true}})"),
       {}},
      {"a current desk's full form lacks nothing",
       args("save_form", form_of(R"({"item":"field","style_name":null},)"
                                 R"({"item":"related","sort":null,"read_only":false},)"
                                 R"({"item":"button","steps":[)" +
                                 paged_export + "]}")),
       {.export_steps = 1}},
      {"a command without a design", args("list_tables", ""), {}},
      {"a command without args", R"({"command":"list_tables"})", {}},
  };
  for (const auto& c : cases) {
    auto shape = request_shape(request(c.command));
    // The first request that does not read ends the test, so later cases are not tried.
    ASSERT_TRUE(shape) << c.what << ": " << shape.error().message;
    EXPECT_EQ(shown(shape->command.unsent()), shown(c.lacks.record())) << c.what;
  }
  // Index 10 is the full report request that lacks nothing. A case inserted above it moves the
  // index.
  auto full = request_shape(request(cases[10].command));
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->command.unsent().empty());
}

TEST(UnsentShape, ABodyThatDoesNotReadAsTheShapesFails) {
  // A repeated member is refused rather than letting one of its values win, and a kind or list of
  // the wrong type fails the whole body instead of being skipped like an unknown member.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a style name given twice",
       request(
           args("save_form", form_of(R"({"item":"field","style_name":"A","style_name":"B"})")))},
      {"items given twice",
       request(R"({"command":"save_form","args":{"form":{"items":[],"items":[]}}})")},
      {"the command given twice",
       R"({"id":1,"command":{"command":"save_form"},"command":{"command":"save_form"}})"},
      {"items of the wrong type", request(args("save_form", R"("form":{"items":3})"))},
      {"a step's kind of the wrong type",
       request(args("save_macro", R"("macro":{"steps":[{"step":4}]})"))},
      {"no command", R"({"id":1,"args":{}})"},
      {"text after the body", request(args("save_form", form_of(""))) + " x"},
      {"not JSON", R"({"id":1,"command":{"command":"save_form","args":{"form":)"},
  };
  // Just the failure is checked, not its message, so the wording of these refusals can change
  // freely.
  for (const auto& [what, body] : cases) EXPECT_FALSE(request_shape(body)) << what;
}

}  // namespace
}  // namespace orvan::core
