// Discovery through the system's Avahi daemon over its client library. The daemon does
// the probing and answering; this side names the service, renames it as DNS-SD does when
// the daemon reports a collision, and resolves what a browse finds.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/thread-watch.h>
#include <fmt/core.h>
#include <net/if.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "orvan/net/discovery.hpp"
#include "discovery_internal.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::net {

namespace {

// Publishes a service through the Avahi daemon and collects the services a browse finds. Each
// advertisement and each browse owns a Poll, a client with its own thread, and Avahi reports back
// through static callbacks that receive the object as a void pointer. Callbacks and callers share
// state under a mutex. In both paths the Avahi objects are set up first, the thread is started
// afterwards, and it is stopped again before anything the callbacks use goes away.
constexpr const char* TYPE = "_orvan._tcp";
// Covers the whole wait in AvahiAdvertisement::start(), including any renames after collisions; a
// collision does not restart it.
constexpr auto ESTABLISH_WITHIN = std::chrono::seconds(10);

std::string avahi_text(int error) { return avahi_strerror(error); }

// A client on its own thread; freed in the order the library needs.
struct Poll {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  // The thread stops first so that no callback runs while the client is being freed, and the poll
  // goes last because the client is built on it. The null checks let a Poll whose start() failed
  // halfway be destroyed as well.
  ~Poll() {
    if (poll) avahi_threaded_poll_stop(poll);
    if (client) avahi_client_free(client);
    if (poll) avahi_threaded_poll_free(poll);
  }
  // The daemon's error text when it does not answer.
  std::optional<std::string> start() {
    poll = avahi_threaded_poll_new();
    if (!poll) return "out of memory";
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL in the flags this fails when no daemon is running, instead of
    // waiting for one to appear. That is what lets start() report a missing daemon at once.
    client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_IGNORE_USER_CONFIG,
                              nullptr, nullptr, &error);
    if (!client) return avahi_text(error);
    return std::nullopt;
  }
};

class AvahiAdvertisement final : public NamedAdvertisement {
 public:
  ~AvahiAdvertisement() override {
    // The group's records are withdrawn (with goodbyes) by the daemon when it is freed.
    if (poll_.poll) avahi_threaded_poll_stop(poll_.poll);
    if (group_) avahi_entry_group_free(group_);
    avahi_string_list_free(txt_);
  }

  // The name can change while the service is published, since on_group raises attempt_ on a
  // collision; hence the lock, and hence a result that holds only for the moment of the call.
  std::string service_name() const override {
    std::lock_guard lock(mutex_);
    return discovery::renamed(base_, attempt_) + "." + std::string(SERVICE_TYPE);
  }

  // Blocks until the daemon confirms the service, reports a failure, or ESTABLISH_WITHIN runs out.
  // After an error the object is only fit to be destroyed; the destructor copes with whichever
  // parts were made.
  NetResult<void> start(const Announcement& a) {
    base_ = sanitise_instance(a.instance);
    port_ = a.port;
    txt_ = nullptr;
    for (const std::string& s : discovery::txt_strings(a))
      txt_ = avahi_string_list_add(txt_, s.c_str());
    // A value here is the error text, so a true condition means failure.
    if (auto failed = poll_.start())
      return std::unexpected(
          discovery::protocol_error(fmt::format("could not start mDNS: {}", *failed)));
    group_ = avahi_entry_group_new(poll_.client, &AvahiAdvertisement::on_group, this);
    if (!group_)
      return std::unexpected(discovery::protocol_error(fmt::format(
          "could not describe the service: {}", avahi_text(avahi_client_errno(poll_.client)))));
    if (int error = add(); error < 0)
      return std::unexpected(discovery::protocol_error(
          fmt::format("could not describe the service: {}", avahi_text(error))));
    if (int error = avahi_entry_group_commit(group_); error < 0)
      return std::unexpected(discovery::protocol_error(
          fmt::format("could not publish the service: {}", avahi_text(error))));
    // Started only now because Avahi objects must not be used from another thread while the loop
    // runs, unless the poll is locked. Everything above therefore needs no poll lock.
    if (avahi_threaded_poll_start(poll_.poll) < 0)
      return std::unexpected(discovery::protocol_error("could not start mDNS: no thread"));
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a confirmation that arrived before the lock was
    // taken is not lost. A collision also wakes the wait, but leaves both conditions false and the
    // wait goes on.
    if (!changed_.wait_for(lock, ESTABLISH_WITHIN, [&] { return established_ || failure_; }))
      return std::unexpected(discovery::protocol_error(
          "could not publish the service: the daemon did not confirm it"));
    if (failure_)
      return std::unexpected(
          discovery::protocol_error(fmt::format("could not publish the service: {}", *failure_)));
    return {};
  }

