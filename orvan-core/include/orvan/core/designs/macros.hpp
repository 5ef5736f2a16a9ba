#pragma once

// Named macros: a list of steps kept under a name on one table, run by buttons, form
// events and other macros of that table by the exact text of its name.
//
//   Macro       {"name":"Close the month","steps":[Step…]}      ("steps" defaults to [])
//   SavedMacro  {"macro":{…},"created_at":"2026-01-02 03:04:05","updated_at":"…"}
//   MacroUsage  {"forms":["Card"],"macros":["Month end"]}
//
// All three also read from an array of their members in order. A stored macro whose
// JSON no longer reads is still listed, so the user can see it and save over it or
// delete it: its macro then holds only the row's name and the member "refused" (written
// only then) says why.
//
// Also here: the checks that refuse macros running in circles, runs over every record
// that leave the record, form events that would re-trigger themselves, and steps after
// "Show related records". They look at a table's macros as a whole through its library.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/designs/steps.hpp"
#include "orvan/core/schema/rule.hpp"

namespace orvan::core {

struct Macro {
  std::string name;  // trimmed once saved
  Steps steps;       // at most eight once saved
  bool operator==(const Macro&) const = default;
};

struct SavedMacro {
  Macro macro;
  std::string created_at;  // as the row holds them: SQLite's datetime('now')
  std::string updated_at;
  std::optional<schema::Refusal> refused;  // the stored JSON did not read
  bool operator==(const SavedMacro&) const = default;
};

struct MacroUsage {
  std::vector<std::string> forms;   // the table's forms whose events or buttons run it
  std::vector<std::string> macros;  // the table's other macros whose steps run it
  bool operator==(const MacroUsage&) const = default;
};

// Whether two macro names are one name: trimmed of Unicode white space, then equal byte
// for byte with ASCII letters folded. Used to find the macro a save keeps and to refuse
// a clash; everywhere a name is followed it is compared exactly.
bool same_macro_name(std::string_view a, std::string_view b);

// A table's macros by exact name, ordered by the names' bytes.
using MacroLibrary = std::map<std::string, Steps, std::less<>>;

// A form as the macro checks see it: its name, its two events and its buttons.
struct FormRuns {
  struct Button {
    std::string label;
    Steps steps;
    bool operator==(const Button&) const = default;
  };
  std::string name;
  std::optional<std::string> when_opened;  // a macro name
  std::optional<std::string> when_new;
  std::vector<Button> buttons;  // in item order
  bool operator==(const FormRuns&) const = default;
};

// Gives the events naming `from` exactly the name `to`; true when one changed.
bool rename_triggers(std::optional<std::string>& when_opened, std::optional<std::string>& when_new,
                     std::string_view from, std::string_view to);
// The same for the form's events and every button's steps.
bool rename_macro_in(FormRuns& form, std::string_view from, std::string_view to);

// ---- checks (each gives nothing or the first refusal, an invalid request with a Said) ----

// The first circle of runs met depth first from `starts`, as the chain of names that
// closes it (A, B, A), or none.
std::optional<std::vector<std::string>> loop_from(const std::vector<std::string>& starts,
                                                  const MacroLibrary& library);
// "'A' runs itself…" for a chain of two, else "'A' runs 'B', which runs 'A'…".
DbError loop_refusal(const std::vector<std::string>& chain);
// The macro a for_each_record step runs, and every macro it runs, may hold only
// set_field, only_if, save_record, run_macro and run_macro_if steps.
DbResult<void> check_loops(const std::vector<const Steps*>& lists, const MacroLibrary& library);
// A form's events name macros the table has.
DbResult<void> check_trigger_names(const FormRuns& form, std::string_view table,
                                   const MacroLibrary& library);
// The macro run on opening does not show this form; the one run on a new record does
// not start one.
DbResult<void> check_trigger_loops(const FormRuns& form, const MacroLibrary& library);
// Neither event's macro runs a macro on every record found.
DbResult<void> check_trigger_runs(const FormRuns& form, const MacroLibrary& library);
// Showing related records, directly or through a macro, is the last step of a list.
struct OwnedSteps {
  std::string_view owner;  // a button's label or a macro's name
  const Steps* steps;
};
DbResult<void> check_related_last(const std::vector<OwnedSteps>& lists,
                                  const MacroLibrary& library);

// What a form save checks of its macros, in order: event names, circles from its
// buttons and events, events that re-trigger or run over every record, runs over every
// record from its buttons, related records last. `form` is taken as it will be stored
// (events trimmed, blank ones none); `table` is the table's display name.
DbResult<void> check_form_runs(const FormRuns& form, std::string_view table,
                               const MacroLibrary& library);

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::Macro> {
  static constexpr std::string_view expecting = "struct Macro";
  static constexpr bool array_form = true;
  static constexpr auto members =
      std::make_tuple(required("name", &core::Macro::name),
                      defaulted(
                          "steps", &core::Macro::steps, +[] { return core::Steps{}; }));
};

template <>
struct Describe<core::SavedMacro> {
  static constexpr std::string_view expecting = "struct SavedMacro";
  static constexpr bool array_form = true;
  static constexpr std::size_t array_members = 3;
  static constexpr auto members =
      std::make_tuple(required("macro", &core::SavedMacro::macro),
                      required("created_at", &core::SavedMacro::created_at),
                      required("updated_at", &core::SavedMacro::updated_at),
                      omitted("refused", &core::SavedMacro::refused));
};

template <>
struct Describe<core::MacroUsage> {
  static constexpr std::string_view expecting = "struct MacroUsage";
  static constexpr bool array_form = true;
  static constexpr auto members = std::make_tuple(required("forms", &core::MacroUsage::forms),
                                                  required("macros", &core::MacroUsage::macros));
};

}  // namespace orvan::json
