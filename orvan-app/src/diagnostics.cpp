// The diagnostics report of one window: a plain text a user can read, save and send.
//
//   Orvanta diagnostics — {local time with offset}
//   (empty line)
//   What this file contains: … (one line)
//   (empty line)
//   Version / Platform / the time-zone lines / Signed in here as
//   Database … (and Name, Backups for a local one) / Sharing / Restored at open from
//   (empty line)
//   Journal (oldest first):
//   every journal line
//
// Nothing is read from the database's records. Values that cannot be read take their
// fallback form, so the report never fails.

#include <fmt/core.h>

#include <filesystem>
#include <system_error>

#include "orvan/app/journal.hpp"
#include "orvan/app/session.hpp"
#include "orvan/app/base/settings_file.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/app/update.hpp"

namespace orvan::app {

namespace fs = std::filesystem;

namespace {

// The pieces join into one string with no newline in it, so it takes up one line of the report. It
// tells the reader what is and is not here, so a change to what the report writes must be weighed
// against this text.
constexpr std::string_view explanation =
    "What this file contains: the version, the operating system, the time zone, the open "
    "database's location, "
    "format and size (not its records), whether the database is shared, and the last few hundred "
    "things this "
    "program did or was refused, in any of its windows. A refusal is quoted as it was shown, so it "
    "may name a "
    "field and the value that was refused. Nothing else typed into any record is here.";

void line(std::string& out, std::string_view text) {
  out += text;
  out += '\n';
}

}  // namespace

// Everything about the machine comes in as arguments except the file, which is read here. With
// PRETTY_NAME="Some Linux 12", in_flatpak and a session type of wayland it gives: linux x86_64,
// Some Linux 12, Flatpak, wayland. An absent part is left out with its comma, and Flatpak wins
// when both flags are set.
std::string platform_text(const fs::path& os_release, bool in_flatpak, bool appimage,
                          const std::optional<std::string>& session_type) {
  std::string text = "linux x86_64";
  if (auto release = read_whole_file(os_release)) {
    // The views below point into `release`, which lives to the end of this block; the value is
    // copied into `text` before that.
    std::string_view rest = *release;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      std::string_view l = rest.substr(0, end);
      if (l.ends_with('\r')) l.remove_suffix(1);
      if (l.starts_with("PRETTY_NAME=")) {
        std::string_view value = l.substr(12);
        while (value.starts_with('"')) value.remove_prefix(1);
        while (value.ends_with('"')) value.remove_suffix(1);
        text += ", ";
        text += value;
        break;
      }
      // A last line without a newline must end the loop here: npos + 1 wraps to 0, so the step
      // below would remove nothing and the same line would be read forever.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  if (in_flatpak)
    text += ", Flatpak";
  else if (appimage)
    text += ", AppImage";
  if (session_type) text += ", " + *session_type;
  return text;
}

std::string platform_text() {
  std::optional<std::string> session;
  // getenv gives null for an unset variable, and a string may not be made from null; `session`
  // then stays empty and adds no part.
  if (const char* s = std::getenv("XDG_SESSION_TYPE")) session = s;
  return platform_text("/etc/os-release", update::running_in_flatpak(),
                       std::getenv("APPIMAGE") != nullptr, session);
}

std::string AppState::diagnostics_with_clock(const std::string& version,
                                             const std::string& platform,
                                             const std::optional<WindowClock>& clock) {
  return diagnostics_with_clock(version, platform, clock, read_app_zone());
}

// The parts are read one after another, not as one snapshot: the session lock covers the database
// lines only, so sharing, the restore and the journal may already be newer than those lines.
std::string AppState::diagnostics_with_clock(const std::string& version,
                                             const std::string& platform,
                                             const std::optional<WindowClock>& clock,
                                             const AppZone& zone) {
  std::string out;
  line(out, fmt::format("Orvanta diagnostics — {}", local_now_with_offset()));
  line(out, "");
  line(out, explanation);
  line(out, "");
  line(out, fmt::format("Version: {}", version));
  line(out, fmt::format("Platform: {}", platform));
  for (const std::string& l : time_zone_lines(clock, zone)) line(out, l);
  line(out, fmt::format("Signed in here as: {}", caller_.name));

  {
    // `remote` and `local` below point into session_, so the lock must last until the database
    // lines are done.
    std::lock_guard lock(session_mutex_);
    if (!session_) {
      line(out, "Database: none open");
    } else if (auto* remote = std::get_if<std::shared_ptr<RemoteSession>>(&*session_)) {
      const RemoteOpen o = (*remote)->opened();
      line(out, fmt::format("Database: '{}' on {} at {}, signed in as {}{}", o.database, o.server,
                            o.address, o.signed_in_as,
                            (*remote)->connection_lost() ? " — connection lost" : ""));
    } else {
      const auto& local = std::get<std::unique_ptr<OpenDatabase>>(*session_);
      // With an error code a missing file does not throw; the size is then no real one, so 0 is
      // written in its place.
      std::error_code ec;
      const auto size = fs::file_size(local->path(), ec);
      const auto& shared = local->engine();
      // The engine's mutex is taken while session_mutex_ is held. Code that needs both must take
      // them in this order, or two threads can wait for each other.
      std::lock_guard engine_lock(shared->mutex);
      core::Database& db = shared->engine->database();
      line(out, fmt::format("Database: {} ({} bytes), format {}, {} tables",
                            core::path_text(local->path()), ec ? 0 : size,
                            db.format_version().value_or(0), db.count_tables().value_or(0)));
      // Two layers: the read may fail, or succeed with no name set; both are written as (none).
      auto name = db.meta("display_name");
      line(out, fmt::format("Name: {}", name && *name ? **name : std::string("(none)")));
      if (const BackupRunner* runner = local->runner()) {
        const BackupStatus s = runner->status();
        line(out, fmt::format("Backups: {} kept, latest {}, {} failures{}", s.snapshots,
                              s.latest.value_or("none"), s.failures,
                              s.last_error ? ", last: " + *s.last_error : std::string()));
      } else {
        line(out, "Backups: not running");
      }
    }
  }

  const HostingStatus sharing = sharing_.status();
  if (sharing.on) {
    line(out, fmt::format("Sharing: on at {}, {} desks connected", sharing.address.value_or("?"),
                          sharing_.connected_desks().size()));
  } else {
    line(out, "Sharing: off");
  }
  if (auto opened = report(); opened && opened->restore) {
    line(out, fmt::format("Restored at open from {}", opened->restore->restored_from));
  }
  line(out, "");
  line(out, "Journal (oldest first):");
  for (const std::string& l : Journal::global().lines()) line(out, l);
  return out;
}

}  // namespace orvan::app
