/*
 * Checks how hosts are dialled, paired with, remembered and forgotten, from reading addresses and
 * fingerprints up to whole windows. Pairings holds the list in memory and saves it as one text in
 * a store, played here by StoredItem, whose reads and writes the tests count. pair_with_host first
 * checks the confirmed fingerprint and the addresses, then pairs over the link, and saves the host
 * only if that succeeds. While the store cannot be read, changes live in memory and are merged
 * into it later.
 */
#include "orvan/app/pairings.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "desk_fakes.hpp"
#include "orvan/core/json/tree.hpp"
#include "orvan/app/session.hpp"

namespace orvan::app {
namespace {

using testing_support::desk_services;
using testing_support::FakeLink;
using testing_support::fingerprint_of;
using testing_support::paired_host;
using testing_support::pairings_over;
using testing_support::StoredItem;

// Stores the hosts in the same text form that Pairings reads. The item is shared, so a test can
// still inspect it or make it fail after handing it over.
std::shared_ptr<StoredItem> item_with(const std::vector<net::PairedHost>& hosts) {
  auto item = std::make_shared<StoredItem>();
  item->text = credentials::text_of(hosts);
  return item;
}

// Reads the item itself, not Pairings, so it shows what was really saved. Text that cannot be read
// comes out as an empty list.
std::vector<net::PairedHost> stored(const StoredItem& item) {
  return credentials::list_of(item.text.value_or("")).value_or(std::vector<net::PairedHost>{});
}

// The default fingerprint is that of host 'a', the one the Pairing fixture starts out paired with.
NearbyHost host_at(std::vector<std::string> addresses, std::optional<std::string> address,
                   std::string fingerprint = fingerprint_of('a')) {
  return NearbyHost{"hostbox",
                    "Stock",
                    "hostbox",
                    std::move(address),
                    std::move(addresses),
                    std::move(fingerprint),
                    1};
}

TEST(DialTargets, TakeTheAddressesThatReadElseTheOneAddress) {
  EXPECT_TRUE(reads_as_socket_address("192.168.1.20:50123"));
  // Only IP literals with a port are taken: host names are refused, 0 and 65536 lie just outside
  // the range of ports, and a sign is not part of a number. IPv6 needs brackets, since in
  // "fe80::1:80" the port cannot be told from the address. A "%" must be followed by a zone.
  for (const char* bad : {"192.168.1.20", "192.168.1.20:", "192.168.1.20:0", "192.168.1.20:65536",
                          "192.168.1.20:+80", "hostbox.local:50123", "300.1.1.1:80", "[fe80::1]",
                          "[fe80::1%]:80", "fe80::1:80", "[not-ip]:80", ""}) {
    EXPECT_FALSE(reads_as_socket_address(bad)) << bad;
  }
  EXPECT_TRUE(reads_as_socket_address("[fd00::5]:50123"));
  EXPECT_TRUE(reads_as_socket_address("[fe80::1%eth0]:50123"));

  struct Row {
    NearbyHost host;
    std::vector<std::string> targets;
  };
  const std::vector<Row> rows = {
      {host_at({"10.0.0.2:7", "garbage", "[fd00::5]:7"}, "10.0.0.9:7"),
       {"10.0.0.2:7", "[fd00::5]:7"}},
      {host_at({}, "10.0.0.9:7"), {"10.0.0.9:7"}},
      {host_at({"garbage"}, "10.0.0.9:7"), {"10.0.0.9:7"}},
      {host_at({"garbage"}, "also garbage"), {}},
      {host_at({}, std::nullopt), {}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(dial_targets(row.host), row.targets) << json::to_text(row.host);
}

TEST(NearbyHosts, AreReadBackFromThePageWithTheirOptionalParts) {
  const std::string fp = fingerprint_of('a');
  // Both address parts are left out and an unknown key is added: the first become nullopt and an
  // empty list, the second is ignored.
  auto read = json::from_tree<NearbyHost>(
      json::tree_of_text(R"({"instance":"i","database":"d","server":"s","fingerprint":")" + fp +
                         R"(","protocol":1,"colour":"red"})"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (NearbyHost{"i", "d", "s", std::nullopt, {}, fp, 1}));
  // The fingerprint is not optional, so a host without one is refused.
  EXPECT_FALSE(json::from_tree<NearbyHost>(
      json::tree_of_text(R"({"instance":"i","database":"d","server":"s","protocol":1})")));
  // Parts that were left out on the way in are written as null and [], not omitted.
  EXPECT_EQ(json::to_text(*read), R"({"instance":"i","database":"d","server":"s","address":null,)"
                                  R"("addresses":[],"fingerprint":")" +
                                      fp + R"(","protocol":1})");
}

TEST(Fingerprints, ReadAsCopiedFromAScreen) {
  const std::string fp = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  EXPECT_EQ(read_fingerprint(fp), fp);
  // Grouping and capitals are a matter of display. They are dropped, so two fingerprints can be
  // compared as plain strings.
  EXPECT_EQ(read_fingerprint("0123 4567 89AB CDEF 0123 4567 89ab cdef 0123 4567 89ab cdef 0123 "
                             "4567 89ab cdef"),
            fp);
  EXPECT_EQ(read_fingerprint("01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:"
                             "CD:EF:01:23:45:67:89:AB:CD:EF"),
            fp);
  // In order: 63 digits, 65 digits, a "g" as the last of 64, no text at all, and a dash in place
  // of the last digit.
  for (const std::string& bad :
       {fp.substr(1), fp + "0", fp.substr(1) + "g", std::string(), fp.substr(0, 63) + "-"}) {
    EXPECT_EQ(read_fingerprint(bad), std::nullopt) << bad;
  }
}

TEST(Pairings, KeepReplacesTheSameHostAtTheEndAndStoresTheWholeList) {
  auto item = item_with({paired_host('a', "old box", "tok-a"), paired_host('b', "till", "tok-b")});
  auto pairings = pairings_over(item);

  // The fingerprint decides what the same host is, not the name or token. The old entry goes and
  // the new one is appended, so a, b becomes b, a.
  ASSERT_TRUE(pairings->keep(paired_host('a', "hostbox", "tok-a2")));
  const auto list = stored(*item);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].fingerprint, fingerprint_of('b'));
  EXPECT_EQ(list[1].device_token, "tok-a2");
  EXPECT_EQ(list[1].server, "hostbox");
  // The time comes from keep: paired_host leaves it unset, as the null for "till" below shows.
  EXPECT_EQ(list[1].last_connected, "2026-12-18 09:30:00");
  EXPECT_EQ(pairings->paired_hosts(), list);

  // The pages' list leaves every token out.
  const std::string known = json::to_text(pairings->known_hosts());
  // All tokens in this test begin with "tok", so one search covers the old, the new and the
  // untouched one.
  EXPECT_EQ(known.find("tok"), std::string::npos) << known;
  EXPECT_EQ(known,
            R"([{"database":"Stock","server":"till","fingerprint":")" + fingerprint_of('b') +
                R"(","address":null,"database_id":null,"last_connected":null},)"
                R"({"database":"Stock","server":"hostbox","fingerprint":")" +
                fingerprint_of('a') +
                R"(","address":null,"database_id":null,"last_connected":"2026-12-18 09:30:00"}])");
}

