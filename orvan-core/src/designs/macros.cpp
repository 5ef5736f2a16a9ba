/*
 * Decides whether the macros started by a form's buttons and events can be allowed: that event
 * macros exist, that nothing runs itself without end, that a run over every record holds only
 * fitting steps, and that showing related records comes last. The walks follow macro names through
 * the library, and a refusal carries a plain sentence together with a Said for it. check_form_runs
 * puts the checks in order and stops at the first refusal. The order matters, since the walks pass
 * over names the library lacks. A separate group renames macros in a form.
 */
#include "orvan/core/designs/macros.hpp"

#include <fmt/core.h>

#include <set>

#include "designs/refuse.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

namespace {

using designs::refuse;

using Visited = std::set<std::string, std::less<>>;

// Null when the library has no such macro. The pointer leads into the library itself, so it holds
// only while that entry stays in place.
const Steps* find(const MacroLibrary& library, std::string_view name) {
  auto it = library.find(name);
  return it == library.end() ? nullptr : &it->second;
}

// ---- loops ----

struct LoopSearch {
  const MacroLibrary& library;
  // The macros being walked right now, outermost first; meeting one of them again means a loop.
  std::vector<std::string> path;
  // Macros walked to the end without finding a loop, so that a second route to one need not walk
  // it again.
  Visited done;

  // Returns the loop with its first name repeated at the end, or none. With path A, B, C and C
  // running B, the match is at index 1 and the chain is B, C, B; A leads into the loop but is no
  // part of it.
  std::optional<std::vector<std::string>> visit(const std::string& name) {
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (path[i] != name) continue;
      std::vector<std::string> chain(path.begin() + static_cast<std::ptrdiff_t>(i), path.end());
      chain.push_back(name);
      return chain;
    }
    if (done.contains(name)) return std::nullopt;
    const Steps* steps = find(library, name);
    // A name the library lacks ends this branch without complaint; check_trigger_names reports
    // such names for the events.
    if (!steps) return std::nullopt;
    path.push_back(name);
    for (const Step& s : *steps) {
      for (std::string_view next : macros_run(s)) {
        if (auto chain = visit(std::string(next))) return chain;
      }
    }
    // Only a walk that found nothing gets here. The name has to leave the path, or a second route
    // to the same macro would be taken for a loop.
    path.pop_back();
    done.insert(name);
    return std::nullopt;
  }
};

// ---- runs over every record ----

enum class Reason { Moves, Finds, Starts, Asks, Bulk, Deletes };

struct ReasonWords {
  std::string_view key;
  // Completes the sentence begun in run_refusal, after the step has been named.
  std::string_view ending;
};

// Indexed by the numeric value of Reason, so the entries have to stand in the order of the
// enumerators, from Moves at 0 to Deletes at 5.
constexpr ReasonWords reasons[] = {
    {"design.loopMoves",
     "leaves the record it is on, and a run has to stay on each record until its steps are done"},
    {"design.loopFinds", "changes the records found, which the run is working through"},
    {"design.loopStarts", "creates a new record, and would create one for every record found"},
    {"design.loopAsks", "would stop to ask or open something once for every record found"},
    {"design.loopBulk",
     "works on every record found itself, and inside a run it would do that once per record"},
    {"design.loopDeletes",
     "deletes the record, and a run over the records found may not delete them, since the "
     "whole run has no Undo"},
};

