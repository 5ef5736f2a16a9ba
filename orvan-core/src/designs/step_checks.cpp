// The checks a step list passes before a button or a macro holding it is stored. They read
// only the list and the table's definition; the first fault met is the refusal.

#include <fmt/core.h>

#include "designs/refuse.hpp"
#include "orvan/core/designs/steps.hpp"
#include "orvan/core/formula/formula.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

namespace {

using designs::refuse;

using formula::Kind;
using Sort = formula::Kind::Sort;

// A string_view does not turn into a std::string by itself, so the labels put among a Said's
// arguments go through here.
std::string text_of(std::string_view s) { return std::string(s); }

// Whether a formula of kind `kind` may be put into a field of type `type`.
bool fits(const Kind& kind, const FieldType& type) {
  // The branches are settled per field type at compile time; the kind is tested at run time. No
  // conversion is offered: a whole-number formula does not fit a text field, nor a yes-or-no one
  // an integer field.
  return std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        namespace ft = field_type;
        if constexpr (std::is_same_v<T, ft::Text> || std::is_same_v<T, ft::Memo>) {
          return kind.is(Sort::Text);
        } else if constexpr (std::is_same_v<T, ft::Integer>) {
          return kind.is(Sort::Whole);
        } else if constexpr (std::is_same_v<T, ft::Number>) {
          return kind.is_numeric();
        } else if constexpr (std::is_same_v<T, ft::Decimal>) {
          // A whole number fits at any scale. An amount fits when it has no more places than the
          // field keeps: a field of scale 2 takes amounts of scale 0 to 2 and refuses scale 3. A
          // formula of sort Number is refused, since it promises no fixed number of places.
          return kind.is(Sort::Whole) || (kind.is(Sort::Amount) && kind.scale <= t.scale);
        } else if constexpr (std::is_same_v<T, ft::Boolean>) {
          return kind.is(Sort::YesNo);
        } else if constexpr (std::is_same_v<T, ft::Date>) {
          return kind.is(Sort::Date);
        } else if constexpr (std::is_same_v<T, ft::Time>) {
          return kind.is(Sort::Time);
        } else {
          // Whatever type has no branch of its own lands here and is held to a timestamp, so a
          // field type added to the variant needs a branch above.
          return kind.is(Sort::Timestamp);
        }
      },
      type);
}

// The field type that holds what a formula of `kind` gives.
FieldType holding(const Kind& kind) {
  // Used to word a refusal: check_test describes a formula's result with the phrases that exist
  // for field types. The switch has no default, so a compiler that warns about unhandled
  // enumerators can point out a new sort; Timestamp breaks out to the return below.
  switch (kind.sort) {
    case Sort::Text:
      return field_type::Text{};
    case Sort::Whole:
      return field_type::Integer{};
    case Sort::Number:
      return field_type::Number{};
    case Sort::Amount:
      // The scale goes along, so the field type described has as many places as the formula's
      // result.
      return field_type::Decimal{kind.scale};
    case Sort::YesNo:
      return field_type::Boolean{};
    case Sort::Date:
      return field_type::Date{};
    case Sort::Time:
      return field_type::Time{};
    case Sort::Timestamp:
      break;
  }
  return field_type::Timestamp{};
}

// set_field and fill_field: a field that may be set to what the formula works out to.
DbResult<void> check_setting(std::string_view label, const Identifier& ident,
                             const std::string& text, const TableDef& table) {
  // The order matters: the field must exist before its definition is read, and a worked-out field
  // is refused before its formula is looked at, so the user hears the reason that no rewriting of
  // the formula could mend.
  const FieldDef* field = table.field(ident);
  if (!field) {
    return refuse(fmt::format("'{}' sets '{}', and there is no such field in '{}'", label,
                              ident.text(), table.display_name));
  }
  if (field->calculated) {
    return refuse(fmt::format("'{}' sets '{}', which is worked out from other fields — a step "
                              "can't set it. Change the fields it is worked out from instead.",
                              label, field->display_name),
                  Said("design.stepSetsWorkedOut",
                       {{"label", text_of(label)}, {"field", field->display_name}}));
  }
  // Only decimal fields take this path. Text that is not a plain number, such as a sum of two
  // fields, gives no place count and goes on to be compiled like any other formula.
  if (const auto* d = std::get_if<field_type::Decimal>(&field->field_type)) {
    // A plain number is judged by its written places: compiling it would round it first.
    if (auto places = decimal_literal(text)) {
      // With scale 2, "12.30" counts 2 places and is accepted here without compiling. "12.345"
      // counts 3 and is refused, and so is "1.500", because written zeros count too.
      if (*places <= d->scale) return {};
      return refuse(
          fmt::format("'{}' has more than {} decimal places, which '{}' cannot store "
                      "exactly",
                      trim(text), d->scale, field->display_name));
    }
  }
  // A formula that does not compile has no kind, so its own error is wrapped with the label and
  // the field before fits is asked anything.
  auto compiled = formula::compile(text, in_a_step(table));
  if (!compiled) {
    return refuse(
        fmt::format("'{}' sets '{}': {}", label, field->display_name, compiled.error().message));
  }
  // The refusal names both sides, what the formula gives and what the field holds, so the user can
  // tell which of the two to change.
  if (!fits(compiled->kind, field->field_type)) {
    return refuse(fmt::format("'{}' would set '{}' to {}, and that field holds {}.", label,
                              field->display_name, compiled->kind.word(),
                              Kind::of(field->field_type).word()));
  }
  return {};
}