TEST(Pairings, LoadOnceKeepingTheFirstOfTwoEntriesOfOneHost) {
  auto item = item_with({paired_host('a', "first", "t1"), paired_host('a', "second", "t2"),
                         paired_host('b', "till", "t3")});
  auto pairings = pairings_over(item);
  std::vector<std::thread> readers;
  // Four threads ask before anything has been loaded. The count of reads below holds only if one
  // of them loads the list and the others use its result.
  for (int i = 0; i < 4; ++i) readers.emplace_back([&] { (void)pairings->known_hosts(); });
  for (auto& t : readers) t.join();
  const auto list = pairings->paired_hosts();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].server, "first");
  EXPECT_EQ(list[1].server, "till");
  EXPECT_EQ(item->reads, 1);
}

// The item may hold pairings this run could not read: nothing replaces it until a read
// succeeds, and then what it held is kept beside what this run did.
TEST(Pairings, AStoreThatCouldNotBeReadIsNeverOverwritten) {
  // Two ways for a read to fail: the store gives no answer, or it answers with a text that lacks
  // its last character and no longer parses.
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "store locked" : "item unreadable");
    auto item =
        item_with({paired_host('a', "hostbox", "tok-a"), paired_host('b', "till", "tok-b")});
    const std::string before = *item->text;
    if (locked)
      item->failure = "Cannot create an item in a locked collection";
    else
      item->text = before.substr(0, before.size() - 1);  // a damaged text
    const std::string held = item->text.value();
    auto pairings = pairings_over(item);

    // A failed read shows as an empty list, not as an error, although two hosts are still stored.
    EXPECT_TRUE(pairings->known_hosts().empty());
    // keep reports that nothing was saved, yet holds the host in memory.
    auto kept = pairings->keep(paired_host('c', "new", "tok-c"));
    ASSERT_FALSE(kept);
    EXPECT_NE(kept.error(), "");
    pairings->note_connected(fingerprint_of('c'));
    // The answer is false because 'b' is not among the hosts this run knows. The request is
    // remembered all the same and takes effect at the merge below.
    EXPECT_EQ(pairings->forget(fingerprint_of('b')), false);
    EXPECT_EQ(item->writes, 0);
    // Writing the short list held in memory would have wiped out the two stored hosts.
    EXPECT_EQ(item->text, held);
    // Kept for this run all the same.
    ASSERT_EQ(pairings->paired_hosts().size(), 1u);

    // The store answers again: the next change merges and saves.
    item->failure.reset();
    item->text = before;
    // This change reads the item again before saving. The stored hosts come first, without the
    // forgotten one, followed by the two kept in this run.
    ASSERT_TRUE(pairings->keep(paired_host('d', "another", "tok-d")));
    std::vector<std::string> servers;
    for (const auto& h : stored(*item)) servers.push_back(h.server);
    // "till" was forgotten while the store could not be read: it stays forgotten.
    EXPECT_EQ(servers, (std::vector<std::string>{"hostbox", "new", "another"}));
  }
}

