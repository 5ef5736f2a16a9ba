#include "orvan/app/links_desktop.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>

#include "orvan/app/base/file_paths.hpp"
#include "orvan/app/process.hpp"
#include "orvan/app/base/settings_file.hpp"
#include "orvan/core/base/unique_fd.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::app {

namespace fs = std::filesystem;

namespace {

// Compares whole path components, not characters, so "/opt/app2" is not inside "/opt/app".
// Symbolic links are not resolved here; the caller does that first.
bool inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Falls back to the path as given when it cannot be resolved, for instance because it does not
// exist.
fs::path canonical_or_given(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// Tests whether something is listening: the connection is closed again when the descriptor goes
// out of scope, and nothing is sent.
bool connect_unix(const std::string& name, bool abstract) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socklen_t length = 0;
  if (abstract) {
    if (name.size() >= sizeof addr.sun_path) return false;
    addr.sun_path[0] = '\0';
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    // An abstract name starts with a zero byte and has no terminator, so the length must be exact
    // or trailing zeros would become part of the name. With the path at offset 2, a name of 5
    // bytes gives 2 + 1 + 5 = 8.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  } else {
    if (name.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, name.data(), name.size());
    // The extra byte is the terminator, already zero because the address was cleared and the size
    // check leaves room for it.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  }
  core::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return false;
  return ::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), length) == 0;
}

// Tries the first address the lookup returns. The socket is non-blocking so that the wait for a
// connection can be limited to 300 milliseconds; the name lookup before it has no such limit.
bool connect_tcp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    return false;
  const addrinfo first = *found;
  sockaddr_storage address{};
  // Copied out because the lookup result is freed before the socket connects.
  std::memcpy(&address, first.ai_addr, first.ai_addrlen);
  const socklen_t length = first.ai_addrlen;
  ::freeaddrinfo(found);
  core::UniqueFd s(::socket(first.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.get() < 0) return false;
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{s.get(), POLLOUT, 0};
  if (::poll(&p, 1, 300) != 1) return false;
  // The socket also becomes writable when the connection fails, so the pending socket error has to
  // tell the two apart.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
  return error == 0;
}

bool is_hex32(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// An empty key fails, so an address piece such as "=x" makes the whole address unusable.
bool key_ok(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

}  // namespace

// Success means the program both started and reported success. A failure to start and a refusal
// give different messages, and the second carries the program's trimmed error output.
std::expected<std::string, std::string> SystemTools::run(const std::string& program,
                                                         const std::vector<std::string>& args) {
  auto done = run_program(program, args);
  if (!done)
    return std::unexpected(fmt::format("{} could not be run: {}", program, done.error().message));
  if (!done->success) {
    return std::unexpected(
        fmt::format("{} said no ({}): {}", program, done->status, trim(done->err)));
  }
  return std::move(done->out);
}

// Empty output means that no default is set, and a failed query gives the same answer.
std::optional<std::string> SystemTools::default_for(std::string_view mime) {
  auto out = run("xdg-mime", {"query", "default", std::string(mime)});
  if (!out) return std::nullopt;
  const std::string text(trim(core::lossy_text(*out)));
  if (text.empty()) return std::nullopt;
  return text;
}

std::expected<void, std::string> SystemTools::make_default(std::string_view desktop_file,
                                                           std::string_view mime) {
  auto out = run("xdg-mime", {"default", std::string(desktop_file), std::string(mime)});
  if (!out) return std::unexpected(out.error());
  return {};
}

std::expected<void, std::string> SystemTools::refresh(const fs::path& applications) {
  auto out = run("update-desktop-database", {applications.string()});
  if (!out) return std::unexpected(out.error());
  return {};
}

// The two variables alone prove little, since a program started from another AppImage inherits
// them. The executable must therefore lie inside the mounted folder, with both paths resolved
// first so that symbolic links do not hide the match.
std::optional<fs::path> running_appimage(const std::optional<std::string>& appimage,
                                         const std::optional<std::string>& appdir,
                                         const std::optional<fs::path>& executable) {
  if (!appimage || appimage->empty() || !appdir || appdir->empty() || !executable)
    return std::nullopt;
  if (!inside(canonical_or_given(*executable), canonical_or_given(*appdir))) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*appimage, ec)) return std::nullopt;
  return fs::path(*appimage);
}

