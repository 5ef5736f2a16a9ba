// The steps of the macro commands. The pipeline has already checked the caller's right
// on the table the arguments name: reading for listing and usage, changing for saving
// and deleting.

#include "designs/saved_macros.hpp"
#include "engine/arms.hpp"
#include "engine/unseen.hpp"
#include "orvan/core/storage/database.hpp"
#include "upkeep/renames.hpp"

namespace orvan::core {

// Lists, saves and deletes the macros of one table and reports where one is used. Only the list is
// cut to fit the caller; the other commands pass straight to the storage calls. For a caller who
// cannot see every field, the list also needs the table's definition, against which the steps of
// each macro are tested.
Answer Arms::run(Engine& e, const Caller& c, const command::ListMacros& a) {
  auto unseen = Unseen::of(e, c);
  if (!unseen) return failed(std::move(unseen.error()));
  auto macros = list_macros(e.db_, a.table);
  if (!macros) return failed(std::move(macros.error()));
  if (!unseen->whole(a.table)) {
    auto def = e.db_.describe_table(a.table);
    if (!def) return failed(std::move(def.error()));
    // The refused test comes first so that the steps of a macro that could not be read are not
    // examined. A caller who sees every field skips this and gets the refused ones too.
    std::erase_if(*macros, [&](const SavedMacro& m) {
      return m.refused || unseen->steps_name(*def, m.macro.steps);
    });
  }
  return Response(response::Macros{std::move(*macros)});
}

Answer Arms::run(Engine& e, const Caller&, const command::SaveMacro& a) {
  auto saved = save_macro(e.db_, a.table, a.macro, a.rename_from,
                          [&](std::string_view from, std::string_view to) {
                            return macro_renamed(e.db_, a.table, from, to);
                          });
  if (!saved) return failed(std::move(saved.error()));
  // Answers the macro as the save returned it, not as it was sent.
  return Response(response::Macro{std::move(*saved)});
}

Answer Arms::run(Engine& e, const Caller&, const command::DeleteMacro& a) {
  if (auto r = delete_macro(e.db_, a.table, a.name); !r) return failed(std::move(r.error()));
  return Response(response::Done{});
}

Answer Arms::run(Engine& e, const Caller&, const command::MacroUsage& a) {
  auto usage = macro_usage(e.db_, a.table, a.name);
  if (!usage) return failed(std::move(usage.error()));
  return Response(response::MacroUsage{std::move(*usage)});
}

}  // namespace orvan::core
