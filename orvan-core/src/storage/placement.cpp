/*
 * Decides whether a database file sits somewhere it could be damaged or cannot be reached, and
 * words the warning. assess() runs its checks in order and returns the first hazard: the sandbox
 * portal, then sync folders, both judged from the path text alone, and last the filesystem type,
 * which asks the probe about the disk. The english() and said() overloads turn a hazard into plain
 * text and a translatable message, sharing one table for the network kinds.
 */
#include "orvan/core/storage/placement.hpp"

#include <fmt/core.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <vector>

#include "orvan/core/storage/paths.hpp"

namespace orvan::core {

namespace {

struct KindRow {
  NetworkKind kind;
  std::string_view english;
  std::string_view key;
};

// row() indexes this table by the numeric value of the kind, so the rows must stay in the order of
// those values.
constexpr std::array<KindRow, 5> kinds{{
    {NetworkKind::Nfs, "an NFS mount", "fs.nfs"},
    {NetworkKind::Smb, "an SMB share", "fs.smb"},
    {NetworkKind::Cifs, "an SMB (CIFS) share", "fs.cifs"},
    {NetworkKind::Coda, "a Coda filesystem", "fs.coda"},
    {NetworkKind::Fuse, "a FUSE-mounted filesystem", "fs.fuse"},
}};

const KindRow& row(NetworkKind kind) { return kinds[static_cast<std::size_t>(kind)]; }

// The components of a path after its root, with repeated separators and "." dropped.
struct Components {
  bool rooted = false;
  std::vector<std::string> names;
};

// ".." is kept as an ordinary name and links are not followed: "/a//./b/" gives rooted with the
// names a and b.
Components components(std::string_view p) {
  Components out;
  out.rooted = !p.empty() && p.front() == '/';
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    std::size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    std::string_view name = p.substr(i, j - i);
    if (!name.empty() && name != ".") out.names.emplace_back(name);
    i = j;
  }
  return out;
}

// The path without its last component; none for a root or an empty path.
std::optional<std::string> parent_of(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty() || p == "/") return std::nullopt;
  std::size_t slash = p.rfind('/');
  // A bare name such as "a.db" has an empty parent, which differs from none: callers can tell a
  // relative path from the root.
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

std::string lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would not become "i" and names would stop matching the table.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Looks only at the folders above the file, from the top down, so a file that is itself called
// "dropbox" raises no warning. The first folder that matches names the service.
std::optional<std::string> sync_folder_on_the_way(std::string_view path) {
  auto parent = parent_of(path);
  if (!parent) return std::nullopt;
  Components c = components(*parent);
  std::vector<std::string> names;
  if (c.rooted) names.emplace_back("/");
  for (auto& n : c.names) names.push_back(lossy_text(n));
  for (const auto& name : names) {
    if (auto service = sync_service(name)) return service;
  }
  return std::nullopt;
}

}  // namespace

std::string_view english(NetworkKind kind) { return row(kind).english; }

Said said(NetworkKind kind) { return Said(std::string(row(kind).key)); }

// Maps the type number that statfs reports to a network kind. Numbers not listed here give none,
// and assess() then reports no hazard.
std::optional<NetworkKind> network_kind(std::uint32_t f_type) {
  switch (f_type) {
    case 0x6969u:
      return NetworkKind::Nfs;
    case 0x517Bu:
    case 0xFE534D42u:
      return NetworkKind::Smb;
    case 0xFF534D42u:
      return NetworkKind::Cifs;
    case 0x73757245u:
      return NetworkKind::Coda;
    case 0x65735546u:
      return NetworkKind::Fuse;
    default:
      return std::nullopt;
  }
}

std::string english(const Hazard& h) {
  if (const auto* n = std::get_if<hazard::NetworkFilesystem>(&h)) {
    return fmt::format(
        "is on {}, and a database opened over a network filesystem gets corrupted. Copy the file "
        "onto this computer to use it here, or open it where it is kept and share it from there.",
        english(n->kind));
  }
  if (const auto* s = std::get_if<hazard::SyncFolder>(&h)) {
    return fmt::format(
        "is inside a {0} folder, and a sync client copying the file while it is written corrupts "
        "it. Move the file out of the {0} folder to use it here.",
        s->service);
  }
  return "is outside the folders Orvanta can reach from its sandbox. Move the file into your "
         "Documents, Desktop or Downloads folder and open it from there.";
}