// Why the step may not stand in a run over every record, or none when it may.
std::optional<Reason> not_in_a_run(const Step& s) {
  using namespace step;
  return std::visit(
      [](const auto& v) -> std::optional<Reason> {
        using T = std::decay_t<decltype(v)>;
        // Running another macro is allowed here because check_loop_body goes on to inspect that
        // macro's own steps.
        if constexpr (std::is_same_v<T, step::SetField> || std::is_same_v<T, step::OnlyIf> ||
                      std::is_same_v<T, step::SaveRecord> || std::is_same_v<T, step::RunMacro> ||
                      std::is_same_v<T, step::RunMacroIf>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, step::GoToRecord>) {
          // Going to New creates a record, while any other target leaves the current one, so this
          // step has two possible reasons.
          return v.which == step::Where::New ? Reason::Starts : Reason::Moves;
        } else if constexpr (std::is_same_v<T, step::RunFind> || std::is_same_v<T, step::ShowAll> ||
                             std::is_same_v<T, step::SortBy>) {
          return Reason::Finds;
        } else if constexpr (std::is_same_v<T, step::OpenLink> ||
                             std::is_same_v<T, step::ExportRecords> ||
                             std::is_same_v<T, step::ShowMessage>) {
          return Reason::Asks;
        } else if constexpr (std::is_same_v<T, step::DeleteRecord>) {
          return Reason::Deletes;
        } else if constexpr (std::is_same_v<T, step::FillField> ||
                             std::is_same_v<T, step::ForEachRecord>) {
          return Reason::Bulk;
        } else if constexpr (std::is_same_v<T, step::DuplicateRecord>) {
          return Reason::Starts;
        } else {
          // Step types without a branch above end here, ShowForm and ShowRelated among them. A
          // newly added type is therefore barred from runs until it is listed as allowed.
          return Reason::Moves;
        }
      },
      s);
}

// The root is the macro meant to run on every record, and the holder is the macro in which the
// barred step stands. With root 'A' and holder 'B' the sentence speaks of the step in 'B'; when
// both are 'A' it says "its step" instead.
DbError run_refusal(std::string_view root, std::string_view holder, Reason reason,
                    const Step& barred) {
  const SaidItem words = kind_said(barred);
  const bool own = holder == root;
  const std::string which = own ? fmt::format("its step '{}'", words.text)
                                : fmt::format("the step '{}' in '{}'", words.text, holder);
  Said which_said = own ? Said("design.loopItsStep")
                        : Said("design.loopStepIn", {{"inside", std::string(holder)}});
  which_said = std::move(which_said).part("step", words.text, words.nested);
  const ReasonWords& r = reasons[static_cast<std::size_t>(reason)];
  return DbError::invalid(
             fmt::format("'{}' cannot run on every record: {} {}", root, which, r.ending))
      .said(Said(std::string(r.key), {{"name", std::string(root)}})
                .part("which", which, std::move(which_said)));
}

// Follows the macros a step runs before going on to the next step, so the barred step that would
// be reached first is the one reported. The root stays the same down the recursion for the
// sentence, while name changes to the macro being read.
DbResult<void> check_loop_body(std::string_view root, const std::string& name,
                               const MacroLibrary& library, Visited& visited) {
  // A macro already entered counts as passed, which ends the recursion even when macros run each
  // other in a circle.
  if (!visited.insert(name).second) return {};
  const Steps* steps = find(library, name);
  if (!steps) return {};
  for (const Step& s : *steps) {
    // The step is judged before its macros are followed, so a nested ForEachRecord is refused as
    // Bulk and its body is not entered.
    if (auto reason = not_in_a_run(s)) return std::unexpected(run_refusal(root, name, *reason, s));
    for (std::string_view next : macros_run(s)) {
      if (auto r = check_loop_body(root, std::string(next), library, visited); !r) return r;
    }
  }
  return {};
}

// ---- walks asking whether a list does something, directly or through what it runs ----

template <class Direct>
bool would(const Steps& steps, const MacroLibrary& library, Visited& visited, Direct&& direct) {
  // Answers yes at the first step that satisfies direct, in this list or in a macro reached from
  // it. The visited set is shared down the recursion, so circles end, and names the library lacks
  // count as no.
  for (const Step& s : steps) {
    if (direct(s)) return true;
    for (std::string_view name : macros_run(s)) {
      // The set's std::less<> lets it be searched with a string_view, so no string is built for a
      // macro already seen.
      if (visited.contains(name)) continue;
      visited.insert(std::string(name));
      const Steps* inner = find(library, name);
      if (inner && would(*inner, library, visited, direct)) return true;
    }
  }
  return false;
}

