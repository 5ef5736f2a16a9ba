// The own responder. While an advertisement stands, one thread owns the socket:
//
//   probing    three queries for the service and host names, 250 ms apart, carrying the
//              records we mean to claim; any answer from elsewhere with other data is a
//              conflict: the next name ("Ann (2)", host "Ann-2.local.") is probed instead.
//              Of two hosts probing at once, the one whose records sort lower waits one
//              second and probes again.
//   announcing the records sent unasked twice, one second apart; from then on queries
//              are answered and a conflicting answer from elsewhere starts probing again.
//   goodbye    when the advertisement is dropped, every record once more with TTL 0.

#include <fmt/core.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "orvan/net/discovery.hpp"
#include "discovery_internal.hpp"
#include "mdns_transport.hpp"

namespace orvan::net {

namespace {

using namespace std::chrono_literals;
using mdns::Name;
using mdns::Record;

constexpr unsigned MAX_ATTEMPTS = 100;
constexpr auto PROBE_GAP = 250ms;

class Responder final : public NamedAdvertisement {
 public:
  // The initialiser list moves the announcement into its member first, so base_ has to be taken
  // from announcement_ and not from the parameter, which is left moved-from.
  Responder(mdns::Socket socket, Announcement announcement, std::vector<std::string> txt, bool ipv6,
            const core::EngineClock& clock)
      : clock_(clock),
        socket_(std::move(socket)),
        announcement_(std::move(announcement)),
        txt_(std::move(txt)),
        ipv6_(ipv6) {
    base_ = sanitise_instance(announcement_.instance);
  }

  // The lock is released before the join, because the thread takes the same mutex on every pass
  // and a join under the lock would never return. The thread sends the goodbye before it ends, so
  // destruction waits for that as well. Without start() there is no thread to join.
  ~Responder() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
  }

  // Called from other threads while a conflict may be renaming the service, hence the lock. The
  // text can change between two calls.
  std::string service_name() const override {
    std::lock_guard lock(mutex_);
    return Name::under(instance_, discovery::service_type()).text();
  }

  // Probes and announces once; the error when no free name was found.
  NetResult<void> start() {
    // The promise moves into the thread's lambda and lives as long as run() does. The caller
    // blocks until run() reports either the first announcement, 750 ms after the first probe at
    // the earliest, or a failure.
    std::promise<NetResult<void>> ready;
    auto done = ready.get_future();
    thread_ = std::thread([this, ready = std::move(ready)]() mutable { run(ready); });
    return done.get();
  }

 private:
  enum class Phase { Probing, Announcing, Announced };

  // Runs on the responder thread, the sole writer of these fields. That is why service() and
  // host() read them there without the lock, while this write needs it against service_name().
  // With base "Ann", attempt 1 gives host "Ann" and attempt 2 gives "Ann-2".
  void name_for(unsigned attempt) {
    std::lock_guard lock(mutex_);
    attempt_ = attempt;
    instance_ = discovery::renamed(base_, attempt);
    host_ = attempt <= 1 ? base_ : fmt::format("{}-{}", base_, attempt);
  }
  Name service() const { return Name::under(instance_, discovery::service_type()); }
  Name host() const { return Name::under(host_, *Name::parse("local.")); }

