#include "orvan/net/client.hpp"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>

#include "orvan/core/base/random.hpp"
#include "orvan/core/base/unique_fd.hpp"
#include "orvan/core/json/tree.hpp"
#include "orvan/core/protocol/command_error.hpp"
#include "orvan/net/identity.hpp"
#include "orvan/net/pairing.hpp"
#include "orvan/net/place_ticket.hpp"
#include "orvan/net/socket_address.hpp"
#include "socket_wait.hpp"

namespace orvan::net {

namespace {

constexpr std::string_view LINK_LOCAL_ONLY =
    "that computer only offered a link-local IPv6 address, which cannot be dialled from here. "
    "Check that both "
    "computers are on the same network, and that the host's network has IPv4 enabled.";
constexpr std::string_view NOTHING_TO_DIAL = "that address does not name anything to connect to";
constexpr std::string_view OLDER_HOST =
    "The host runs an older Orvanta, which can’t do that yet. Update it first.";
// Hosts that name no readable release, or an older one, are taken as this one.
constexpr core::Release OLDEST_HOST = core::release_1_4_1;

NetError io_error(std::string message) { return net_error::Io{std::move(message)}; }
NetError protocol_error(std::string message) { return net_error::Protocol{std::move(message)}; }

// A failure of the link itself, after which the stream can carry nothing more.
bool broken(const NetError& e) {
  return std::holds_alternative<net_error::Io>(e) || std::holds_alternative<net_error::Tls>(e);
}

struct Target {
  sockaddr_storage addr{};
  socklen_t len = 0;
  bool unscoped_link_local = false;
};

std::optional<std::uint16_t> port_of(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "192.168.1.20:50123", "[::1]:50123", "[fe80::1%2]:50123", "[fe80::1%eth0]:50123".
std::optional<Target> target_of(std::string_view text) {
  Target t;
  if (text.starts_with('[')) {
    auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    auto port = port_of(text.substr(close + 2));
    std::string host(text.substr(1, close - 1));
    std::uint32_t scope = 0;
    if (auto percent = host.find('%'); percent != std::string::npos) {
      std::string name = host.substr(percent + 1);
      host.resize(percent);
      auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), scope);
      if (name.empty() || ec != std::errc() || end != name.data() + name.size()) {
        scope = ::if_nametoindex(name.c_str());
        if (scope == 0) return std::nullopt;
      }
    }
    auto& a = reinterpret_cast<sockaddr_in6&>(t.addr);
    if (!port || ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr) != 1) return std::nullopt;
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(*port);
    a.sin6_scope_id = scope;
    t.len = sizeof a;
    bool link_local = a.sin6_addr.s6_addr[0] == 0xfe && (a.sin6_addr.s6_addr[1] & 0xc0) == 0x80;
    t.unscoped_link_local = link_local && scope == 0;
    return t;
  }
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = port_of(text.substr(colon + 1));
  std::string host(text.substr(0, colon));
  auto& a = reinterpret_cast<sockaddr_in&>(t.addr);
  if (!port || ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return std::nullopt;
  a.sin_family = AF_INET;
  a.sin_port = htons(*port);
  t.len = sizeof a;
  return t;
}

// "5s", or "250ms" for a limit of no whole number of seconds.
std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

struct DialFailure {
  bool timed_out = false;
  int error = 0;
};

const core::EngineClock& clock_of(const ClientLimits& limits) {
  return limits.clock != nullptr ? *limits.clock : core::system_clock();
}

// A connected socket, or why there is none; the socket is closed on failure.
std::expected<core::UniqueFd, DialFailure> dial(const Target& t, std::chrono::milliseconds limit,
                                                const core::EngineClock& clock) {
  core::UniqueFd s(::socket(t.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.valid()) return std::unexpected(DialFailure{false, errno});
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&t.addr), t.len) == 0) return s;
  if (errno != EINPROGRESS) return std::unexpected(DialFailure{false, errno});
  auto ready = detail::await_socket(s.get(), POLLOUT, clock.now() + limit, clock);
  if (!ready) {
    if (ready.error().timed_out()) return std::unexpected(DialFailure{true, ETIMEDOUT});
    return std::unexpected(DialFailure{false, ready.error().code.value()});
  }
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0)
    return std::unexpected(DialFailure{false, errno});
  if (error != 0) return std::unexpected(DialFailure{false, error});
  return s;
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// A message of the handshake: small, and whole within one read limit however slowly its
// bytes come, as a stranger answering in the host's place might send them. The stream's
// own read limit is set back afterwards.
template <class T>
NetResult<T> read_handshake(TlsStream& stream, const ClientLimits& limits) {
  const core::EngineClock& clock = clock_of(limits);
  auto message =
      read_frame<T>(stream, FrameLimits{MAX_GREETING_BYTES, clock.now() + limits.read, &clock});
  if (auto back = stream.set_read_deadline(limits.read); !back && message)
    return std::unexpected(back.error().error());
  return message;
}

