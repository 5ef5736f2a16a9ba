// The steps of the form commands. A form belongs to one table: the pipeline has asked the
// caller's right to read it (list) or change it (save, delete) before these run.

#include "designs/saved_forms.hpp"
#include "engine/arms.hpp"
#include "engine/unseen.hpp"
#include "upkeep/renames.hpp"

namespace orvan::core {

Answer Arms::run(Engine& e, const Caller& c, const command::ListForms& a) {
  auto unseen = Unseen::of(e, c);
  if (!unseen) return failed(std::move(unseen.error()));
  auto forms = list_forms(e.db_, a.table);
  if (!forms) return failed(std::move(forms.error()));
  // What an unreadable form shows is unknown, so it is shown only to a caller who sees
  // every field; the others lose the items that read what they may not see.
  if (!unseen->whole(a.table))
    std::erase_if(*forms, [](const SavedForm& f) { return f.refused.has_value(); });
  for (SavedForm& f : *forms) {
    auto shown = unseen->trimmed(e.db_, a.table, std::move(f.form));
    if (!shown) return failed(std::move(shown.error()));
    f.form = std::move(*shown);
  }
  return Response(response::Forms{std::move(*forms)});
}

Answer Arms::run(Engine& e, const Caller&, const command::SaveForm& a) {
  auto stored = save_form(e.db_, a.table, a.form, a.rename_from,
                          [&](std::string_view from, std::string_view to) {
                            return form_renamed(e.db_, a.table, from, to);
                          });
  if (!stored) return failed(std::move(stored.error()));
  return Response(response::Form{std::move(*stored)});
}

Answer Arms::run(Engine& e, const Caller&, const command::DeleteForm& a) {
  if (auto r = delete_form(e.db_, a.table, a.name); !r) return failed(std::move(r.error()));
  return Response(response::Done{});
}

}  // namespace orvan::core
