// A window on the desk's side: pairing with a host, the paired hosts, and connecting the
// window to a database a paired host shares. All of it dials, signs in or calls the secret
// store, so it runs on workers, never on the window's thread; none of the window's locks is
// held meanwhile.

#include <fmt/core.h>

#include "orvan/app/host_link.hpp"
#include "orvan/app/journal.hpp"
#include "orvan/app/pairings.hpp"
#include "orvan/app/session.hpp"
#include "orvan/app/sharing.hpp"

namespace orvan::app {

namespace {

constexpr std::string_view not_announced =
    "the fingerprint you confirmed is not the one that computer announced — do not continue on "
    "this network";

SharingError not_the_announced() {
  return sharing_error::Net{
      net::NetError::keyed(std::string(not_announced), core::Said("desk.notAnnounced"))};
}

}  // namespace

std::expected<Paired, SharingError> AppState::pair_with_host(const NearbyHost& host,
                                                             std::string_view code,
                                                             std::string_view fingerprint) {
  using namespace sharing_error;
  const std::optional<std::string> expected = read_fingerprint(fingerprint);
  if (!expected) {
    return std::unexpected(Message{
        "the fingerprint to compare must be the 64 digits and letters a to f that the host's "
        "screen shows",
        core::Said("desk.fingerprintToCompare")});
  }
  if (!host.fingerprint.empty() && read_fingerprint(host.fingerprint) != expected)
    return std::unexpected(not_the_announced());
  const std::vector<std::string> targets = dial_targets(host);
  if (targets.empty()) return std::unexpected(NoAddress{});

  Pairings& pairings = *services_.pairings;
  const std::optional<net::PairedHost> earlier = pairings.find(*expected);
  auto paired = services_.host_link->pair(targets, *expected, code, computer_name(), earlier);
  if (!paired) return std::unexpected(Net{std::move(paired.error())});
  // The link checks the certificate; a host that answered under another one is not kept.
  if (paired->fingerprint != *expected)
    return std::unexpected(not_the_announced());

  Paired answer{paired->database, paired->server, paired->fingerprint};
  if (auto kept = pairings.keep(std::move(*paired)); !kept) {
    return std::unexpected(Message{
        fmt::format(
            "the pairing was not saved: {}. This computer can connect to {} until Orvanta "
            "closes; then it has to pair again",
            kept.error(), answer.server),
        core::Said("desk.pairingNotSaved", {{"reason", kept.error()}, {"host", answer.server}})});
  }
  return answer;
}

std::vector<KnownHost> AppState::known_hosts() { return services_.pairings->known_hosts(); }

std::expected<std::vector<KnownHost>, SharingError> AppState::forget_host(
    std::string_view fingerprint) {
  if (auto forgotten = services_.pairings->forget(fingerprint); !forgotten) {
    return std::unexpected(sharing_error::Message{
        fmt::format(
            "that computer is forgotten until Orvanta closes, but the change was not saved: {}",
            forgotten.error()),
        core::Said("desk.forgettingNotSaved", {{"reason", forgotten.error()}})});
  }
  return services_.pairings->known_hosts();
}

std::expected<RemoteOpen, SharingError> AppState::connect_to_host(const NearbyHost& host,
                                                                  const std::string& login,
                                                                  const std::string& password) {
  using namespace sharing_error;
  auto failed = [&](SharingError error) {
    Journal::global().note(
        fmt::format("could not connect to {} as '{}': {}", host.server, login, error.text()));
    return std::unexpected(std::move(error));
  };
  Pairings& pairings = *services_.pairings;
  const std::optional<net::PairedHost> paired = pairings.find(host.fingerprint);
  if (!paired) return failed(NotPaired{});
  const std::vector<std::string> targets = dial_targets(host);
  if (targets.empty()) return failed(NoAddress{});

  auto commands = services_.host_link->connect(targets, *paired, login, password);
  if (!commands) return failed(Net{std::move(commands.error())});
  auto news = services_.host_link->connect_news(targets, *paired, login, password);
  if (!news) return failed(Net{std::move(news.error())});

  const net::Hello& hello = commands->hello;
  const std::string address = commands->peer.value_or("");
  if (!address.empty()) pairings.note_address(paired->fingerprint, address);
  // The entry follows the shared database's name, whoever renamed it.
  pairings.note_database(paired->fingerprint, hello.database);
  pairings.note_database_id(paired->fingerprint, hello.database_id);
  // The ticket of the latest sign-in, for this desk's next start wherever it is then.
  pairings.note_place(paired->fingerprint, services_.host_link->latest_place(paired->fingerprint));
  pairings.note_connected(paired->fingerprint);

  RemoteOpen opened{hello.database, hello.server, commands->client->actor().name, address,
                    hello.database_id};
  auto latest = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto pump = NewsPump::start(std::move(*news),
                              [latest](std::uint64_t number) { raise_to(*latest, number); });
  // Stops this window's own share, closes what it had open and describes the connection.
  adopt_remote(std::make_unique<RemoteSession>(std::move(commands->client), latest, std::move(pump),
                                               opened, paired->fingerprint));
  Journal::global().note(fmt::format("connected to {} at {}: '{}', signed in as {}", opened.server,
                                     opened.address, opened.database, opened.signed_in_as));
  return opened;
}

}  // namespace orvan::app
