/*
 * Keeps a table's macros as JSON rows of `_sys_macros` and tests them against each other and
 * against the forms that run them. A save reads the table's macros inside one immediate
 * transaction, builds in memory the library as it will be afterwards, runs the loop, trigger and
 * order checks on that, and only then writes the row and lets `follow` carry a changed name
 * onwards. Listing and the usage search read the same rows through `stored_macros`. A row whose
 * JSON does not read has no steps to offer, so the run checks and the usage search pass it over,
 * while listing gives it with a refusal.
 */
#include "designs/saved_macros.hpp"

#include <fmt/core.h>

#include "designs/saved_forms.hpp"
#include "designs/step_names.hpp"
#include "designs/stored.hpp"
#include "orvan/core/schema/table_def.hpp"
#include "orvan/core/storage/database.hpp"
#include "orvan/core/storage/transaction.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::core {

namespace {

// Keyed by the name inside each definition, not the row's. A macro that does not read is left out,
// so a step that runs it finds no entry here.
MacroLibrary library_of(const std::vector<StoredMacro>& macros) {
  MacroLibrary library;
  for (const auto& m : macros) {
    if (m.macro) library.insert_or_assign(m.macro->name, m.macro->steps);
  }
  return library;
}

// Every check a save makes against the table's macros and forms as they will be.
DbResult<void> check_against_table(Database& db, const TableDef& def, const Macro& saved,
                                   const std::vector<StoredMacro>& macros,
                                   const StoredMacro* kept) {
  // The library after the save: the kept macro is replaced, and its old name now runs
  // the new one everywhere.
  MacroLibrary library;
  // The kept macro is skipped by row id, so its old steps cannot linger under the old name beside
  // the new ones.
  for (const auto& m : macros) {
    if (!m.macro || (kept && m.id == kept->id)) continue;
    library.insert_or_assign(m.macro->name, m.macro->steps);
  }
  library.insert_or_assign(saved.name, saved.steps);
  if (kept) {
    // The saved macro's own steps are renamed too. When 'A' becomes 'B' and still holds a step
    // running 'A', that step counts as running 'B', so the loop check below meets the circle B to
    // B instead of a name that is gone.
    for (auto& [name, steps] : library) rename_in(steps, Named::Macro, kept->name, saved.name);
  }
  if (auto chain = loop_from({saved.name}, library)) return std::unexpected(loop_refusal(*chain));
  if (auto r = check_step_names(db, def, saved.name, saved.steps, std::nullopt); !r) return r;

  auto rows = form_rows(db, def.ident);
  if (!rows) return std::unexpected(rows.error());
  std::vector<FormRuns> forms;
  for (const FormRow& row : *rows) {
    if (!row.form) continue;
    FormRuns& f = forms.emplace_back(runs_of(*row.form));
    // Only this copy in memory takes the new name; the stored form gets it later through `follow`.
    // Without this the form would be tested against a name the library no longer has.
    if (kept) rename_macro_in(f, kept->name, saved.name);
    if (auto r = check_trigger_loops(f, library); !r) return r;
    if (auto r = check_trigger_runs(f, library); !r) return r;
  }
  // Gathered only now that `forms` and `library` have stopped changing: `lists` and `owned` hold
  // plain pointers into them, which a growing vector could leave dangling.
  std::vector<const Steps*> lists;
  std::vector<OwnedSteps> owned;
  for (const auto& f : forms) {
    for (const auto& b : f.buttons) {
      lists.push_back(&b.steps);
      owned.push_back({b.label, &b.steps});
    }
  }
  for (const auto& [name, steps] : library) {
    lists.push_back(&steps);
    owned.push_back({name, &steps});
  }
  if (auto r = check_loops(lists, library); !r) return r;
  return check_related_last(owned, library);
}

}  // namespace

DbResult<std::vector<SavedMacro>> list_macros(Database& db, const Identifier& table) {
  auto stored = stored_macros(db, table);
  if (!stored) return std::unexpected(stored.error());
  std::vector<SavedMacro> out;
  for (auto& m : *stored) {
    // The dates are moved out but the name is copied, as the refusal below still needs it. A macro
    // that reads replaces the placeholder whole, name included.
    SavedMacro saved{Macro{m.name, {}}, std::move(m.created_at), std::move(m.updated_at), {}};
    if (m.macro) {
      saved.macro = std::move(*m.macro);
    } else {
      saved.refused = schema::Refusal{
          fmt::format("the macro '{}' cannot be read: {}", m.name, m.refusal),
          Said("design.macroUnreadable", {{"name", m.name}, {"reason", m.refusal}})};
    }
    out.push_back(std::move(saved));
  }
  return out;
}

DbResult<MacroLibrary> macro_library(Database& db, const Identifier& table) {
  auto stored = stored_macros(db, table);
  if (!stored) return std::unexpected(stored.error());
  return library_of(*stored);
}