TEST(Pairings, NotesWriteOnlyWhatChanged) {
  auto item = item_with({paired_host('a', "hostbox", "tok-a")});
  auto pairings = pairings_over(item);
  const std::string a = fingerprint_of('a');
  const std::string unknown = fingerprint_of('e');
  struct Row {
    std::string what;
    std::function<void()> note;
    int writes;
  };
  // The rows run in order on one item and build on each other: "same address" writes nothing
  // because the row before it stored that address. A repeated connection does write, since its
  // time is new.
  const std::vector<Row> rows = {
      {"address", [&] { pairings->note_address(a, "10.0.0.2:7"); }, 1},
      {"same address", [&] { pairings->note_address(a, "10.0.0.2:7"); }, 0},
      {"name", [&] { pairings->note_database(a, "Stock 2027"); }, 1},
      {"same name", [&] { pairings->note_database(a, "Stock 2027"); }, 0},
      {"no id", [&] { pairings->note_database_id(a, std::nullopt); }, 0},
      {"id", [&] { pairings->note_database_id(a, "db-9"); }, 1},
      {"same id", [&] { pairings->note_database_id(a, "db-9"); }, 0},
      {"connected", [&] { pairings->note_connected(a); }, 1},
      {"connected again", [&] { pairings->note_connected(a); }, 1},
      {"unknown host",
       [&] {
         // Notes update an entry that exists and do not create one, so an unknown host causes no
         // write.
         pairings->note_address(unknown, "1.2.3.4:5");
         pairings->note_connected(unknown);
       },
       0},
  };
  for (const Row& row : rows) {
    // The count is taken anew for each row, so a stray write is charged to the note that made it.
    const int before = item->writes;
    row.note();
    EXPECT_EQ(item->writes - before, row.writes) << row.what;
  }
  // The time is that of the second connection, one second after the 09:30:00 at which the test
  // clock begins.
  EXPECT_EQ(stored(*item),
            (std::vector{net::PairedHost{a, "tok-a", "Stock 2027", "hostbox", "10.0.0.2:7", "db-9",
                                         "2026-12-18 09:30:01"}}));
}

