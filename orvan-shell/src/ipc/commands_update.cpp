// What the world outside says: a newer release, the store that keeps the program, and the
// desktop's text scale. The network and the desktop tools run on the blocking pool.

#include "ipc/commands_internal.hpp"
#include "orvan/app/update.hpp"

namespace orvan::shell::commands {

Answer update_keeper(Shell&, const Call&) {
  const auto keeper = app::update::keeper();
  return keeper ? json_string(*keeper) : json_null();
}

Answer check_for_update(Shell& shell, const Call&) {
  auto answer =
      app::update::answer(app::update::running_in_flatpak(), shell.version, shell.manifest_address);
  if (!answer) {
    const auto failed = answer.error();
    return std::unexpected(error_value(core::CommandError::invalid(
        std::string(app::update::text(failed)), app::update::said(failed))));
  }
  if (!*answer) return json_null();
  return JsonText{app::update::answer_json(**answer)};
}

Answer desktop_text_scale(Shell& shell, const Call&) {
  // Asked afresh only when the answer asked ahead was taken already.
  auto ahead = shell.text_scale_ahead.take();
  const auto factor = ahead ? *ahead : shell.ask_text_scale();
  return factor ? json_number(*factor) : json_null();
}

}  // namespace orvan::shell::commands
