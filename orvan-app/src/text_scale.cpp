/*
 * Finds the desktop's text scaling factor by running a command line tool and parsing what it
 * prints. desktop_text_scale looks at the environment and the sandbox marker file, then read_with
 * asks for the key in two settings schemas, gsettings outside a sandbox and the desktop portal
 * inside one. Each answer passes through factor_in, and the first that gives a usable number ends
 * the search. A failure at any step becomes nullopt, so callers get a factor in range or none.
 */
#include "orvan/app/text_scale.hpp"

#include <fmt/core.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "orvan/app/base/settings_file.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::app {

namespace {

constexpr std::string_view gnome = "org.gnome.desktop.interface";
constexpr std::string_view cinnamon = "org.cinnamon.desktop.interface";
constexpr std::string_view key = "text-scaling-factor";

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::vector<std::string> portal_call(std::string_view method, std::string_view schema) {
  return {"call",
          "--session",
          "--dest",
          "org.freedesktop.portal.Desktop",
          "--object-path",
          "/org/freedesktop/portal/desktop",
          "--method",
          fmt::format("org.freedesktop.portal.Settings.{}", method),
          std::string(schema),
          std::string(key)};
}

}  // namespace

// Both schemas are returned whatever the desktop is; its name only decides which is asked first.
// The name is a colon-separated list, so "Budgie:X-Cinnamon" fails on its first entry, matches on
// the second and puts cinnamon in front.
std::array<std::string_view, 2> schemas_for(const std::optional<std::string>& desktop) {
  if (desktop) {
    std::string_view rest = *desktop;
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (equals_ascii_nocase(entry, "cinnamon") || equals_ascii_nocase(entry, "x-cinnamon")) {
        return {cinnamon, gnome};
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return {gnome, cinnamon};
}

// Takes a bare number as well as the portal's wrapped one: "(<<1.25>>,)" loses its brackets and
// comma from both ends and leaves 1.25.
std::optional<double> factor_in(std::string_view output) {
  std::string_view t = trim(output);
  while (!t.empty() && (t.front() == '<' || t.front() == '(')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ')' || t.back() == ',' || t.back() == '>')) t.remove_suffix(1);
  if (t.starts_with("double ")) t.remove_prefix(7);
  t = trim(t);
  // from_chars does not accept a leading plus sign.
  if (t.starts_with('+')) t.remove_prefix(1);
  double value = 0;
  const auto [end, err] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || err != std::errc() || end != t.data() + t.size()) return std::nullopt;
  // from_chars also reads "nan", which is neither below 0.5 nor above 3.0, so the range test alone
  // would let it through.
  if (!std::isfinite(value) || value < 0.5 || value > 3.0) return std::nullopt;
  return value;
}

std::optional<std::string> ask(const std::string& program, const std::vector<std::string>& args,
                               const RunLimits& limits) {
  auto done = run_program(program, args, limits);
  if (!done || !done->success || !is_utf8(done->out)) return std::nullopt;
  return std::move(done->out);
}

std::optional<std::string> ask(const std::string& program, const std::vector<std::string>& args) {
  RunLimits limits;
  limits.time_limit = desktop_query_limit;
  return ask(program, args, limits);
}

std::optional<double> read_with(const CommandRunner& run, bool in_sandbox,
                                const std::optional<std::string>& desktop) {
  for (std::string_view schema : schemas_for(desktop)) {
    std::optional<std::string> output;
    if (!in_sandbox) {
      output = run("gsettings", {"get", std::string(schema), std::string(key)});
    } else {
      output = run("gdbus", portal_call("ReadOne", schema));
      // Read is the older portal method, tried when ReadOne gives nothing; its extra layer of
      // wrapping is stripped by factor_in too.
      if (!output) output = run("gdbus", portal_call("Read", schema));
    }
    if (output) {
      // Output that holds no usable factor does not end the search; the next schema is still
      // asked.
      if (auto factor = factor_in(*output)) return factor;
    }
  }
  return std::nullopt;
}

std::optional<double> desktop_text_scale() {
  std::optional<std::string> desktop;
  if (const char* value = std::getenv("XDG_CURRENT_DESKTOP"); value && is_utf8(value))
    desktop = value;
  std::error_code ec;
  const bool sandbox = std::filesystem::exists("/.flatpak-info", ec);
  return read_with(
      [](const std::string& p, const std::vector<std::string>& a) { return ask(p, a); }, sandbox,
      desktop);
}

}  // namespace orvan::app
