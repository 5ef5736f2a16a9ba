/*
 * Finds out which design members a request left out, by reading its raw JSON a second time into
 * small shapes. A shape holds kind names, nested shapes and flags that say whether a member came
 * at all, which the decoded command may not show. request_shape reads the body, and
 * CommandShape::unsent turns the flags into an Unsent of positions and ordinals. Those must be
 * counted the same way keep_unsent counts them over the decoded command.
 */
#include "orvan/core/protocol/unsent_shape.hpp"

#include "orvan/core/json/codec.hpp"

namespace orvan::json {

// True when the member came, whatever it holds (null included).
struct Present {
  static Read read(Input& in, const Token& t, bool& out) {
    // An array or object has to be read to its end, or the reader would go on inside it. Other
    // values are complete in the token.
    if (t.kind == Kind::Array || t.kind == Kind::Object) {
      if (Read r = in.skip_rest(); !r) return r;
    }
    // The value is ignored, so a member sent as null counts as sent and is not filled in from the
    // stored design.
    out = true;
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

namespace {

// These defaults stand in for members that did not come; false here is what marks a member as
// unsent.
constexpr bool shape_absent() { return false; }
std::string shape_no_text() { return {}; }
template <class T>
std::vector<T> shape_none() {
  return {};
}

}  // namespace

template <>
struct Describe<core::StepShape> {
  static constexpr std::string_view expecting = "struct StepShape";
  static constexpr auto members =
      std::make_tuple(defaulted("step", &core::StepShape::step, &shape_no_text),
                      defaulted<Present>("web_page", &core::StepShape::web_page, +shape_absent));
};

template <>
struct Describe<core::ItemShape> {
  static constexpr std::string_view expecting = "struct ItemShape";
  static constexpr auto members =
      std::make_tuple(defaulted("item", &core::ItemShape::item, &shape_no_text),
                      defaulted("steps", &core::ItemShape::steps, &shape_none<core::StepShape>),
                      defaulted<Present>("style_name", &core::ItemShape::style_name, +shape_absent),
                      defaulted<Present>("sort", &core::ItemShape::sort, +shape_absent),
                      defaulted<Present>("read_only", &core::ItemShape::read_only, +shape_absent));
};

template <>
struct Describe<core::FormShape> {
  static constexpr std::string_view expecting = "struct FormShape";
  static constexpr auto members =
      std::make_tuple(defaulted("items", &core::FormShape::items, &shape_none<core::ItemShape>));
};

template <>
struct Describe<core::MacroShape> {
  static constexpr std::string_view expecting = "struct MacroShape";
  static constexpr auto members =
      std::make_tuple(defaulted("steps", &core::MacroShape::steps, &shape_none<core::StepShape>));
};

template <>
struct Describe<core::RuleShape> {
  static constexpr std::string_view expecting = "struct RuleShape";
  static constexpr auto members =
      std::make_tuple(defaulted("rule", &core::RuleShape::rule, &shape_no_text),
                      defaulted<Present>("several", &core::RuleShape::several, +shape_absent));
};

template <>
struct Describe<core::LayoutShape> {
  static constexpr std::string_view expecting = "struct LayoutShape";
  static constexpr auto members = std::make_tuple(
      defaulted("layout", &core::LayoutShape::layout, &shape_no_text),
      optional("form", &core::LayoutShape::form),
      defaulted<Present>("down_inner", &core::LayoutShape::down_inner, +shape_absent),
      defaulted<Present>("across_inner", &core::LayoutShape::across_inner, +shape_absent),
      defaulted<Present>("subtotals", &core::LayoutShape::subtotals, +shape_absent));
};

template <>
struct Describe<core::ReportShape> {
  static constexpr std::string_view expecting = "struct ReportShape";
  static constexpr auto members = std::make_tuple(
      defaulted<Present>("text_pt", &core::ReportShape::text_pt, +shape_absent),
      optional("layout", &core::ReportShape::layout),
      defaulted<Present>("web_template", &core::ReportShape::web_template, +shape_absent));
};

template <>
struct Describe<core::ArgsShape> {
  static constexpr std::string_view expecting = "struct ArgsShape";
  // All four are optional, and CommandShape::unsent goes by which of them came.
  static constexpr auto members = std::make_tuple(
      optional("form", &core::ArgsShape::form), optional("report", &core::ArgsShape::report),
      optional("macro", &core::ArgsShape::macro), optional("rules", &core::ArgsShape::rules));
};

template <>
struct Describe<core::CommandShape> {
  static constexpr std::string_view expecting = "struct CommandShape";
  // A command without args reads as one with empty args, and its Unsent comes out empty.
  static constexpr auto members = std::make_tuple(defaulted(
      "args", &core::CommandShape::args, +[] { return core::ArgsShape{}; }));
};

template <>
struct Describe<core::RequestShape> {
  static constexpr std::string_view expecting = "struct RequestShape";
  // The one required member among the shapes: a body without a command does not read.
  static constexpr auto members =
      std::make_tuple(required("command", &core::RequestShape::command));
};

}  // namespace orvan::json

namespace orvan::core {

namespace {

// The positions, over all items, of the items of `kind` sent without `flag`'s member.
std::vector<std::size_t> lacking(const std::vector<ItemShape>& items, std::string_view kind,
                                 bool ItemShape::*flag) {
  std::vector<std::size_t> out;
  for (std::size_t at = 0; at < items.size(); ++at) {
    // The position counts items of all kinds. For a label, a field without a style, a field with
    // one and another field without, the result is 1 and 3.
    if (items[at].item == kind && !(items[at].*flag)) out.push_back(at);
  }
  return out;
}

}  // namespace

std::vector<std::size_t> FormShape::unsent_styles() const {
  return lacking(items, "field", &ItemShape::style_name);
}

// Takes the flag as a pointer to member, so sorts and read-only marks share one search.
std::vector<std::size_t> FormShape::unsent_panels(bool ItemShape::*flag) const {
  return lacking(items, "related", flag);
}

std::vector<StepShape> FormShape::button_steps() const {
  std::vector<StepShape> out;
  for (const ItemShape& it : items) {
    // Joins the steps of all buttons into one list, so ordinals run on from one button to the
    // next, as they do in exports_of.
    if (it.item == "button") out.insert(out.end(), it.steps.begin(), it.steps.end());
  }
  return out;
}

void unsent_exports(const std::vector<StepShape>& steps, Unsent& out) {
  // Starts from nothing, so earlier results in out do not mix with these. The other fields of out
  // are left alone.
  out.exports.clear();
  out.export_steps = 0;
  for (const StepShape& s : steps) {
    // Other steps take no ordinal. An export with a page, a different step and an export without a
    // page give exports of 1 and export_steps of 2.
    if (s.step != "export_records") continue;
    if (!s.web_page) out.exports.push_back(out.export_steps);
    ++out.export_steps;
  }
}

Unsent FormShape::unsent() const {
  Unsent out;
  out.styles = unsent_styles();
  out.sorts = unsent_panels(&ItemShape::sort);
  out.read_onlys = unsent_panels(&ItemShape::read_only);
  unsent_exports(button_steps(), out);
  return out;
}

Unsent CommandShape::unsent() const {
  // The first argument found decides, in the order form, rules, report, macro.
  if (args.form) return args.form->unsent();
  if (args.rules) {
    Unsent out;
    std::size_t ordinal = 0;
    for (const RuleShape& r : *args.rules) {
      if (r.rule != "one_of") continue;
      if (!r.several) out.severals.push_back(ordinal);
      // Advances for each one_of rule, sent in full or not, to match the count in keep_rules.
      ++ordinal;
    }
    return out;
  }
  if (const auto& report = args.report) {
    Unsent out;
    // Must come before the flags below, because it replaces the whole of out. Only a layout that
    // carries a form has one to look through.
    if (report->layout && report->layout->form) out = report->layout->form->unsent();
    out.text_pt = !report->text_pt;
    out.web_template = !report->web_template;
    // Levels are missing only where they could have been sent. For another layout the flags stay
    // false, and keep_run can skip the database.
    if (report->layout && report->layout->layout == "crosstab") {
      out.down_inner = !report->layout->down_inner;
      out.across_inner = !report->layout->across_inner;
      out.subtotals = !report->layout->subtotals;
    }
    return out;
  }
  if (args.macro) {
    Unsent out;
    unsent_exports(args.macro->steps, out);
    return out;
  }
  // A command with none of these arguments has nothing to keep, and keep_unsent returns at once.
  return {};
}

// A body that does not read as a request gives the reader's error to the caller, not an empty
// shape.
json::Result<RequestShape> request_shape(std::string_view body) {
  return json::from_text<RequestShape>(body);
}

}  // namespace orvan::core