// The user's folder comes first and is kept whatever the variable holds. Relative and empty parts
// are skipped: "/opt/share::x" adds just "/opt/share". If no part is usable, the two standard
// folders are added.
std::vector<fs::path> xdg_data_dirs(const fs::path& user_data,
                                    const std::optional<std::string>& value) {
  std::vector<fs::path> dirs{user_data};
  bool any = false;
  if (value) {
    std::string_view rest = *value;
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view part = rest.substr(0, colon);
      if (part.starts_with('/')) {
        dirs.emplace_back(std::string(part));
        any = true;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (!any) {
    dirs.emplace_back("/usr/local/share");
    dirs.emplace_back("/usr/share");
  }
  return dirs;
}

// Escapes a value for a desktop entry, where a raw line break would end the line and start a new
// key.
std::string desktop_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The path passes through three layers in a fixed order: quoting for the command line, escaping
// for the file, then doubling of percent signs. A "$" becomes "\$" and then "\\$"; one backslash
// ends up as four. TryExec takes a plain path, so it gets the file escaping alone.
std::string handler_entry(const fs::path& appimage) {
  const std::string path = core::path_text(appimage);
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string exec;
  // A "%" in the path is doubled to keep it from being read as a field code. The real "%u" is
  // added afterwards and so stays single.
  for (char c : desktop_string(quoted)) {
    exec += c;
    if (c == '%') exec += '%';
  }
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=Orvanta\nExec={} "
      "%u\nTryExec={}\nTerminal=false\nMimeType={};\n"
      "NoDisplay=true\n",
      exec, desktop_string(path), link_mime_type);
}

// A hyphen in a desktop file's name can stand for a subfolder, so leading hyphens are turned into
// slashes one after another: "a-b-c.desktop" is also looked for as "a/b-c.desktop" and
// "a/b/c.desktop".
bool desktop_entry_installed(std::string_view desktop_file,
                             const std::vector<fs::path>& data_dirs) {
  std::vector<std::string> candidates{std::string(desktop_file)};
  for (std::size_t i = 0; i < desktop_file.size(); ++i) {
    if (desktop_file[i] != '-') continue;
    std::string candidate(desktop_file);
    for (std::size_t j = 0; j <= i; ++j) {
      if (candidate[j] == '-') candidate[j] = '/';
    }
    candidates.push_back(std::move(candidate));
  }
  for (const fs::path& dir : data_dirs) {
    for (const std::string& c : candidates) {
      std::error_code ec;
      if (fs::is_regular_file(dir / "applications" / c, ec)) return true;
    }
  }
  return false;
}

Registration register_appimage(const fs::path& appimage, const fs::path& applications,
                               const std::string& desktop_file,
                               const std::vector<fs::path>& data_dirs, DesktopTools& tools) {
  const fs::path entry = applications / desktop_file;
  const std::string wanted = handler_entry(appimage);
  // An identical entry ends the work before any tool runs, so a default the user has since changed
  // is left alone. A moved AppImage changes the text and goes through registration again.
  if (auto current = read_whole_file(entry); current && *current == wanted)
    return registration::Unchanged{};

  // Asked before the entry is written, so the new entry cannot influence the answer. The place is
  // taken when there is no default, or when the default names another entry that is not found in
  // the data folders.
  const std::optional<std::string> current = tools.default_for(link_mime_type);
  const bool take =
      !current || (*current != desktop_file && !desktop_entry_installed(*current, data_dirs));

  if (std::error_code ec = make_folders(applications)) {
    return registration::Failure{
        fmt::format("{} could not be made: {}", applications.string(), ec.message())};
  }
  if (std::error_code ec = core::replace_file(entry, wanted, {.side = with_extension(entry, "desktop.tmp")})) {
    return registration::Failure{
        fmt::format("{} could not be written: {}", entry.string(), ec.message())};
  }
  (void)tools.refresh(applications);
  // A failed refresh does not stop the registration. Not taking the place implies that a current
  // default was found, so reading it here is valid.
  if (!take) return registration::Offered{*current};
  if (auto made = tools.make_default(desktop_file, link_mime_type); !made) {
    std::error_code ec;
    // Without this removal the next start would find the entry as wanted, report it unchanged, and
    // not try again to become the default.
    fs::remove(entry, ec);
    return registration::Failure{made.error()};
  }
  return registration::Registered{};
}

// Gives no text for the unchanged outcome, so an ordinary start has nothing to report.
std::optional<std::string> registration_report(const Registration& outcome, const fs::path& entry) {
  if (const auto* f = std::get_if<registration::Failure>(&outcome)) {
    return fmt::format("could not register as the program for orvan:// links: {}", f->message);
  }
  if (std::holds_alternative<registration::Registered>(outcome)) {
    return fmt::format("registered as the program for orvan:// links ({})", entry.string());
  }
  if (const auto* o = std::get_if<registration::Offered>(&outcome)) {
    return fmt::format("offered as a program for orvan:// links ({}); links still open with {}",
                       entry.string(), o->handler);
  }
  return std::nullopt;
}

bool probe_bus(const BusEndpoint& endpoint) {
  if (const auto* u = std::get_if<bus::UnixPath>(&endpoint)) return connect_unix(u->path, false);
  if (const auto* a = std::get_if<bus::Abstract>(&endpoint)) return connect_unix(a->name, true);
  const auto& t = std::get<bus::Tcp>(endpoint);
  return connect_tcp(t.host, t.port);
}

// Without the variable, the owner of /proc/self supplies the user id, for example
// "/run/user/1000". If that cannot be read, the id falls back to 0.
fs::path runtime_folder(const std::optional<std::string>& xdg_runtime_dir) {
  if (xdg_runtime_dir) return fs::path(*xdg_runtime_dir);
  struct stat st {};
  const unsigned uid = ::stat("/proc/self", &st) == 0 ? st.st_uid : 0;
  return fs::path(fmt::format("/run/user/{}", uid));
}

// Without an address, the socket named "bus" in the runtime folder is tried. Otherwise
// "unix:path=/x/bus" is split into the transport "unix" and the key "path" with the value
// "/x/bus". A malformed address gives false and the probe is not called.
bool session_bus_usable(const BusProbe& probe, const std::optional<std::string>& address,
                        const fs::path& runtime) {
  if (!address) return probe(bus::UnixPath{(runtime / "bus").string()});
  const std::string_view entry = *address;
  const auto colon = entry.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view transport = entry.substr(0, colon);
  const std::string_view rest = entry.substr(colon + 1);
  std::map<std::string, std::string, std::less<>> keys;
  if (!rest.empty()) {
    std::size_t pos = 0;
    while (true) {
      const std::size_t comma = rest.find(',', pos);
      const std::string_view piece =
          rest.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
      const auto eq = piece.find('=');
      if (eq == std::string_view::npos) return false;
      const std::string_view key = piece.substr(0, eq);
      const std::string_view value = piece.substr(eq + 1);
      if (!key_ok(key) || value.empty()) return false;
      // A repeated key keeps its last value.
      keys.insert_or_assign(std::string(key), std::string(value));
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
  }
  auto has = [&](std::string_view k) { return keys.find(k) != keys.end(); };
  // Valid only after has() has confirmed the key, because a failed lookup is dereferenced
  // unchecked.
  auto value = [&](std::string_view k) -> const std::string& { return keys.find(k)->second; };
  if (has("guid") && !is_hex32(value("guid"))) return false;

  if (transport == "unix") {
    // Exactly one location may be given. "dir" and "tmpdir" count towards that but lead to false,
    // since they name a place to create a socket and not one to connect to.
    const int given =
        int(has("path")) + int(has("abstract")) + int(has("dir")) + int(has("tmpdir"));
    if (given != 1) return false;
    if (has("path")) return probe(bus::UnixPath{value("path")});
    if (has("abstract")) return probe(bus::Abstract{value("abstract")});
    return false;
  }
  // This transport starts a program instead of connecting to a socket, so the presence of its path
  // is accepted without a probe.
  if (transport == "unixexec") return has("path");
  if (transport == "tcp" || transport == "nonce-tcp") {
    if (!has("host") || !has("port") || has("bind")) return false;
    const std::string& p = value("port");
    unsigned port = 0;
    // The whole text must be a number: "80x" stops early and is refused, as is a minus sign. The
    // upper limit keeps the later narrowing to 16 bits from changing the value.
    const auto [end, err] = std::from_chars(p.data(), p.data() + p.size(), port);
    if (err != std::errc() || end != p.data() + p.size() || port > 65535) return false;
    if (has("family") && value("family") != "ipv4" && value("family") != "ipv6") return false;
    if (transport == "nonce-tcp" && !has("noncefile")) return false;
    return probe(bus::Tcp{value("host"), static_cast<std::uint16_t>(port)});
  }
  return false;
}

// Takes both settings from the environment. An address that is not valid UTF-8 is treated as
// unset, so the check falls back to the runtime folder.
bool session_bus_usable(const BusProbe& probe) {
  std::optional<std::string> address;
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && is_utf8(a)) address = a;
  std::optional<std::string> runtime;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR")) runtime = r;
  return session_bus_usable(probe, address, runtime_folder(runtime));
}

}  // namespace orvan::app
