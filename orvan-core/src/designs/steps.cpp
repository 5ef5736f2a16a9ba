/*
 * Names the kinds of step, finds and rewrites what steps refer to, and reads and writes steps as
 * JSON. One table, `kinds`, is indexed by the position of a step's alternative in the Step variant
 * and feeds both the words shown to people and the JSON tags. Renames and searches go through two
 * visitors, names_of for designs and formulas_of for formula text, so a kind left out of them is
 * passed over by every function built on them. The JSON side builds per-kind tables from the same
 * variant order and leaves the object's layout to Internal.
 */
#include "orvan/core/designs/steps.hpp"

#include <fmt/core.h>

#include <array>
#include <utility>

#include "designs/step_words_internal.hpp"
#include "formula/names.hpp"
#include "orvan/core/formula/formula.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

namespace {

// What each kind is called, in declared order: JSON word, variant name, the words that
// name it to people and their message key.
struct KindNames {
  // The word stored as the "step" tag. Changing one leaves already stored steps with a word that
  // is no longer known.
  std::string_view word;
  std::string_view variant;
  std::string_view label;
  std::string_view key;
};

// The rows must stand in the order of the Step variant's alternatives. Swapping two still
// compiles, but steps would then be labelled, written and read as the wrong kind. A missing last
// row also compiles and leaves empty words.
constexpr std::array<KindNames, step_kinds> kinds{{
    {"show_form", "ShowForm", "Go to view", "stepKind.showForm"},
    {"go_to_record", "GoToRecord", "Go to record", "stepKind.goToRecord"},
    {"run_find", "RunFind", "Run a saved find", "stepKind.runFind"},
    {"show_all", "ShowAll", "Show all records", "stepKind.showAll"},
    {"sort_by", "SortBy", "Sort by", "stepKind.sortBy"},
    {"preview_report", "PreviewReport", "Preview a report", "stepKind.previewReport"},
    {"set_field", "SetField", "Set a field", "stepKind.setField"},
    {"open_link", "OpenLink", "Open a link", "stepKind.openLink"},
    {"delete_record", "DeleteRecord", "Delete this record", "stepKind.deleteRecord"},
    {"export_records", "ExportRecords", "Export the records", "stepKind.exportRecords"},
    {"only_if", "OnlyIf", "Only go on if…", "stepKind.onlyIf"},
    {"fill_field", "FillField", "Set a field on every record found", "stepKind.fillField"},
    {"run_macro", "RunMacro", "Run a macro", "stepKind.runMacro"},
    {"save_record", "SaveRecord", "Save the record", "stepKind.saveRecord"},
    {"show_related", "ShowRelated", "Show related records", "stepKind.showRelated"},
    {"print_report", "PrintReport", "Print a report", "stepKind.printReport"},
    {"show_message", "ShowMessage", "Show a message", "stepKind.showMessage"},
    {"go_to_field", "GoToField", "Put the cursor in a field", "stepKind.goToField"},
    {"open_summary", "OpenSummary", "Open a saved summary", "stepKind.openSummary"},
    {"duplicate_record", "DuplicateRecord", "Duplicate the record", "stepKind.duplicateRecord"},
    {"run_macro_if", "RunMacroIf", "Run a macro if…", "stepKind.runMacroIf"},
    {"for_each_record", "ForEachRecord", "Run a macro on every record found",
     "stepKind.forEachRecord"},
}};

// Calls `each` with a reference to every name of kind `what` the step holds.
template <class S, class F>
void names_of(S& s, Named what, F&& each) {
  using namespace step;
  // S may be const or not: searches get const references, and rename_in gets ones it can assign
  // through. `what` is known only at run time, while the members differ by type, hence a plain if
  // around each constexpr one.
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if (what == Named::Macro) {
          if constexpr (std::is_same_v<T, RunMacro> || std::is_same_v<T, ForEachRecord>) {
            each(v.name);
          } else if constexpr (std::is_same_v<T, RunMacroIf>) {
            each(v.then);
            // One step can name two macros, so `each` may be called twice, `then` first. An absent
            // `otherwise` is passed over.
            if (v.otherwise) each(*v.otherwise);
          }
        } else if (what == Named::Form) {
          if constexpr (std::is_same_v<T, ShowForm>) {
            if (v.form) each(*v.form);
          }
        } else if (what == Named::Find) {
          if constexpr (std::is_same_v<T, RunFind>) each(v.name);
        } else if (what == Named::Query) {
          if constexpr (std::is_same_v<T, OpenSummary>) each(v.name);
        } else if (what == Named::Report) {
          if constexpr (std::is_same_v<T, PreviewReport> || std::is_same_v<T, PrintReport>) {
            each(v.name);
          } else if constexpr (std::is_same_v<T, ExportRecords>) {
            // An export refers to a report only when it saves a web page; one without that has no
            // name to visit.
            if (v.web_page) each(v.web_page->report);
          }
        }
      },
      s);
}

