/*
 * Writes responses and the Ok or Err envelope as JSON, in the forms the matching readers take.
 */
#include <type_traits>
#include <variant>

#include "orvan/core/protocol/command_error.hpp"
#include "orvan/core/protocol/response.hpp"
#include "protocol/response_internal.hpp"
#include "protocol/response_tagging.hpp"

namespace orvan::json {

void ResponseTagging::write_content(Writer& w, const Type& v) {
  std::visit(
      [&](const auto& payload) {
        using A = std::decay_t<decltype(payload)>;
        // The order of these cases mirrors read_payload; the two must change together.
        if constexpr (std::is_empty_v<A>) {
          return;
        } else if constexpr (WrappedPayload<A>) {
          json::write(w, payload.data);
        } else {
          // The description lists members without braces, so the object is opened and closed here.
          w.begin_object();
          write_members(w, payload);
          w.end_object();
        }
      },
      v.kinds());
}

void Codec<core::Response>::write(Writer& w, const core::Response& v) {
  Adjacent<ResponseTagging>::write(w, v);
}

// ---- the LAN result envelope ----

void Codec<core::Answer>::write(Writer& w, const core::Answer& v) {
  w.begin_object();
  // Writes one member and no more, since the reader refuses a second.
  if (v) {
    w.key("Ok");
    json::write(w, *v);
  } else {
    w.key("Err");
    json::write(w, v.error());
  }
  w.end_object();
}

}  // namespace orvan::json