// The place tickets hosts gave in this process, by fingerprint: the latest of each.
struct Places {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> latest;
};
Places& places() {
  static Places kept;
  return kept;
}

void remember_place(std::string_view fingerprint, const std::optional<std::string>& place) {
  if (!place || !place_ticket_bytes(*place)) return;
  Places& p = places();
  std::lock_guard lock(p.mutex);
  p.latest.insert_or_assign(std::string(fingerprint), *place);
}

// The ticket a connection to `paired` carries.
std::optional<std::string> place_of(const PairedHost& paired) {
  if (auto latest = latest_place(paired.fingerprint)) return latest;
  return paired.place;
}

NetResult<welcome::Authenticated> sign_in(Opened& link, const std::string& token,
                                          const std::string& login, const std::string& password,
                                          const ClientLimits& limits) {
  Greeting g = greeting::Authenticate{core::Secret(token), login, core::Secret(password)};
  if (auto w = write_frame(*link.stream, g); !w) return std::unexpected(std::move(w.error()));
  auto welcome = read_handshake<Welcome>(*link.stream, limits);
  if (!welcome) return std::unexpected(std::move(welcome.error()));
  if (auto* in = std::get_if<welcome::Authenticated>(&*welcome)) {
    remember_place(link.fingerprint, in->place);
    return std::move(*in);
  }
  if (auto* no = std::get_if<welcome::Refused>(&*welcome)) return std::unexpected(refusal_of(*no));
  return std::unexpected(protocol_error("unexpected answer to sign-in"));
}

// 128 random bits as 32 lower-case hex digits.
std::optional<std::string> idempotency_key() { return core::random_hex(16); }

// The request's body. A "one_of" rule without "several" gets "several": false, so that a
// host which keeps the stored setting for rules from older desks knows this one chose.
NetResult<std::string> request_body(const Request& request) {
  if (!request.command.is<core::command::SetFieldRules>()) {
    std::string body;
    body.reserve(128);
    json::Writer w(&body);
    json::write(w, request);
    return body;
  }
  nlohmann::json tree = json::to_tree(request);
  if (tree.is_discarded())
    return std::unexpected(NetError(net_error::Json{"the request is not valid UTF-8"}));
  auto command = tree.find("command");
  if (command != tree.end() && command->is_object()) {
    auto args = command->find("args");
    if (args != command->end() && args->is_object()) {
      auto rules = args->find("rules");
      if (rules != args->end() && rules->is_array()) {
        for (auto& rule : *rules) {
          if (!rule.is_object() || rule.contains("several")) continue;
          auto kind = rule.find("rule");
          if (kind != rule.end() && kind->is_string() &&
              kind->get_ref<const std::string&>() == "one_of")
            rule["several"] = false;
        }
      }
    }
  }
  return tree.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

core::CommandError internal(const NetError& e) {
  return core::CommandError::internal(
      fmt::format("connection to the database failed: {}", e.text()));
}

core::Release host_release(const std::optional<std::string>& version) {
  auto parsed = version ? core::Release::parse(*version) : std::nullopt;
  return parsed ? std::max(*parsed, OLDEST_HOST) : OLDEST_HOST;
}

}  // namespace