 private:
  // Puts the service into the group under its current name; nothing is announced until the group
  // is committed. The unspecified interface and protocol mean all of them, and the null domain and
  // host leave those to the daemon's defaults.
  int add() {
    std::string name = discovery::renamed(base_, attempt_);
    return avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                AvahiPublishFlags(0), name.c_str(), TYPE, nullptr,
                                                nullptr, port_, txt_);
  }

  // On the poll's thread.
  static void on_group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self_) {
    auto* self = static_cast<AvahiAdvertisement*>(self_);
    std::lock_guard lock(self->mutex_);
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
      self->established_ = true;
    } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
      // Raised before the name is built, so the new entry and service_name() agree. The group is
      // emptied before the renamed service is added and committed again; another collision comes
      // back here and counts on, so two collisions take attempt_ from 1 to 3.
      ++self->attempt_;
      avahi_entry_group_reset(group);
      std::string name = discovery::renamed(self->base_, self->attempt_);
      if (avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                               AvahiPublishFlags(0), name.c_str(), TYPE, nullptr,
                                               nullptr, self->port_, self->txt_) < 0 ||
          avahi_entry_group_commit(group) < 0)
        self->failure_ = avahi_text(avahi_client_errno(avahi_entry_group_get_client(group)));
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      self->failure_ = avahi_text(avahi_client_errno(avahi_entry_group_get_client(group)));
    }
    self->changed_.notify_all();
  }

  // Declared first and so destroyed last, after the members that the callbacks touch.
  Poll poll_;
  AvahiEntryGroup* group_ = nullptr;
  AvahiStringList* txt_ = nullptr;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  std::string base_;
  unsigned attempt_ = 1;
  bool established_ = false;
  std::optional<std::string> failure_;
};

class AvahiAnnouncer final : public Announcer {
 public:
  // Each publication gets its own client and thread. If start() fails, `ad` is destroyed on
  // return, which takes down whatever was already set up.
  NetResult<std::unique_ptr<Advertisement>> publish(const Announcement& announcement) override {
    auto ad = std::make_unique<AvahiAdvertisement>();
    auto started = ad->start(announcement);
    if (!started) return std::unexpected(started.error());
    return ad;
  }
};

// Lives on the stack of avahi_browse(), and the callbacks hold a pointer to it, so the thread must
// be stopped before that function returns.
struct Browse {
  Poll poll;
  std::mutex mutex;  // guards `hosts`
  std::vector<DiscoveredHost> hosts;

