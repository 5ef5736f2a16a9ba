#include "orvan/app/links_desktop.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "app_fixture.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::EnvVar;
using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;
using testing_support::write_script;

// A probe that answers true and records what it was asked.
struct Recorder {
  std::vector<BusEndpoint> asked;
  BusProbe probe() {
    // The probe holds a pointer to its Recorder, so the Recorder must outlive it and must not be
    // moved meanwhile.
    return [this](const BusEndpoint& e) {
      asked.push_back(e);
      return true;
    };
  }
};

// The recording probe always answers true, so an address found unusable here was turned down by
// its text alone, before any connection was tried.
TEST(SessionBusUsable, ReadsTheAddressBeforeProbing) {
  const fs::path runtime = "/run/user/1000";
  // A guid is 32 hexadecimal digits, in either case; the row with one digit fewer is refused.
  const std::string guid = "0123456789abcdef0123456789ABCDEF";
  struct Row {
    std::optional<std::string> address;
    bool usable;
    // The endpoint the probe must be asked about, or empty when it must not be asked. The unixexec
    // row is usable without being probed, since its address names a program to run and no socket
    // to connect to.
    std::optional<BusEndpoint> probed;
  };
  const Row rows[] = {
      {std::nullopt, true, bus::UnixPath{"/run/user/1000/bus"}},
      {"unix:path=/tmp/b,guid=" + guid, true, bus::UnixPath{"/tmp/b"}},
      {"unix:abstract=/tmp/dbus-x", true, bus::Abstract{"/tmp/dbus-x"}},
      {"unix:path=/tmp/b,guid=0123456789abcdef0123456789abcde", false, std::nullopt},  // 31 digits
      {"unix:dir=/tmp", false, std::nullopt},
      {"unix:tmpdir=/tmp", false, std::nullopt},
      {"unix:path=/a,abstract=b", false, std::nullopt},
      {"unix:", false, std::nullopt},
      {"tcp:host=localhost,port=5555", true, bus::Tcp{"localhost", 5555}},
      {"tcp:host=localhost,port=5555,family=ipv6", true, bus::Tcp{"localhost", 5555}},
      {"tcp:host=localhost,port=70000", false, std::nullopt},
      {"tcp:host=localhost,port=55a", false, std::nullopt},
      {"tcp:host=localhost,port=1,family=unix", false, std::nullopt},
      {"tcp:host=localhost,port=1,bind=*", false, std::nullopt},
      {"tcp:port=1", false, std::nullopt},
      {"nonce-tcp:host=localhost,port=1", false, std::nullopt},
      {"nonce-tcp:host=localhost,port=1,noncefile=/n", true, bus::Tcp{"localhost", 1}},
      {"unixexec:path=/usr/bin/dbus-bridge", true, std::nullopt},
      {"unixexec:argv0=x", false, std::nullopt},
      {"launchd:env=X", false, std::nullopt},
      {"no colon", false, std::nullopt},
      {"unix:path=/a,", false, std::nullopt},
      {"unix:path", false, std::nullopt},
      {"unix:pa_th=/a", false, std::nullopt},
      {"unix:pa-th=/a", false, std::nullopt},
      {"unix:path=", false, std::nullopt},
      {"unix:path=/a;unix:path=/b", true,
       bus::UnixPath{"/a;unix:path=/b"}},                   // one entry, never split
      {"unix:path=/a,path=/b", true, bus::UnixPath{"/b"}},  // the last repeat wins
  };
  for (const auto& row : rows) {
    // A fresh recorder for each row keeps the count of questions at one or none.
    Recorder r;
    EXPECT_EQ(session_bus_usable(r.probe(), row.address, runtime), row.usable)
        << row.address.value_or("(none)");
    if (row.probed) {
      ASSERT_EQ(r.asked.size(), 1u) << row.address.value_or("(none)");
      EXPECT_EQ(r.asked[0], *row.probed) << row.address.value_or("(none)");
    } else {
      EXPECT_TRUE(r.asked.empty()) << row.address.value_or("(none)");
    }
  }
  EXPECT_EQ(runtime_folder(std::string("/x")), fs::path("/x"));
  // Without a value the folder is built under /run/user/, and just that start is compared because
  // the rest depends on the machine.
  EXPECT_TRUE(runtime_folder(std::nullopt).string().starts_with("/run/user/"));
}