Said said(const Hazard& h, const std::filesystem::path& path) {
  std::string shown = path_text(path);
  if (const auto* n = std::get_if<hazard::NetworkFilesystem>(&h)) {
    return Said("file.networkFilesystem", {{"path", shown}})
        .part("kind", std::string(english(n->kind)), said(n->kind));
  }
  if (const auto* s = std::get_if<hazard::SyncFolder>(&h)) {
    return Said("file.syncFolder", {{"path", shown}, {"service", s->service}});
  }
  return Said("file.sandboxPortal", {{"path", shown}});
}

PlacementProbe PlacementProbe::system() {
  PlacementProbe p;
  p.exists = [](const std::filesystem::path& place) {
    // c_str() ends at the first NUL, so without this test stat would answer for a shorter,
    // different path.
    if (place.native().find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(place.c_str(), &st) == 0;
  };
  p.filesystem_type = [](const std::filesystem::path& place) -> std::optional<std::uint32_t> {
    struct statfs st {};
    if (::statfs(place.c_str(), &st) != 0) return std::nullopt;
    // The field's width and sign depend on the platform. Cut to 32 unsigned bits, a value with the
    // top bit set, such as 0xFF534D42, still equals its case in network_kind().
    return static_cast<std::uint32_t>(st.f_type);
  };
  return p;
}

std::optional<std::string> sync_service(std::string_view folder_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> names{{
      {"dropbox", "Dropbox"},
      {"owncloud", "ownCloud"},
      {"nextcloud", "Nextcloud"},
      {"googledrive", "Google Drive"},
      {"google drive", "Google Drive"},
      {"icloud drive", "iCloud Drive"},
      {"mobile documents", "iCloud Drive"},
      {"com~apple~clouddocs", "iCloud Drive"},
      {"onedrive", "OneDrive"},
  }};
  // The table holds lower-case names, so the folder name is lowered before the comparison; new
  // rows must be lower case too.
  std::string name = lower(folder_name);
  for (const auto& [folder, service] : names) {
    if (name == folder) return std::string(service);
  }
  // Also catches names with a suffix, such as "OneDrive - Work", which the exact comparison above
  // misses.
  if (name.starts_with("onedrive")) return std::string("OneDrive");
  return std::nullopt;
}

bool through_portal(const std::filesystem::path& path) {
  Components c = components(path.native());
  if (!c.rooted) return false;
  std::vector<std::string> n;
  for (auto& name : c.names) n.push_back(lossy_text(name));
  // The third component may be anything, as in /run/user/1000/doc/ab12/file.db. Five names are the
  // least that put something below "doc"; the folder itself does not count.
  if (n.size() >= 5 && n[0] == "run" && n[1] == "user" && n[3] == "doc") return true;
  if (n.size() >= 4 && n[0] == "run" && n[1] == "flatpak" && n[2] == "doc") return true;
  return false;
}

std::optional<Hazard> assess(const std::filesystem::path& path) {
  // Built on the first call and shared by later ones.
  static const PlacementProbe probe = PlacementProbe::system();
  return assess(path, probe);
}

std::optional<Hazard> assess(const std::filesystem::path& path, const PlacementProbe& probe) {
  if (through_portal(path)) return hazard::SandboxPortal{};
  if (auto service = sync_folder_on_the_way(path.native())) return hazard::SyncFolder{*service};

  std::string place = path.native();
  // The file may not exist yet, so the nearest existing ancestor stands in for it: for
  // /mnt/x/new/a.db with only /mnt/x present, the filesystem of /mnt/x is examined. The climb ends
  // at the root, or at the first component of a relative path.
  while (!probe.exists(place)) {
    auto parent = parent_of(place);
    if (!parent || parent->empty()) break;
    place = *parent;
  }
  if (place.find('\0') != std::string::npos) return std::nullopt;
  auto type = probe.filesystem_type(place);
  // When the filesystem cannot be queried, no hazard is reported.
  if (!type) return std::nullopt;
  if (auto kind = network_kind(*type)) return hazard::NetworkFilesystem{*kind};
  return std::nullopt;
}

}  // namespace orvan::core
