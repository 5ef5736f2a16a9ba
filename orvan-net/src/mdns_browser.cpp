// The own browser. It asks for "_orvan._tcp.local." at once and again after 1 s, 2 s, …,
// asks for a service's SRV and TXT or a host's addresses while they are missing, and keeps
// what it hears per sender: records of two hosts under one name (a host that did not
// rename) never mix. A record with TTL 0 is a goodbye and removes what it named.
// Whatever the network sends, what is kept is bounded: so many services, senders of one
// name, host names and addresses of one host.

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netinet/in.h>

#include <algorithm>
#include <map>
#include <set>

#include "orvan/net/discovery.hpp"
#include "discovery_internal.hpp"
#include "mdns_transport.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::net {

namespace {

using namespace std::chrono_literals;
using mdns::Name;
using mdns::Record;

std::string key_of(const Name& name) {
  return orvan::ascii_lower(name.text());
}

constexpr std::size_t MAX_SERVICES = 256;
constexpr std::size_t MAX_SENDERS = 8;
constexpr std::size_t MAX_HOST_NAMES = 512;
constexpr std::size_t MAX_ADDRESSES = 16;

// Whether `map` holds `key` or has room for it.
template <class Map>
bool room(const Map& map, const std::string& key, std::size_t most) {
  return map.size() < most || map.contains(key);
}

bool of_our_type(const Name& name) {
  const std::size_t n = discovery::service_type().labels.size();
  if (name.labels.size() != n + 1) return false;
  Name rest;
  rest.labels.assign(name.labels.begin() + 1, name.labels.end());
  return rest == discovery::service_type();
}

struct Heard {
  std::optional<mdns::Srv> srv;
  std::optional<mdns::Txt> txt;
};

class Browser {
 public:
  Browser(mdns::Socket socket, const core::EngineClock& clock) : clock_(clock), socket_(std::move(socket)) {}

  void ask(const Name& name, std::initializer_list<mdns::Type> types) {
    auto now = clock_.now();
    auto& last = asked_[key_of(name)];
    if (last != core::EngineClock::Instant{} && now - last < 1s) return;
    last = now;
    mdns::Message m;
    for (mdns::Type t : types) m.questions.push_back({name, static_cast<std::uint16_t>(t), false});
    // What we already hold of the service list is told, so holders need not repeat it.
    if (name == discovery::service_type())
      for (const auto& [key, service] : services_)
        m.answers.push_back(mdns::make_record(discovery::service_type(), mdns::Ptr{service},
                                              discovery::OTHER_TTL, false));
    for (const mdns::Interface& i : socket_.interfaces()) socket_.send(mdns::encode(m), i.index);
  }

  void take(const mdns::Packet& packet) {
    auto message = mdns::decode(packet.bytes);
    if (!message || !message->response) return;
    fresh_.clear();
    for (const auto* section : {&message->answers, &message->additionals})
      for (const Record& r : *section) take(r, packet);
    // A packet's addresses come first, in its order: a host that moved is likelier to be
    // reached at its new address.
    for (auto& [name, list] : fresh_) {
      auto& held = addresses_[name][packet.sender];
      for (const std::string& a : held)
        if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
      if (list.size() > MAX_ADDRESSES) list.resize(MAX_ADDRESSES);
      held = std::move(list);
    }
  }

  void take(const Record& r, const mdns::Packet& packet) {
    const std::string name = key_of(r.name);
    const bool goodbye = r.ttl == 0;
    if (const auto* ptr = std::get_if<mdns::Ptr>(&r.data)) {
      if (!(r.name == discovery::service_type()) || !of_our_type(ptr->target)) return;
      if (goodbye)
        services_.erase(key_of(ptr->target));
      else if (room(services_, key_of(ptr->target), MAX_SERVICES))
        services_.emplace(key_of(ptr->target), ptr->target);
      return;
    }
    const auto* srv = std::get_if<mdns::Srv>(&r.data);
    const auto* txt = std::get_if<mdns::Txt>(&r.data);
    if (srv || txt) {
      if (!of_our_type(r.name) || !room(heard_, name, MAX_SERVICES) ||
          !room(heard_[name], packet.sender, MAX_SENDERS))
        return;
      if (srv && goodbye)
        heard_[name].erase(packet.sender);
      else if (srv)
        heard_[name][packet.sender].srv = *srv;
      else if (!goodbye)
        heard_[name][packet.sender].txt = *txt;
      return;
    }
    if (!std::holds_alternative<mdns::A>(r.data) && !std::holds_alternative<mdns::Aaaa>(r.data))
      return;
    std::string text = address_text(r.data, packet.interface);
    if (goodbye) {
      auto host = addresses_.find(name);
      if (host == addresses_.end()) return;
      auto held = host->second.find(packet.sender);
      if (held != host->second.end())
        held->second.erase(std::remove(held->second.begin(), held->second.end(), text),
                           held->second.end());
      return;
    }
    if (!room(addresses_, name, MAX_HOST_NAMES) ||
        !room(addresses_[name], packet.sender, MAX_SENDERS))
      return;
    auto& list = fresh_[name];
    if (list.size() < MAX_ADDRESSES && std::find(list.begin(), list.end(), text) == list.end())
      list.push_back(text);
  }

