#include "gtk/gtk_opener.hpp"

#include <gio/gio.h>

namespace orvan::shell::gtk {

std::expected<void, std::string> DesktopOpener::open_address(std::string_view address) {
  GError* error = nullptr;
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const std::string& name : withheld_) g_app_launch_context_unsetenv(context, name.c_str());
  const bool launched =
      g_app_info_launch_default_for_uri(std::string(address).c_str(), context, &error);
  g_object_unref(context);
  if (launched) return {};
  std::string text = error ? error->message : "the desktop could not open it";
  if (error) g_error_free(error);
  return std::unexpected(text);
}

std::expected<void, std::string> DesktopOpener::open_file(const std::filesystem::path& path) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    std::string text = error ? error->message : "the path cannot be opened";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  auto opened = open_address(uri);
  g_free(uri);
  return opened;
}

}  // namespace orvan::shell::gtk
