#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gtk/gtk_opener.hpp"

namespace orvan::shell::gtk {
namespace {

namespace fs = std::filesystem;

// A desktop of its own: one handler, for the probe's own scheme, that writes the
// environment it was started with to a file. GIO reads these folders on its first use, so
// this test runs alone in its program.
TEST(DesktopOpener, TheProgramsItOpensAreStartedWithoutWhatItWithholds) {
  const fs::path home = fs::temp_directory_path() / ("orvan-opener-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "data/applications");
  fs::create_directories(home / "config");
  const fs::path written = home / "environment.txt";
  std::ofstream(home / "data/applications/orvan-probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=Probe\n"
      << "Exec=/bin/sh -c \"env > " << written.string() << "\" %u\n"
      << "MimeType=x-scheme-handler/orvan-probe;\n";
  std::ofstream(home / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/orvan-probe=orvan-probe.desktop\n";
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (home / "none").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (home / "none").c_str(), 1);
  ::setenv("GDK_GL", "disable", 1);
  ::setenv("ORVAN_PROBE_KEPT", "yes", 1);

  DesktopOpener opener;
  opener.withhold({"GDK_GL"});
  const auto opened = opener.open_address("orvan-probe:start");
  ASSERT_TRUE(opened.has_value()) << opened.error();

  std::string environment;
  for (int tries = 0; tries < 200 && environment.find("ORVAN_PROBE_KEPT") == std::string::npos;
       ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(written);
    std::stringstream text;
    text << in.rdbuf();
    environment = text.str();
  }
  EXPECT_NE(environment.find("\nORVAN_PROBE_KEPT=yes\n"), std::string::npos) << environment;
  EXPECT_EQ(environment.find("GDK_GL="), std::string::npos) << environment;
  fs::remove_all(home);
}

}  // namespace
}  // namespace orvan::shell::gtk
