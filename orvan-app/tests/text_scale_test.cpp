/*
 * Checks how the desktop's text scale is found, from the text a settings command prints up to
 * running that command. The first tests feed strings to the parser and the schema chooser, and the
 * next pass read_with a scripted runner and compare both the result and the commands it asked for.
 * The StubTools tests start real processes from shell scripts placed first on PATH, while the last
 * test needs an installed gsettings with the GNOME schema. Environment variables are set through
 * EnvVar objects, which must exist before the call that reads them.
 */
#include "orvan/app/text_scale.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "app_fixture.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvVar;
using testing_support::TempFolder;
using testing_support::write_script;

// Accepted factors run from 0.5 to 3.0 with both ends included, so 0.4 and 3.5 give nothing. The
// number must fill the whole text once the wrapping is gone, and a typed value is taken as a
// double but not as a uint32.
TEST(FactorIn, ReadsPlainAndPortalForms) {
  struct Row {
    const char* output;
    std::optional<double> factor;
  };
  const Row rows[] = {
      {"1.25\n", 1.25},
      {"(<<1.5>>,)\n", 1.5},
      {"(<double 1.5>,)", 1.5},
      {"<2.0>", 2.0},
      {"0.5", 0.5},
      {"3.0", 3.0},
      {"0.4", std::nullopt},
      {"3.5", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"", std::nullopt},
      {"1.25 extra", std::nullopt},
      {"(<uint32 1>,)", std::nullopt},
  };
  // Exact comparison of doubles works here because every expected factor, such as 1.25, has an
  // exact binary form.
  for (const auto& row : rows) EXPECT_EQ(factor_in(row.output), row.factor) << row.output;
}

// The desktop variable is a colon-separated list whose entries are compared whole and without
// regard to case: "foo:CINNAMON" matches, "cinnamonish" does not.
TEST(SchemasFor, AsksCinnamonFirstOnCinnamon) {
  using Pair = std::array<std::string_view, 2>;
  const Pair gnome_first{"org.gnome.desktop.interface", "org.cinnamon.desktop.interface"};
  const Pair cinnamon_first{"org.cinnamon.desktop.interface", "org.gnome.desktop.interface"};
  EXPECT_EQ(schemas_for(std::string("ubuntu:GNOME")), gnome_first);
  EXPECT_EQ(schemas_for(std::nullopt), gnome_first);
  EXPECT_EQ(schemas_for(std::string("X-Cinnamon:extra")), cinnamon_first);
  EXPECT_EQ(schemas_for(std::string("foo:CINNAMON")), cinnamon_first);
  EXPECT_EQ(schemas_for(std::string("cinnamonish")), gnome_first);
}

// A runner that answers from a table and records every call.
struct Scripted {
  std::map<std::string, std::optional<std::string>> answers;  // "program method-or-schema"
  std::vector<std::string> calls;
  // The runner keeps a pointer to this object, so the Scripted must stay alive and in place while
  // the runner is in use.
  CommandRunner runner() {
    return [this](const std::string& program,
                  const std::vector<std::string>& args) -> std::optional<std::string> {
      // For gsettings the schema is argument 1; for the other program the method is argument 7 and
      // the schema argument 8. Since at() throws on a shorter list, a changed command line shows
      // up as a failing test.
      std::string key = program == "gsettings" ? program + " " + args.at(1)
                                               : program + " " + args.at(7) + " " + args.at(8);
      calls.push_back(key);
      auto it = answers.find(key);
      // A command missing from the table counts as one that failed.
      return it == answers.end() ? std::nullopt : it->second;
    };
  }
};

TEST(ReadWith, OutsideTheSandboxAsksTheSettingsToolPerSchema) {
  Scripted s;
  s.answers["gsettings org.gnome.desktop.interface"] =
      "0.4\n";  // out of range: the other schema is asked
  s.answers["gsettings org.cinnamon.desktop.interface"] = "1.75\n";
  EXPECT_EQ(read_with(s.runner(), false, std::nullopt), 1.75);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"gsettings org.gnome.desktop.interface",
                                               "gsettings org.cinnamon.desktop.interface"}));
  Scripted none;
  EXPECT_EQ(read_with(none.runner(), false, std::string("GNOME")), std::nullopt);
  EXPECT_EQ(none.calls.size(), 2u);
}

