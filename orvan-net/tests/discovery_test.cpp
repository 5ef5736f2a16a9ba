/*
 * Checks LAN service discovery over mDNS at two levels. The plain tests feed small tables of
 * inputs to the name, address, TXT and merge helpers and compare exact results. The fixture-based
 * ones build a pair of linked network namespaces as root, publish shares from one end and browse,
 * query or flood from the other, so real multicast packets pass through the responder and the
 * browser. A returned advertisement keeps its share on the link until it is reset or goes out of
 * scope, and several tests depend on when that happens. Tests that need root, ip netns or Avahi
 * skip themselves where these are absent.
 */
#include "orvan/net/discovery.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "discovery_internal.hpp"
#include "mdns_message.hpp"
#include "orvan/net/socket_address.hpp"

namespace orvan::net {
namespace {

using namespace std::chrono_literals;

// Each unusable character becomes one hyphen and runs are not collapsed: in "Über Straße №٣" the
// space and the № give two hyphens before the digit. Hyphens left at either end are dropped, so "
// Front desk  " gives "Front-desk", and a name with nothing left, like "?!. ,", falls back to
// "orvan-host". Bytes that are not valid UTF-8 must not survive either, as the last case shows.
TEST(Discovery, InstanceNamesKeepLettersAndDigitsOfAnyScript) {
  struct Case {
    std::string given;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Ann's Club 2024", "Ann-s-Club-2024"},
      {"?!. ,", "orvan-host"},
      {"", "orvan-host"},
      {"  Front desk  ", "Front-desk"},
      {std::string(70, 'a'), std::string(63, 'a')},
      {"Über Straße №٣", "Über-Straße--٣"},
      {"日本語のデスク", "日本語のデスク"},
      {"a--b", "a--b"},
      {std::string(70, 'e') + "\xC3\xA9", std::string(63, 'e')},
      {"\xFF\xFEok", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitise_instance(c.given), c.expected) << c.given;
  // 63 characters, not bytes.
  std::string wide;
  // In UTF-8 each é takes two bytes, so the 63 characters kept are 126 bytes long. A cut made by
  // bytes would stop after 31 characters, or split the next one in half.
  for (int i = 0; i < 70; ++i) wide += "é";
  std::string kept;
  for (int i = 0; i < 63; ++i) kept += "é";
  EXPECT_EQ(sanitise_instance(wide), kept);
}

// A link-local IPv6 address means nothing without the interface it belongs to, so a bare "fe80::1"
// is left out while "fe80::1%3" is dialled. IPv6 addresses keep their given order among
// themselves, and they are bracketed so that the port's colon can be told from the address's own.
TEST(Discovery, DialsIpv4FirstThenIpv6AndLinkLocalOnlyWithItsInterface) {
  struct Case {
    std::vector<std::string> addresses;
    std::vector<std::string> dials;
  };
  const std::vector<Case> cases = {
      {{"fe80::1", "192.168.1.20"}, {"192.168.1.20:5000"}},
      {{"2001:db8::5", "10.0.0.5"}, {"10.0.0.5:5000", "[2001:db8::5]:5000"}},
      {{"fe80::1%3", "2001:db8::5"}, {"[fe80::1%3]:5000", "[2001:db8::5]:5000"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    DiscoveredHost host;
    host.addresses = c.addresses;
    host.port = 5000;
    EXPECT_EQ(host.socket_addrs(), c.dials) << fmt::format("{}", c.addresses.size());
    // The single-address form has to agree with the list: its first entry, or nullopt when there
    // is nothing to dial.
    EXPECT_EQ(host.socket_addr(), c.dials.empty() ? std::nullopt : std::optional(c.dials.front()));
  }
}

// The "addr" key adds an address only if it parses as one and is not in the resolved list yet, and
// it goes to the end. "proto" has to be a whole number that fits 32 bits: "+2" reads as 2, while
// "1x" and 4294967296, one above the largest value, both give 0, the same as a missing key.
TEST(Discovery, ResolvedServiceReadsItsTxt) {
  struct Case {
    const char* what;
    std::vector<std::string> addresses;
    std::map<std::string, std::string> txt;
    std::vector<std::string> expected_addresses;
    std::uint32_t protocol;
  };
  const std::vector<Case> cases = {
      {"addr already resolved",
       {"10.0.0.5"},
       {{"addr", "10.0.0.5"}, {"proto", "1"}},
       {"10.0.0.5"},
       1},
      {"addr added last", {"fe80::1%2"}, {{"addr", "10.0.0.5"}}, {"fe80::1%2", "10.0.0.5"}, 0},
      {"addr not an address",
       {"10.0.0.5"},
       {{"addr", "desk.local"}, {"proto", "+2"}},
       {"10.0.0.5"},
       2},
      {"proto not a number", {}, {{"proto", "1x"}}, {}, 0},
      {"proto too big", {}, {{"proto", "4294967296"}}, {}, 0},
  };
  for (const Case& c : cases) {
    discovery::Resolved r{"Ann", c.addresses, c.txt, 5000};
    DiscoveredHost host = discovery::make_host(r);
    EXPECT_EQ(host.addresses, c.expected_addresses) << c.what;
    EXPECT_EQ(host.protocol, c.protocol) << c.what;
    // None of the cases carries a "db" key, so the database name has to stay empty rather than
    // fail the whole host.
    EXPECT_EQ(host.database, "") << c.what;
  }
}

// Instance and fingerprint together identify a host. Four merges therefore leave three entries:
// the second "alpha" with "aa" joins the first one, while "alpha" with "cc" stays a host of its
// own although the name is the same.
TEST(Discovery, HostsOfOneNameStayApartByFingerprint) {
  auto host = [](std::string instance, std::string fp, std::vector<std::string> addresses) {
    DiscoveredHost h;
    h.instance = std::move(instance);
    h.fingerprint = std::move(fp);
    h.addresses = std::move(addresses);
    return h;
  };
  std::vector<DiscoveredHost> hosts;
  discovery::merge_host(hosts, host("alpha", "aa", {"10.0.0.1"}));
  discovery::merge_host(hosts, host("Beta", "bb", {"10.0.0.2"}));
  discovery::merge_host(hosts, host("alpha", "cc", {"10.0.0.3"}));
  // Resolved again with a new address: both kept, the newer first.
  discovery::merge_host(hosts, host("alpha", "aa", {"10.0.0.9"}));
  discovery::sort_hosts(hosts);
  ASSERT_EQ(hosts.size(), 3u);
  // "Beta" comes before "alpha" because the order is by character code, where capitals precede
  // small letters. The two hosts called "alpha" then follow with "aa" before "cc".
  EXPECT_EQ(hosts[0].instance, "Beta");
  EXPECT_EQ(hosts[1].fingerprint, "aa");
  EXPECT_EQ(hosts[1].addresses, (std::vector<std::string>{"10.0.0.9", "10.0.0.1"}));
  EXPECT_EQ(hosts[2].fingerprint, "cc");
  EXPECT_EQ(hosts[2].addresses, (std::vector<std::string>{"10.0.0.3"}));
}

TEST(Discovery, RenamesAsDnsSdDoes) {
  // The number counts attempts from 1. The first attempt uses the bare name, so the first suffix
  // ever seen is "(2)" and there is no "(1)".
  EXPECT_EQ(discovery::renamed("Front-desk", 1), "Front-desk");
  EXPECT_EQ(discovery::renamed("Front-desk", 2), "Front-desk (2)");
  EXPECT_EQ(discovery::renamed("Front-desk", 10), "Front-desk (10)");
}

// Two network namespaces joined by a veth pair: 10.231.0.1 and 2001:db8::1 on "a",
// 10.231.0.2 and 2001:db8::2 on "b", and each end's link-local address.
// Nothing said in them leaves them; both are removed at the end whatever happened.
class Namespaces : public ::testing::Test {
 protected:
  // GoogleTest calls TearDown even when SetUp skips or fails halfway, so an assertion that fails
  // here after the first namespace exists still gets its cleanup.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    // Taking the process id modulo 100000 keeps at most five digits, so the prefix has at most 9
    // characters and the device names built from it at most 10, within Linux's limit of 15 for an
    // interface name. Process 4123456, for example, gets "orvd23456". The id also keeps test
    // processes running side by side from using the same names.
    prefix_ = fmt::format("orvd{}", getpid() % 100000);
    a_ = prefix_ + "a";
    b_ = prefix_ + "b";
    if (!sh(fmt::format("ip netns add {}", a_))) GTEST_SKIP() << "ip netns is not available here";
    // Set as soon as there is something to remove. If the very first "ip netns add" fails, it
    // stays false and TearDown leaves the system alone.
    made_ = true;
    ASSERT_TRUE(sh(fmt::format("ip netns add {}", b_)));
    ASSERT_TRUE(sh(fmt::format("ip link add {0}x netns {1} type veth peer name {0}y netns {2}",
                               prefix_, a_, b_)));
    // IPv6 addresses are usable at once: no duplicate detection on a link of two ends.
    for (auto [ns, dev, ip, ip6] : {std::tuple{a_, prefix_ + "x", "10.231.0.1", "2001:db8::1"},
                                    std::tuple{b_, prefix_ + "y", "10.231.0.2", "2001:db8::2"}}) {
      ASSERT_TRUE(
          sh(fmt::format("ip netns exec {0} sysctl -qw net.ipv6.conf.{1}.accept_dad=0 && "
                         "ip -n {0} link set lo up && ip -n {0} addr add {2}/24 dev {1} && "
                         "ip -n {0} addr add {3}/64 dev {1} nodad && "
                         "ip -n {0} link set {1} up && ip -n {0} route add 224.0.0.0/4 dev {1}",
                         ns, dev, ip, ip6)));
    }
  }
  // Processes are ended before the namespaces are deleted, since a namespace lives on while a
  // process is still inside it. Results are ignored on purpose here: if setup stopped before "b"
  // was created, deleting it just fails and the rest still runs.
  void TearDown() override {
    if (!made_) return;
    // Every process inside the namespaces is one this test started (daemons, publishers).
    for (const std::string& ns : {a_, b_}) sh(fmt::format("ip netns pids {} | xargs -r kill", ns));
    // The folder name is empty unless start_avahi ran, and an empty path must not reach
    // remove_all.
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    sh(fmt::format("ip netns del {}", a_));
    sh(fmt::format("ip netns del {}", b_));
  }

  // True only for exit status 0. A command that ends in "&" reports success at once, whatever
  // becomes of the background process, so callers that start one have to poll for its effect.
  static bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }

  // Runs `work` on a thread inside namespace `ns`; threads it starts stay there.
  template <class F>
  auto in(const std::string& ns, F work) {
    // setns with CLONE_NEWNET moves only the calling thread, so the work needs a thread of its
    // own. With std::launch::async left out, the work could be deferred and run on the test's main
    // thread, which would then stay in that namespace. Lambdas given here often capture by
    // reference, so what they use has to outlive the returned future.
    return std::async(std::launch::async, [ns, work = std::move(work)]() mutable {
      int fd = ::open(fmt::format("/run/netns/{}", ns).c_str(), O_RDONLY | O_CLOEXEC);
      // Going on after a failure would run the work in the machine's own network and send its
      // multicast there, so the process is stopped instead.
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) std::abort();
      ::close(fd);
      // A socket belongs to the namespace its thread was in when it was created. Listeners,
      // advertisements and descriptors returned from here therefore keep working on that side of
      // the link when the main thread uses them.
      return work();
    });
  }

  // The fixed port, database and server come back in later checks as port 50123, "db=Club" and
  // "srv=desk-a". Only the name and the fingerprint differ between hosts, and the fingerprint is
  // what tells apart two that ask for the same name.
  Announcement announcement(std::string instance, std::string fp) {
    return Announcement{std::move(instance), 50123, "Club", "desk-a", std::move(fp)};
  }

  // What the shell prints, and whether it succeeded.
  static std::pair<std::string, bool> output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return {out, false};
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // pclose waits for the command to end and gives its exit status. Text read before a failure is
    // still returned beside the false, so callers can use either half.
    return {out, ::pclose(pipe) == 0};
  }

