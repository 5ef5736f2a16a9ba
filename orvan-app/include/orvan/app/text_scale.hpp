#pragma once

// The desktop's text scaling factor ("text-scaling-factor" of the GNOME or Cinnamon
// interface settings): read with `gsettings` outside a sandbox and through the desktop
// portal with `gdbus` inside Flatpak, each command limited to 400 ms. A factor counts only
// when finite and from 0.5 to 3.0.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/app/process.hpp"

namespace orvan::app {

// A program and its arguments in, its standard output out (none on any failure).
using CommandRunner =
    std::function<std::optional<std::string>(const std::string&, const std::vector<std::string>&)>;

// Reads `XDG_CURRENT_DESKTOP` and "/.flatpak-info" and asks the desktop.
std::optional<double> desktop_text_scale();

std::optional<double> read_with(const CommandRunner& run, bool in_sandbox,
                                const std::optional<std::string>& desktop);

// Cinnamon's schema first when the desktop list names "cinnamon" or "x-cinnamon".
std::array<std::string_view, 2> schemas_for(const std::optional<std::string>& desktop);

// The program's standard output when it ends successfully within the limit (400 ms by
// default) with valid UTF-8; its error output is discarded.
inline constexpr std::chrono::milliseconds desktop_query_limit{400};
std::optional<std::string> ask(const std::string& program, const std::vector<std::string>& args);
std::optional<std::string> ask(const std::string& program, const std::vector<std::string>& args,
                               const RunLimits& limits);

// The factor in a settings tool's or the portal's output: "1.25", "<1.25>", "(<double 1.25>,)".
std::optional<double> factor_in(std::string_view output);

}  // namespace orvan::app