bool would_show(const Steps& steps, std::string_view form, const MacroLibrary& library,
                Visited& visited) {
  return would(steps, library, visited, [&](const Step& s) {
    // A ShowForm step without a form name does not match, and names are compared exactly.
    const auto* show = std::get_if<step::ShowForm>(&s);
    return show && show->form && *show->form == form;
  });
}

bool would_start_a_record(const Steps& steps, const MacroLibrary& library, Visited& visited) {
  return would(steps, library, visited, [](const Step& s) {
    const auto* go = std::get_if<step::GoToRecord>(&s);
    return (go && go->which == step::Where::New) ||
           std::holds_alternative<step::DuplicateRecord>(s);
  });
}

bool would_run_on_every_record(const Steps& steps, const MacroLibrary& library, Visited& visited) {
  return would(steps, library, visited,
               [](const Step& s) { return std::holds_alternative<step::ForEachRecord>(s); });
}

bool would_show_related(const Steps& steps, const MacroLibrary& library, Visited& visited) {
  return would(steps, library, visited,
               [](const Step& s) { return std::holds_alternative<step::ShowRelated>(s); });
}

// Compares exactly, unlike same_macro_name: renaming 'tidy' leaves a trigger 'Tidy' alone. An
// unset trigger stays unset.
bool rename_one(std::optional<std::string>& trigger, std::string_view from, std::string_view to) {
  if (!trigger || *trigger != from) return false;
  trigger = std::string(to);
  return true;
}

}  // namespace

// Surrounding space and ASCII case do not count, so ' Tidy' and 'tidy' are the same name.
bool same_macro_name(std::string_view a, std::string_view b) {
  return same_ignoring_ascii_case(trim(a), trim(b));
}

bool rename_triggers(std::optional<std::string>& when_opened, std::optional<std::string>& when_new,
                     std::string_view from, std::string_view to) {
  // Both results are taken before they are joined, since || on the calls themselves would skip the
  // second trigger once the first had changed.
  const bool opened = rename_one(when_opened, from, to);
  const bool fresh = rename_one(when_new, from, to);
  return opened || fresh;
}

bool rename_macro_in(FormRuns& form, std::string_view from, std::string_view to) {
  bool changed = rename_triggers(form.when_opened, form.when_new, from, to);
  // The call stands on the left of || so that it runs for each button, also after something has
  // changed.
  for (auto& b : form.buttons) changed = rename_in(b.steps, Named::Macro, from, to) || changed;
  return changed;
}

// One search serves all the starts and its done set carries over, so a loop-free macro run by two
// buttons is walked once. The first loop met is returned and the remaining starts are not tried.
std::optional<std::vector<std::string>> loop_from(const std::vector<std::string>& starts,
                                                  const MacroLibrary& library) {
  LoopSearch search{library, {}, {}};
  for (const auto& start : starts) {
    search.path.clear();
    if (auto chain = search.visit(start)) return chain;
  }
  return std::nullopt;
}

// Expects a chain as loop_from returns it, not empty and ending on the name it begins with. A, A
// gives the short sentence; A, B, A gives "'A' runs 'B', which runs 'A', so it would never stop".
DbError loop_refusal(const std::vector<std::string>& chain) {
  const std::string& first = chain.front();
  if (chain.size() <= 2) {
    return DbError::invalid(fmt::format("'{}' runs itself, so it would never stop", first))
        .said(Said("design.macroRunsItself", {{"name", first}}));
  }
  std::vector<SaidItem> parts;
  std::string joined;
  // Starts at 1 because the sentence itself names the first macro; the last entry repeats that
  // name and closes the circle in words.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    const bool next = i == 1;
    std::string text =
        next ? fmt::format("'{}'", chain[i]) : fmt::format("which runs '{}'", chain[i]);
    if (!joined.empty()) joined += ", ";
    joined += text;
    // The text has been added to joined by now, so it can be moved from.
    parts.push_back(SaidItem{
        std::move(text),
        Said(next ? "design.macroLoopNext" : "design.macroLoopThen", {{"name", chain[i]}})});
  }
  return DbError::invalid(fmt::format("'{}' runs {}, so it would never stop", first, joined))
      .said(Said("design.macroLoop", {{"name", first}}).list("chain", std::move(parts)));
}