  // A system bus and an Avahi daemon of their own inside namespace "b", serving only its
  // end of the pair; false when the daemon does not answer.
  bool start_avahi(bool ipv6_only = false) {
    // Everything the two daemons need is kept under one folder named after this process, apart
    // from the pid file. Setting the field also tells TearDown that there is a folder to delete.
    folder_ = fmt::format("/tmp/{}-avahi", prefix_);
    std::filesystem::create_directories(folder_);
    bus_ = fmt::format("unix:path={}/bus", folder_);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement.
    // The same holds for avahi.conf below, and both have to be complete before the daemons start
    // and read them.
    std::ofstream(folder_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        << "<busconfig><type>system</type><listen>" << bus_ << "</listen><auth>EXTERNAL</auth>"
        << "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
        << "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow "
           "eavesdrop=\"true\"/></policy></busconfig>\n";
    // IPv4 and IPv6 are switched as opposites, so the daemon speaks exactly one of them. Host info
    // and workstation records are turned off, which leaves the services published by the tests as
    // the ones to be seen.
    std::ofstream(folder_ + "/avahi.conf")
        << "[server]\nhost-name=" << prefix_ << "b\nuse-ipv4=" << (ipv6_only ? "no" : "yes")
        << "\nuse-ipv6=" << (ipv6_only ? "yes" : "no") << "\n"
        << "allow-interfaces=" << prefix_ << "y\nenable-dbus=yes\n"
        << "[wide-area]\nenable-wide-area=no\n"
        << "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    // The daemon's pid file goes to a folder of this namespace's own mount table; the
    // daemons are ended with the namespace's other processes.
    sh(
        fmt::format("ip netns exec {0} sh -c 'mkdir -p /run/avahi-daemon && mount -t tmpfs none "
                    "/run/avahi-daemon && "
                    "dbus-daemon --config-file={1}/bus.conf --fork && "
                    "DBUS_SYSTEM_BUS_ADDRESS={2} exec avahi-daemon --no-drop-root "
                    "--no-chroot -f {1}/avahi.conf' > {1}/avahi.log 2>&1 &",
                    b_, folder_, bus_));
    // The daemons were started in the background, so readiness can only be found out by asking.
    // avahi-browse exits with success once it reaches the daemon over the private bus; up to 100
    // tries with 100 ms between them allow at least 10 seconds for that.
    for (int tries = 0; tries < 100; ++tries) {
      if (in_b("avahi-browse -apt").second) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The bus address is set for this one command and leaves the environment of the test process
  // untouched. The time limit stops a hung Avahi tool after 20 seconds, which then shows as false
  // in the second half of the result.
  std::pair<std::string, bool> in_b(const std::string& command) {
    return output(fmt::format("DBUS_SYSTEM_BUS_ADDRESS={} timeout 20 ip netns exec {} {}", bus_, b_,
                              command));
  }

  std::string prefix_, a_, b_;
  bool made_ = false;
  std::string folder_, bus_;
};

TEST_F(Namespaces, BrowserFindsTheShareWithItsTxtAndLosesItAfterGoodbye) {
  // The announcer may go away at the end of the lambda; the share stays up because the test holds
  // the advertisement it returned.
  auto ad =
      in(a_, [&] { return own_announcer()->publish(announcement("Ann's Club", "ab12")); }).get();
  ASSERT_TRUE(ad) << ad.error().text();
  // The cast is to a reference, so an advertisement of another type throws and fails the test
  // instead of giving a null pointer.
  EXPECT_EQ(dynamic_cast<NamedAdvertisement&>(**ad).service_name(),
            "Ann-s-Club._orvan._tcp.local.");

  // The browser tells when it first has the host; the share is then withdrawn while it listens.
  std::promise<void> seen;
  // A promise can be fulfilled only once and a second set_value would throw, while the callback
  // can run for every change, including the one after the goodbye.
  bool told = false;
  DiscoveryOptions options;
  options.on_change = [&](const std::vector<DiscoveredHost>& hosts) {
    if (!told && !hosts.empty()) {
      told = true;
      seen.set_value();
    }
  };
  std::vector<DiscoveredHost> first;
  // This wraps the callback above, which is copied into inner before the assignment replaces it.
  // The list is stored before the promise is fulfilled, so the main thread cannot withdraw the
  // share before the snapshot exists. Later calls leave the snapshot alone, as it is no longer
  // empty.
  options.on_change = [&, inner = options.on_change](const std::vector<DiscoveredHost>& hosts) {
    if (first.empty()) first = hosts;
    inner(hosts);
  };
  // The browser runs beside the test rather than being waited for here, because the share has to
  // vanish while it is still listening.
  auto browsing = in(b_, [&] { return own_browse(6s, options); });
  ASSERT_EQ(seen.get_future().wait_for(6s), std::future_status::ready)
      << "the share was never heard";
  ad->reset();
  // This waits out the rest of the six seconds. What comes back is the list as it stands at the
  // end, so a host that was heard and then withdrawn must be missing from it. It also makes the
  // snapshot safe to read, since the callback can no longer run.
  auto after = browsing.get();
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_TRUE(after->empty()) << "a host that said goodbye is still offered";

  ASSERT_EQ(first.size(), 1u);
  const DiscoveredHost& host = first[0];
  EXPECT_EQ(host.instance, "Ann-s-Club");
  EXPECT_EQ(host.database, "Club");
  EXPECT_EQ(host.server, "desk-a");
  EXPECT_EQ(host.fingerprint, "ab12");
  EXPECT_EQ(host.protocol, 1u);
  EXPECT_EQ(host.port, 50123);
  // The announcer was given no options, so the IPv6 addresses that this end also has are not
  // announced.
  EXPECT_EQ(host.addresses, std::vector<std::string>{"10.231.0.1"});
  EXPECT_EQ(host.socket_addrs(), std::vector<std::string>{"10.231.0.1:50123"});
}

TEST_F(Namespaces, SecondHostOfTheSameNameIsRenamedAndBothAreFound) {
  // Waiting for the first publish to finish before the second starts settles who keeps the plain
  // name. The case where both ask at once has its own test.
  auto first =
      in(a_, [&] { return own_announcer()->publish(announcement("Front desk", "aaaa")); }).get();
  ASSERT_TRUE(first) << first.error().text();
  auto second =
      in(b_, [&] { return own_announcer()->publish(announcement("Front desk", "bbbb")); }).get();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(dynamic_cast<NamedAdvertisement&>(**first).service_name(),
            "Front-desk._orvan._tcp.local.");
  EXPECT_EQ(dynamic_cast<NamedAdvertisement&>(**second).service_name(),
            "Front-desk (2)._orvan._tcp.local.");

  // Browsing from both ends also shows that a host finds its own share, not just the one across
  // the link. In the sorted result the plain name comes first, as it is the beginning of the
  // renamed one.
  for (const std::string& ns : {a_, b_}) {
    auto hosts = in(ns, [] { return own_browse(2500ms); }).get();
    ASSERT_TRUE(hosts) << hosts.error().text();
    ASSERT_EQ(hosts->size(), 2u) << "browsing in " << ns;
    EXPECT_EQ((*hosts)[0].instance, "Front-desk");
    EXPECT_EQ((*hosts)[0].fingerprint, "aaaa");
    EXPECT_EQ((*hosts)[0].addresses, std::vector<std::string>{"10.231.0.1"});
    EXPECT_EQ((*hosts)[1].instance, "Front-desk (2)");
    EXPECT_EQ((*hosts)[1].fingerprint, "bbbb");
    EXPECT_EQ((*hosts)[1].addresses, std::vector<std::string>{"10.231.0.2"});
  }
}

// Avahi as the outside peer: its browser sees the own responder's share with every TXT
// key, the own browser sees a service Avahi publishes, and the Avahi path of this side
// browses and publishes through the daemon, renamed when the name is taken.
TEST_F(Namespaces, AvahiAndTheOwnResponderSeeEachOther) {
  auto ad =
      in(a_, [&] { return own_announcer()->publish(announcement("Ann's Club", "ab12")); }).get();
  ASSERT_TRUE(ad) << ad.error().text();
  if (!sh("command -v avahi-daemon avahi-browse avahi-publish"))
    GTEST_SKIP() << "Avahi is not installed";
  ASSERT_TRUE(start_avahi()) << "avahi-daemon did not start: "
                             << output("cat " + folder_ + "/avahi.log").first;

  std::string line;
  // With -p avahi-browse prints one line per event with fields split by semicolons, and a leading
  // "=" marks a service that was fully resolved. Asking for IPv4 and the name between semicolons
  // picks that line out of the others. A run that ends before the answer arrives leaves the string
  // empty and is repeated, up to 20 times.
  for (int tries = 0; tries < 20 && line.empty(); ++tries) {
    auto [out, ok] = in_b("avahi-browse -rpt _orvan._tcp");
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);)
      if (l.starts_with("=;") && l.find(";IPv4;Ann-s-Club;") != std::string::npos) line = l;
  }
  ASSERT_FALSE(line.empty()) << "avahi-browse never resolved the share";
  EXPECT_NE(line.find(";_orvan._tcp;local;Ann-s-Club.local;10.231.0.1;50123;"), std::string::npos)
      << line;
  for (const char* txt :
       {"\"db=Club\"", "\"srv=desk-a\"", "\"fp=ab12\"", "\"proto=1\"", "\"addr=10.231.0.1\""})
    EXPECT_NE(line.find(txt), std::string::npos) << txt << " in " << line;

  // avahi-publish holds its service for as long as it runs, so it is left in the background until
  // TearDown ends it. The name contains a space to show that the browser reports a foreign name as
  // it is: it comes back as "Back office", whereas this side's announcer would have written a
  // hyphen.
  sh(fmt::format(
      "DBUS_SYSTEM_BUS_ADDRESS={0} ip netns exec {1} avahi-publish "
      "-s \"Back office\" _orvan._tcp 6000 db=Stock srv=desk-b fp=ffff proto=1 >/dev/null 2>&1 &",
      bus_, b_));
  std::vector<DiscoveredHost> hosts;
  // The publisher may still be starting, so browsing is repeated until both services are there,
  // for at most five rounds of two seconds.
  for (int tries = 0; tries < 5 && hosts.size() < 2; ++tries) {
    auto found = this->in(a_, [] { return own_browse(2s); }).get();
    ASSERT_TRUE(found) << found.error().text();
    hosts = *found;
  }
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0].instance, "Ann-s-Club");
  EXPECT_EQ(hosts[1].instance, "Back office");
  EXPECT_EQ(hosts[1].database, "Stock");
  EXPECT_EQ(hosts[1].fingerprint, "ffff");
  // Avahi also announces its host's IPv6 address; the desk dials IPv4 first.
  auto dials = hosts[1].socket_addrs();
  EXPECT_EQ(dials, (std::vector<std::string>{"10.231.0.2:6000", "[2001:db8::2]:6000"}));

  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.c_str(), 1);
  // An empty optional would mean that no daemon could be used, while an error inside it means that
  // the daemon was reached and browsing failed. The two are checked apart below.
  auto through_avahi = in(b_, [] { return avahi_browse(2s); }).get();
  auto announcer = in(b_, [] { return avahi_announcer(); }).get();
  ASSERT_TRUE(announcer) << "the daemon answers, so its announcer is offered";
  // The share from "a" still holds "Ann-s-Club", so publishing the same name through the daemon
  // has to end as "(2)".
  auto renamed =
      in(b_, [&] { return announcer->publish(announcement("Ann's Club", "cccc")); }).get();
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(through_avahi.has_value());
  ASSERT_TRUE(*through_avahi) << through_avahi->error().text();
  ASSERT_EQ((*through_avahi)->size(), 2u);
  EXPECT_EQ((**through_avahi)[0].instance, "Ann-s-Club");
  EXPECT_EQ((**through_avahi)[0].fingerprint, "ab12");
  EXPECT_EQ((**through_avahi)[0].socket_addrs(), std::vector<std::string>{"10.231.0.1:50123"});
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(dynamic_cast<NamedAdvertisement&>(**renamed).service_name(),
            "Ann-s-Club (2)._orvan._tcp.local.");
  renamed->reset();

  // A name Avahi's side holds is probed and found taken: the own responder renames.
  sh(
      fmt::format("DBUS_SYSTEM_BUS_ADDRESS={0} ip netns exec {1} avahi-publish "
                  "-s Front-desk _orvan._tcp 7000 fp=dddd >/dev/null 2>&1 &",
                  bus_, b_));
  // The name must be on the link before the own responder probes for it. Without this wait the
  // responder could probe first, find the name free and keep it.
  bool held = false;
  for (int tries = 0; tries < 20 && !held; ++tries) {
    held = in_b("avahi-browse -pt _orvan._tcp").first.find(";Front-desk;") != std::string::npos;
  }
  ASSERT_TRUE(held) << "avahi-publish never published";
  auto second =
      in(a_, [&] { return own_announcer()->publish(announcement("Front desk", "eeee")); }).get();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(dynamic_cast<NamedAdvertisement&>(**second).service_name(),
            "Front-desk (2)._orvan._tcp.local.");

  // Sharing stops: the goodbye takes the share off Avahi's list at once, not after its TTL.
  ad->reset();
  // The semicolons around the name keep a renamed "Ann-s-Club" from matching. Avahi may need a
  // moment to handle the goodbye, so it is asked up to five times.
  bool gone = false;
  for (int tries = 0; tries < 5 && !gone; ++tries)
    gone = in_b("avahi-browse -pt _orvan._tcp").first.find(";Ann-s-Club;") == std::string::npos;
  EXPECT_TRUE(gone) << "avahi-browse still lists the withdrawn share";
}