TEST(Pairings, ForgettingAHostRemovesEveryEntryOfIt) {
  auto item = item_with({paired_host('a', "hostbox", "tok-a"), paired_host('b', "till", "tok-b")});
  auto pairings = pairings_over(item);
  // False means there was nothing to remove, and then nothing is written either.
  EXPECT_EQ(pairings->forget(fingerprint_of('e')), false);
  EXPECT_EQ(item->writes, 0);
  EXPECT_EQ(pairings->forget(fingerprint_of('a')), true);
  EXPECT_EQ(stored(*item), std::vector{paired_host('b', "till", "tok-b")});
}

// Each test gets a fresh fixture with one paired host, 'a'. Members are built in the order they
// are declared, and pairings and window use those above them, so that order must be kept.
class Pairing : public ::testing::Test {
 protected:
  std::shared_ptr<StoredItem> item = item_with({paired_host('a', "hostbox", "tok-a")});
  std::shared_ptr<Pairings> pairings = pairings_over(item);
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  AppState window{desk_services(pairings, link)};
  // Host 'b' as a screen would show it, in sixteen groups of four. Without the blanks it is the
  // same as fingerprint_of('b').
  const std::string grouped_b =
      "bbbb bbbb bbbb bbbb bbbb bbbb bbbb bbbb bbbb bbbb bbbb bbbb bbbb bbbb bbbb bbbb";
};

TEST_F(Pairing, ProvesTheCodeOnlyToTheConfirmedFingerprintAndKeepsTheHost) {
  auto paired =
      window.pair_with_host(host_at({"10.0.0.2:7"}, std::nullopt, ""), "abcd efgh", grouped_b);
  ASSERT_TRUE(paired) << paired.error().text();
  EXPECT_EQ(*paired, (Paired{"Stock", "hostbox", fingerprint_of('b')}));
  ASSERT_EQ(link->pairings.size(), 1u);
  // The link is told to expect the confirmed fingerprint in its plain form, although it was typed
  // in groups.
  EXPECT_EQ(link->pairings[0].expected, fingerprint_of('b'));
  // The code is passed on as typed, with its blank.
  EXPECT_EQ(link->pairings[0].code, "abcd efgh");
  // Host 'b' was not paired before, so there is no entry to replace.
  EXPECT_EQ(link->pairings[0].earlier, std::nullopt);
  EXPECT_FALSE(link->pairings[0].device_name.empty());
  const auto list = stored(*item);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].device_token, "token-2");

  // Pairing again with a paired host hands its entry over as the one replaced.
  ASSERT_TRUE(window.pair_with_host(host_at({"10.0.0.2:7"}, std::nullopt), "abcdefgh",
                                    fingerprint_of('a')));
  // The old entry reaches the link complete with its token. The store still holds two hosts
  // afterwards, with 'a' moved behind 'b'.
  EXPECT_EQ(link->pairings[1].earlier, paired_host('a', "hostbox", "tok-a"));
  EXPECT_EQ(stored(*item).size(), 2u);
  EXPECT_EQ(stored(*item).back().fingerprint, fingerprint_of('a'));
}