DbResult<Macro> save_macro(Database& db, const Identifier& table, const Macro& macro,
                           const std::optional<std::string>& rename_from,
                           const FollowRename& follow) {
  auto exists = db.table_exists(table.text());
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(DbError::no_such_table(table.text()));
  auto def = db.describe_table(table);
  if (!def) return std::unexpected(def.error());
  const Macro saved{std::string(trim(macro.name)), macro.steps};
  if (saved.name.empty()) {
    return std::unexpected(
        DbError::invalid("a macro needs a name").said(Said("design.macroNeedsName")));
  }
  if (auto r = check_steps(saved.name, saved.steps, *def); !r) return std::unexpected(r.error());

  // Read and written in one transaction, so what the checks saw is what is changed.
  auto tx = Transaction::begin(db.handle(), Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(DbError(tx.error()));
  auto macros = stored_macros(db, table);
  if (!macros) return std::unexpected(macros.error());
  const StoredMacro* kept = nullptr;
  // A blank `rename_from`, such as two spaces, trims to an empty view, and the save goes on as for
  // a new macro.
  const std::string_view keep = rename_from ? trim(*rename_from) : std::string_view();
  if (!keep.empty()) {
    for (const auto& m : *macros) {
      if (same_macro_name(m.name, keep)) {
        kept = &m;
        break;
      }
    }
    if (!kept) {
      return std::unexpected(
          DbError::invalid(
              fmt::format("there is no macro called '{}' on '{}' to keep", keep, def->display_name))
              .said(Said("design.noMacroKept",
                         {{"name", std::string(keep)}, {"table", def->display_name}})));
    }
  }
  for (const auto& m : *macros) {
    // The kept macro may clash with itself: renaming 'totals' to 'Totals' passes, as both match
    // the kept name, while the same save without `rename_from` is refused.
    if (same_macro_name(m.name, saved.name) && !(kept && same_macro_name(m.name, kept->name))) {
      return std::unexpected(
          DbError::invalid(fmt::format("'{}' already has a macro called '{}' — choose another name",
                                       def->display_name, saved.name))
              .said(
                  Said("design.macroTaken", {{"name", saved.name}, {"table", def->display_name}})));
    }
  }
  if (auto r = check_against_table(db, *def, saved, *macros, kept); !r) {
    return std::unexpected(r.error());
  }

  const std::string definition = json::to_text(saved);
  if (kept) {
    auto st = db.statement(
        "UPDATE _sys_macros SET name = ?2, definition = ?3, updated_at = datetime('now')\n"
        "WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, kept->id).bind(2, saved.name).bind(3, definition);
    if (auto r = run_statement(*st); !r) return std::unexpected(r.error());
    // Compared byte for byte, unlike the clash test above, so a change of letter case alone is
    // carried on too. The row already has its new name when `follow` runs, and a failure there
    // returns before the commit.
    if (kept->name != saved.name) {
      if (auto r = follow(kept->name, saved.name); !r) {
        return std::unexpected(r.error());
      }
    }
  } else {
    auto st =
        db.statement("INSERT INTO _sys_macros (table_ident, name, definition) VALUES (?1, ?2, ?3)");
    if (!st) return std::unexpected(st.error());
    st->bind(1, table.text()).bind(2, saved.name).bind(3, definition);
    if (auto r = run_statement(*st); !r) return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(DbError(r.error()));
  return saved;
}

DbResult<void> delete_macro(Database& db, const Identifier& table, std::string_view name) {
  auto st = db.statement("DELETE FROM _sys_macros WHERE table_ident = ?1 AND name = ?2");
  if (!st) return std::unexpected(st.error());
  st->bind(1, table.text()).bind(2, trim(name));
  return run_statement(*st);
}

DbResult<MacroUsage> macro_usage(Database& db, const Identifier& table, std::string_view name) {
  const std::string_view sought = trim(name);
  MacroUsage usage;
  auto forms = form_rows(db, table);
  if (!forms) return std::unexpected(forms.error());
  for (const FormRow& f : *forms) {
    if (!f.form) continue;
    // Events and buttons are tested in one condition, so a form that runs the macro in several
    // places is listed once.
    if (f.form->when_opened == sought || f.form->when_new == sought ||
        any_button(*f.form, [&](const Steps& s) { return runs_macro(s, sought); }))
      usage.forms.push_back(f.name);
  }
  auto macros = stored_macros(db, table);
  if (!macros) return std::unexpected(macros.error());
  for (const auto& m : *macros) {
    // A macro that runs itself is not counted as its own user.
    if (!m.macro || m.macro->name == sought) continue;
    if (runs_macro(m.macro->steps, sought)) usage.macros.push_back(m.macro->name);
  }
  return usage;
}

}  // namespace orvan::core