NetResult<std::string> peer_address(int socket) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (socket < 0) return std::unexpected(io_error("the connection is closed"));
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(
        io_error(fmt::format("cannot read the host's address: {}", errno_text(errno))));
  if (addr.ss_family != AF_INET && addr.ss_family != AF_INET6)
    return std::unexpected(io_error("the host's address is of an unknown kind"));
  return socket_address_text(addr);
}

std::optional<std::string> latest_place(std::string_view fingerprint) {
  Places& p = places();
  std::lock_guard lock(p.mutex);
  auto it = p.latest.find(fingerprint);
  if (it == p.latest.end()) return std::nullopt;
  return it->second;
}

NetResult<Opened> open(const std::vector<std::string>& addresses,
                       std::optional<std::string> expected, const ClientLimits& limits,
                       const std::optional<std::string>& place) {
  install_crypto_provider();
  auto config =
      client_config(std::move(expected), place ? place_ticket_bytes(*place) : std::nullopt);
  if (!config) return std::unexpected(std::move(config.error()));
  auto [tls, pinned] = *config;

  std::vector<Target> dialable;
  bool link_local = false;
  for (const auto& a : addresses) {
    auto t = target_of(a);
    if (!t) continue;
    if (t->unscoped_link_local) {
      link_local = true;
      continue;
    }
    dialable.push_back(*t);
  }
  if (dialable.empty()) {
    if (link_local)
      return std::unexpected(
          NetError::keyed(std::string(LINK_LOCAL_ONLY), core::Said("net.linkLocalOnly")));
    return std::unexpected(NetError(
        net_error::Protocol{std::string(NOTHING_TO_DIAL), core::Said("net.nothingToDial")}));
  }

  core::UniqueFd socket;
  for (std::size_t i = 0; i < dialable.size(); ++i) {
    auto s = dial(dialable[i], limits.connect, clock_of(limits));
    if (s) {
      socket = std::move(*s);
      break;
    }
    // Only the last address's failure is told.
    if (i + 1 < dialable.size()) continue;
    std::string where = socket_address_text(dialable[i].addr);
    if (s.error().timed_out) {
      const std::string wait = duration_text(limits.connect);
      return std::unexpected(NetError::keyed(
          fmt::format("{} did not answer within {}. The computer may be switched off, or a "
                      "firewall may be blocking it.",
                      where, wait),
          core::Said("net.noAnswer", {{"address", where}, {"wait", wait}})));
    }
    const std::string reason = errno_text(s.error().error);
    return std::unexpected(NetError(
        net_error::Io{fmt::format("cannot connect to {}: {}", where, reason),
                      core::Said("net.cannotConnect", {{"address", where}, {"reason", reason}})}));
  }

  int one = 1;
  if (::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    return std::unexpected(
        io_error(fmt::format("cannot set up the connection: {}", errno_text(errno))));
  // The stream owns the socket from here; the number stays for reading the peer and shutting down.
  const int fd = socket.get();
  auto stream = TlsStream::connect(tls, std::move(socket));
  if (!stream) return std::unexpected(std::move(stream.error()));
  (*stream)->set_clock(clock_of(limits));
  if (auto d = (*stream)->set_read_deadline(limits.read); !d)
    return std::unexpected(d.error().error());
  (*stream)->set_write_deadline(limits.write);

  // The handshake runs inside this read, so a host with another certificate fails here,
  // before anything of ours has been sent.
  auto hello = read_handshake<Hello>(**stream, limits);
  if (!hello) {
    if (pinned->refused())
      return std::unexpected(NetError(
          net_error::Io{std::string(NOT_THE_PAIRED_HOST), core::Said("net.notThePairedHost")}));
    return std::unexpected(std::move(hello.error()));
  }
  if (auto p = check_protocol(*hello); !p) return std::unexpected(std::move(p.error()));
  auto seen = pinned->seen();
  if (!seen) return std::unexpected(protocol_error("the server presented no certificate"));
  return Opened{std::move(*stream), fd, std::move(*hello), std::move(*seen)};
}

struct Client::State {
  Opened link;
  core::Caller caller;
  std::optional<std::string> host_version;
  std::uint64_t next_id = 1;
  std::uint64_t news_high = 0;
  std::atomic<bool> lost{false};  // read from other threads (`Client::lost`)
  // A set of changes this connection began is open: the host undoes it when the connection
  // ends, so a command of the set cannot go on over another one.
  bool in_set = false;
  // Bytes of a frame not yet whole; they outlive a news wait that ran out of time.
  FrameBuffer buffer;
  // What a redial needs. Kept in memory only.
  std::vector<std::string> addresses;
  PairedHost paired;
  std::string login;
  std::string password;
  ClientLimits limits;
  // A command's exchange is under way; `stop_waiting` from another thread cuts it short.
  // The socket changes only under `socket_mutex`, so a stop never shuts a socket that a
  // redial has closed and the system has handed out again.
  std::mutex socket_mutex;
  std::atomic<bool> waiting{false};
  std::atomic<bool> stopped{false};

  ~State() {
    OPENSSL_cleanse(password.data(), password.size());
    OPENSSL_cleanse(paired.device_token.data(), paired.device_token.size());
  }

  void adopt(Opened opened, welcome::Authenticated in) {
    {
      std::lock_guard lock(socket_mutex);
      link = std::move(opened);
    }
    buffer = FrameBuffer();
    caller = core::Caller{std::move(in.display_name), in.user_id, in.is_admin, false};
    host_version = std::move(in.host_version);
  }

  void absorb(const core::Answer& result) {
    if (!result) return;
    if (const auto* news = result->get_if<core::response::News>())
      news_high = std::max(news_high, news->data.high);
  }

  // The next frame's body; none when `until` passes first. A frame whose length is over
  // the limit leaves the stream off a frame boundary, so the client is lost after it.
  NetResult<std::optional<std::string>> next_body(std::optional<core::EngineClock::Instant> until) {
    if (!link.stream) return std::unexpected(io_error("the connection is closed"));
    while (true) {
      auto taken = buffer.take_body();
      if (!taken) {
        lost = true;
        return std::unexpected(std::move(taken.error()));
      }
      if (*taken) return std::move(*taken);
      if (until) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - clock_of(limits).now());
        if (left.count() <= 0) return std::optional<std::string>();
        if (auto d = link.stream->set_read_deadline(left); !d)
          return std::unexpected(d.error().error());
      }
      auto got = buffer.fill_from(*link.stream);
      if (!got) {
        if (until && got.error().timed_out()) return std::optional<std::string>();
        return std::unexpected(got.error().error());
      }
      if (*got == 0) return std::unexpected(io_error("the host closed the connection"));
    }
  }

  NetResult<core::Answer> reply_to(std::uint64_t id) {
    while (true) {
      auto body = next_body(std::nullopt);
      if (!body) return std::unexpected(std::move(body.error()));
      auto reply = message_of<Reply>(**body);
      if (!reply) return std::unexpected(std::move(reply.error()));
      if (reply->id == 0) {
        absorb(reply->result);
        continue;
      }
      if (reply->id != id)
        return std::unexpected(
            protocol_error(fmt::format("reply {} does not match request {}", reply->id, id)));
      return std::move(reply->result);
    }
  }

  NetResult<core::Answer> exchange(std::string_view body, std::uint64_t id) {
    if (!link.stream) return std::unexpected(io_error("the connection is closed"));
    if (auto w = write_body(*link.stream, body); !w) return std::unexpected(std::move(w.error()));
    return reply_to(id);
  }

  // A fresh connection with the same sign-in in place of a broken one.
  NetResult<void> redial() {
    // The broken connection goes first, so that the host has its seat back.
    {
      std::lock_guard lock(socket_mutex);
      link.stream.reset();
      link.socket = -1;
    }
    auto opened = open(addresses, paired.fingerprint, limits, place_of(paired));
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto in = sign_in(*opened, paired.device_token, login, password, limits);
    if (!in) return std::unexpected(std::move(in.error()));
    if (stopped) return std::unexpected(io_error("the wait for the host was stopped"));
    adopt(std::move(*opened), std::move(*in));
    return {};
  }

  core::CommandError lost_sentence() const {
    const std::string& host = link.hello.server;
    return core::CommandError::invalid(
        fmt::format(
            "The connection to {} was lost — the host may have stopped sharing or closed the "
            "database. "
            "Disconnect to go back to your own database, or connect again from the Sharing screen.",
            host),
        core::Said("net.connectionLost", {{"host", host}}));
  }
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::~Client() = default;