  // The records of one interface: its own addresses.
  std::vector<Record> records(const mdns::Interface& on, std::uint32_t scale) const {
    std::vector<Record> out;
    auto ttl = [&](std::uint32_t t) { return scale == 0 ? 0 : t; };
    // No cache flush here or on the service-type record below: other responders hold records under
    // these shared names, and the flag would make listeners drop theirs. The names that are ours
    // alone carry it.
    out.push_back(mdns::make_record(discovery::service_type(), mdns::Ptr{service()},
                                    ttl(discovery::OTHER_TTL), false));
    out.push_back(mdns::make_record(service(), mdns::Srv{0, 0, announcement_.port, host()},
                                    ttl(discovery::HOST_TTL), true));
    out.push_back(mdns::make_record(service(), mdns::Txt{txt_}, ttl(discovery::OTHER_TTL), true));
    for (const auto& a : on.ipv4)
      out.push_back(mdns::make_record(host(), mdns::A{a}, ttl(discovery::HOST_TTL), true));
    if (ipv6_)
      for (const auto& a : on.ipv6)
        out.push_back(mdns::make_record(host(), mdns::Aaaa{a}, ttl(discovery::HOST_TTL), true));
    out.push_back(mdns::make_record(*Name::parse("_services._dns-sd._udp.local."),
                                    mdns::Ptr{discovery::service_type()}, ttl(discovery::OTHER_TTL),
                                    false));
    return out;
  }

  // The two names that must be unique. The shared PTR names are left out, so records of other
  // hosts under them are neither a conflict nor part of a probe.
  bool ours(const Name& name) const { return name == service() || name == host(); }

  void send_all(std::uint32_t scale) {
    for (const mdns::Interface& i : socket_.interfaces()) {
      mdns::Message m;
      m.response = true;
      m.authoritative = true;
      m.answers = records(i, scale);
      socket_.send(mdns::encode(m), i.index);
    }
  }

  void probe() {
    // One message per interface, since the address records differ between them.
    for (const mdns::Interface& i : socket_.interfaces()) {
      mdns::Message m;
      for (const Name& n : {service(), host()})
        m.questions.push_back({n, static_cast<std::uint16_t>(mdns::Type::Any), false});
      for (Record& r : records(i, 1))
        if (ours(r.name)) m.authorities.push_back(std::move(r));
      socket_.send(mdns::encode(m), i.index);
    }
  }

  const mdns::Interface* interface_of(unsigned index) const {
    for (const mdns::Interface& i : socket_.interfaces())
      if (i.index == index) return &i;
    return nullptr;
  }

  // Whether `r` claims one of our unique names with data we do not have.
  bool conflicts(const Record& r, const mdns::Interface& on) const {
    // NSEC is passed over because records() has none, so any NSEC under our name would otherwise
    // count as a conflict.
    if (!ours(r.name) || r.type == static_cast<std::uint16_t>(mdns::Type::Nsec)) return false;
    // TTL and cache flush are not compared, so our own announcement, looped back by the system,
    // matches and does no harm. A record under our name with another SRV port, or of a type we
    // lack, finds no match and is a conflict.
    for (const Record& mine : records(on, 1))
      if (mine.name == r.name && mine.type == r.type && mine.data == r.data) return false;
    return true;
  }

  // Of two probes for the same name, the one with the lower records waits.
  bool lose_tie(const std::vector<Record>& theirs, const mdns::Interface& on) const {
    // Each record becomes the bytes of a message of its own, with TTL and cache flush levelled,
    // and the sorted lists are compared byte by byte. If only the SRV ports differ, 80 (00 50)
    // sorts below 443 (01 bb), so the side with port 80 waits.
    auto key = [](std::vector<Record> rs) {
      std::vector<std::vector<std::uint8_t>> out;
      for (Record& r : rs) {
        r.ttl = 0;
        r.cache_flush = false;
        mdns::Message m;
        m.answers.push_back(std::move(r));
        out.push_back(mdns::encode(m));
      }
      std::sort(out.begin(), out.end());
      return out;
    };
    std::vector<Record> mine;
    for (Record& r : records(on, 1))
      if (ours(r.name)) mine.push_back(std::move(r));
    std::vector<Record> claimed;
    for (const Record& r : theirs)
      if (ours(r.name)) claimed.push_back(r);
    // The comparison is strict: our own probe coming back has equal keys and does not make us
    // wait. A probe that claims neither of our names never wins.
    return !claimed.empty() && key(mine) < key(claimed);
  }

