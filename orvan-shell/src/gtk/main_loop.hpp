#pragma once

// Carrying work to the GTK main loop from any thread. Only the GTK layer includes this.

#include <functional>
#include <future>
#include <type_traits>

#include <glib.h>

namespace orvan::shell::gtk {

inline bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `work` on the main loop later; never waits.
inline void post_to_main(std::function<void()> work) {
  auto* job = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `work` on the main loop and waits for its result; at once when already there.
template <class F>
auto on_main(F work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return work();
  std::promise<R> done;
  auto result = done.get_future();
  post_to_main([&] {
    if constexpr (std::is_void_v<R>) {
      work();
      done.set_value();
    } else {
      done.set_value(work());
    }
  });
  return result.get();
}

}  // namespace orvan::shell::gtk