// Avahi speaking mDNS over IPv6 alone still finds and resolves the share.
TEST_F(Namespaces, AvahiOverIpv6AloneResolvesTheShare) {
  DiscoveryOptions options;
  options.announce_ipv6 = true;
  auto ad = in(a_, [&] {
              return own_announcer(options)->publish(announcement("Ann's Club", "ab12"));
            }).get();
  ASSERT_TRUE(ad) << ad.error().text();
  if (!sh("command -v avahi-daemon avahi-browse")) GTEST_SKIP() << "Avahi is not installed";
  ASSERT_TRUE(start_avahi(true)) << "avahi-daemon did not start: "
                                 << output("cat " + folder_ + "/avahi.log").first;
  std::string line;
  // The same search as in the IPv4 test, but the line must name IPv6 as the protocol it was found
  // over. As the daemon has IPv4 switched off, the share can only have reached it in IPv6 packets.
  for (int tries = 0; tries < 20 && line.empty(); ++tries) {
    std::istringstream lines(in_b("avahi-browse -rpt _orvan._tcp").first);
    for (std::string l; std::getline(lines, l);)
      if (l.starts_with("=;") && l.find(";IPv6;Ann-s-Club;") != std::string::npos) line = l;
  }
  ASSERT_FALSE(line.empty()) << "avahi-browse never resolved the share over IPv6";
  EXPECT_NE(line.find(";50123;"), std::string::npos) << line;
  EXPECT_NE(line.find("\"fp=ab12\""), std::string::npos) << line;
  EXPECT_EQ(line.find(";IPv4;"), std::string::npos) << line;
}