NetResult<std::unique_ptr<Client>> Client::connect(const std::vector<std::string>& addresses,
                                                   const PairedHost& paired, std::string_view login,
                                                   std::string_view password,
                                                   const ClientLimits& limits) {
  auto state = std::make_unique<State>();
  state->addresses = addresses;
  state->paired = paired;
  state->login = std::string(login);
  state->password = std::string(password);
  state->limits = limits;
  auto opened = open(addresses, paired.fingerprint, limits, place_of(paired));
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto in = sign_in(*opened, state->paired.device_token, state->login, state->password, limits);
  if (!in) return std::unexpected(std::move(in.error()));
  state->adopt(std::move(*opened), std::move(*in));
  return std::unique_ptr<Client>(new Client(std::move(state)));
}

NetResult<PairedHost> Client::pair_with(const std::vector<std::string>& addresses,
                                        std::string_view expected, std::string_view code,
                                        std::string_view device_name,
                                        const std::optional<PairedHost>& earlier,
                                        const ClientLimits& limits) {
  const std::optional<std::string> announced = fingerprint_as_typed(expected);
  if (!announced) {
    return std::unexpected(
        NetError::keyed("pairing needs the host's fingerprint as its screen shows it — without "
                        "it there is no telling whether the "
                        "computer that answers is the host",
                        core::Said("net.fingerprintNeeded")));
  }
  auto opened = open(addresses, std::nullopt, limits);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::string& seen = opened->fingerprint;
  std::string n = nonce();
  auto mine = desk_proof(code, seen, *announced, n);
  if (!mine) return std::unexpected(std::move(mine.error()));
  std::optional<core::Secret> replaces;
  if (earlier && earlier->fingerprint == seen) replaces = core::Secret(earlier->device_token);

  Greeting g = greeting::Pair{std::string(device_name), n, std::move(*mine), std::move(replaces)};
  if (auto w = write_frame(*opened->stream, g); !w) return std::unexpected(std::move(w.error()));
  auto welcome = read_handshake<Welcome>(*opened->stream, limits);
  if (!welcome) return std::unexpected(std::move(welcome.error()));
  if (auto* no = std::get_if<welcome::Refused>(&*welcome)) return std::unexpected(refusal_of(*no));
  auto* paired = std::get_if<welcome::Paired>(&*welcome);
  if (paired == nullptr) return std::unexpected(protocol_error("unexpected answer to pairing"));
  if (auto ok = check_host_proof(code, seen, n, paired->proof); !ok)
    return std::unexpected(std::move(ok.error()));
  auto address = peer_address(opened->socket);
  remember_place(seen, paired->place);
  return PairedHost{seen,
                    paired->device_token.expose(),
                    opened->hello.database,
                    opened->hello.server,
                    address ? std::optional(std::move(*address)) : std::nullopt,
                    opened->hello.database_id,
                    std::nullopt,
                    paired->place};
}

