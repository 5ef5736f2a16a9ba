#pragma once

// Shares announced and found through a folder instead of the network, so that several
// bridges on one machine see each other without a packet leaving it. Each advertisement is
// one JSON file in the folder, named after the share's fingerprint, holding what a desk
// would hear: {"instance", "addresses": ["127.0.0.1"], "port", "database", "server",
// "fingerprint", "protocol"}. It is written whole (a side file renamed into place) and
// removed when the advertisement is dropped.

#include <filesystem>
#include <memory>
#include <optional>

#include "orvan/app/sharing.hpp"

namespace orvan::shell::bridge {

std::shared_ptr<net::Announcer> folder_announcer(std::filesystem::path folder);
// Every advertisement file of `folder`, sorted by instance; a file that cannot be read or
// does not hold an advertisement is skipped, and a missing folder holds none.
app::Browse folder_browse(std::filesystem::path folder);

// The bridge's shares: listening on 127.0.0.1 only, at a port the system picks, and shown
// at "127.0.0.1"; announced and found in `nearby` when one is given, else neither.
app::HostServices bridge_hosting(const std::optional<std::filesystem::path>& nearby);

}  // namespace orvan::shell::bridge
