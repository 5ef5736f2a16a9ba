/*
 * Turns what is heard about database hosts on the local network into DiscoveredHost values with
 * addresses to dial, and chooses who announces and browses. make_host cleans one resolved service,
 * merge_host folds a later sighting into the list and sort_hosts orders it; socket_addrs then
 * turns a host's addresses into text with the port. make_announcer and browse both ask Avahi first
 * and use the own implementation when it gives nothing. process_announcer puts that choice off
 * until the first publish and then keeps it.
 */
#include "orvan/net/discovery.hpp"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "discovery_internal.hpp"
#include "mdns_transport.hpp"
#include "orvan/net/socket_address.hpp"

namespace orvan::net {

namespace discovery {

// The parse result is dereferenced unchecked, so SERVICE_TYPE has to stay a name that
// mdns::Name::parse accepts.
mdns::Name service_type() { return *mdns::Name::parse(SERVICE_TYPE); }

std::string renamed(const std::string& instance, unsigned attempt) {
  return attempt <= 1 ? instance : fmt::format("{} ({})", instance, attempt);
}

// make_host looks up these same keys, so a key changed here has to change there too.
std::vector<std::string> txt_strings(const Announcement& announcement) {
  std::vector<std::string> out;
  if (auto addr = outward_ipv4()) out.push_back("addr=" + *addr);
  out.push_back("db=" + announcement.database);
  out.push_back("srv=" + announcement.server);
  out.push_back("fp=" + announcement.fingerprint);
  out.push_back(fmt::format("proto={}", PROTOCOL));
  return out;
}

namespace {

// The address family and whether the text is an IP address at all; a "%scope" suffix is
// allowed on IPv6.
std::optional<int> family_of(std::string_view text) {
  std::string bare(text.substr(0, text.find('%')));
  in6_addr six{};
  in_addr four{};
  if (bare.size() == text.size() && inet_pton(AF_INET, bare.c_str(), &four) == 1) return AF_INET;
  if (inet_pton(AF_INET6, bare.c_str(), &six) == 1) return AF_INET6;
  return std::nullopt;
}

bool link_local(std::string_view text) {
  in6_addr six{};
  std::string bare(text.substr(0, text.find('%')));
  // Matches fe80::/10: the first byte is fe and the top two bits of the second are 10, so fe80 to
  // febf pass and fec0 does not.
  return inet_pton(AF_INET6, bare.c_str(), &six) == 1 && six.s6_addr[0] == 0xfe &&
         (six.s6_addr[1] & 0xc0) == 0x80;
}

std::uint32_t read_protocol(std::string_view text) {
  // from_chars takes no plus sign, so one is removed first: "+3" reads as 3. Empty text, "3x" and
  // a number too large for 32 bits all give 0, which stands for no readable protocol.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return (error == std::errc() && end == text.data() + text.size() && !text.empty()) ? value : 0;
}

}  // namespace

DiscoveredHost make_host(const Resolved& resolved) {
  DiscoveredHost host;
  host.instance = resolved.instance;
  // Text that is no IP address is dropped, and so are repeats, compared as text; the order heard
  // is kept.
  for (const std::string& a : resolved.addresses)
    if (family_of(a) &&
        std::find(host.addresses.begin(), host.addresses.end(), a) == host.addresses.end())
      host.addresses.push_back(a);
  auto txt = [&](const char* key) {
    auto it = resolved.txt.find(key);
    return it == resolved.txt.end() ? std::string() : it->second;
  };
  // The address the host states in its TXT record goes last, after those the provider resolved. A
  // missing key reads as an empty string, which family_of refuses.
  std::string addr = txt("addr");
  if (family_of(addr) &&
      std::find(host.addresses.begin(), host.addresses.end(), addr) == host.addresses.end())
    host.addresses.push_back(addr);
  host.database = txt("db");
  host.server = txt("srv");
  host.fingerprint = txt("fp");
  host.protocol = read_protocol(txt("proto"));
  host.port = resolved.port;
  return host;
}

void merge_host(std::vector<DiscoveredHost>& hosts, DiscoveredHost host) {
  // Both fields must match: two hosts with one name but different fingerprints stay separate
  // entries.
  auto same = std::find_if(hosts.begin(), hosts.end(), [&](const DiscoveredHost& h) {
    return h.instance == host.instance && h.fingerprint == host.fingerprint;
  });
  if (same == hosts.end()) {
    hosts.push_back(std::move(host));
    return;
  }
  // Old addresses are added to the new host before it overwrites the entry in place. With [A, B]
  // known and [B, C] arriving, the entry ends as [B, C, A].
  for (const std::string& a : same->addresses)
    if (std::find(host.addresses.begin(), host.addresses.end(), a) == host.addresses.end())
      host.addresses.push_back(a);
  *same = std::move(host);
}

void sort_hosts(std::vector<DiscoveredHost>& hosts) {
  // Stable, so hosts that share an instance name keep their order in the list.
  std::stable_sort(
      hosts.begin(), hosts.end(),
      [](const DiscoveredHost& a, const DiscoveredHost& b) { return a.instance < b.instance; });
}

NetError protocol_error(std::string message) { return net_error::Protocol{std::move(message)}; }

}  // namespace discovery

// Keeps letters and numbers of any script and puts one "-" for each other character, so "Anna's
// PC" becomes "Anna-s-PC". Runs of dashes are not merged.
std::string sanitise_instance(std::string_view name) {
  std::string out;
  std::int32_t at = 0;
  const auto size = static_cast<std::int32_t>(name.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  while (at < size) {
    std::int32_t start = at;
    UChar32 c = 0;
    // U8_NEXT moves `at` past the sequence it read and sets c negative for ill-formed bytes, which
    // therefore become "-" as well.
    U8_NEXT(bytes, at, size, c);
    bool keep = c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
    if (keep)
      out.append(
          name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    else
      out.push_back('-');
  }
  std::size_t first = out.find_first_not_of('-');
  // Nothing but dashes, or an empty name, leaves no text to show, so a fixed name stands in.
  if (first == std::string::npos) return "orvan-host";
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  // At most 63 characters; every character kept is whole UTF-8.
  std::int32_t cut = 0;
  const auto* kept = reinterpret_cast<const std::uint8_t*>(out.data());
  // Counts code points, not bytes: 63 letters of three bytes each keep all 189 bytes.
  for (int n = 0; n < 63 && cut < static_cast<std::int32_t>(out.size()); ++n)
    U8_FWD_1(kept, cut, static_cast<std::int32_t>(out.size()));
  out.resize(static_cast<std::size_t>(cut));
  return out;
}

// IPv4 addresses come first, which makes socket_addr prefer them. IPv6 addresses are bracketed to
// keep their colons apart from the port's.
std::vector<std::string> DiscoveredHost::socket_addrs() const {
  std::vector<std::string> out;
  for (const std::string& a : addresses)
    if (discovery::family_of(a) == AF_INET) out.push_back(fmt::format("{}:{}", a, port));
  for (const std::string& a : addresses) {
    if (discovery::family_of(a) != AF_INET6) continue;
    // A link-local address means something only on one interface, so without a "%scope" it cannot
    // be dialled and is left out.
    if (discovery::link_local(a) && a.find('%') == std::string::npos) continue;
    out.push_back(fmt::format("[{}]:{}", a, port));
  }
  return out;
}

std::optional<std::string> DiscoveredHost::socket_addr() const {
  auto all = socket_addrs();
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::shared_ptr<Announcer> make_announcer(DiscoveryOptions options) {
  if (auto avahi = avahi_announcer()) return avahi;
  return own_announcer(std::move(options));
}

NetResult<std::vector<DiscoveredHost>> browse(std::chrono::milliseconds within,
                                              const DiscoveryOptions& options) {
  // Only whether Avahi answered is tested: an empty list from it is returned as it stands.
  if (auto found = avahi_browse(within)) return std::move(*found);
  return own_browse(within, options);
}

namespace {

// Runs the factory at the first publish instead of at construction, and passes that and later
// announcements to the announcer it made.
class LazyAnnouncer final : public Announcer {
 public:
  explicit LazyAnnouncer(std::function<std::shared_ptr<Announcer>()> make)
      : make_(std::move(make)) {}

  NetResult<std::unique_ptr<Advertisement>> publish(const Announcement& announcement) override {
    // Threads that publish at once wait here for a single run of the factory. If it throws, the
    // flag stays unset and make_ is still there, so the next publish tries again. Clearing make_
    // afterwards releases what it captured.
    std::call_once(made_, [this] {
      if (make_) made_by_ = make_();
      make_ = nullptr;
    });
    // A factory that returned null is not asked again; each later publish gives this same error.
    if (!made_by_) return std::unexpected(nothing_announces());
    return made_by_->publish(announcement);
  }

 private:
  std::once_flag made_;
  std::function<std::shared_ptr<Announcer>()> make_;
  std::shared_ptr<Announcer> made_by_;
};

}  // namespace

std::shared_ptr<Announcer> lazy_announcer(std::function<std::shared_ptr<Announcer>()> make) {
  return std::make_shared<LazyAnnouncer>(std::move(make));
}

std::shared_ptr<Announcer> process_announcer() {
  // A local static is initialised once even when several threads arrive together, so all callers
  // share one announcer.
  static const std::shared_ptr<Announcer> one = lazy_announcer([] { return make_announcer(); });
  return one;
}

}  // namespace orvan::net
