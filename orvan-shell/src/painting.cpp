/*
 * Looks for a usable render node and, when there is none, sets the `processor_painting` variables
 * in this process's environment. The names returned are just those set here.
 */
#include "orvan/shell/painting.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace orvan::shell {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  // A folder that is missing or unreadable sets `ec`, which counts as no render node.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

std::vector<std::string> paint_on_processor_without_gpu(const std::filesystem::path& dri) {
  std::vector<std::string> set;
  if (has_render_node(dri)) return set;
  for (const auto& [name, value] : processor_painting) {
    // Even an empty value counts as already chosen.
    if (std::getenv(name)) continue;
    ::setenv(name, value, 1);
    set.emplace_back(name);
  }
  return set;
}

}  // namespace orvan::shell
