// The steps of the app commands. Each answers the whole list of apps as it stands after
// the change, so a page redraws its apps from any of the four answers.

#include "orvan/core/designs/apps.hpp"
#include "engine/arms.hpp"

namespace orvan::core {

namespace {

Answer all_apps(Engine& e) {
  auto apps = list_apps(e.database());
  if (!apps) return failed(std::move(apps.error()));
  return Response(response::Apps{std::move(*apps)});
}

Answer then_all_apps(Engine& e, DbResult<void> changed) {
  if (!changed) return failed(std::move(changed.error()));
  return all_apps(e);
}

}  // namespace

Answer Arms::run(Engine& e, const Caller&, const command::ListApps&) { return all_apps(e); }

Answer Arms::run(Engine& e, const Caller&, const command::SaveApp& a) {
  auto saved = save_app(e.database(), a.app, a.rename_from);
  if (!saved) return failed(std::move(saved.error()));
  return all_apps(e);
}

Answer Arms::run(Engine& e, const Caller&, const command::DeleteApp& a) {
  return then_all_apps(e, delete_app(e.database(), a.name));
}

Answer Arms::run(Engine& e, const Caller&, const command::ReorderApps& a) {
  return then_all_apps(e, reorder_apps(e.database(), a.names));
}

}  // namespace orvan::core
