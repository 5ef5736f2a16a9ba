// The steps of the text style commands. Styles belong to the whole database: the pipeline
// lets any caller list them and only one with the styles right change them.

#include "designs/saved_styles.hpp"
#include "engine/arms.hpp"

namespace orvan::core {

Answer Arms::run(Engine& e, const Caller&, const command::ListStyles&) {
  auto styles = list_styles(e.db_);
  if (!styles) return failed(std::move(styles.error()));
  return Response(response::Styles{std::move(*styles)});
}

Answer Arms::run(Engine& e, const Caller&, const command::SaveStyle& a) {
  auto stored = save_style(e.db_, a.style, a.rename_from);
  if (!stored) return failed(std::move(stored.error()));
  return Response(response::Style{std::move(*stored)});
}

Answer Arms::run(Engine& e, const Caller&, const command::DeleteStyle& a) {
  if (auto r = delete_style(e.db_, a.name); !r) return failed(std::move(r.error()));
  return Response(response::Done{});
}

}  // namespace orvan::core
