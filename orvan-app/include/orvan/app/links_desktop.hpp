#pragma once

// Two desktop tasks of start-up. When the program runs as an AppImage it registers itself
// as the program for "orvan:" links: a desktop entry "{executable}-handler.desktop" in the
// user's applications folder, the desktop database refreshed, and the default handler of
// "x-scheme-handler/orvan" taken unless another installed program holds it. And before it
// offers one program per computer, it asks whether the desktop session bus can be reached.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvan::app {

inline constexpr std::string_view link_mime_type = "x-scheme-handler/orvan";

// The desktop's link-handler database.
class DesktopTools {
 public:
  virtual ~DesktopTools() = default;
  // The desktop file name of the current default handler, or none.
  virtual std::optional<std::string> default_for(std::string_view mime) = 0;
  virtual std::expected<void, std::string> make_default(std::string_view desktop_file,
                                                        std::string_view mime) = 0;
  virtual std::expected<void, std::string> refresh(const std::filesystem::path& applications) = 0;
};

// `xdg-mime` and `update-desktop-database` as child processes.
class SystemTools : public DesktopTools {
 public:
  // The finished child's standard output; "{} could not be run: {}" or
  // "{} said no ({status}): {standard error, trimmed}".
  static std::expected<std::string, std::string> run(const std::string& program,
                                                     const std::vector<std::string>& args);

  std::optional<std::string> default_for(std::string_view mime) override;
  std::expected<void, std::string> make_default(std::string_view desktop_file,
                                                std::string_view mime) override;
  std::expected<void, std::string> refresh(const std::filesystem::path& applications) override;
};

namespace registration {
struct Unchanged {
  bool operator==(const Unchanged&) const = default;
};
struct Registered {
  bool operator==(const Registered&) const = default;
};
// The entry was written; `handler` stays the default (the program's own entry when it
// already was).
struct Offered {
  std::string handler;
  bool operator==(const Offered&) const = default;
};
struct Failure {
  std::string message;
  bool operator==(const Failure&) const = default;
};
}  // namespace registration
using Registration = std::variant<registration::Unchanged, registration::Registered,
                                  registration::Offered, registration::Failure>;

// The AppImage file when the running executable lies inside `APPDIR` and `APPIMAGE` names
// an existing regular file.
std::optional<std::filesystem::path> running_appimage(
    const std::optional<std::string>& appimage, const std::optional<std::string>& appdir,
    const std::optional<std::filesystem::path>& executable);

std::vector<std::filesystem::path> xdg_data_dirs(const std::filesystem::path& user_data,
                                                 const std::optional<std::string>& value);
std::string desktop_string(std::string_view text);
std::string handler_entry(const std::filesystem::path& appimage);
bool desktop_entry_installed(std::string_view desktop_file,
                             const std::vector<std::filesystem::path>& data_dirs);

Registration register_appimage(const std::filesystem::path& appimage,
                               const std::filesystem::path& applications,
                               const std::string& desktop_file,
                               const std::vector<std::filesystem::path>& data_dirs,
                               DesktopTools& tools);

// The start-up report of an outcome (unchanged gives none): "could not register as the
// program for orvan:// links: {}", "registered as the program for orvan:// links ({entry})",
// "offered as a program for orvan:// links ({entry}); links still open with {handler}".
std::optional<std::string> registration_report(const Registration& outcome,
                                               const std::filesystem::path& entry);

// Where a session bus may be reached.
namespace bus {
struct UnixPath {
  std::string path;
  bool operator==(const UnixPath&) const = default;
};
struct Abstract {
  std::string name;
  bool operator==(const Abstract&) const = default;
};
struct Tcp {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const Tcp&) const = default;
};
}  // namespace bus
using BusEndpoint = std::variant<bus::UnixPath, bus::Abstract, bus::Tcp>;
using BusProbe = std::function<bool(const BusEndpoint&)>;

// Connects and closes at once: a socket path, an abstract name shorter than 108 bytes, or
// the first address of a host and port within 300 ms.
bool probe_bus(const BusEndpoint& endpoint);

// Whether one program per computer can be offered, from `DBUS_SESSION_BUS_ADDRESS` (or
// the socket "bus" in the runtime folder when it is absent).
bool session_bus_usable(const BusProbe& probe);
bool session_bus_usable(const BusProbe& probe, const std::optional<std::string>& address,
                        const std::filesystem::path& runtime_folder);

// `XDG_RUNTIME_DIR`, else "/run/user/{uid of /proc/self}".
std::filesystem::path runtime_folder(const std::optional<std::string>& xdg_runtime_dir);

}  // namespace orvan::app