// Calls `each` with a reference to every formula and test the step holds.
template <class F>
void formulas_of(Step& s, F&& each) {
  using namespace step;
  // Covers the formula text of steps, not the Identifier that says which field a step sets or
  // sorts on.
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SetField> || std::is_same_v<T, FillField> ||
                      std::is_same_v<T, OpenLink> || std::is_same_v<T, ShowMessage>) {
          each(v.formula);
        } else if constexpr (std::is_same_v<T, OnlyIf> || std::is_same_v<T, RunMacroIf>) {
          each(v.when);
        }
      },
      s);
}

}  // namespace

bool WebPageExport::is_web_page_path(std::string_view path) {
  // Works on a trimmed copy in which only ASCII capitals are lowered, so " Report.HTML " is judged
  // as "report.html". The view `last` below points into this copy.
  std::string folded(trim(path));
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Both kinds of slash end a folder, whatever platform the path was written on. Without any, the
  // whole text is the file name.
  const std::size_t cut = folded.find_last_of("/\\");
  const std::string_view last = cut == std::string::npos ? std::string_view(folded)
                                                         : std::string_view(folded).substr(cut + 1);
  // The sizes demand at least one character before the point: "a.html" has 6 and passes, while
  // ".html" has 5 and does not. As only the last part is measured, "out/.html" fails too.
  return (last.ends_with(".html") && last.size() >= 6) ||
         (last.ends_with(".htm") && last.size() >= 5);
}

std::string_view kind_word(const Step& step) { return kinds[step.index()].word; }

std::string_view kind_label(const Step& step) { return kinds[step.index()].label; }

SaidItem kind_said(const Step& step) {
  const auto& k = kinds[step.index()];
  return SaidItem{std::string(k.label), Said(std::string(k.key))};
}

// The views point into `step`, so they are good only while it lives and its names stay unchanged.
// A run_macro_if gives `then`, then `otherwise`; a step that runs no macro gives an empty list.
std::vector<std::string_view> macros_run(const Step& step) {
  std::vector<std::string_view> out;
  names_of(step, Named::Macro, [&](const std::string& name) { out.push_back(name); });
  return out;
}

bool names_design(std::span<const Step> steps, Named what, std::string_view name) {
  bool found = false;
  for (const Step& s : steps) {
    // A later name must not undo an earlier match, so `found` is carried along with the or.
    names_of(s, what, [&](const std::string& n) { found = found || n == name; });
  }
  return found;
}

bool runs_macro(std::span<const Step> steps, std::string_view name) {
  return names_design(steps, Named::Macro, name);
}

// Replaces exact matches and tells whether there were any, which is true even when `from` and `to`
// are equal. `from` must not be a view of a name inside `steps`, because the first replacement
// would change what the rest are compared with.
bool rename_in(Steps& steps, Named what, std::string_view from, std::string_view to) {
  bool changed = false;
  for (Step& s : steps) {
    names_of(s, what, [&](std::string& name) {
      if (name != from) return;
      name = std::string(to);
      changed = true;
    });
  }
  return changed;
}

bool rename_field_in(Steps& steps, const formula::Around& around, const Identifier& table,
                     const Identifier& field, std::string_view new_name) {
  bool changed = false;
  for (Step& s : steps) {
    formulas_of(s, [&](std::string& text) {
      auto renamed = formula::rename_field(text, around, table, field, new_name);
      // No result leaves that text as it was and the walk goes on, so one formula that cannot be
      // renamed does not hold back the others.
      if (!renamed) return;
      text = std::move(*renamed);
      changed = true;
    });
  }
  return changed;
}

}  // namespace orvan::core

