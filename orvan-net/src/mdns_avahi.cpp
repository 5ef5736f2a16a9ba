#include "discovery.hpp"

namespace orvan::net {

std::shared_ptr<Announcer> avahi_announcer() { return nullptr; }
std::optional<NetResult<std::vector<DiscoveredHost>>> avahi_browse(std::chrono::milliseconds) { return std::nullopt; }

}  // namespace orvan::net