// Both hosts publish one name at the same time: however their probes interleave, one of
// them renames and both are found under two names.
TEST_F(Namespaces, HostsProbingOneNameAtOnceEndUnderTwoNames) {
  // Both futures are created before either is waited for, so the two publishes overlap. A get() on
  // the first line would let one host finish and turn this into the plain rename test.
  auto first = in(a_, [&] { return own_announcer()->publish(announcement("Twin", "aaaa")); });
  auto second = in(b_, [&] { return own_announcer()->publish(announcement("Twin", "bbbb")); });
  auto one = first.get();
  auto two = second.get();
  ASSERT_TRUE(one) << one.error().text();
  ASSERT_TRUE(two) << two.error().text();
  // Either host may win, so the names are compared as a set. Two equal names would collapse into
  // one entry and fail the comparison.
  std::set<std::string> names = {dynamic_cast<NamedAdvertisement&>(**one).service_name(),
                                 dynamic_cast<NamedAdvertisement&>(**two).service_name()};
  EXPECT_EQ(names,
            (std::set<std::string>{"Twin._orvan._tcp.local.", "Twin (2)._orvan._tcp.local."}));
  auto hosts = in(a_, [] { return own_browse(2500ms); }).get();
  ASSERT_TRUE(hosts) << hosts.error().text();
  ASSERT_EQ(hosts->size(), 2u);
  EXPECT_NE((*hosts)[0].fingerprint, (*hosts)[1].fingerprint);
}