TEST_F(Pairing, IsRefusedBeforeDiallingUnlessTheFingerprintsAgreeAndAnAddressReads) {
  struct Row {
    std::string what;
    NearbyHost host;
    std::string confirmed;
    std::string text;
  };
  // Each row spoils one condition and keeps the others good, so the message shows which check
  // stopped it. The last row has an address, but a host name is not something that can be dialled.
  const std::vector<Row> rows = {
      {"announced another", host_at({"10.0.0.2:7"}, std::nullopt, fingerprint_of('c')), grouped_b,
       "the fingerprint you confirmed is not the one that computer announced — do not continue on "
       "this network"},
      {"not a fingerprint", host_at({"10.0.0.2:7"}, std::nullopt), "abcd",
       "the fingerprint to compare must be the 64 digits and letters a to f that the host's screen "
       "shows"},
      {"no address", host_at({"hostbox.local:7"}, std::nullopt), fingerprint_of('a'),
       "that computer advertised no address this one can reach — check that both computers are "
       "on the same network"},
  };
  for (const Row& row : rows) {
    auto refused = window.pair_with_host(row.host, "abcdefgh", row.confirmed);
    ASSERT_FALSE(refused) << row.what;
    EXPECT_EQ(refused.error().text(), row.text) << row.what;
  }
  // No attempt reached the link, so the pairing code was not shown to any host.
  EXPECT_TRUE(link->pairings.empty());
  EXPECT_EQ(item->writes, 0);
}

TEST_F(Pairing, AFailedPairingKeepsNothing) {
  // The host's own words must reach the user unchanged.
  link->pair_fails = net::NetError(net::net_error::Refused{"that code is not right", std::nullopt});
  auto refused =
      window.pair_with_host(host_at({"10.0.0.2:7"}, std::nullopt), "x", fingerprint_of('a'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "that code is not right");
  // A host that answered under another certificate than the one confirmed.
  link->pair_fails.reset();
  // The link no longer reports an error here, but the host answers as 'd' while 'a' was confirmed.
  // That must count as a failure too, or an unconfirmed host would be stored.
  link->paired_fingerprint = fingerprint_of('d');
  ASSERT_FALSE(
      window.pair_with_host(host_at({"10.0.0.2:7"}, std::nullopt), "x", fingerprint_of('a')));
  EXPECT_EQ(item->writes, 0);
  EXPECT_EQ(stored(*item), std::vector{paired_host('a', "hostbox", "tok-a")});
}

TEST_F(Pairing, WithoutAUsableSecretStoreSaysThePairingWasNotSaved) {
  item->failure = "The name org.freedesktop.secrets was not provided by any .service files";
  auto refused = window.pair_with_host(host_at({"10.0.0.2:7"}, std::nullopt, ""), "x", grouped_b);
  ASSERT_FALSE(refused);
  // The message leads with what it means for the user and then gives the store's own reason.
  EXPECT_TRUE(refused.error().text().starts_with(
      "the pairing was not saved: The name org.freedesktop.secrets was not provided"))
      << refused.error().text();
  EXPECT_EQ(item->writes, 0);
}

TEST_F(Pairing, KnownHostsAreTheSameInEveryWindowAndForgettingSaysWhatIsLeft) {
  // Both windows use the same Pairings, so a host paired in one appears in the other at once.
  auto other = window.another_window();
  ASSERT_TRUE(window.pair_with_host(host_at({"10.0.0.2:7"}, std::nullopt, ""), "x", grouped_b));
  ASSERT_EQ(other->known_hosts().size(), 2u);
  // forget_host returns the hosts that remain, so the caller need not ask for the list again.
  auto left = other->forget_host(fingerprint_of('a'));
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->at(0).fingerprint, fingerprint_of('b'));
  EXPECT_EQ(window.known_hosts(), *left);

  // From here on saving fails. The host is dropped from memory but remains in the stored item,
  // which is why the message limits the forgetting to this run.
  item->failure = "locked";
  auto unsaved = window.forget_host(fingerprint_of('b'));
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(
      unsaved.error().text(),
      "that computer is forgotten until Orvanta closes, but the change was not saved: locked");
}

}  // namespace
}  // namespace orvan::app