  void answer(const mdns::Message& query, const mdns::Packet& packet, const mdns::Interface& on) {
    std::vector<Record> all = records(on, 1);
    std::vector<Record> answers;
    std::vector<Record> extra;
    // Two questions can select the same record; it goes out once.
    auto add = [](std::vector<Record>& to, const Record& r) {
      if (std::find(to.begin(), to.end(), r) == to.end()) to.push_back(r);
    };
    // The asker lists what it already holds, and a record is left out while at least half its TTL
    // remains there. For a TTL of 120, a listed 60 suppresses it and 59 does not. The product is
    // taken in 64 bits because a received TTL can fill all 32.
    auto known = [&](const Record& r) {
      return std::any_of(query.answers.begin(), query.answers.end(), [&](const Record& k) {
        return k.name == r.name && k.type == r.type && k.data == r.data &&
               std::uint64_t{k.ttl} * 2 >= r.ttl;
      });
    };
    for (const mdns::Question& q : query.questions) {
      for (const Record& r : all) {
        bool any = q.type == static_cast<std::uint16_t>(mdns::Type::Any);
        if (!(r.name == q.name) || (!any && r.type != q.type) || known(r)) continue;
        add(answers, r);
        // What a browser asks next comes along: the service for a PTR, addresses for a SRV.
        bool for_ptr = r.type == static_cast<std::uint16_t>(mdns::Type::Ptr) &&
                       r.name == discovery::service_type();
        bool for_srv = r.type == static_cast<std::uint16_t>(mdns::Type::Srv);
        for (const Record& more : all)
          if ((for_ptr && ours(more.name)) || ((for_ptr || for_srv) && more.name == host()))
            add(extra, more);
      }
    }
    // Queries for other names, or for records the asker already knows, get silence.
    if (answers.empty()) return;
    mdns::Message reply;
    reply.response = true;
    reply.authoritative = true;
    reply.answers = answers;
    // A record can be both, as when one question asks for the PTR and another for the SRV; the
    // answer section wins.
    for (const Record& r : extra)
      if (std::find(answers.begin(), answers.end(), r) == answers.end())
        reply.additionals.push_back(r);
    if (packet.sender_port != mdns::PORT) {
      // A plain DNS client asked: it gets a direct reply under its own id.
      reply.id = query.id;
      reply.questions = query.questions;
      for (auto* section : {&reply.answers, &reply.additionals})
        for (Record& r : *section) {
          // Such a client does not follow later announcements or goodbyes, so it may keep the data
          // only briefly. It would also read the cache-flush bit as part of an unknown class.
          r.ttl = std::min<std::uint32_t>(r.ttl, 10);
          r.cache_flush = false;
        }
      socket_.reply(mdns::encode(reply), packet);
      return;
    }
    socket_.send(mdns::encode(reply), on.index);
  }