// A private dbus-daemon on one address; stopped with the test.
class Daemon {
 public:
  explicit Daemon(const std::string& listen)
      : child_(
            {"dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=" + listen}) {
    // The daemon prints its address once it is listening, so waiting for the line also waits until
    // it can be connected to. If it cannot start, the address stays empty and the tests stop at
    // their first check of it.
    if (auto line = child_.read_line()) address_ = *line;
  }
  const std::string& address() const { return address_; }

 private:
  Child child_;
  std::string address_;
};

TEST(SessionBusProbe, ConnectsToARealDaemonOnEveryKindOfAddress) {
  TempFolder tmp;
  Daemon on_path("unix:path=" + (tmp / "bus").string());
  ASSERT_FALSE(on_path.address().empty());
  // The printed address carries the daemon's guid as well, so this also runs the guid check on a
  // real value.
  EXPECT_TRUE(session_bus_usable(probe_bus, on_path.address(), tmp.path()));
  EXPECT_TRUE(session_bus_usable(probe_bus, std::nullopt,
                                 tmp.path()));  // the socket "bus" in the runtime folder

  // Abstract names are no files and are shared beyond the temporary folder, so the process id
  // keeps test runs at the same time apart.
  const std::string name = "/tmp/orvan-test-" + std::to_string(::getpid());
  Daemon abstract("unix:abstract=" + name);
  ASSERT_TRUE(abstract.address().starts_with("unix:abstract=")) << abstract.address();
  EXPECT_TRUE(session_bus_usable(probe_bus, abstract.address(), tmp.path()));
  // A Linux socket address has 108 bytes for the name and an abstract one spends the first on a
  // zero byte, so 108 characters are one too many.
  EXPECT_FALSE(probe_bus(bus::Abstract{std::string(108, 'x')}));

  // Port 0 lets the system pick a free port; the printed address then holds the real number, which
  // is the one to probe.
  Daemon tcp("tcp:host=127.0.0.1,port=0");
  ASSERT_TRUE(tcp.address().starts_with("tcp:")) << tcp.address();
  EXPECT_TRUE(session_bus_usable(probe_bus, tcp.address(), tmp.path()));
}

TEST(SessionBusProbe, IsFalseWithoutADaemon) {
  TempFolder tmp;
  // The folder is empty, so the default socket "bus" is missing from it.
  EXPECT_FALSE(session_bus_usable(probe_bus, std::nullopt, tmp.path()));
  EXPECT_FALSE(session_bus_usable(probe_bus, "unix:path=" + (tmp / "none").string(), tmp.path()));
  EXPECT_FALSE(session_bus_usable(probe_bus, "unix:abstract=/tmp/orvan-nobody-here", tmp.path()));
  EXPECT_FALSE(session_bus_usable(
      probe_bus, "tcp:host=127.0.0.1,port=" + std::to_string(testing_support::free_port()),
      tmp.path()));
  // Names under .invalid are reserved and never resolve, so this covers a failed lookup and not a
  // refused connection.
  EXPECT_FALSE(probe_bus(bus::Tcp{"no-such-host.invalid", 1}));
}