// Each ForEachRecord standing in the given lists starts a check of its own, with the macro it
// names as root. The pointers in lists must not be null.
DbResult<void> check_loops(const std::vector<const Steps*>& lists, const MacroLibrary& library) {
  for (const Steps* steps : lists) {
    for (const Step& s : *steps) {
      const auto* each = std::get_if<step::ForEachRecord>(&s);
      if (!each) continue;
      Visited visited;
      if (auto r = check_loop_body(each->name, each->name, library, visited); !r) return r;
    }
  }
  return {};
}

// An unset trigger passes. The later walks treat an unknown macro as one that does nothing, so a
// wrong name has to be caught here.
DbResult<void> check_trigger_names(const FormRuns& form, std::string_view table,
                                   const MacroLibrary& library) {
  auto params = [&](const std::string& name) -> Said::Params {
    return {{"form", form.name}, {"name", name}, {"table", std::string(table)}};
  };
  if (form.when_opened && !find(library, *form.when_opened)) {
    return refuse(fmt::format("'{}' runs '{}' when it opens, and '{}' has no macro by that name",
                              form.name, *form.when_opened, table),
                  Said("design.openedNoMacro", params(*form.when_opened)));
  }
  if (form.when_new && !find(library, *form.when_new)) {
    return refuse(fmt::format("'{}' runs '{}' when a new record is created, and '{}' has no "
                              "macro by that name",
                              form.name, *form.when_new, table),
                  Said("design.newNoMacro", params(*form.when_new)));
  }
  return {};
}

// An event must not bring itself about: a macro run on opening may not show the same form, and one
// run for a new record may not create another. The macros it runs are searched too, so the step
// may lie several levels down.
DbResult<void> check_trigger_loops(const FormRuns& form, const MacroLibrary& library) {
  auto params = [&](const std::string& name) -> Said::Params {
    return {{"name", name}, {"form", form.name}};
  };
  if (const Steps* steps = form.when_opened ? find(library, *form.when_opened) : nullptr) {
    Visited visited;
    if (would_show(*steps, form.name, library, visited)) {
      return refuse(fmt::format("'{}' shows '{}' itself, so running it whenever '{}' opens would "
                                "never stop",
                                *form.when_opened, form.name, form.name),
                    Said("design.openedShowsForm", params(*form.when_opened)));
    }
  }
  if (const Steps* steps = form.when_new ? find(library, *form.when_new) : nullptr) {
    // Needs a set of its own, because macros entered for when_opened were tested for a different
    // kind of step.
    Visited visited;
    if (would_start_a_record(*steps, library, visited)) {
      return refuse(fmt::format("'{}' creates a new record itself, so running it whenever a new "
                                "record is created on '{}' would never stop",
                                *form.when_new, form.name),
                    Said("design.newStartsNew", params(*form.when_new)));
    }
  }
  return {};
}

