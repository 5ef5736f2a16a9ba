/*
 * Hands addresses, files and folders to the desktop through GIO. A file is first turned into a URI
 * and then launched the way an address is, so the names in withheld_ are unset for both. Showing
 * an item asks the file manager over the session bus and falls back to opening the parent folder.
 */
#include "gtk/gtk_opener.hpp"

#include <gio/gio.h>

namespace orvan::shell::gtk {

namespace {

// The "file://" address of a local path.
std::expected<std::string, std::string> address_of_file(const std::filesystem::path& path) {
  // g_filename_to_uri refuses a relative path, so callers need an absolute one. The message is
  // copied into a string before the GError that owns it is freed.
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    std::string text = error ? error->message : "the path cannot be opened";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  std::string text(uri);
  g_free(uri);
  return text;
}

}  // namespace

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
  auto uri = address_of_file(path);
  if (!uri) return std::unexpected(uri.error());
  return open_address(*uri);
}

std::expected<void, std::string> DesktopOpener::show_item(const std::filesystem::path& path) {
  auto uri = address_of_file(path);
  if (!uri) return std::unexpected(uri.error());
  bool shown = false;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // The "^as" format reads strings up to a null pointer, so the closing nullptr must stay.
    const char* uris[] = {uri->c_str(), nullptr};
    // A short wait: a desktop without the service answers at once, a busy one within this.
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    if (answer) {
      shown = true;
      g_variant_unref(answer);
    }
    g_object_unref(bus);
  }
  if (shown) return {};
  // A failed bus connection or call is not reported; the caller sees just the outcome of opening
  // the folder.
  return open_file(path.parent_path());
}

}  // namespace orvan::shell::gtk