TEST(RunningAppImage, WantsTheExecutableInsideAppDirAndARealFile) {
  TempFolder tmp;
  write_file(tmp / "Orvanta.AppImage", "ELF");
  write_file(tmp / "mnt" / "usr" / "bin" / "orvanta", "ELF");
  const auto exe = tmp / "mnt" / "usr" / "bin" / "orvanta";
  const std::string image = (tmp / "Orvanta.AppImage").string();
  const std::string appdir = (tmp / "mnt").string();
  // The image path is given back only when the image is a file and the executable lies inside the
  // folder; the checks below break one condition at a time.
  EXPECT_EQ(running_appimage(image, appdir, exe), fs::path(image));
  EXPECT_EQ(running_appimage(image, appdir + "/", exe), fs::path(image));
  EXPECT_EQ(running_appimage(image, std::nullopt, exe), std::nullopt);
  // An empty folder name counts like a missing one.
  EXPECT_EQ(running_appimage(image, "", exe), std::nullopt);
  EXPECT_EQ(running_appimage(image, (tmp / "other").string(), exe), std::nullopt);
  EXPECT_EQ(running_appimage(tmp.path().string(), appdir, exe), std::nullopt);  // a folder
  EXPECT_EQ(running_appimage(image, appdir, std::nullopt), std::nullopt);
  // "mn" is the start of "mnt" as text, so comparing plain strings would wrongly accept it.
  EXPECT_EQ(running_appimage(image, (tmp / "mn").string(), exe),
            std::nullopt);  // a prefix of a name is no folder
}

TEST(XdgDataDirs, KeepsAbsoluteParts) {
  const fs::path user = "/home/a/.local/share";
  // The relative part and the empty parts left by the closing colons are dropped, and the user's
  // folder comes first.
  EXPECT_EQ(xdg_data_dirs(user, std::string("rel/dir:/opt/share::")),
            (std::vector<fs::path>{user, "/opt/share"}));
  const std::vector<fs::path> fallback{user, "/usr/local/share", "/usr/share"};
  // A variable that is set but empty gives the same standard folders as one that is not set.
  EXPECT_EQ(xdg_data_dirs(user, std::string("")), fallback);
  EXPECT_EQ(xdg_data_dirs(user, std::nullopt), fallback);
}