// Applies to the event macros only. A button may hold a ForEachRecord step, whose body check_loops
// then inspects.
DbResult<void> check_trigger_runs(const FormRuns& form, const MacroLibrary& library) {
  auto params = [&](const std::string& name) -> Said::Params {
    return {{"name", name}, {"form", form.name}};
  };
  if (const Steps* steps = form.when_opened ? find(library, *form.when_opened) : nullptr) {
    Visited visited;
    if (would_run_on_every_record(*steps, library, visited)) {
      return refuse(
          fmt::format("'{}' runs a macro on every record found, so it cannot run "
                      "whenever '{}' opens — a run over every record must be started by a "
                      "person, who sees how many there are",
                      *form.when_opened, form.name),
          Said("design.openedLoops", params(*form.when_opened)));
    }
  }
  if (const Steps* steps = form.when_new ? find(library, *form.when_new) : nullptr) {
    Visited visited;
    if (would_run_on_every_record(*steps, library, visited)) {
      return refuse(
          fmt::format("'{}' runs a macro on every record found, so it cannot run "
                      "whenever a new record is created on '{}' — a run over every record "
                      "must be started by a person, who sees how many there are",
                      *form.when_new, form.name),
          Said("design.newLoops", params(*form.when_new)));
    }
  }
  return {};
}

DbResult<void> check_related_last(const std::vector<OwnedSteps>& lists,
                                  const MacroLibrary& library) {
  for (const auto& [owner, steps] : lists) {
    // Writing i + 1 < size leaves out the last step and, unlike size() - 1, does not wrap round
    // for an empty list. With three steps, indexes 0 and 1 are looked at.
    for (std::size_t i = 0; i + 1 < steps->size(); ++i) {
      const Step& s = (*steps)[i];
      if (std::holds_alternative<step::ShowRelated>(s)) {
        return refuse(fmt::format("'{}' shows related records and then does more — the steps "
                                  "after it would work on the other table's records with this "
                                  "table's fields, so 'Show related records' has to be the "
                                  "button's last step",
                                  owner),
                      Said("design.relatedNotLast", {{"label", std::string(owner)}}));
      }
      // A macro run before the last step counts as well, since a ShowRelated inside it would take
      // effect ahead of the button's remaining steps.
      for (std::string_view name : macros_run(s)) {
        const Steps* inner = find(library, name);
        if (!inner) continue;
        // Seeded with the macro about to be walked, so that a route back to it does not walk it
        // again.
        Visited visited{std::string(name)};
        if (!would_show_related(*inner, library, visited)) continue;
        return refuse(fmt::format("'{}' runs '{}', which shows related records, and then does "
                                  "more — the steps after it would work on the other table's "
                                  "records with this table's fields, so a macro that shows "
                                  "related records has to be the button's last step",
                                  owner, name),
                      Said("design.relatedNotLastVia",
                           {{"label", std::string(owner)}, {"name", std::string(name)}}));
      }
    }
  }
  return {};
}

DbResult<void> check_form_runs(const FormRuns& form, std::string_view table,
                               const MacroLibrary& library) {
  // Comes first so that the checks below can rely on both event macros being in the library.
  if (auto r = check_trigger_names(form, table, library); !r) return r;
  // Gathers each macro the buttons or the events start directly; loop_from finds the ones behind
  // them.
  std::vector<std::string> starts;
  for (const auto& b : form.buttons) {
    for (const Step& s : b.steps) {
      for (std::string_view name : macros_run(s)) starts.emplace_back(name);
    }
  }
  if (form.when_opened) starts.push_back(*form.when_opened);
  if (form.when_new) starts.push_back(*form.when_new);
  if (auto chain = loop_from(starts, library)) return std::unexpected(loop_refusal(*chain));
  if (auto r = check_trigger_loops(form, library); !r) return r;
  if (auto r = check_trigger_runs(form, library); !r) return r;
  // The event macros are left out of these lists, as check_trigger_runs has already refused those
  // that reach a ForEachRecord. The step pointers lead into form.buttons, which stays unchanged
  // during the checks.
  std::vector<const Steps*> lists;
  std::vector<OwnedSteps> owned;
  for (const auto& b : form.buttons) {
    lists.push_back(&b.steps);
    owned.push_back({b.label, &b.steps});
  }
  if (auto r = check_loops(lists, library); !r) return r;
  return check_related_last(owned, library);
}

}  // namespace orvan::core
