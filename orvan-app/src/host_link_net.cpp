// The host link over the LAN client.

#include "orvan/net/client.hpp"
#include "orvan/app/host_link.hpp"

namespace orvan::app {

namespace {

// Owns the connection that commands run on and passes each call on to it, so callers deal only
// with RemoteClient.
class ClientCommands : public RemoteClient {
 public:
  explicit ClientCommands(std::unique_ptr<net::Client> client) : client_(std::move(client)) {}
  core::Answer execute(const Caller& caller, core::Command command) override {
    return client_->execute(caller, std::move(command));
  }
  std::optional<std::uint64_t> batch_limit() const override { return client_->batch_limit(); }
  std::optional<std::chrono::milliseconds> turn() const override { return client_->turn(); }
  Caller actor() const override { return client_->actor(); }
  bool lost() const override { return client_->lost(); }
  bool stop_waiting() override { return client_->stop_waiting(); }

 private:
  std::unique_ptr<net::Client> client_;
};

// The second connection: waits for pushed news, and ends with the connection.
class ClientNews : public NewsSource {
 public:
  explicit ClientNews(std::unique_ptr<net::Client> client) : client_(std::move(client)) {}
  NewsWait wait(std::chrono::milliseconds limit, std::stop_token stop) override {
    // A stop is looked for only here, and the wait below is not told of it. One that comes during
    // the wait is seen at the next call, so a long `limit` can delay it.
    if (stop.stop_requested()) return news::NothingNew{};
    // Two layers: no result means the connection is over, a result with a number is news, and an
    // empty result means that nothing came.
    auto got = client_->await_news(limit);
    if (!got) return news::Ended{};
    if (*got) return news::High{**got};
    return news::NothingNew{};
  }

 private:
  std::unique_ptr<net::Client> client_;
};

// Keeps no state: each connect makes a client of its own, and the object returned owns it.
class NetworkLink : public HostLink {
 public:
  net::NetResult<net::PairedHost> pair(const std::vector<std::string>& addresses,
                                       std::string_view expected, std::string_view code,
                                       std::string_view device_name,
                                       const std::optional<net::PairedHost>& earlier) override {
    return net::Client::pair_with(addresses, expected, code, device_name, earlier);
  }

  net::NetResult<HostConnection> connect(const std::vector<std::string>& addresses,
                                         const net::PairedHost& paired, std::string_view login,
                                         std::string_view password) override {
    auto client = net::Client::connect(addresses, paired, login, password);
    if (!client) return std::unexpected(std::move(client.error()));
    HostConnection made;
    // The hello and the peer address must be taken before the client is moved into ClientCommands
    // below, which leaves `*client` null.
    made.hello = (*client)->hello();
    if (auto peer = (*client)->peer_addr()) made.peer = std::move(*peer);
    made.client = std::make_unique<ClientCommands>(std::move(*client));
    return made;
  }

  net::NetResult<std::unique_ptr<NewsSource>> connect_news(
      const std::vector<std::string>& addresses, const net::PairedHost& paired,
      std::string_view login, std::string_view password) override {
    // A client apart from the one in HostConnection, so that waiting for news does not occupy the
    // one commands go through.
    auto client = net::Client::connect(addresses, paired, login, password);
    if (!client) return std::unexpected(std::move(client.error()));
    return std::unique_ptr<NewsSource>(std::make_unique<ClientNews>(std::move(*client)));
  }

  std::optional<std::string> latest_place(std::string_view fingerprint) override {
    return net::latest_place(fingerprint);
  }
};

}  // namespace

// host_link_unbuilt.cpp defines this same function, so a program links one of the two files, not
// both.
std::shared_ptr<HostLink> network_link() { return std::make_shared<NetworkLink>(); }

}  // namespace orvan::app
