// The restore point commands of a window: list, examine, stage and cancel. Each fails
// with the window's error as a command error, whose words the page shows by its key. An
// examination or a staging reports its progress to the calling window's page and stops
// when the page asks, or when the page asks for another one.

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

// An examination or a staging of the point `stamp`: `work` gets the window, the stamp and
// the progress that reaches the page and carries its stop.
template <class Work>
Answer long_work(Shell& shell, const Call& call, Work work) {
  return on_window(shell, call, [&](app::AppState& state, const Arguments& args) -> Answer {
    auto stamp = args.text("stamp");
    if (!stamp) return refuse(stamp.error());
    const auto held = shell.restores.take_over(call.label);
    WindowHost* host = &shell.host;
    const app::backup::Progress progress{
        [host, label = call.label](std::uint64_t done, std::uint64_t total) {
          host->evaluate(label, {PageCall::Global::restore_progress, done, total});
        },
        held->stop()};
    return told(work(state, *stamp, progress));
  });
}

}  // namespace

Answer restore_points(Shell& shell, const Call& call) {
  return on_window(shell, call, [](app::AppState& state, const Arguments&) { return told(state.restore_points()); });
}

Answer examine_restore_point(Shell& shell, const Call& call) {
  return long_work(shell, call, [](app::AppState& state, const std::string& stamp, const auto& progress) {
    return state.examine_restore_point(stamp, progress);
  });
}

Answer stage_restore(Shell& shell, const Call& call) {
  return long_work(shell, call, [](app::AppState& state, const std::string& stamp, const auto& progress) {
    return state.stage_restore(stamp, progress);
  });
}

Answer stop_restore(Shell& shell, const Call& call) { return json_bool(shell.restores.stop(call.label)); }

Answer cancel_restore(Shell& shell, const Call& call) {
  return on_window(shell, call, [](app::AppState& state, const Arguments&) { return told(state.cancel_restore()); });
}

}  // namespace orvan::shell::commands