// A plain DNS client (not on port 5353) gets a direct reply under its own id with short
// TTLs; the TXT carries "addr" only when the host has a route to find it by.
TEST_F(Namespaces, PlainDnsClientIsAnsweredDirectlyWithTheTxtKeys) {
  // The case with the route has to come first: the other one deletes it and nothing puts it back.
  struct Case {
    bool route;
    std::vector<std::string> txt;
  };
  const std::vector<Case> cases = {
      {true, {"addr=10.231.0.1", "db=Club", "srv=desk-a", "fp=ab12", "proto=1"}},
      {false, {"db=Club", "srv=desk-a", "fp=ab12", "proto=1"}},
  };
  for (const Case& c : cases) {
    if (!c.route) {
      ASSERT_TRUE(sh(fmt::format("ip -n {} route del 224.0.0.0/4", a_)));
    }
    // The advertisement lives for one round of the loop. Its end frees the name, so the second
    // publish gets "Ann-s-Club" again, which is the name the query asks for.
    auto ad =
        in(a_, [&] { return own_announcer()->publish(announcement("Ann's Club", "ab12")); }).get();
    ASSERT_TRUE(ad) << ad.error().text();
    auto reply = in(b_, [] {
                   std::optional<mdns::Message> got;
                   // The socket is never bound, so the system gives it some free port on the first
                   // send. That is what makes it a plain DNS client to the responder and brings
                   // the reply straight back to this socket, which has joined no multicast group.
                   int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                   timeval limit{2, 0};
                   setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                   mdns::Message query;
                   query.id = 0x4242;
                   query.questions.push_back({*mdns::Name::parse("Ann-s-Club._orvan._tcp.local."),
                                              static_cast<std::uint16_t>(mdns::Type::Txt), false});
                   auto bytes = mdns::encode(query);
                   sockaddr_in group{};
                   group.sin_family = AF_INET;
                   group.sin_port = htons(5353);
                   inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
                   // UDP may lose a query or its reply. Each recv gives up after two seconds
                   // through the timeout set above, so three tries end within about six seconds,
                   // and an unanswered query leaves the result empty instead of hanging.
                   for (int tries = 0; tries < 3 && !got; ++tries) {
                     sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&group),
                            sizeof group);
                     std::vector<std::uint8_t> in(9000);
                     ssize_t n = recv(fd, in.data(), in.size(), 0);
                     if (n > 0) {
                       // The buffer is cut to the bytes received, so the decoder does not take the
                       // zeros behind them for part of the message.
                       in.resize(static_cast<std::size_t>(n));
                       if (auto m = mdns::decode(in)) got = *m;
                     }
                   }
                   ::close(fd);
                   return got;
                 }).get();
    ASSERT_TRUE(reply) << "no direct reply, route " << c.route;
    EXPECT_EQ(reply->id, 0x4242);
    ASSERT_EQ(reply->answers.size(), 1u);
    EXPECT_LE(reply->answers[0].ttl, 10u);
    // The strings are compared as an ordered list, so a changed key order fails as well as a
    // missing or extra key.
    EXPECT_EQ(std::get<mdns::Txt>(reply->answers[0].data).strings, c.txt) << "route " << c.route;
  }
}