// open_link and show_message: a formula that works out to text.
DbResult<void> check_words(std::string_view label, const std::string& text, const TableDef& table,
                           bool message) {
  // Blank text is caught before compiling so that the user gets a sentence with an example to copy
  // instead of a formula error. `message` picks the wording throughout this function: refusals for
  // messages also carry a Said with a key, those for links give the sentence alone.
  if (is_blank(text)) {
    if (!message) {
      return refuse(
          fmt::format("'{}' opens a link, and says nothing about which — write the "
                      "address, like \"https://example.com/\" & [Page]",
                      label));
    }
    return refuse(fmt::format("'{}' shows a message, and says nothing — write what it should "
                              "say, like \"Paid in full: \" & [Name]",
                              label),
                  Said("design.stepMessageEmpty", {{"label", text_of(label)}}));
  }
  auto compiled = formula::compile(text, in_a_step(table));
  if (!compiled) {
    const auto& why = compiled.error();
    if (!message) return refuse(fmt::format("'{}' opens a link: {}", label, why.message));
    // The formula's error goes in twice over, as its English text inside the sentence and as a
    // nested part with its own Said.
    return refuse(fmt::format("'{}' shows a message: {}", label, why.message),
                  Said("design.stepMessageBroken", {{"label", text_of(label)}})
                      .part("why", why.message, why.said));
  }
  // Nothing is turned into text on the user's behalf: a formula giving a date or an amount is
  // refused here even though it compiled.
  if (compiled->kind.is(Sort::Text)) return {};
  if (!message) {
    return refuse(fmt::format("'{}' opens a link worked out as {}, and an address is text.", label,
                              compiled->kind.word()));
  }
  return refuse(fmt::format("'{}' shows a message, and '{}' does not work out to text — a "
                            "message has to be text",
                            label, trim(text)),
                Said("design.stepMessageNotText",
                     {{"label", text_of(label)}, {"formula", text_of(trim(text))}}));
}

// The field has to be one a person can type into, so both calculated and summarising fields are
// refused. Existence is tested first because the later test reads the definition.
DbResult<void> check_cursor(std::string_view label, const Identifier& ident,
                            const TableDef& table) {
  const FieldDef* field = table.field(ident);
  if (!field) {
    return refuse(
        fmt::format("'{}' puts the cursor in '{}', and there is no such field in '{}'", label,
                    ident.text(), table.display_name),
        Said("design.stepNoField",
             {{"label", text_of(label)}, {"field", ident.text()}, {"table", table.display_name}}));
  }
  if (field->calculated || field->summarises) {
    return refuse(
        fmt::format("'{}' puts the cursor in '{}', which is worked out from other "
                    "fields — there is nothing there to type into",
                    label, field->display_name),
        Said("design.stepWorkedOut", {{"label", text_of(label)}, {"field", field->display_name}}));
  }
  return {};
}

// Sends each step to the check for its kind, using nothing but the list and `table`. Names of
// forms, finds, reports, macros, saved queries and relationships are not judged here;
// check_step_names looks those up in the database.
DbResult<void> check_one(std::string_view label, const Step& s, const TableDef& table) {
  using namespace step;
  return std::visit(
      [&](const auto& v) -> DbResult<void> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, step::SortBy>) {
          if (table.field(v.field)) return {};
          return refuse(fmt::format("'{}' sorts on '{}', and there is no such field in '{}'", label,
                                    v.field.text(), table.display_name));
        } else if constexpr (std::is_same_v<T, step::SetField> ||
                             std::is_same_v<T, step::FillField>) {
          return check_setting(label, v.field, v.formula, table);
        } else if constexpr (std::is_same_v<T, step::OpenLink>) {
          return check_words(label, v.formula, table, false);
        } else if constexpr (std::is_same_v<T, step::ShowMessage>) {
          return check_words(label, v.formula, table, true);
        } else if constexpr (std::is_same_v<T, step::ExportRecords>) {
          // An export without a web page has no path to judge and passes. With one, the file name
          // must satisfy WebPageExport::is_web_page_path; whether the report it names exists is
          // left to check_step_names.
          if (!v.web_page || WebPageExport::is_web_page_path(v.web_page->path)) return {};
          const std::string path(trim(v.web_page->path));
          return refuse(
              fmt::format("'{}' saves a web page to '{}', which is not a file whose "
                          "name ends in .html",
                          label, path),
              Said("design.stepWebPagePath", {{"label", text_of(label)}, {"path", path}}));
        } else if constexpr (std::is_same_v<T, step::OnlyIf>) {
          return check_test(label, v.when, table, false);
        } else if constexpr (std::is_same_v<T, step::RunMacroIf>) {
          // Only the test is checked here. The macros in `then` and `otherwise` are names, which
          // need the database.
          return check_test(label, v.when, table, true);
        } else if constexpr (std::is_same_v<T, step::GoToField>) {
          return check_cursor(label, v.field, table);
        } else {
          // The remaining kinds hold nothing that the table's definition alone could refuse. A new
          // kind with a field or a formula in it would pass unchecked through here until it gets a
          // branch.
          return {};
        }
      },
      s);
}

}  // namespace