TEST(HandlerEntry, EscapesThePathForExecAndTryExec) {
  EXPECT_EQ(desktop_string("a\\b\nc\td\re"), "a\\\\b\\nc\\td\\re");
  // The Exec value is escaped twice, first for its quotes and then as a desktop string: a quote
  // becomes \" and then \\", and one backslash becomes four. A percent sign is doubled because
  // single ones start field codes such as %u. TryExec is a plain path, so it gets the second step
  // only and its backslash becomes two.
  EXPECT_EQ(handler_entry("/opt/My \"App\" $x `y` 100% a\\b.AppImage"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Orvanta\n"
            "Exec=\"/opt/My \\\\\"App\\\\\" \\\\$x \\\\`y\\\\` 100%% a\\\\\\\\b.AppImage\" %u\n"
            "TryExec=/opt/My \"App\" $x `y` 100% a\\\\b.AppImage\n"
            "Terminal=false\n"
            "MimeType=x-scheme-handler/orvan;\n"
            "NoDisplay=true\n");
}

TEST(DesktopEntryInstalled, LooksUnderPrefixFolders) {
  TempFolder tmp;
  // A hyphen in an entry's id may stand for a folder or belong to the file name. Here the first
  // hyphen is a folder and the second is part of the name.
  write_file(tmp / "b" / "applications" / "org" / "gnome-web.desktop", "x");
  write_file(tmp / "a" / "applications" / "plain.desktop", "x");
  const std::vector<fs::path> dirs{tmp / "a", tmp / "b"};
  EXPECT_TRUE(desktop_entry_installed("plain.desktop", dirs));
  EXPECT_TRUE(desktop_entry_installed("org-gnome-web.desktop", dirs));
  EXPECT_FALSE(desktop_entry_installed("org-gnome-other.desktop", dirs));
  // Now both hyphens are folders, so the search has to try each split and go deeper than one
  // level.
  write_file(tmp / "a" / "applications" / "org" / "gnome" / "other.desktop", "x");
  EXPECT_TRUE(desktop_entry_installed("org-gnome-other.desktop", dirs));
}

class FakeTools : public DesktopTools {
 public:
  // The default that default_for answers with; a successful make_default replaces it, so a later
  // registration sees the result of an earlier one.
  std::optional<std::string> current;
  std::optional<std::string> refuse_default;
  // Calls in the order they came, so a test can show that nothing was run.
  std::vector<std::string> calls;
  std::optional<std::string> default_for(std::string_view mime) override {
    calls.push_back("default_for " + std::string(mime));
    return current;
  }
  std::expected<void, std::string> make_default(std::string_view file,
                                                std::string_view mime) override {
    calls.push_back("make_default " + std::string(file) + " " + std::string(mime));
    if (refuse_default) return std::unexpected(*refuse_default);
    current = std::string(file);
    return {};
  }
  std::expected<void, std::string> refresh(const fs::path&) override {
    calls.push_back("refresh");
    return {};
  }
};

TEST(RegisterAppImage, WritesTheEntryAndTakesAFreeDefault) {
  TempFolder tmp;
  const fs::path apps = tmp / "data" / "applications";
  const std::vector<fs::path> dirs{tmp / "data", tmp / "system"};
  FakeTools tools;
  tools.current = "gone-program.desktop";  // left behind by a program that is gone
  auto outcome = register_appimage("/opt/Orvanta.AppImage", apps,
                                   "Orvanta.AppImage-handler.desktop", dirs, tools);
  // The current default has no entry file in either folder, so it counts as free and the new entry
  // takes its place.
  EXPECT_EQ(outcome, Registration{registration::Registered{}});
  EXPECT_EQ(read_file(apps / "Orvanta.AppImage-handler.desktop"),
            handler_entry("/opt/Orvanta.AppImage"));
  EXPECT_FALSE(fs::exists(apps / "Orvanta.AppImage-handler.desktop.tmp"));
  EXPECT_EQ(registration_report(outcome, apps / "x.desktop"),
            "registered as the program for orvan:// links (" + (apps / "x.desktop").string() + ")");

  // The same path again: nothing runs.
  tools.calls.clear();
  auto again = register_appimage("/opt/Orvanta.AppImage", apps, "Orvanta.AppImage-handler.desktop",
                                 dirs, tools);
  EXPECT_EQ(again, Registration{registration::Unchanged{}});
  // An entry that already holds the same text ends the work before any tool is asked, so not even
  // the default is looked up.
  EXPECT_TRUE(tools.calls.empty());
  EXPECT_EQ(registration_report(again, apps), std::nullopt);

  // Moved: rewritten; the program's own entry already is the default, so it is offered.
  auto moved = register_appimage("/new/Orvanta.AppImage", apps, "Orvanta.AppImage-handler.desktop",
                                 dirs, tools);
  EXPECT_EQ(moved, Registration{registration::Offered{"Orvanta.AppImage-handler.desktop"}});
  // The calls were cleared before the second registration, so this count covers only that one and
  // the move.
  EXPECT_EQ(std::count_if(tools.calls.begin(), tools.calls.end(),
                          [](const std::string& c) { return c.starts_with("make_default"); }),
            0);
  EXPECT_EQ(read_file(apps / "Orvanta.AppImage-handler.desktop"),
            handler_entry("/new/Orvanta.AppImage"));
}

TEST(RegisterAppImage, LeavesAnInstalledProgramInPlace) {
  TempFolder tmp;
  write_file(tmp / "system" / "applications" / "org" / "other-viewer.desktop", "x");
  FakeTools tools;
  // This id leads to org/other-viewer.desktop under the system folder, so the default is a program
  // still installed and must not be replaced.
  tools.current = "org-other-viewer.desktop";
  auto outcome =
      register_appimage("/opt/O.AppImage", tmp / "data" / "applications",
                        "O.AppImage-handler.desktop", {tmp / "data", tmp / "system"}, tools);
  EXPECT_EQ(outcome, Registration{registration::Offered{"org-other-viewer.desktop"}});
  EXPECT_EQ(registration_report(outcome, "/e.desktop"),
            "offered as a program for orvan:// links (/e.desktop); links still open with "
            "org-other-viewer.desktop");
}

TEST(RegisterAppImage, AFolderThatCannotBeMadeIsAFailure) {
  TempFolder tmp;
  write_file(tmp / "data", "a file where the folder should be");
  FakeTools tools;
  auto outcome =
      register_appimage("/opt/O.AppImage", tmp / "data" / "applications", "O.desktop", {}, tools);
  // Stops here on any other outcome, as std::get below would throw.
  ASSERT_TRUE(std::holds_alternative<registration::Failure>(outcome));
  EXPECT_TRUE(std::get<registration::Failure>(outcome).message.starts_with(
      (tmp / "data" / "applications").string() + " could not be made: "));
}

TEST(RegisterAppImage, AFailingXdgMimeLeavesNoEntryBehind) {
  TempFolder tmp;
  // The query succeeds and prints nothing, so there is no default and the entry tries to take it;
  // every other call fails with status 4.
  write_script(tmp / "bin" / "xdg-mime",
               "if [ \"$1\" = query ]; then exit 0; fi\necho 'no mimeapps.list here' >&2\nexit 4");
  // This tool fails as well, yet the report below speaks only of xdg-mime.
  write_script(tmp / "bin" / "update-desktop-database", "exit 1");
  // The scripts' folder comes first so that they hide the real tools, and the system folders stay
  // for the shell that runs them.
  EnvVar path("PATH", (tmp / "bin").string() + ":/usr/bin:/bin");
  SystemTools tools;
  const fs::path apps = tmp / "apps";
  auto outcome =
      register_appimage("/opt/O.AppImage", apps, "O.AppImage-handler.desktop", {tmp.path()}, tools);
  ASSERT_TRUE(std::holds_alternative<registration::Failure>(outcome));
  EXPECT_EQ(registration_report(outcome, apps / "O.AppImage-handler.desktop"),
            "could not register as the program for orvan:// links: xdg-mime said no (exit status: "
            "4): no mimeapps.list "
            "here");
  // The same path again counts as unchanged without a tool being called, so an entry left behind
  // would keep a later start from trying again.
  EXPECT_FALSE(fs::exists(apps / "O.AppImage-handler.desktop"));
}

TEST(SystemToolsRun, WordsFailures) {
  TempFolder tmp;
  write_script(tmp / "loud", "echo out; echo '  err  ' >&2; exit 2");
  write_script(tmp / "fine", "echo ' org-x.desktop '");
  EnvVar path("PATH", tmp.path().string() + ":/usr/bin:/bin");
  // The message takes the error stream, trimmed, and leaves out what went to standard output.
  EXPECT_EQ(SystemTools::run("loud", {}).error(), "loud said no (exit status: 2): err");
  EXPECT_TRUE(SystemTools::run("not-a-program-at-all", {})
                  .error()
                  .starts_with("not-a-program-at-all could not be run: "));
  // On success the output comes back untouched, spaces and line break included; default_for does
  // the trimming itself.
  EXPECT_EQ(SystemTools::run("fine", {}).value(), " org-x.desktop \n");
  write_script(tmp / "xdg-mime", "echo ' org-x.desktop '");
  SystemTools tools;
  EXPECT_EQ(tools.default_for(link_mime_type), "org-x.desktop");
  // Nothing but blanks trims to an empty name, which counts as having no default.
  write_script(tmp / "xdg-mime", "echo '   '");
  EXPECT_EQ(tools.default_for(link_mime_type), std::nullopt);
}

}  // namespace
}  // namespace orvan::app