// The listener takes IPv4 and IPv6 and the responder is told so: the desk dials the host
// at each address it heard, the link-local one through the interface it heard it on.
TEST_F(Namespaces, BrowsedHostIsDialledAtEveryAddressItAnnounces) {
  // Port 0 lets the system choose a free port, which is read back and announced in place of the
  // fixed 50123.
  auto listener = in(a_, [] { return TcpListener::bind("::", 0); }).get();
  ASSERT_TRUE(listener) << listener.error().text();
  auto port = (*listener)->port();
  ASSERT_TRUE(port);
  DiscoveryOptions options;
  options.announce_ipv6 = true;
  auto ad = in(a_, [&] {
              Announcement a = announcement("Dual", "ab12");
              a.port = *port;
              return own_announcer(options)->publish(a);
            }).get();
  ASSERT_TRUE(ad) << ad.error().text();
  auto hosts = in(b_, [] { return own_browse(2s); }).get();
  ASSERT_TRUE(hosts) << hosts.error().text();
  ASSERT_EQ(hosts->size(), 1u);
  std::vector<std::string> dials = (*hosts)[0].socket_addrs();
  // Interface numbers are counted per namespace, so the lookup has to run in "b", where the
  // browser heard the host. The same name looked up on the main thread would not be found.
  unsigned veth = in(b_, [&] { return if_nametoindex((prefix_ + "y").c_str()); }).get();
  // Three are expected: the IPv4 address, the global IPv6 one and the link-local one. Only the
  // IPv4 entry has a fixed place, at the front; the other two are searched for, since they may
  // come in either order.
  ASSERT_EQ(dials.size(), 3u) << fmt::format("{}", fmt::join(dials, " "));
  EXPECT_EQ(dials[0], fmt::format("10.231.0.1:{}", *port));
  EXPECT_EQ(std::count(dials.begin(), dials.end(), fmt::format("[2001:db8::1]:{}", *port)), 1);
  EXPECT_EQ(std::count_if(dials.begin(), dials.end(),
                          [&](const std::string& d) {
                            return d.starts_with("[fe80::") &&
                                   d.ends_with(fmt::format("%{}]:{}", veth, *port));
                          }),
            1);

  for (const std::string& dial : dials) {
    int dialled =
        in(b_, [dial] {
          // The last colon is the one before the port, even in an IPv6 address.
          // "[2001:db8::1]:50123" splits into "[2001:db8::1]" and "50123", and dropping the
          // brackets leaves the 11 characters of the address itself.
          std::size_t colon = dial.rfind(':');
          std::string host = dial.substr(0, colon);
          if (host.front() == '[') host = host.substr(1, host.size() - 2);
          addrinfo hints{};
          // Numeric flags rule out any name lookup. The "%" part of a link-local address is still
          // understood and becomes the scope id, without which connect would not know which link
          // to use.
          hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
          hints.ai_socktype = SOCK_STREAM;
          addrinfo* found = nullptr;
          if (getaddrinfo(host.c_str(), dial.substr(colon + 1).c_str(), &hints, &found) != 0)
            return -1;
          int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
          if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
          }
          freeaddrinfo(found);
          return fd;
        }).get();
    ASSERT_GE(dialled, 0) << "could not dial " << dial;
    // The kernel completes a connection while it waits in the listener's queue, so the connect
    // above succeeds before accept is called and one thread can do both in turn.
    auto accepted = (*listener)->accept();
    ::close(dialled);
    ASSERT_TRUE(accepted && *accepted) << dial;
    (*accepted)->socket.reset();
  }
}

