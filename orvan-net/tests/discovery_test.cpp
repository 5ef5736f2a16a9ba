#include "discovery.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "discovery_internal.hpp"

namespace orvan::net {
namespace {

using namespace std::chrono_literals;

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
  for (int i = 0; i < 70; ++i) wide += "é";
  std::string kept;
  for (int i = 0; i < 63; ++i) kept += "é";
  EXPECT_EQ(sanitise_instance(wide), kept);
}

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
    EXPECT_EQ(host.socket_addr(), c.dials.empty() ? std::nullopt : std::optional(c.dials.front()));
  }
}

TEST(Discovery, ResolvedServiceReadsItsTxt) {
  struct Case {
    const char* what;
    std::vector<std::string> addresses;
    std::map<std::string, std::string> txt;
    std::vector<std::string> expected_addresses;
    std::uint32_t protocol;
  };
  const std::vector<Case> cases = {
      {"addr already resolved", {"10.0.0.5"}, {{"addr", "10.0.0.5"}, {"proto", "1"}}, {"10.0.0.5"}, 1},
      {"addr added last", {"fe80::1%2"}, {{"addr", "10.0.0.5"}}, {"fe80::1%2", "10.0.0.5"}, 0},
      {"addr not an address", {"10.0.0.5"}, {{"addr", "desk.local"}, {"proto", "+2"}}, {"10.0.0.5"}, 2},
      {"proto not a number", {}, {{"proto", "1x"}}, {}, 0},
      {"proto too big", {}, {{"proto", "4294967296"}}, {}, 0},
  };
  for (const Case& c : cases) {
    discovery::Resolved r{"Ann", c.addresses, c.txt, 5000};
    DiscoveredHost host = discovery::make_host(r);
    EXPECT_EQ(host.addresses, c.expected_addresses) << c.what;
    EXPECT_EQ(host.protocol, c.protocol) << c.what;
    EXPECT_EQ(host.database, "") << c.what;
  }
}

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
  EXPECT_EQ(hosts[0].instance, "Beta");
  EXPECT_EQ(hosts[1].fingerprint, "aa");
  EXPECT_EQ(hosts[1].addresses, (std::vector<std::string>{"10.0.0.9", "10.0.0.1"}));
  EXPECT_EQ(hosts[2].fingerprint, "cc");
  EXPECT_EQ(hosts[2].addresses, (std::vector<std::string>{"10.0.0.3"}));
}

TEST(Discovery, RenamesAsDnsSdDoes) {
  EXPECT_EQ(discovery::renamed("Front-desk", 1), "Front-desk");
  EXPECT_EQ(discovery::renamed("Front-desk", 2), "Front-desk (2)");
  EXPECT_EQ(discovery::renamed("Front-desk", 10), "Front-desk (10)");
}

// Two network namespaces joined by a veth pair: 10.231.0.1 on "a", 10.231.0.2 on "b".
// Nothing said in them leaves them; both are removed at the end whatever happened.
class Namespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    prefix_ = fmt::format("orvd{}", getpid() % 100000);
    a_ = prefix_ + "a";
    b_ = prefix_ + "b";
    if (!sh(fmt::format("ip netns add {}", a_))) GTEST_SKIP() << "ip netns is not available here";
    made_ = true;
    ASSERT_TRUE(sh(fmt::format("ip netns add {}", b_)));
    ASSERT_TRUE(sh(fmt::format("ip link add {0}x netns {1} type veth peer name {0}y netns {2}", prefix_, a_, b_)));
    for (auto [ns, dev, ip] : {std::tuple{a_, prefix_ + "x", "10.231.0.1"}, std::tuple{b_, prefix_ + "y", "10.231.0.2"}}) {
      ASSERT_TRUE(sh(fmt::format("ip -n {0} link set lo up && ip -n {0} addr add {2}/24 dev {1} && "
                                 "ip -n {0} link set {1} up && ip -n {0} route add 224.0.0.0/4 dev {1}",
                                 ns, dev, ip)));
    }
  }
  void TearDown() override {
    if (!made_) return;
    sh(fmt::format("ip netns del {}", a_));
    sh(fmt::format("ip netns del {}", b_));
  }

  static bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

  // Runs `work` on a thread inside namespace `ns`; threads it starts stay there.
  template <class F>
  auto in(const std::string& ns, F work) {
    return std::async(std::launch::async, [ns, work = std::move(work)]() mutable {
      int fd = ::open(fmt::format("/run/netns/{}", ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) std::abort();
      ::close(fd);
      return work();
    });
  }

  Announcement announcement(std::string instance, std::string fp) {
    return Announcement{std::move(instance), 50123, "Club", "desk-a", std::move(fp)};
  }

  std::string prefix_, a_, b_;
  bool made_ = false;
};

TEST_F(Namespaces, BrowserFindsTheShareWithItsTxtAndLosesItAfterGoodbye) {
  auto ad = in(a_, [&] { return own_announcer()->publish(announcement("Ann's Club", "ab12")); }).get();
  ASSERT_TRUE(ad) << ad.error().text();
  EXPECT_EQ(dynamic_cast<NamedAdvertisement&>(**ad).service_name(), "Ann-s-Club._orvan._tcp.local.");

  // The browser tells when it first has the host; the share is then withdrawn while it listens.
  std::promise<void> seen;
  bool told = false;
  DiscoveryOptions options;
  options.on_change = [&](const std::vector<DiscoveredHost>& hosts) {
    if (!told && !hosts.empty()) {
      told = true;
      seen.set_value();
    }
  };
  std::vector<DiscoveredHost> first;
  options.on_change = [&, inner = options.on_change](const std::vector<DiscoveredHost>& hosts) {
    if (first.empty()) first = hosts;
    inner(hosts);
  };
  auto browsing = in(b_, [&] { return own_browse(6s, options); });
  ASSERT_EQ(seen.get_future().wait_for(6s), std::future_status::ready) << "the share was never heard";
  ad->reset();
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
  EXPECT_EQ(host.addresses, std::vector<std::string>{"10.231.0.1"});
  EXPECT_EQ(host.socket_addrs(), std::vector<std::string>{"10.231.0.1:50123"});
}

TEST_F(Namespaces, SecondHostOfTheSameNameIsRenamedAndBothAreFound) {
  auto first = in(a_, [&] { return own_announcer()->publish(announcement("Front desk", "aaaa")); }).get();
  ASSERT_TRUE(first) << first.error().text();
  auto second = in(b_, [&] { return own_announcer()->publish(announcement("Front desk", "bbbb")); }).get();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(dynamic_cast<NamedAdvertisement&>(**first).service_name(), "Front-desk._orvan._tcp.local.");
  EXPECT_EQ(dynamic_cast<NamedAdvertisement&>(**second).service_name(), "Front-desk (2)._orvan._tcp.local.");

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

}  // namespace
}  // namespace orvan::net
