// The host link of a build without the LAN client: every call is refused in words.

#include "host_link.hpp"

namespace orvan::app {

namespace {

// Built afresh for each call, since every refusal hands its error over to the caller.
net::NetError unbuilt() {
  return net::NetError::unkeyed("this build of Orvanta cannot reach other computers");
}

// Does not override latest_place, so HostLink's own body answers that call; the three below are
// refused without looking at their arguments.
class UnbuiltLink : public HostLink {
 public:
  net::NetResult<net::PairedHost> pair(const std::vector<std::string>&, std::string_view,
                                       std::string_view, std::string_view,
                                       const std::optional<net::PairedHost>&) override {
    return std::unexpected(unbuilt());
  }
  net::NetResult<HostConnection> connect(const std::vector<std::string>&, const net::PairedHost&,
                                         std::string_view, std::string_view) override {
    return std::unexpected(unbuilt());
  }
  net::NetResult<std::unique_ptr<NewsSource>> connect_news(const std::vector<std::string>&,
                                                           const net::PairedHost&, std::string_view,
                                                           std::string_view) override {
    return std::unexpected(unbuilt());
  }
};

}  // namespace

// Gives a link object even here, not null, so a caller meets the refusal as an ordinary error of
// the call it makes.
std::shared_ptr<HostLink> network_link() { return std::make_shared<UnbuiltLink>(); }

}  // namespace orvan::app