TEST(ReadWith, InsideTheSandboxFallsBackToTheOlderPortalMethod) {
  Scripted s;
  s.answers["gdbus org.freedesktop.portal.Settings.Read org.gnome.desktop.interface"] =
      "(<<1.25>>,)\n";
  // The first schema answers through the older method, so the second schema is not asked and two
  // calls are recorded.
  EXPECT_EQ(read_with(s.runner(), true, std::nullopt), 1.25);
  EXPECT_EQ(s.calls,
            (std::vector<std::string>{
                "gdbus org.freedesktop.portal.Settings.ReadOne org.gnome.desktop.interface",
                "gdbus org.freedesktop.portal.Settings.Read org.gnome.desktop.interface"}));
  // Output that does not parse moves to the next schema without trying the older method.
  Scripted odd;
  odd.answers["gdbus org.freedesktop.portal.Settings.ReadOne org.gnome.desktop.interface"] =
      "(<'x'>,)";
  EXPECT_EQ(read_with(odd.runner(), true, std::nullopt), std::nullopt);
  // One call for the unreadable answer, then both methods for the second schema, which has no
  // answers: 1 + 2 = 3.
  EXPECT_EQ(odd.calls.size(), 3u);
}

class StubTools : public testing::Test {
 protected:
  void SetUp() override {
    // The stub folder comes first so its scripts win over installed tools; the system folders stay
    // because the scripts need programs such as sleep.
    path_ = std::make_unique<EnvVar>("PATH", tmp_.path().string() + ":/usr/bin:/bin");
  }
  TempFolder tmp_;
  std::unique_ptr<EnvVar> path_;
};

TEST_F(StubTools, AskGivesTheOutputOfASuccessfulProgramOnly) {
  write_script(tmp_ / "gsettings", "echo 1.25; echo noise >&2");
  write_script(tmp_ / "failing", "echo 1.5; exit 3");
  // Octal 377 is the byte 0xFF, which cannot occur in UTF-8. The program succeeds, yet its output
  // is expected to be dropped.
  write_script(tmp_ / "binary", "printf '\\377'");
  EXPECT_EQ(ask("gsettings", {"get", "x", "y"}), "1.25\n");
  EXPECT_EQ(ask("failing", {}), std::nullopt);
  EXPECT_EQ(ask("binary", {}), std::nullopt);
  EXPECT_EQ(ask("no-such-program-here", {}), std::nullopt);
  testing_support::EnvVar desktop("XDG_CURRENT_DESKTOP", std::nullopt);
  // Only gsettings has a stub here, so the whole path is checked only where no Flatpak info file
  // exists.
  if (!fs::exists("/.flatpak-info")) {
    EXPECT_EQ(desktop_text_scale(), 1.25);
  }
}

TEST_F(StubTools, AHangingSettingsToolIsKilledAtTheLimit) {
  // With exec, sleep takes the place of the shell, so killing the started process ends the sleep
  // too and leaves no child holding the output open.
  write_script(tmp_ / "gsettings",
               "if [ \"$2\" = org.gnome.desktop.interface ]; then exec sleep 30; fi; echo 2.5");
  // The hanging run's limit is measured on a clock that runs ahead 100 ms at every look;
  // the other schema's run has the real limit.
  auto fake = std::make_shared<std::chrono::steady_clock::time_point>();
  RunLimits limits;
  limits.time_limit = desktop_query_limit;
  // The clock is captured through a shared pointer, so copies of the limits advance the same time.
  limits.now = [fake] { return *fake += std::chrono::milliseconds(100); };
  int hung = 0;
  const auto started = std::chrono::steady_clock::now();
  auto scale = read_with(
      [&](const std::string& p, const std::vector<std::string>& a) {
        if (a.at(1) != "org.gnome.desktop.interface") return ask(p, a);
        auto out = ask(p, a, limits);
        if (!out) ++hung;
        return out;
      },
      false, std::nullopt);
  EXPECT_EQ(hung, 1);
  EXPECT_EQ(scale, 2.5);
  // Far below the 30 seconds of the sleep, so the hanging run was ended rather than waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// A limit no real settings tool comes near, however loaded the machine.
RunLimits generous() {
  RunLimits limits;
  limits.time_limit = std::chrono::seconds(5);
  return limits;
}

TEST(RealSettingsTool, ReadsTheGnomeFactorFromAKeyfileBackend) {
  TempFolder tmp;
  // The keyfile backend and the temporary config folder keep the write away from the user's own
  // settings. They must be set before gsettings starts, since a child process takes its
  // environment at launch.
  EnvVar backend("GSETTINGS_BACKEND", "keyfile");
  EnvVar config("XDG_CONFIG_HOME", tmp.path().string());
  EnvVar desktop("XDG_CURRENT_DESKTOP", std::string("GNOME"));
  ASSERT_EQ(testing_support::run_status(
                {"gsettings", "set", "org.gnome.desktop.interface", "text-scaling-factor", "1.5"}),
            0);
  EXPECT_EQ(read_with([](const std::string& p,
                         const std::vector<std::string>& a) { return ask(p, a, generous()); },
                      false, std::string("GNOME")),
            1.5);
}

}  // namespace
}  // namespace orvan::app