  static void on_resolved(AvahiServiceResolver* r, AvahiIfIndex interface, AvahiProtocol,
                          AvahiResolverEvent event, const char* name, const char*, const char*,
                          const char*, const AvahiAddress* address, uint16_t port,
                          AvahiStringList* txt, AvahiLookupResultFlags, void* self_) {
    auto* self = static_cast<Browse*>(self_);
    if (event == AVAHI_RESOLVER_FOUND && address) {
      discovery::Resolved resolved;
      resolved.instance = name;
      resolved.port = port;
      char text[AVAHI_ADDRESS_STR_MAX] = {};
      avahi_address_snprint(text, sizeof text, address);
      std::string a = text;
      const auto* six = address->data.ipv6.address;
      // Matches fe80::/10: the second byte may be 0x80 to 0xbf. Such an address means nothing
      // without its interface, so fe80::1 heard on interface 3 becomes "fe80::1%3".
      if (address->proto == AVAHI_PROTO_INET6 && six[0] == 0xfe && (six[1] & 0xc0) == 0x80)
        a += fmt::format("%{}", interface);
      resolved.addresses.push_back(a);
      for (AvahiStringList* s = txt; s; s = avahi_string_list_get_next(s)) {
        char* key = nullptr;
        char* value = nullptr;
        // Zero means success. Key and value are then allocated by Avahi and must go back through
        // avahi_free; value is null for an entry without "=".
        if (avahi_string_list_get_pair(s, &key, &value, nullptr) == 0) {
          resolved.txt.emplace(orvan::ascii_lower(key), value ? value : "");
          avahi_free(key);
          avahi_free(value);
        }
      }
      // The same service is reported for each interface and protocol it is seen on, so one
      // instance can arrive here several times.
      std::lock_guard lock(self->mutex);
      discovery::merge_host(self->hosts, discovery::make_host(resolved));
    }
    // Freed after the first event, found or failed, because a resolver otherwise stays active and
    // keeps reporting.
    avahi_service_resolver_free(r);
  }

  static void on_browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type,
                         const char* domain, AvahiLookupResultFlags, void* self_) {
    auto* self = static_cast<Browse*>(self_);
    if (event == AVAHI_BROWSER_NEW) {
      // The pointer is not kept: on_resolved frees the resolver, and freeing the client takes any
      // that never answered.
      avahi_service_resolver_new(self->poll.client, interface, protocol, name, type, domain,
                                 AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &Browse::on_resolved,
                                 self);
    } else if (event == AVAHI_BROWSER_REMOVE) {
      // A host that withdrew is not offered.
      std::lock_guard lock(self->mutex);
      std::erase_if(self->hosts, [&](const DiscoveredHost& h) { return h.instance == name; });
    }
  }
};

// Making a client talks to the daemon at once, so the simple poll never has to run. The client is
// freed before the poll it uses.
bool daemon_answers() {
  AvahiSimplePoll* poll = avahi_simple_poll_new();
  if (!poll) return false;
  int error = 0;
  AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll),
                                         AVAHI_CLIENT_IGNORE_USER_CONFIG, nullptr, nullptr, &error);
  bool answers = client != nullptr;
  if (client) avahi_client_free(client);
  avahi_simple_poll_free(poll);
  return answers;
}

}  // namespace

// Null means no daemon could be reached. The probe's connection is not kept; publish() opens its
// own and can still fail.
std::shared_ptr<Announcer> avahi_announcer() {
  if (!daemon_answers()) return nullptr;
  return std::make_shared<AvahiAnnouncer>();
}

// An empty optional means that no client could be made; an error inside the result means that the
// daemon was there but browsing failed. Finding nothing is a success with an empty list.
std::optional<NetResult<std::vector<DiscoveredHost>>> avahi_browse(
    std::chrono::milliseconds within) {
  Browse browse;
  if (browse.poll.start()) return std::nullopt;
  AvahiServiceBrowser* browser =
      avahi_service_browser_new(browse.poll.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, TYPE,
                                "local", AvahiLookupFlags(0), &Browse::on_browsed, &browse);
  if (!browser)
    return NetResult<std::vector<DiscoveredHost>>(std::unexpected(discovery::protocol_error(
        fmt::format("could not browse: {}", avahi_text(avahi_client_errno(browse.poll.client))))));
  if (avahi_threaded_poll_start(browse.poll.poll) < 0)
    return NetResult<std::vector<DiscoveredHost>>(
        std::unexpected(discovery::protocol_error("could not start mDNS: no thread")));
  // The full time is always spent, as nothing signals that all hosts have been found.
  std::this_thread::sleep_for(within);
  // Once this returns no callback runs any more. The browser and any open resolvers are freed with
  // the client when `browse` is destroyed.
  avahi_threaded_poll_stop(browse.poll.poll);
  std::vector<DiscoveredHost> hosts;
  {
    std::lock_guard lock(browse.mutex);
    hosts = browse.hosts;
  }
  discovery::sort_hosts(hosts);
  return NetResult<std::vector<DiscoveredHost>>(std::move(hosts));
}

}  // namespace orvan::net
