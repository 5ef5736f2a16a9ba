// The steps of the form commands. A form belongs to one table: the pipeline has asked the
// caller's right to read it (list) or change it (save, delete) before these run.

#include "designs/saved_forms.hpp"
#include "engine/arms.hpp"

namespace orvan::core {

Answer Arms::run(Engine& e, const Caller&, const command::ListForms& a) {
  auto forms = list_forms(e.db_, a.table);
  if (!forms) return failed(std::move(forms.error()));
  return Response(response::Forms{std::move(*forms)});
}

Answer Arms::run(Engine& e, const Caller&, const command::SaveForm& a) {
  auto stored = save_form(e.db_, a.table, a.form, a.rename_from);
  if (!stored) return failed(std::move(stored.error()));
  return Response(response::Form{std::move(*stored)});
}

Answer Arms::run(Engine& e, const Caller&, const command::DeleteForm& a) {
  if (auto r = delete_form(e.db_, a.table, a.name); !r) return failed(std::move(r.error()));
  return Response(response::Done{});
}

}  // namespace orvan::core