// A sender that floods the link with services (and one host with many addresses, and a
// service of another type) gets no more than the browser's bounds kept.
TEST_F(Namespaces, BrowserKeepsBoundedWhatAFloodSends) {
  auto browsing = in(a_, [] { return own_browse(4s); });
  // The packets are built once, and what comes back is a function that sends them. It holds copies
  // of the packets, the group address and the socket number, so it can be called again after this
  // thread has ended.
  auto flooding =
      in(b_, [&] {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(5353);
        inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
        auto type = *mdns::Name::parse("_orvan._tcp.local.");
        std::vector<std::vector<std::uint8_t>> packets;
        for (int n = 0; n < 300; ++n) {
          // Each packet describes one complete service: pointer, host and port, TXT, and 40
          // addresses. The 300 services share the host "flood.local.", so both limits are passed
          // at once, that on services and that on addresses per host.
          mdns::Message m;
          m.response = true;
          auto service = mdns::Name::under(fmt::format("svc-{:03}", n), type);
          auto host = *mdns::Name::parse("flood.local.");
          m.answers.push_back(mdns::make_record(type, mdns::Ptr{service}, 4500, false));
          m.answers.push_back(mdns::make_record(service, mdns::Srv{0, 0, 1, host}, 120, true));
          m.answers.push_back(mdns::make_record(service, mdns::Txt{{"fp=ff"}}, 4500, true));
          for (std::uint8_t a = 1; a <= 40; ++a)
            m.additionals.push_back(mdns::make_record(host, mdns::A{{10, 9, 0, a}}, 120, true));
          packets.push_back(mdns::encode(m));
        }
        // Two records that must not produce a host: a service listed under its own foreign type,
        // and the same service listed under the browsed type although its name does not belong
        // there. Either would show up as an instance that does not start with "svc-".
        mdns::Message other;
        other.response = true;
        auto ssh = *mdns::Name::parse("_ssh._tcp.local.");
        other.answers.push_back(
            mdns::make_record(ssh, mdns::Ptr{mdns::Name::under("box", ssh)}, 4500, false));
        other.answers.push_back(
            mdns::make_record(type, mdns::Ptr{mdns::Name::under("box", ssh)}, 4500, false));
        packets.push_back(mdns::encode(other));
        return [=] {
          // Paced, so that the receiver's buffer does not overflow and drop what is tested.
          for (std::size_t i = 0; i < packets.size(); ++i) {
            sendto(fd, packets[i].data(), packets[i].size(), 0,
                   reinterpret_cast<const sockaddr*>(&group), sizeof group);
            // A pause follows every tenth packet. One pass sends 301 packets, so it rests 30 times
            // and takes at least 60 ms.
            if (i % 10 == 9) std::this_thread::sleep_for(2ms);
          }
        };
      }).get();
  // Sent again and again until the browser is done: it cannot miss all of them.
  while (browsing.wait_for(0s) != std::future_status::ready) {
    in(b_, [&] {
      flooding();
      return 0;
    }).get();
    std::this_thread::sleep_for(50ms);
  }
  auto hosts = browsing.get();
  ASSERT_TRUE(hosts) << hosts.error().text();
  // Exactly 256 of the 300 services are kept, so the bound is shown to be reached as well as held.
  // The same goes for the addresses below, where 16 of 40 remain.
  EXPECT_EQ(hosts->size(), 256u);
  for (const DiscoveredHost& h : *hosts) {
    ASSERT_TRUE(h.instance.starts_with("svc-")) << h.instance;
    ASSERT_EQ(h.addresses.size(), 16u) << h.instance;
  }
}