  // Asks for what is still missing of the services heard.
  void follow_up() {
    for (const auto& [key, service] : services_) {
      auto heard = heard_.find(key);
      if (heard == heard_.end() || heard->second.empty()) {
        ask(service, {mdns::Type::Srv, mdns::Type::Txt});
        continue;
      }
      for (const auto& [sender, h] : heard->second) {
        if (!h.txt) ask(service, {mdns::Type::Srv, mdns::Type::Txt});
        if (h.srv && addresses_[key_of(h.srv->target)].empty())
          ask(h.srv->target, {mdns::Type::A, mdns::Type::Aaaa});
      }
    }
  }

  std::vector<DiscoveredHost> hosts() {
    std::vector<DiscoveredHost> out;
    for (const auto& [key, service] : services_) {
      auto heard = heard_.find(key);
      if (heard == heard_.end()) continue;
      for (const auto& [sender, h] : heard->second) {
        if (!h.srv) continue;
        discovery::Resolved resolved;
        resolved.instance = service.labels.empty() ? std::string() : service.labels.front();
        resolved.port = h.srv->port;
        const auto& by_sender = addresses_[key_of(h.srv->target)];
        // A host answers for its addresses from the address it sends from; failing that,
        // the addresses any sender gave for the target.
        auto same = by_sender.find(sender);
        if (same != by_sender.end() && !same->second.empty()) {
          resolved.addresses = same->second;
        } else {
          for (const auto& [from, list] : by_sender)
            resolved.addresses.insert(resolved.addresses.end(), list.begin(), list.end());
        }
        if (h.txt)
          for (const std::string& s : h.txt->strings) {
            std::string_view entry = s;
            std::size_t eq = entry.find('=');
            if (eq == 0) continue;
            resolved.txt.emplace(orvan::ascii_lower(entry.substr(0, eq)), eq == std::string_view::npos
                                        ? std::string()
                                        : std::string(entry.substr(eq + 1)));
          }
        discovery::merge_host(out, discovery::make_host(resolved));
      }
    }
    discovery::sort_hosts(out);
    return out;
  }

  mdns::Socket& socket() { return socket_; }

 private:
  static std::string address_text(const mdns::Data& data, unsigned interface) {
    char text[INET6_ADDRSTRLEN] = {};
    if (const auto* a = std::get_if<mdns::A>(&data)) {
      inet_ntop(AF_INET, a->address.data(), text, sizeof text);
      return text;
    }
    const auto& six = std::get<mdns::Aaaa>(data).address;
    inet_ntop(AF_INET6, six.data(), text, sizeof text);
    // A link-local address is reachable only through the interface it was heard on.
    if (six[0] == 0xfe && (six[1] & 0xc0) == 0x80) return fmt::format("{}%{}", text, interface);
    return text;
  }

  const core::EngineClock& clock_;
  mdns::Socket socket_;
  std::map<std::string, core::EngineClock::Instant> asked_;
  std::map<std::string, Name> services_;
  std::map<std::string, std::map<std::string, Heard>> heard_;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> addresses_;
  std::map<std::string, std::vector<std::string>> fresh_;  // of the packet being read
};

}  // namespace

NetResult<std::vector<DiscoveredHost>> own_browse(std::chrono::milliseconds within,
                                                  const DiscoveryOptions& options) {
  auto socket = mdns::Socket::open(mdns::served_interfaces(options.interfaces));
  if (!socket)
    return std::unexpected(
        discovery::protocol_error(fmt::format("could not start mDNS: {}", socket.error())));
  const core::EngineClock& clock = options.clock != nullptr ? *options.clock : core::system_clock();
  Browser browser(std::move(*socket), clock);
  const auto start = clock.now();
  const auto deadline = start + within;
  auto next_query = start;
  auto gap = std::chrono::milliseconds(1000);
  std::vector<DiscoveredHost> last;
  while (true) {
    auto now = clock.now();
    if (now >= deadline) break;
    if (now >= next_query) {
      browser.ask(discovery::service_type(), {mdns::Type::Ptr});
      next_query = now + gap;
      gap *= 2;
    }
    auto wait = std::min({deadline - now, next_query - now, std::chrono::steady_clock::duration(250ms)});
    if (auto packet =
            browser.socket().receive(std::chrono::duration_cast<std::chrono::milliseconds>(wait))) {
      if (!packet->bytes.empty()) browser.take(*packet);
    }
    browser.follow_up();
    if (options.on_change) {
      auto now_hosts = browser.hosts();
      if (now_hosts != last) {
        last = now_hosts;
        options.on_change(last);
      }
    }
  }
  return browser.hosts();
}

}  // namespace orvan::net
