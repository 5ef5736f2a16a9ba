#pragma once

// Where a database file may live. SQLite's locks fail silently on network file systems,
// and a sync client copying the file mid-write corrupts it, so a path is judged before a
// file is created or opened for writing. Read-only inspection is not judged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvan/core/said.hpp"

namespace orvan::core {

enum class NetworkKind : std::uint8_t { Nfs, Smb, Cifs, Coda, Fuse };

// "an NFS mount", "an SMB share", …
std::string_view english(NetworkKind kind);
// The key alone ("fs.nfs", …).
Said said(NetworkKind kind);
// The kind a statfs f_type number stands for, if it is one we refuse.
std::optional<NetworkKind> network_kind(std::uint32_t f_type);

namespace hazard {
struct NetworkFilesystem {
  NetworkKind kind;
  bool operator==(const NetworkFilesystem&) const = default;
};
struct SyncFolder {
  std::string service;  // "Dropbox", "OneDrive", …
  bool operator==(const SyncFolder&) const = default;
};
struct SandboxPortal {
  bool operator==(const SandboxPortal&) const = default;
};
}  // namespace hazard

using Hazard = std::variant<hazard::NetworkFilesystem, hazard::SyncFolder, hazard::SandboxPortal>;

// The sentence that follows the path in the refusal's text.
std::string english(const Hazard& hazard);
// The user-facing message for `hazard` at `path`.
Said said(const Hazard& hazard, const std::filesystem::path& path);

// What `assess` asks of the file system; tests put their own in.
struct PlacementProbe {
  // Whether the status of the path (links followed) can be read.
  std::function<bool(const std::filesystem::path&)> exists;
  // The statfs f_type of the path, none when statfs fails.
  std::function<std::optional<std::uint32_t>(const std::filesystem::path&)> filesystem_type;

  static PlacementProbe system();
};

// No hazard, or the first of: the sandbox portal, a sync folder on the way, a network
// file system under the nearest existing folder. Never fails: what cannot be examined
// counts as acceptable.
std::optional<Hazard> assess(const std::filesystem::path& path);
std::optional<Hazard> assess(const std::filesystem::path& path, const PlacementProbe& probe);

// The sync service whose folder name this is ("dropbox" -> "Dropbox"), lower-casing first.
std::optional<std::string> sync_service(std::string_view folder_name);
// Whether the path lies in the sandbox portal's document store.
bool through_portal(const std::filesystem::path& path);

}  // namespace orvan::core
