#include "painting.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace orvan::shell {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

std::vector<std::string> paint_on_processor_without_gpu(const std::filesystem::path& dri) {
  std::vector<std::string> set;
  if (has_render_node(dri)) return set;
  auto choose = [&set](const char* variable, const char* value) {
    if (std::getenv(variable)) return;
    ::setenv(variable, value, 1);
    set.emplace_back(variable);
  };
  for (const char* variable : processor_painting) choose(variable, "1");
  // GTK's own switch takes a word; "disable" keeps it from setting GL up at all.
  choose("GDK_GL", "disable");
  return set;
}

}  // namespace orvan::shell
