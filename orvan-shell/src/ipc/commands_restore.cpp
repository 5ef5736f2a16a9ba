// The restore point commands of a window: list, examine, stage and cancel. Each fails
// with the window's error as a command error, whose words the page shows by its key.

#include "orvan/app/backup/restore_points.hpp"
#include "ipc/commands_internal.hpp"
#include "orvan/core/protocol/conversions.hpp"

namespace orvan::shell::commands {

namespace {

// The window's answer as its record, or its error's text.
template <class T>
Answer told(const std::expected<T, app::AppError>& answer) {
  if (!answer) return std::unexpected(error_value(app::to_command_error(answer.error())));
  if constexpr (std::is_void_v<T>) return json_null();
  else return record(*answer);
}

// The calling window and the call's arguments.
template <class Work>
Answer on_window(Shell& shell, const Call& call, Work work) {
  auto state = desk(shell, call);
  if (!state) return std::unexpected(state.error());
  return work(**state, Arguments(call.command, call.args));
}

}  // namespace

Answer restore_points(Shell& shell, const Call& call) {
  return on_window(shell, call, [](app::AppState& state, const Arguments&) { return told(state.restore_points()); });
}

Answer examine_restore_point(Shell& shell, const Call& call) {
  return on_window(shell, call, [](app::AppState& state, const Arguments& args) -> Answer {
    auto stamp = args.text("stamp");
    if (!stamp) return refuse(stamp.error());
    return told(state.examine_restore_point(*stamp));
  });
}

Answer stage_restore(Shell& shell, const Call& call) {
  return on_window(shell, call, [](app::AppState& state, const Arguments& args) -> Answer {
    auto stamp = args.text("stamp");
    if (!stamp) return refuse(stamp.error());
    return told(state.stage_restore(*stamp));
  });
}

Answer cancel_restore(Shell& shell, const Call& call) {
  return on_window(shell, call, [](app::AppState& state, const Arguments&) { return told(state.cancel_restore()); });
}

}  // namespace orvan::shell::commands