core::Answer Client::execute(const core::Caller&, core::Command command) {
  State& s = *state_;
  if (s.lost) return std::unexpected(s.lost_sentence());
  if (command.since() > host_release(s.host_version))
    return std::unexpected(
        core::CommandError::invalid(std::string(OLDER_HOST), core::Said("net.olderHost")));

  Request request{s.next_id++, std::move(command), std::nullopt};
  if (request.command.facts().checkpoints) {
    request.key = idempotency_key();
    if (!request.key)
      return std::unexpected(core::CommandError::internal("could not make a key for the change"));
  }
  auto body = request_body(request);
  if (!body) return std::unexpected(internal(body.error()));

  const bool begins = request.command.is<core::command::BeginChanges>();
  const bool ends = request.command.is<core::command::EndChanges>();
  // Inside a set only its end may be sent again: the host has undone whatever else of the
  // set it ran once the link broke, so the command's table or rows may no longer be there.
  const bool may_resend = !s.in_set || ends;
  s.waiting = true;
  auto answer = s.exchange(*body, request.id);
  bool resent = false;
  if (!answer && broken(answer.error()) && !s.lost && !s.stopped && request.key && may_resend) {
    // The host may have applied the change before the link broke: the same key lets it
    // answer what it answered then.
    if (s.redial()) {
      answer = s.exchange(*body, request.id);
      resent = true;
    }
  }
  s.waiting = false;
  const bool set_was_open = s.in_set;
  // The link the set lived on is gone, or the set has ended.
  if (!answer || resent || ends) s.in_set = false;
  if (begins && answer && *answer) s.in_set = true;
  // The set went with the broken link unless the host answers its end as kept.
  if (set_was_open && resent && answer && !*answer) return std::unexpected(s.lost_sentence());
  // A stopped wait leaves the connection cut, whether or not its answer was in first.
  if (s.stopped) s.lost = true;
  if (answer) return std::move(*answer);
  if (s.stopped || broken(answer.error()) || !s.link.stream) {
    s.lost = true;
    return std::unexpected(s.lost_sentence());
  }
  return std::unexpected(internal(answer.error()));
}

