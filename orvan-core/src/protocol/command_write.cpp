/*
 * Writes a Command as JSON through Adjacent, with CommandTagging supplying the arguments.
 */
#include <type_traits>

#include "orvan/core/protocol/command.hpp"
#include "protocol/command_internal.hpp"
#include "protocol/command_tagging.hpp"

namespace orvan::json {

void CommandTagging::write_content(Writer& w, const Type& v) {
  v.visit([&](const auto& args) {
    // A kind with an empty record writes nothing here, not even an empty object.
    if constexpr (!std::is_empty_v<std::decay_t<decltype(args)>>) {
      w.begin_object();
      write_members(w, args);
      w.end_object();
    }
  });
}

void Codec<core::Command>::write(Writer& w, const core::Command& v) {
  Adjacent<CommandTagging>::write(w, v);
}

}  // namespace orvan::json
