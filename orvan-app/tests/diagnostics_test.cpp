/*
 * Checks the plain-text report a window gives about itself, and the parts it is put together from:
 * the time zone lines, the wording for /etc/localtime, the platform line and the clock a window
 * sends as JSON. Most tests bring an AppState into one condition (empty, a local file, connected,
 * just restored), ask for the report with a fixed version, platform and zone, and look for exact
 * lines in it, so changed wording fails here. The journal belongs to the whole process, so its
 * part of the report is compared with the journal itself. The last test changes the process's own
 * TZ and has to put it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "app_fixture.hpp"
#include "orvan/app/journal.hpp"
#include "orvan/app/session.hpp"
#include "session_fakes.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::without_snapshots;

// A fixed reading of the app's side, so that the report doesn't depend on the machine. Only the
// offset varies, in minutes (60 is printed as UTC+01:00); the Paris name and the two SQLite times
// stay as they are even when a test passes 330 or -300.
AppZone zone(std::optional<std::int64_t> offset = 60) {
  AppZone z;
  z.offset_minutes = offset;
  z.sqlite_local = "2026-01-01 11:00:00";
  z.sqlite_utc = "2026-01-01 10:00:00";
  z.tz = "Europe/Paris";
  z.localtime = "/etc/localtime → /usr/share/zoneinfo/Europe/Paris";
  return z;
}

// What the journal holds depends on which tests ran before in this process, so the expected text
// is built from it and not written out.
std::string journal_text() {
  std::string out;
  for (const auto& l : Journal::global().lines()) out += l + "\n";
  return out;
}

// The report without its first line, which holds the time.
std::string after_heading(const std::string& report) {
  // With no line break, find gives npos, and npos + 1 wraps to 0: the report comes back whole.
  return report.substr(report.find('\n') + 1);
}

TEST(Diagnostics, AnEmptyWindowGivesTheBareReport) {
  AppState window(without_snapshots());
  const std::string report =
      window.diagnostics_with_clock("1.6.0", "linux x86_64, Debian", std::nullopt, zone());
  // This line holds the moment of the call, so only its shape can be matched: date, time and a
  // signed offset.
  EXPECT_TRUE(std::regex_match(
      report.substr(0, report.find('\n')),
      std::regex(R"(Orvanta diagnostics — \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d\d:\d\d)")))
      << report;
  // The rest is compared as one string, so an added, dropped or reordered line fails too. The
  // caller's name and the journal are asked of the running program, as the test sets neither.
  EXPECT_EQ(after_heading(report),
            "\n"
            "What this file contains: the version, the operating system, the time zone, the open "
            "database's location, "
            "format and size (not its records), whether the database is shared, and the last few "
            "hundred things this "
            "program did or was refused, in any of its windows. A refusal is quoted as it was "
            "shown, so it may name a "
            "field and the value that was refused. Nothing else typed into any record is here.\n"
            "\n"
            "Version: 1.6.0\n"
            "Platform: linux x86_64, Debian\n"
            "Time zone, as the window sees it: not said\n"
            "Time zone, as the app sees it: UTC+01:00, TZ=Europe/Paris, /etc/localtime → "
            "/usr/share/zoneinfo/Europe/Paris, SQLite's local time 2026-01-01 11:00:00 against UTC "
            "2026-01-01 10:00:00\n"
            "Signed in here as: " +
                window.caller().name +
                "\n"
                "Database: none open\n"
                "Sharing: off\n"
                "\n"
                "Journal (oldest first):\n" +
                journal_text());
}

TEST(Diagnostics, TimeZoneLinesNameBothViewsAndTheirDisagreement) {
  // 330 minutes are 5 hours and 30 minutes, hence UTC+05:30; an empty zone name is put as "(no
  // name)".
  EXPECT_EQ(time_zone_lines(WindowClock{"", 330}, zone(330)).at(0),
            "Time zone, as the window sees it: (no name), UTC+05:30");
  EXPECT_EQ(time_zone_lines(WindowClock{"America/New_York", -300}, zone(-300)).at(0),
            "Time zone, as the window sees it: America/New_York, UTC-05:00");
  // The names still differ here, UTC against Europe/Paris: only the offsets decide whether there
  // is a disagreement.
  EXPECT_EQ(time_zone_lines(WindowClock{"UTC", 0}, zone(0)).size(), 2u);  // agreeing: no third line
  auto differ = time_zone_lines(WindowClock{"UTC", 0}, zone(60));
  ASSERT_EQ(differ.size(), 3u);
  EXPECT_EQ(
      differ[2],
      "The window and the app disagree about the time zone (UTC+00:00 against UTC+01:00): a new "
      "record takes "
      "the window's time; a record made without a new row, such as an import, takes the app's.");
  // Without an offset on the app's side there is nothing to compare, so no third line comes,
  // whatever the window says. A TZ that is set but empty reads "TZ=", which the report keeps apart
  // from one that is not set.
  AppZone unreadable;
  unreadable.tz = "";
  unreadable.localtime = "no /etc/localtime";
  auto lines = time_zone_lines(WindowClock{"UTC", 0}, unreadable);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Time zone, as the app sees it: could not be read, TZ=, no /etc/localtime");
  unreadable.tz.reset();
  EXPECT_EQ(time_zone_lines(std::nullopt, unreadable)[1],
            "Time zone, as the app sees it: could not be read, TZ not set, no /etc/localtime");
  // The real reading works on this machine.
  EXPECT_TRUE(read_app_zone().offset_minutes.has_value());
}

// The link's target is shown as it is written, relative path and all, not resolved. The answer
// speaks of /etc/localtime whichever path was passed in.
TEST(Diagnostics, LocaltimeIsALinkAFileOrMissing) {
  TempFolder tmp;
  fs::create_symlink("../usr/share/zoneinfo/Asia/Tokyo", tmp / "link");
  testing_support::write_file(tmp / "file", "TZif");
  EXPECT_EQ(localtime_part((tmp / "link").string()),
            "/etc/localtime → ../usr/share/zoneinfo/Asia/Tokyo");
  EXPECT_EQ(localtime_part((tmp / "file").string()), "/etc/localtime is a file, not a link");
  EXPECT_EQ(localtime_part((tmp / "none").string()), "no /etc/localtime");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = text.find('\n', pos);
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// The wanted text must equal a whole line; a part of one is not found.
bool has_line(const std::string& report, const std::string& wanted) {
  for (const auto& l : lines_of(report)) {
    if (l == wanted) return true;
  }
  return false;
}

TEST(Diagnostics, ALocalDatabaseShowsItsFileNameAndBackups) {
  TempFolder tmp;
  Services services;
  // The runner only hands back a fixed status, so the backup line can be foretold: fields left
  // alone give "0 kept, latest none", and without a last error the line ends after the count.
  services.start_backups = [](const fs::path&,
                              const BackupPolicy&) -> std::unique_ptr<BackupRunner> {
    BackupStatus failing;
    failing.failures = 2;
    return std::make_unique<testing_support::FixedRunner>(failing);
  };
  AppState window(services);
  ASSERT_TRUE(window.create(tmp / "Shop.crv", "Shop"));
  std::string report = window.diagnostics_with_clock("1.6.0", "p", std::nullopt, zone());
  // Asked of the file itself, with no command run in the window since the report, so both give the
  // same size.
  const auto size = fs::file_size(tmp / "Shop.crv");
  EXPECT_TRUE(has_line(report, "Database: " + (tmp / "Shop.crv").string() + " (" +
                                   std::to_string(size) + " bytes), format 20, 0 tables"))
      << report;
  EXPECT_TRUE(has_line(report, "Name: Shop"));
  EXPECT_TRUE(has_line(report, "Backups: 0 kept, latest none, 2 failures"));
  EXPECT_FALSE(has_line(report, "Restored at open from"));

  services.start_backups = [](const fs::path&,
                              const BackupPolicy&) -> std::unique_ptr<BackupRunner> {
    BackupStatus kept;
    // Now every field is set, and the error's text follows the count as "last: disk full". The
    // word stays "failures" for a count of 1.
    kept.snapshots = 4;
    kept.latest = "snap 4";
    kept.failures = 1;
    kept.last_error = "disk full";
    return std::make_unique<testing_support::FixedRunner>(kept);
  };
  AppState other(services);
  ASSERT_TRUE(other.create(tmp / "Other.crv", "Other"));
  EXPECT_TRUE(has_line(other.diagnostics_with_clock("v", "p", std::nullopt, zone()),
                       "Backups: 4 kept, latest snap 4, 1 failures, last: disk full"));
}

TEST(Diagnostics, ANamelessDatabaseWithoutBackups) {
  TempFolder tmp;
  {
    // The block closes this connection before the window opens the file. A name is given at
    // creation, so its row is deleted by SQL to get a database without one.
    auto db = core::Database::create(tmp / "n.crv", "x");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("DELETE FROM _sys_meta WHERE key = 'display_name'"));
  }
  Services services;
  // No function to start backups means no runner at all, which reads "not running", unlike a
  // runner that has kept 0 snapshots.
  services.start_backups = nullptr;
  AppState window(services);
  ASSERT_TRUE(window.open(OpenOptions::at(tmp / "n.crv")));
  const std::string report = window.diagnostics_with_clock("v", "p", std::nullopt, zone());
  EXPECT_TRUE(has_line(report, "Name: (none)"));
  EXPECT_TRUE(has_line(report, "Backups: not running"));
}

TEST(Diagnostics, AConnectedWindowWhoseLinkBrokeSaysSo) {
  AppState window(without_snapshots());
  auto client = std::make_unique<testing_support::FakeClient>();
  // Kept to break the link once the session owns the client: moving the unique_ptr leaves the
  // object where it is, so this stays valid while the window holds the session.
  auto* raw = client.get();
  auto pump =
      NewsPump::start(std::make_unique<testing_support::QuietSource>(), [](std::uint64_t) {});
  window.adopt_remote(std::make_unique<RemoteSession>(
      std::move(client), std::make_shared<std::atomic<std::uint64_t>>(0), std::move(pump),
      RemoteOpen{"Stock", "hostbox", "Ann", "10.0.0.2:4000", {}}, "fp"));
  EXPECT_TRUE(has_line(window.diagnostics_with_clock("v", "p", std::nullopt, zone()),
                       "Database: 'Stock' on hostbox at 10.0.0.2:4000, signed in as Ann"));
  *raw->broken = true;
  // The same window asked again: the host, address and login are still named, and only the ending
  // is new.
  EXPECT_TRUE(has_line(
      window.diagnostics_with_clock("v", "p", std::nullopt, zone()),
      "Database: 'Stock' on hostbox at 10.0.0.2:4000, signed in as Ann — connection lost"));
}

TEST(Diagnostics, ARestoreAppliedAtOpenIsNamed) {
  TempFolder tmp;
  { ASSERT_TRUE(core::Database::create(tmp / "Books.crv", "Books")); }
  { ASSERT_TRUE(core::Database::create(tmp / "Copy.crv", "Copy")); }
  // Staging comes before the open below, because the staged copy takes the place of Books only as
  // the file is opened.
  ASSERT_TRUE(backup::stage_copy(tmp / "Books.crv", tmp / "Copy.crv", "", 5));
  AppState window(without_snapshots());
  ASSERT_TRUE(window.open(OpenOptions::at(tmp / "Books.crv")));
  EXPECT_TRUE(has_line(window.diagnostics_with_clock("v", "p", std::nullopt, zone()),
                       "Restored at open from " + (tmp / "Copy.crv").string()));
}

TEST(Platform, JoinsTheKnownParts) {
  TempFolder tmp;
  // The carriage returns and the quotes around the value must not reach the platform line.
  testing_support::write_file(
      tmp / "os-release",
      "NAME=x\r\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\r\nID=debian\n");
  EXPECT_EQ(platform_text(tmp / "os-release", false, true, std::string("wayland")),
            "linux x86_64, Debian GNU/Linux 12 (bookworm), AppImage, wayland");
  // With both flags set only Flatpak is named, and a missing os-release or session type leaves its
  // part out without an empty place between commas.
  EXPECT_EQ(platform_text(tmp / "none", true, true, std::nullopt), "linux x86_64, Flatpak");
  // The real reading differs by machine, so only its start is checked.
  EXPECT_TRUE(platform_text().starts_with("linux x86_64"));
}

TEST(Diagnostics, WindowClockIsReadWithBothMembers) {
  EXPECT_EQ(json::from_text<WindowClock>(R"({"zone":"Asia/Kolkata","offset_minutes":330})").value(),
            (WindowClock{"Asia/Kolkata", 330}));
  // A missing member is an error that names it, not a silent default offset.
  auto missing = json::from_text<WindowClock>(R"({"zone":"x"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("offset_minutes"), std::string::npos);
  auto wrong = json::from_text<WindowClock>(R"("clock")");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message.find("struct WindowClock"), std::string::npos);
}

// The real reading of the program's clock, under a zone a quarter of an hour off the hour.
TEST(Diagnostics, TheProgramsZoneIsReadFromTheProcessClock) {
  const char* before = std::getenv("TZ");
  // Copied at once, since setenv may invalidate what getenv returned. None stands for a TZ that
  // was not set, so that it can be unset again and not left empty.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("TZ", "Asia/Kathmandu", 1);
  ::tzset();
  const AppZone kathmandu = read_app_zone();
  // Put back before the first assertion: a failing ASSERT leaves the test at once, and later tests
  // would run under the Kathmandu zone.
  if (saved) ::setenv("TZ", saved->c_str(), 1); else ::unsetenv("TZ");
  ::tzset();

  // 5 * 60 + 45 = 345, so minutes lost by rounding to whole or half hours would show.
  ASSERT_EQ(kathmandu.offset_minutes, 345);
  const auto agreeing = time_zone_lines(WindowClock{"Asia/Kathmandu", 345}, kathmandu);
  ASSERT_EQ(agreeing.size(), 2u);
  EXPECT_EQ(agreeing[0], "Time zone, as the window sees it: Asia/Kathmandu, UTC+05:45");
  // The machine's own /etc/localtime and the current time can't be known here, so each of the
  // three wordings and any time of the right shape will do.
  const std::regex app_line(
      "Time zone, as the app sees it: UTC\\+05:45, TZ=Asia/Kathmandu, "
      "(/etc/localtime → .+|/etc/localtime is a file, not a link|no /etc/localtime), "
      "SQLite's local time \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d against UTC "
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
  EXPECT_TRUE(std::regex_match(agreeing[1], app_line)) << agreeing[1];

  // 330 against 345: a quarter of an hour apart is enough for the disagreement line.
  const auto differing = time_zone_lines(WindowClock{"Asia/Kolkata", 330}, kathmandu);
  ASSERT_EQ(differing.size(), 3u);
  EXPECT_EQ(differing[2],
            "The window and the app disagree about the time zone (UTC+05:30 against UTC+05:45): a "
            "new record takes the window's time; a record made without a new row, such as an "
            "import, takes the app's.");
}

}  // namespace
}  // namespace orvan::app