  void run(std::promise<NetResult<void>>& ready) {
    bool reported = false;
    // A promise takes one value and throws on a second, so later reports are dropped, including
    // the one at the end of a normal withdrawal.
    auto report = [&](NetResult<void> result) {
      if (!reported) ready.set_value(std::move(result));
      reported = true;
    };
    unsigned attempt = 1;
    name_for(attempt);
    Phase phase = Phase::Probing;
    int step = 0;
    auto next = clock_.now();
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) break;
      }
      auto now = clock_.now();
      // Probes leave at 0, 250 and 500 ms. At 750 ms the phase changes and the same pass goes on
      // to the first announcement; the second follows at 1750 ms. After that the timer has nothing
      // to send and is pushed on by an hour each time.
      if (now >= next) {
        if (phase == Phase::Probing) {
          if (step < 3) {
            probe();
            ++step;
            next = now + PROBE_GAP;
          } else {
            phase = Phase::Announcing;
            step = 0;
          }
        }
        if (phase == Phase::Announcing) {
          send_all(1);
          ++step;
          if (step == 1) report({});
          if (step >= 2) phase = Phase::Announced;
          next = now + 1s;
        }
        if (phase == Phase::Announced) next = now + 1h;
      }
      // The cap of 100 ms bounds how long a stop request goes unseen while no packet arrives. A
      // time already past gives a negative wait, which receive() takes as zero.
      auto wait = std::min<std::chrono::steady_clock::duration>(next - clock_.now(), 100ms);
      auto packet = socket_.receive(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
      // A timeout, a failed read and a packet from an interface not served all end here.
      if (!packet || packet->bytes.empty()) continue;
      auto message = mdns::decode(packet->bytes);
      const mdns::Interface* on = interface_of(packet->interface);
      if (!message || !on) continue;
      bool conflict = false;
      if (message->response) {
        for (const auto* section : {&message->answers, &message->additionals})
          for (const Record& r : *section) conflict = conflict || conflicts(r, *on);
      } else if (phase == Phase::Probing && lose_tie(message->authorities, *on)) {
        // The name is kept: after one second all three probes are sent again, since the other host
        // may have given up by then.
        step = 0;
        next = clock_.now() + 1s;
        continue;
      }
      if (conflict) {
        // The goodbye must go out before name_for(), because records() builds it from the current
        // names. While probing nothing has been announced, so there is nothing to take back.
        if (phase != Phase::Probing) send_all(0);
        // The count is not reset after a success, so renames over the whole life of the
        // advertisement share the 100 attempts.
        if (++attempt > MAX_ATTEMPTS) {
          report(std::unexpected(discovery::protocol_error(
              fmt::format("could not publish the service: every name up to \"{}\" is taken",
                          discovery::renamed(base_, MAX_ATTEMPTS)))));
          return;
        }
        name_for(attempt);
        phase = Phase::Probing;
        step = 0;
        next = clock_.now();
        continue;
      }
      // Queries stay unanswered while probing, as the names are not yet claimed.
      if (!message->response && phase != Phase::Probing) answer(*message, *packet, *on);
    }
    // Leaving the probing phase and the first announcement happen in one pass, so any other phase
    // here means that listeners may hold our records.
    if (phase != Phase::Probing) send_all(0);
    report(std::unexpected(
        discovery::protocol_error("could not publish the service: withdrawn while probing")));
  }

  // Held by reference: the clock must outlive the responder.
  const core::EngineClock& clock_;
  mdns::Socket socket_;
  Announcement announcement_;
  std::vector<std::string> txt_;
  bool ipv6_;
  std::string base_;
  std::thread thread_;

  // The thread's loop takes it only briefly, never across a send or receive.
  mutable std::mutex mutex_;  // guards what follows
  bool stop_ = false;
  unsigned attempt_ = 1;
  std::string instance_;
  std::string host_;
};

class OwnAnnouncer final : public Announcer {
 public:
  explicit OwnAnnouncer(DiscoveryOptions options) : options_(std::move(options)) {}

  NetResult<std::unique_ptr<Advertisement>> publish(const Announcement& announcement) override {
    auto socket = mdns::Socket::open(mdns::served_interfaces(options_.interfaces));
    if (!socket)
      return std::unexpected(
          discovery::protocol_error(fmt::format("could not start mDNS: {}", socket.error())));
    auto responder =
        std::make_unique<Responder>(std::move(*socket), announcement,
                                    discovery::txt_strings(announcement), options_.announce_ipv6,
                                    options_.clock != nullptr ? *options_.clock : core::system_clock());
    // On failure the responder is destroyed on return, which joins its finished thread and closes
    // the socket.
    auto started = responder->start();
    if (!started) return std::unexpected(started.error());
    return responder;
  }

 private:
  DiscoveryOptions options_;
};

}  // namespace

std::shared_ptr<Announcer> own_announcer(DiscoveryOptions options) {
  return std::make_shared<OwnAnnouncer>(std::move(options));
}

}  // namespace orvan::net
