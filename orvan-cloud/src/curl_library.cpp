#include "curl_library.hpp"

#include <dlfcn.h>

#include <optional>
#include <type_traits>

namespace orvan::cloud {

const CurlLibrary* curl_library() {
  static const std::optional<CurlLibrary> loaded = []() -> std::optional<CurlLibrary> {
    // RTLD_LOCAL: its symbols stay out of the lookups of everything loaded later.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::nullopt;
    const auto find = [library](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
      return slot != nullptr;
    };
    CurlLibrary c;
    decltype(&curl_global_init) global_init = nullptr;
    if (!find(global_init, "curl_global_init") || !find(c.easy_init, "curl_easy_init") ||
        !find(c.easy_setopt, "curl_easy_setopt") || !find(c.easy_perform, "curl_easy_perform") ||
        !find(c.easy_getinfo, "curl_easy_getinfo") || !find(c.easy_reset, "curl_easy_reset") ||
        !find(c.easy_cleanup, "curl_easy_cleanup") ||
        !find(c.easy_strerror, "curl_easy_strerror") ||
        !find(c.slist_append, "curl_slist_append") ||
        !find(c.slist_free_all, "curl_slist_free_all")) {
      return std::nullopt;
    }
    // Once, before any handle, as libcurl asks; a static's initialiser runs only once.
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
    return c;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace orvan::cloud