// Every formula and test checked in this file is compiled in this one setting, so a change here
// alters what all of them accept.
formula::Around in_a_step(const TableDef& table) { return formula::Around{table, {}, true}; }

// Gives the number of digits written after the point, or nothing when the text is not a plain
// number. "-12.50" gives 2, ".5" gives 1, "7" and "5." give 0; "1e3", "1,5" and "1.2.3" give
// nothing.
std::optional<std::uint8_t> decimal_literal(std::string_view text) {
  std::string_view t = trim(text);
  // One sign is dropped. A second one, or a space after the first, fails the digit test below.
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  // A lone sign has become empty by now, and a lone point has no digits; without this test both
  // would count as numbers with 0 places.
  if (t.empty() || t == ".") return std::nullopt;
  std::size_t points = 0;
  std::size_t after = 0;
  for (char c : t) {
    if (c == '.') {
      ++points;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    } else if (points == 1) {
      // Digits count only once the point has been passed, so the 12 of "12.5" adds nothing and the
      // 5 makes 1.
      ++after;
    }
  }
  // The count is returned in eight bits. Without the bound, 256 places would wrap round to 0 and
  // pass for a whole number.
  if (points > 1 || after > 255) return std::nullopt;
  return static_cast<std::uint8_t>(after);
}

// Serves both "only_if" and "run_macro_if"; `chooses_macro` changes the sentence and the message
// key, never the verdict.
DbResult<void> check_test(std::string_view label, std::string_view test, const TableDef& table,
                          bool chooses_macro) {
  if (is_blank(test)) {
    return refuse(
        fmt::format("'{}' has an empty test — say what has to be true, like Balance > 0", label),
        Said("design.stepTestEmpty", {{"label", text_of(label)}}));
  }
  auto compiled = formula::compile(test, in_a_step(table));
  if (!compiled) {
    const auto& why = compiled.error();
    const std::string sentence = chooses_macro
                                     ? fmt::format("the test of 'Run a macro if…' in '{}' cannot "
                                                   "be worked out: {}",
                                                   label, why.message)
                                     : fmt::format("the test of 'Only go on if…' in '{}' cannot "
                                                   "be worked out: {}",
                                                   label, why.message);
    return refuse(sentence, Said(chooses_macro ? "design.stepIfBroken" : "design.stepGuardBroken",
                                 {{"label", text_of(label)}})
                                .part("why", why.message, why.said));
  }
  // Only a yes-or-no result will do. A bare number is not read as true or false, so a test of just
  // Balance, a numeric field, is refused where Balance > 0 passes.
  if (compiled->kind.is(Sort::YesNo)) return {};
  // The kind is turned into a field type because describes and holds_said speak of field types;
  // both are given the same one, so the sentence and its Said part agree.
  const FieldType type = holding(compiled->kind);
  const std::string words = describes(type);
  const std::string when(trim(test));
  const std::string sentence =
      chooses_macro ? fmt::format(
                          "'{}' can only choose a macro by a yes-or-no test, and '{}' works out to "
                          "{}. Try something like Balance > 0.",
                          label, when, words)
                    : fmt::format(
                          "'{}' can only go on if a yes-or-no test says so, and '{}' works out to "
                          "{}. Try something like Balance > 0.",
                          label, when, words);
  return refuse(sentence, Said(chooses_macro ? "design.stepIfNotYesNo" : "design.stepGuardNotYesNo",
                               {{"label", text_of(label)}, {"when", when}})
                              .part("kind", words, holds_said(type)));
}

// Checks the length first, then the steps in order, stopping at the first refusal. An empty list
// passes.
DbResult<void> check_steps(std::string_view label, std::span<const Step> steps,
                           const TableDef& table) {
  // Exactly most_steps is still allowed. Only this list is counted: a step that runs a macro
  // counts as one, however many steps the macro has.
  if (steps.size() > most_steps) {
    return refuse(fmt::format("a button can do {} things, and '{}' does {}. A button that needs "
                              "more than that is a program, and this is deliberately not a "
                              "place to write one.",
                              most_steps, label, steps.size()),
                  Said("design.tooManySteps", {{"label", text_of(label)},
                                               {"most", std::to_string(most_steps)},
                                               {"count", std::to_string(steps.size())}}));
  }
  for (const Step& s : steps) {
    if (auto r = check_one(label, s, table); !r) return r;
  }
  return {};
}

// The label is checked first because the refusals that follow quote it to say which button is
// meant.
DbResult<void> check_button(std::string_view label, std::span<const Step> steps,
                            const TableDef& table) {
  if (is_blank(label)) {
    return refuse("a button needs something written on it", Said("design.buttonNeedsLabel"));
  }
  return check_steps(label, steps, table);
}

}  // namespace orvan::core
