// Commands that act on the calling window, its close state and the dialog words.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "ipc/commands_internal.hpp"

namespace orvan::shell {

// An unset variable gives nullopt, a set but empty one an empty string. The value is copied
// because a later change to the environment may overwrite what getenv points to.
std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The first variable that is set and not empty decides. Reads go through `environment` alone, so
// the caller controls what is seen.
std::optional<std::string> system_region(
    const std::function<std::optional<std::string>(const char*)>& environment) {
  // As the C library reads them: LC_ALL over the category, the category over LANG.
  for (const char* name : {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LANG"}) {
    auto value = environment(name);
    if (!value || value->empty()) continue;
    // Encoding and modifier are dropped for the comparison: C.UTF-8 becomes C. With neither mark,
    // find_first_of gives npos and the whole value stays.
    std::string bare = value->substr(0, value->find_first_of(".@"));
    std::transform(bare.begin(), bare.end(), bare.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    // This ends the search instead of moving to the next variable: with LC_ALL unset, LC_TIME=C
    // and LANG=de_DE.UTF-8, the result is nullopt, not the German region.
    if (bare == "C" || bare == "POSIX") return std::nullopt;
    // Returned as it was set, case and suffix kept, for example de_DE.UTF-8; `bare` served the
    // comparison only.
    return value;
  }
  return std::nullopt;
}

}  // namespace orvan::shell

namespace orvan::shell::commands {

namespace {

// The zoom a page may ask for: the pages send their text size divided by 100.
constexpr double smallest_zoom = 0.25;
constexpr double largest_zoom = 4.0;

// The widest margin a report page may have.
constexpr double widest_margin_mm = 50;

Answer done(std::expected<void, std::string> result) {
  if (!result) return refuse(result.error());
  return json_null();
}

}  // namespace

Answer set_zoom(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto factor = args.number("factor");
  if (!factor) return refuse(factor.error());
  // clamp would let NaN through, since its comparisons are false for it, so this test has to come
  // first.
  if (!std::isfinite(*factor)) return refuse("a zoom factor is a finite number");
  // Out of range is corrected, not refused: 5 becomes 4 and 0.1 becomes 0.25.
  return done(shell.host.set_zoom(call.label, std::clamp(*factor, smallest_zoom, largest_zoom)));
}

Answer set_window_title(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto title = args.text("title");
  if (!title) return refuse(title.error());
  return done(shell.host.set_title(call.label, *title));
}

Answer set_window_min_width(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto width = args.number("width");
  if (!width) return refuse(width.error());
  // Only NaN is refused. An infinity ends at 1200 or 600 in the clamp, but NaN would pass it and
  // has no meaningful rounding to an integer.
  if (std::isnan(*width)) return refuse("a window width is a number");
  const double clamped = std::clamp(*width, 600.0, 1200.0);
  return done(shell.host.set_min_size(call.label, static_cast<int>(std::lround(clamped)), 600));
}

Answer close_window(Shell& shell, const Call& call) { return done(shell.host.destroy(call.label)); }

// The state is kept under the window's label and stays page_asking until something sets it again,
// as close_cancelled does with idle.
Answer close_asking(Shell& shell, const Call& call) {
  shell.closing.set(call.label, CloseState::page_asking);
  return json_null();
}

Answer close_cancelled(Shell& shell, const Call& call) {
  shell.closing.set(call.label, CloseState::idle);
  return json_null();
}

Answer app_version(Shell& shell, const Call&) { return json_string(shell.version); }

Answer system_region(Shell& shell, const Call&) {
  // The qualifier is needed: inside `commands` the plain name finds this command, not the lookup
  // in the enclosing namespace.
  const auto region = shell::system_region(shell.environment);
  return region ? json_string(*region) : json_null();
}

Answer set_shell_words(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto words = args.record<ShellWords>("said");
  if (!words) return refuse(words.error());
  shell.words.replace(std::move(*words));
  return json_null();
}

// Every argument is checked before the host is called, so a refused one prints nothing.
Answer print_page(Shell& shell, const Call& call) {
  const Arguments args(call.command, call.args);
  auto paper = args.text("paper");
  if (!paper) return refuse(paper.error());
  auto orientation = args.text("orientation");
  if (!orientation) return refuse(orientation.error());
  auto margin = args.number("margin_mm");
  if (!margin) return refuse(margin.error());
  PrintPage page;
  if (*paper == "a4") {
    page.paper = PrintPage::Paper::a4;
  } else if (*paper == "letter") {
    page.paper = PrintPage::Paper::letter;
  } else if (*paper == "legal") {
    page.paper = PrintPage::Paper::legal;
  } else {
    return refuse("the paper is one of a4, letter and legal");
  }
  if (*orientation != "portrait" && *orientation != "landscape")
    return refuse("the paper is portrait or landscape");
  page.landscape = *orientation == "landscape";
  // Both limits are allowed. NaN fails neither comparison, so isfinite is what catches it.
  if (!std::isfinite(*margin) || *margin < 0 || *margin > widest_margin_mm)
    return refuse("a margin is from 0 to 50 mm");
  page.margin_mm = *margin;
  return done(shell.host.print_page(call.label, page));
}

}  // namespace orvan::shell::commands