namespace orvan::json {

namespace {

// Built from `kinds` at compile time, so the tags cannot drift from the table and an index means
// the same kind in both.
constexpr std::array<Variant, core::step_kinds> step_variants = [] {
  std::array<Variant, core::step_kinds> out{};
  for (std::size_t i = 0; i < core::step_kinds; ++i) {
    out[i] = Variant{core::kinds[i].word, core::kinds[i].variant, false};
  }
  return out;
}();

template <std::size_t I>
Read read_alternative(Input& in, const Token& t, core::Step& out) {
  // Reads into a fresh value and moves it over at the end, so a failed read leaves `out`
  // untouched.
  std::variant_alternative_t<I, core::Step> v{};
  if (Read r = json::read(in, t, v); !r) return r;
  out = std::move(v);
  return {};
}

template <std::size_t I>
constexpr std::size_t arity_of() {
  // Counts the members that Describe lists for the alternative, taking the number from the tuple's
  // type.
  return std::tuple_size_v<
      std::decay_t<decltype(Describe<std::variant_alternative_t<I, core::Step>>::members)>>;
}

// Tells the Internal codec how a Step is tagged: the kind's word stands under "step", and the
// functions here reach the alternative by its index.
struct StepTagging {
  using Type = core::Step;
  static constexpr std::string_view enum_name = "Step";
  static constexpr std::string_view tag = "step";
  static constexpr bool array_form = true;
  static constexpr const std::array<Variant, core::step_kinds>& variants = step_variants;

  static std::size_t index(const Type& v) { return v.index(); }

  static Read read_variant(std::size_t i, Input& in, const Token& t, Type& out) {
    using Reader = Read (*)(Input&, const Token&, core::Step&);
    // A run-time index cannot be a template argument, so one reader per alternative is put in a
    // table and picked by position. `i` is not checked here and must be below step_kinds.
    static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<Reader, sizeof...(I)>{&read_alternative<I>...};
    }
    (std::make_index_sequence<core::step_kinds>{});
    return readers[i](in, t, out);
  }

  static std::size_t arity(std::size_t i) {
    static constexpr auto arities = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<std::size_t, sizeof...(I)>{arity_of<I>()...};
    }
    (std::make_index_sequence<core::step_kinds>{});
    return arities[i];
  }

  static void write_members(Writer& w, const Type& v) {
    std::visit([&](const auto& s) { json::write_members(w, s); }, v);
  }
};

}  // namespace

// Takes a string or an object. For an array, the rest is skipped before refusing, so the input is
// not left in the middle of the value.
Read Codec<core::step::Where>::read(Input& in, const Token& t, core::step::Where& out) {
  if (t.kind != Kind::String && t.kind != Kind::Object) {
    if (t.kind == Kind::Array) (void)in.skip_rest();
    return invalid_type(describe(t), "variant identifier");
  }
  auto i = detail::read_tag(in, t, where_words, words_of(where_words));
  if (!i) return std::unexpected(i.error());
  // The tag's position becomes the enumerator, and write goes the other way. Where must therefore
  // declare its values in the order of where_words: "first" is 0, "next" is 2, "new" is 4.
  out = static_cast<core::step::Where>(*i);
  return {};
}

void Codec<core::step::Where>::write(Writer& w, core::step::Where v) {
  w.string(where_words[static_cast<std::size_t>(v)].word);
}

Read Codec<core::Step>::read(Input& in, const Token& t, core::Step& out) {
  if (t.kind != Kind::Object || in.from_text()) return Internal<StepTagging>::read(in, t, out);
  // Read from a tree, the kind may come as its position; it is given its word first.
  auto all = in.capture_rest(t);
  if (!all) return std::unexpected(all.error());
  for (auto& m : all->members) {
    // Only a "step" member holding an unsigned number is touched; a kind already given as a word
    // passes through unchanged.
    if (m.name != StepTagging::tag || m.value.kind != Kind::Unsigned) continue;
    // The bound is tested before the number indexes step_variants, so a position past the last
    // kind is refused instead of read out of range.
    if (m.value.unsigned_value >= core::step_kinds) {
      return invalid_value(fmt::format("integer `{}`", m.value.unsigned_value),
                           fmt::format("variant index 0 <= i < {}", core::step_kinds));
    }
    const auto word = step_variants[m.value.unsigned_value].word;
    // The whole content is replaced, so nothing of the number stays beside the word: 6 becomes
    // "set_field". The word is a view into the constant table and survives the reset.
    m.value = Content{};
    m.value.kind = Kind::String;
    m.value.text = std::string(word);
  }
  // The changed members are read again through an input over `all`, which must outlive it. From
  // here the step takes the same path as one read from text.
  ContentInput ci(*all);
  auto top = ci.next();
  if (!top) return std::unexpected(top.error());
  return Internal<StepTagging>::read(ci, *top, out);
}

void Codec<core::Step>::write(Writer& w, const core::Step& v) {
  Internal<StepTagging>::write(w, v);
}

}  // namespace orvan::json
