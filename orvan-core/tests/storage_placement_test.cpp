/*
 * Checks which places are accepted for a database file: assess() gets a path and a probe and must
 * answer with the hazard it finds, or with nothing. The probes are built from a map of folders to
 * statfs types, so portal, sync-folder and network cases run without a real mount. Where two
 * hazards apply at once, the cases fix which one is named: the portal before FUSE, the sync folder
 * before NFS. The later tests use the default probe on the real temp directory and then check the
 * keys, parameters and English sentences made from a hazard.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "orvan/core/storage/db_error.hpp"
#include "orvan/core/storage/placement.hpp"

namespace orvan::core {
namespace {

namespace fs = std::filesystem;

// A file system made of the folders listed, each with its statfs type; every other place
// does not exist.
PlacementProbe fake(std::map<std::string, std::uint32_t> places) {
  PlacementProbe p;
  // Both callbacks hold their own copy of the map, so the probe outlives the argument. Keys are
  // compared as exact strings: a listed "/mnt/share" is not found as "/mnt/share/".
  p.exists = [places](const fs::path& place) { return places.contains(place.native()); };
  p.filesystem_type = [places](const fs::path& place) -> std::optional<std::uint32_t> {
    auto it = places.find(place.native());
    // An unlisted place has no type at all, which is a different answer from a listed place with a
    // harmless type.
    if (it == places.end()) return std::nullopt;
    return it->second;
  };
  return p;
}

constexpr std::uint32_t ext4 = 0xEF53;

TEST(Placement, PortalPaths) {
  // Only the root exists and it is ext4, so a hazard found here can come from nothing but the text
  // of the path.
  auto probe = fake({{"/", ext4}});
  struct Case {
    const char* path;
    bool portal;
  } cases[] = {
      {"/run/user/1000/doc/1a2b3c/shop.crv", true},
      {"/run//user/./1000/doc/x", true},
      {"/run/user/1000/doc", false},
      {"/run/flatpak/doc/x.crv", true},
      {"/run/flatpak/doc", false},
      {"/run/User/1000/doc/x/y.crv", false},
      {"run/user/1000/doc/x/y.crv", false},
  };
  // Doubled slashes and single dots do not hide a portal path: "/run//user/./1000/doc/x" counts as
  // "/run/user/1000/doc/x". The doc folder itself is not one, only something below it. Case
  // matters ("/run/User" fails), and the path without a leading slash does not match.
  for (const auto& c : cases) {
    EXPECT_EQ(through_portal(c.path), c.portal) << c.path;
    auto h = assess(c.path, probe);
    // assess() must agree with through_portal(): the answer is SandboxPortal exactly when the path
    // text is a portal path.
    EXPECT_EQ(h == std::optional<Hazard>(hazard::SandboxPortal{}), c.portal) << c.path;
  }
  // The portal store is a FUSE file system itself; the portal answer comes first.
  auto fuse = fake({{"/run/user/1000/doc/1a2b3c", 0x65735546}});
  EXPECT_EQ(assess("/run/user/1000/doc/1a2b3c/shop.crv", fuse),
            std::optional<Hazard>(hazard::SandboxPortal{}));
}

TEST(Placement, SyncFoldersOnTheWay) {
  auto probe = fake({{"/", ext4}});
  struct Case {
    const char* path;
    std::optional<std::string> service;
  } cases[] = {
      {"/home/ann/Dropbox/shop.crv", "Dropbox"},
      {"/home/ann/DROPBOX/shop.crv", "Dropbox"},
      {"/home/ann/My Dropbox/shop.crv", std::nullopt},
      {"/home/ann/OneDrive - Work/shop.crv", "OneDrive"},
      {"/home/ann/onedrive/shop.crv", "OneDrive"},
      {"/home/ann/Library/Mobile Documents/com~apple~CloudDocs/x.crv", "iCloud Drive"},
      {"/home/ann/Google Drive/a/b.crv", "Google Drive"},
      {"/home/ann/googledrive/b.crv", "Google Drive"},
      {"/srv/Nextcloud/b.crv", "Nextcloud"},
      {"/srv/ownCloud/b.crv", "ownCloud"},
      {"/home/ann/dropbox", std::nullopt},
      {"dropbox", std::nullopt},
      {"Dropbox/shop.crv", "Dropbox"},
  };
  // A folder name has to match whole, ignoring ASCII case: "DROPBOX" counts, "My Dropbox" does
  // not, though "OneDrive - Work" shows that OneDrive may carry a suffix. The last component is
  // the file and is not judged, so "/home/ann/dropbox" is merely a file of that name, while
  // "Dropbox/shop.crv" lies in such a folder even as a relative path.
  for (const auto& c : cases) {
    auto h = assess(c.path, probe);
    if (c.service) {
      // The service comes back in one fixed spelling, however the folder is written: "googledrive"
      // gives "Google Drive".
      EXPECT_EQ(h, std::optional<Hazard>(hazard::SyncFolder{*c.service})) << c.path;
    } else {
      EXPECT_FALSE(h.has_value()) << c.path;
    }
  }
  EXPECT_EQ(sync_service("\xC3\x96NEDRIVE"), std::nullopt);  // Ö is not O
}

TEST(Placement, NetworkFileSystemsUnderTheNearestExistingFolder) {
  struct Case {
    std::uint32_t type;
    std::optional<NetworkKind> kind;
  } cases[] = {{0x6969, NetworkKind::Nfs},
               {0x517B, NetworkKind::Smb},
               {0xFE534D42, NetworkKind::Smb},
               {0xFF534D42, NetworkKind::Cifs},
               {0x73757245, NetworkKind::Coda},
               {0x65735546, NetworkKind::Fuse},
               {ext4, std::nullopt},
               {0x01021994, std::nullopt}};
  // Two different type numbers, 0x517B and 0xFE534D42, both mean SMB, while 0xFF534D42 is told
  // apart as CIFS. The last two types must give no hazard.
  for (const auto& c : cases) {
    // The file and its folder do not exist yet: the test climbs to /mnt/share.
    auto probe = fake({{"/", ext4}, {"/mnt", ext4}, {"/mnt/share", c.type}});
    // The climb goes from /mnt/share/new/sub to /mnt/share/new to /mnt/share, the first that
    // exists, and must stop there. One step further, /mnt would answer ext4 and the hazard would
    // be lost.
    auto h = assess("/mnt/share/new/sub/shop.crv", probe);
    if (c.kind) {
      // A failure prints the type in decimal, so 0x6969 shows up as 26985.
      EXPECT_EQ(h, std::optional<Hazard>(hazard::NetworkFilesystem{*c.kind})) << c.type;
    } else {
      EXPECT_FALSE(h.has_value()) << c.type;
    }
  }
  // A sync folder on an NFS mount is named as the sync folder.
  auto nfs = fake({{"/", 0x6969}});
  EXPECT_EQ(assess("/home/Dropbox/x.crv", nfs),
            std::optional<Hazard>(hazard::SyncFolder{"Dropbox"}));
  // Nothing can be examined: acceptable.
  EXPECT_FALSE(assess("relative/shop.crv", fake({})).has_value());
  // A place that cannot be handed to the system call is acceptable too.
  EXPECT_FALSE(assess(std::string("/mnt/a\0b", 8), fake({{std::string("/mnt/a\0b", 8), 0x6969}}))
                   .has_value());
}

// No probe is passed, so this reads the machine's own file systems. It holds only where the temp
// directory is on a local file system and outside a sync folder; "nothing-here" need not exist, as
// the nearest existing folder decides.
TEST(Placement, RealPathsOnThisMachineAreAcceptable) {
  EXPECT_FALSE(
      assess(std::filesystem::temp_directory_path() / "nothing-here" / "x.crv").has_value());
}

TEST(Placement, MessagesAndSentences) {
  fs::path path = "/mnt/s/shop.crv";
  // The network kind is carried twice: "kind" as English words, "kindKey" as the key that said()
  // gives for the kind alone.
  Said smb = said(Hazard(hazard::NetworkFilesystem{NetworkKind::Smb}), path);
  EXPECT_EQ(smb.key, "file.networkFilesystem");
  EXPECT_EQ(smb.params,
            (std::map<std::string, std::string>{
                {"kind", "an SMB share"}, {"kindKey", "fs.smb"}, {"path", "/mnt/s/shop.crv"}}));
  EXPECT_EQ(said(Hazard(hazard::SyncFolder{"Dropbox"}), path),
            Said("file.syncFolder", {{"path", "/mnt/s/shop.crv"}, {"service", "Dropbox"}}));
  EXPECT_EQ(said(Hazard(hazard::SandboxPortal{}), path),
            Said("file.sandboxPortal", {{"path", "/mnt/s/shop.crv"}}));

  // The article goes with the kind or service ("an NFS mount", "a OneDrive folder"), so a new kind
  // has to bring wording that fits into this sentence.
  DbError nfs = db_error::Misplaced{path, hazard::NetworkFilesystem{NetworkKind::Nfs}};
  EXPECT_EQ(nfs.text(),
            "/mnt/s/shop.crv is on an NFS mount, and a database opened over a network filesystem "
            "gets corrupted. Copy the file onto this computer to use it here, or open it where it "
            "is kept and share it from there.");
  DbError sync = db_error::Misplaced{path, hazard::SyncFolder{"OneDrive"}};
  EXPECT_EQ(sync.text(),
            "/mnt/s/shop.crv is inside a OneDrive folder, and a sync client copying the file "
            "while it is written corrupts it. Move the file out of the OneDrive folder to use it "
            "here.");
  DbError portal = db_error::Misplaced{path, hazard::SandboxPortal{}};
  EXPECT_EQ(portal.text(),
            "/mnt/s/shop.crv is outside the folders Orvanta can reach from its sandbox. Move the "
            "file into your Documents, Desktop or Downloads folder and open it from there.");
  for (auto kind : {NetworkKind::Nfs, NetworkKind::Smb, NetworkKind::Cifs, NetworkKind::Coda,
                    NetworkKind::Fuse}) {
    // A kind's message is complete with its key, leaving nothing to fill in.
    EXPECT_TRUE(said(kind).params.empty());
  }
  EXPECT_EQ(said(NetworkKind::Cifs).key, "fs.cifs");
  EXPECT_EQ(english(NetworkKind::Fuse), "a FUSE-mounted filesystem");
}

}  // namespace
}  // namespace orvan::core