std::optional<std::uint64_t> Client::batch_limit() const { return BATCH_LIMIT; }

core::Caller Client::actor() const { return state_->caller; }
bool Client::lost() const { return state_->lost; }
const Hello& Client::hello() const { return state_->link.hello; }
const std::optional<std::string>& Client::host_version() const { return state_->host_version; }
std::uint64_t Client::news_high() const { return state_->news_high; }

NetResult<std::optional<std::uint64_t>> Client::await_news(std::chrono::milliseconds limit) {
  State& s = *state_;
  auto body = s.next_body(clock_of(s.limits).now() + limit);
  if (s.link.stream) {
    if (auto back = s.link.stream->set_read_deadline(s.limits.read); !back && body)
      return std::unexpected(back.error().error());
  }
  if (!body) return std::unexpected(std::move(body.error()));
  if (!*body) return std::optional<std::uint64_t>();
  auto reply = message_of<Reply>(**body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->id != 0)
    return std::unexpected(
        protocol_error(fmt::format("an answer nobody asked for: reply {}", reply->id)));
  s.absorb(reply->result);
  return std::optional<std::uint64_t>(s.news_high);
}

NetResult<std::string> Client::peer_addr() const { return peer_address(state_->link.socket); }

bool Client::stop_waiting() {
  State& s = *state_;
  std::lock_guard lock(s.socket_mutex);
  if (!s.waiting) return false;
  s.stopped = true;
  // The blocked read sees the connection end at once; the stream itself stays with its thread.
  if (s.link.socket >= 0) ::shutdown(s.link.socket, SHUT_RDWR);
  return true;
}

}  // namespace orvan::net