// No daemon on the system bus: the picks fall back to the own responder and browser,
// which then say what stopped them ("could not start mDNS: …").
// Run in a child process: the bus library keeps the first system bus address it reads
// for the rest of the process.
TEST(Discovery, WithoutAnAvahiDaemonTheOwnProviderIsPicked) {
  // The interface name matches nothing, so the own provider fails at once with a known error, and
  // that text proves it was the one picked. The child ends with code 0 only if both Avahi entry
  // points offer nothing and both errors begin as expected. It prints what it saw first, so that a
  // failing run shows it, and leaves through _Exit, which skips the exit handlers inherited from
  // the test program.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvan-test-bus", 1);
        DiscoveryOptions options;
        options.interfaces = {"no-such-interface"};
        auto ad = make_announcer(options)->publish(Announcement{"Desk", 1, "db", "srv", "fp"});
        auto found = browse(10ms, options);
        std::string said =
            fmt::format("avahi announcer {}, avahi browse {}, publish: {}, browse: {}",
                        avahi_announcer() != nullptr, avahi_browse(10ms).has_value(),
                        ad ? "ok" : ad.error().text(), found ? "ok" : found.error().text());
        const std::string own = "could not start mDNS: no interface";
        bool picked_own = !avahi_announcer() && !avahi_browse(10ms) && !ad &&
                          ad.error().text().starts_with("protocol: " + own) && !found &&
                          found.error().text().starts_with("protocol: " + own);
        std::fputs(said.c_str(), stderr);
        std::_Exit(picked_own ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Stands in for a real provider: it notes the instance names in the order they arrive and answers
// with a blank advertisement, so nothing touches the network.
class CountingAnnouncer final : public Announcer {
 public:
  NetResult<std::unique_ptr<Advertisement>> publish(const Announcement& a) override {
    heard.push_back(a.instance);
    return std::make_unique<Advertisement>();
  }
  std::vector<std::string> heard;
};

// The factory counts its calls. It must not run when the lazy announcer is created, runs at the
// first publish, and the second publish reuses its result, so both names reach the same provider.
TEST(Discovery, ALazyAnnouncerMakesItsProviderOnceAtTheFirstPublish) {
  int made = 0;
  auto provider = std::make_shared<CountingAnnouncer>();
  auto lazy = lazy_announcer([&]() -> std::shared_ptr<Announcer> {
    ++made;
    return provider;
  });
  EXPECT_EQ(made, 0) << "nothing starts before a share is announced";
  ASSERT_TRUE(lazy->publish(Announcement{"Front desk", 5000, "Books", "box", "ab"}));
  ASSERT_TRUE(lazy->publish(Announcement{"Back office", 5001, "Stock", "box", "cd"}));
  EXPECT_EQ(made, 1);
  EXPECT_EQ(provider->heard, (std::vector<std::string>{"Front desk", "Back office"}));

  int tried = 0;
  // A factory that returns null is a final answer. Both publishes fail with the same error, and
  // the second does so without calling the factory again.
  auto none = lazy_announcer([&]() -> std::shared_ptr<Announcer> {
    ++tried;
    return nullptr;
  });
  for (int i = 0; i < 2; ++i) {
    auto refused = none->publish(Announcement{"Front desk", 5000, "Books", "box", "ab"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "io: nothing announces on this computer");
  }
  EXPECT_EQ(tried, 1) << "a computer where nothing announces is not asked again";
  EXPECT_EQ(process_announcer(), process_announcer()) << "one for the whole process";
}

TEST(SocketAddresses, AreWrittenAsTheClientReadsThem) {
  // sockaddr_storage is large enough for either family and is zeroed first, so fields not set here
  // are 0. The port is stored in network byte order, as the system calls would deliver it.
  auto v4 = [](const char* ip, std::uint16_t port) {
    sockaddr_storage s{};
    auto& a = reinterpret_cast<sockaddr_in&>(s);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return s;
  };
  auto v6 = [](const char* ip, std::uint16_t port, std::uint32_t scope) {
    sockaddr_storage s{};
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_scope_id = scope;
    inet_pton(AF_INET6, ip, &a.sin6_addr);
    return s;
  };
  // A family without IP and port has no text form: it gives an empty string, and ip_port_of gives
  // nullopt. The loop checks that the two functions agree on this for each case.
  sockaddr_storage unix_socket{};
  unix_socket.ss_family = AF_UNIX;
  const std::vector<std::tuple<std::string, sockaddr_storage, std::string>> cases = {
      {"IPv4", v4("192.168.1.20", 50123), "192.168.1.20:50123"},
      {"IPv6", v6("fd00::5", 5000, 0), "[fd00::5]:5000"},
      {"link-local with its interface", v6("fe80::1", 5000, 3), "[fe80::1%3]:5000"},
      {"another family", unix_socket, ""},
  };
  for (const auto& [what, addr, text] : cases) {
    EXPECT_EQ(socket_address_text(addr), text) << what;
    const auto split = ip_port_of(addr);
    EXPECT_EQ(split.has_value(), !text.empty()) << what;
  }
  // The scope belongs to the full text only. The same address that is written "[fe80::1%3]:5000"
  // above yields a bare "fe80::1" here.
  EXPECT_EQ(ip_port_of(v6("fe80::1", 5000, 3))->ip, "fe80::1") << "the address alone";
  EXPECT_EQ(ip_port_of(v4("10.0.0.5", 7))->port, 7);
}

}  // namespace
}  // namespace orvan::net
