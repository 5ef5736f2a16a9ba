// The desk's refusals when pairing or connecting reach the page as command errors whose key
// the pages word them by; the English text stays the one the journal and the plain road show.

#include <gtest/gtest.h>

#include "desk_fakes.hpp"
#include "orvan/core/protocol/conversions.hpp"
#include "orvan/app/session.hpp"

namespace orvan::app {
namespace {

using core::CommandError;
using core::Said;
using testing_support::desk_services;
using testing_support::FakeLink;
using testing_support::fingerprint_of;
using testing_support::paired_host;
using testing_support::pairings_over;
using testing_support::StoredItem;

// A host as found on the network, always named "hostbox" with the database "Stock"; the rows vary
// just the addresses and the announced fingerprint.
NearbyHost host_at(std::vector<std::string> addresses, std::string fingerprint) {
  return NearbyHost{"hostbox", "Stock", "hostbox", std::nullopt, std::move(addresses),
                    std::move(fingerprint), 1};
}

// Shared by the pairing row and the connecting row, which must refuse in the same words.
const std::string NO_ADDRESS =
    "that computer advertised no address this one can reach — check that both computers are on "
    "the same network";
// Used both when the announced fingerprint differs from the confirmed one and when the certificate
// met on connecting does.
const std::string NOT_ANNOUNCED =
    "the fingerprint you confirmed is not the one that computer announced — do not continue on "
    "this network";

// Each row brings about one refusal and is checked twice: for its English text, and for the
// command error made from it, which must carry the same text and the row's key.
TEST(DeskSaid, EveryRefusalOfPairingAndConnectingCarriesItsKey) {
  struct Row {
    std::string what;
    std::function<std::optional<SharingError>(AppState&, FakeLink&, StoredItem&)> act;
    std::string text;
    Said said;
  };
  // The fingerprint of the one host that every window here has already paired with. The row
  // functions hold a reference to it, so it has to outlive them.
  const std::string a = fingerprint_of('a');
  const std::vector<Row> rows = {
      {"pairing without a fingerprint to compare",
       [&](AppState& w, FakeLink&, StoredItem&) {
         // The last argument is the fingerprint the person confirmed. Four characters are not the
         // required 64, so it is refused for its form.
         return w.pair_with_host(host_at({"10.0.0.2:7"}, a), "abcdefgh", "abcd").error();
       },
       "the fingerprint to compare must be the 64 digits and letters a to f that the host's "
       "screen shows",
       Said("desk.fingerprintToCompare")},
      {"pairing with a host that announced another fingerprint",
       [&](AppState& w, FakeLink&, StoredItem&) {
         // The confirmed value is well formed but differs from the announced one.
         return w.pair_with_host(host_at({"10.0.0.2:7"}, fingerprint_of('c')), "abcdefgh", a)
             .error();
       },
       NOT_ANNOUNCED, Said("desk.notAnnounced")},
      {"pairing with a host that answers under another certificate",
       [&](AppState& w, FakeLink& link, StoredItem&) {
         // Confirmed and announced agree here; the mismatch shows up in the certificate the link
         // reports after dialling.
         link.paired_fingerprint = fingerprint_of('d');
         return w.pair_with_host(host_at({"10.0.0.2:7"}, a), "abcdefgh", a).error();
       },
       NOT_ANNOUNCED, Said("desk.notAnnounced")},
      {"pairing with no address to dial",
       [&](AppState& w, FakeLink&, StoredItem&) {
         // A host name with a port does not count as an address to dial, so a list with just that
         // in it is treated like an empty one.
         return w.pair_with_host(host_at({"hostbox.local:7"}, a), "abcdefgh", a).error();
       },
       NO_ADDRESS, Said("desk.noAddress")},
      {"the link's own sentence",
       [&](AppState& w, FakeLink& link, StoredItem&) {
         // A refusal that comes from the link keeps its own text and key and is not wrapped in a
         // sentence of the desk's.
         link.pair_fails = net::NetError::keyed("could not prove", Said("net.hostCouldNotProve"));
         return w.pair_with_host(host_at({"10.0.0.2:7"}, a), "abcdefgh", a).error();
       },
       "could not prove", Said("net.hostCouldNotProve")},
      {"connecting to a host never paired",
       [&](AppState& w, FakeLink&, StoredItem&) {
         // The store knows one host, under another fingerprint, so this one counts as unpaired
         // although its name is the same.
         return w.connect_to_host(host_at({"10.0.0.2:7"}, fingerprint_of('e')), "ann", "pw")
             .error();
       },
       "this computer has not paired with that one — pair it first, with the code its screen "
       "shows",
       Said("desk.notPaired")},
      {"connecting with no address to dial",
       [&](AppState& w, FakeLink&, StoredItem&) {
         return w.connect_to_host(host_at({}, a), "ann", "pw").error();
       },
       NO_ADDRESS, Said("desk.noAddress")},
      {"forgetting a host where the store cannot be reached",
       [&](AppState& w, FakeLink&, StoredItem& item) {
         w.known_hosts();  // read while the store still answers
         // Set after the list was read, so what fails is the saving and not the reading. The host
         // is forgotten in memory all the same, as the text says.
         item.failure = "locked";
         return w.forget_host(a).error();
       },
       "that computer is forgotten until Orvanta closes, but the change was not saved: locked",
       Said("desk.forgettingNotSaved", {{"reason", "locked"}})},
  };
  // The store, the link and the window are made anew for each row, because rows change them and
  // one row's failure must not reach the next.
  for (const Row& row : rows) {
    auto item = std::make_shared<StoredItem>();
    item->text = credentials::text_of({paired_host('a', "hostbox", "tok-a")});
    auto link = std::make_shared<FakeLink>();
    AppState window(desk_services(pairings_over(item), link));
    const std::optional<SharingError> refused = row.act(window, *link, *item);
    ASSERT_TRUE(refused) << row.what;
    EXPECT_EQ(refused->text(), row.text) << row.what;
    // This equality covers the kind of error, its text and its key with parameters.
    EXPECT_EQ(app::to_command_error(*refused), CommandError::invalid(row.text, row.said))
        << row.what;
  }
}

// Here the store fails during a pairing that otherwise succeeds, so the error has to name the host
// and say how long the pairing will last.
TEST(DeskSaid, APairingThatCouldNotBeSavedNamesWhyAndTheHost) {
  auto item = std::make_shared<StoredItem>();
  item->failure = "The name org.freedesktop.secrets was not provided";
  AppState window(desk_services(pairings_over(item), std::make_shared<FakeLink>()));
  auto refused =
      window.pair_with_host(host_at({"10.0.0.2:7"}, fingerprint_of('b')), "x", fingerprint_of('b'));
  ASSERT_FALSE(refused);
  const CommandError error = app::to_command_error(refused.error());
  // Checked before it is followed: an error without a key gives a null pointer here.
  ASSERT_NE(error.said(), nullptr);
  const Said& said = *error.said();
  EXPECT_EQ(said.key, "desk.pairingNotSaved");
  EXPECT_EQ(said.params.at("host"), "hostbox");
  // The reason is taken from the error itself, so this fixes the sentence around it; the last
  // check makes sure the store's own message is inside that reason.
  EXPECT_EQ(error, CommandError::invalid(
                       fmt::format("the pairing was not saved: {}. This computer can connect to "
                                   "hostbox until Orvanta closes; then it has to pair again",
                                   said.params.at("reason")),
                       said));
  EXPECT_NE(said.params.at("reason").find("org.freedesktop.secrets"), std::string::npos);
}

}  // namespace
}  // namespace orvan::app
