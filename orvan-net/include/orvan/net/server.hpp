#pragma once

// The host's server: one accept thread and one thread per accepted connection, the state
// they all share, and the seats of the desks that are signed in.
//
// A connection is a stranger until its handler says it has signed in. Strangers are held in
// three pools, each bounded in all and per address: those that have sent nothing yet, those
// that have begun their TLS handshake, and those past it that have not signed in. One past
// its address's bound is closed at once, before any TLS work, and one past the bound in all
// makes room only by closing a stranger that gives way to it as below, of the address that
// holds most of them, the oldest first; when none does, the newcomer is closed instead.
// - The silent make room only among the silent, so that connections opened again from any
//   number of addresses never close a desk that has begun its handshake.
// - Among those that speak, one whose ClientHello has not come whole is half-open (a desk's
//   comes in one piece). A newcomer closes a half-open one, and only when none is left one
//   that is stalled: it has had the host's flight and not finished its handshake within
//   `answer_within`. A stranger still within it is answering and is never closed to make
//   room. At a full address only a whole hello makes room, among that address's own. No TLS
//   work is done before the hello is whole.
// - A finished handshake leaves those places at once for the pool of the handshaken, where
//   only another finished handshake can make room, and only by closing one that has not
//   sent its greeting within `answer_within` of its handshake. A greeting read is never
//   closed to make room.
// The host remembers the latest few addresses each person and each device has signed in
// from (`DeskPlaces`), from the sign-in log when it starts and from every sign-in since, so
// that nobody's sign-ins push out another's. In each pool a few
// places more are kept for each of them: a newcomer from one that finds no free place above
// takes a free one of its own before it closes anyone's. No stranger from another address
// counts against them or closes one held there; only a newcomer of that address makes room
// there, by the same rules, among its own. So strangers that hold every place from elsewhere
// keep out only desks at addresses that never signed in.
// A desk at such an address, pairing's first sign-in or a new lease, is told apart by the
// place ticket the host gave it (`place_ticket.hpp`) when its whole ClientHello carries one,
// checked before any TLS work: it takes the places kept for its device as a desk's address
// takes its own. A ticket copied off the network places at most `TICKET_USES` connections
// in all, and the places of one device are bounded as an address's are.
// Each connection's TLS handshake and greeting share one deadline, fixed when it is
// accepted; a stranger past it is also closed whenever the next connection is taken.
// A failing accept is retried with growing pauses and shows in `status`. Stopping closes
// the listener, wakes every connection and joins every thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "orvan/core/base/unique_fd.hpp"
#include "orvan/core/engine/clock.hpp"
#include "orvan/core/engine/engine.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/users/sign_ins.hpp"
#include "orvan/net/desk_places.hpp"
#include "orvan/net/frame.hpp"
#include "orvan/net/pairing.hpp"
#include "orvan/net/place_ticket.hpp"
#include "orvan/net/room.hpp"
#include "orvan/net/tls.hpp"

namespace orvan::net {

namespace detail {
struct HelloProgress;
}

// Short: a stranger holds a thread and a slot until it greets, and a desk greets at once.
inline constexpr std::chrono::seconds HANDSHAKE_TIMEOUT{10};

// The open database as the server needs it; each call takes the engine's mutex itself.
class HostEngine {
 public:
  virtual ~HostEngine() = default;
  // The database setting "display_name"; none when it is missing or cannot be read.
  virtual std::optional<std::string> display_name() = 0;
  virtual void release_leases_of(std::int64_t user_id) = 0;
  // Runs `work` on the engine with its mutex held, released when `work` returns: the
  // greeting's and the request loop's database work, each under one holding.
  virtual void with_engine(const std::function<void(core::Engine&)>& work) = 0;
  // The latest addresses each person and each device signed in from, the latest last: from
  // the sign-in log, read through `with_engine`; none when it cannot be read.
  virtual core::SignedInPlaces desk_places(std::size_t per_person, std::size_t per_device);
};

// What an announcement on the LAN carries.
struct Announcement {
  std::string instance;
  std::uint16_t port = 0;
  std::string database;
  std::string server;
  std::string fingerprint;
};

// The announcement while it stands; dropping it withdraws it.
class Advertisement {
 public:
  virtual ~Advertisement() = default;
};

// What a share without an announcer is told when it asks to be announced.
NetError nothing_announces();

class Announcer {
 public:
  virtual ~Announcer() = default;
  virtual NetResult<std::unique_ptr<Advertisement>> publish(const Announcement& announcement) = 0;
};

struct SeatKey {
  std::int64_t user_id = 0;
  std::int64_t device_id = 0;
  auto operator<=>(const SeatKey&) const = default;
};

struct Seat {
  std::string person;
  std::string device;
  std::optional<std::string> address;
  std::uint32_t connections = 0;
};

struct ConnectedDesk {
  std::string person;
  std::string device;
  std::optional<std::string> address;
  bool operator==(const ConnectedDesk&) const = default;
};

// Failed sign-ins under one key of the throttle.
struct Failures {
  core::EngineClock::Instant until{};
  std::uint32_t count = 0;
  // When a failure was last counted or forgiven: quiet since then forgives failures.
  core::EngineClock::Instant last{};
  // A throttled attempt has been written to the sign-in log since the last failure.
  bool throttle_logged = false;
};

// What a sign-in is throttled by: the login as the accounts match it (trimmed, ASCII
// letters folded), the device token's hash and the peer's address. A guesser varies
// none of them for free: another spelling of a login is the same login, and new tokens
// or logins from one address still count against that address. The login counts only
// for the attempts of a paired device: anyone can name a login, so a stranger's tries
// must not hold its owner back.
struct ThrottleKeys {
  std::string login;
  std::string device;
  std::optional<std::string> address;
};

// The trimmed login with ASCII letters in lower case.
std::string normalised_login(std::string_view login);

struct ThrottleLimits {
  // Keys remembered at most; past it the key with the fewest failures is forgotten.
  std::size_t keys = 4096;
  // Failures of a login or a device before the first wait, and of an address.
  std::uint32_t free_failures = 2;
  std::uint32_t free_per_address = 10;
  // Each quiet stretch this long forgives one failure of a key, so that a wait fades.
  std::chrono::seconds fade{300};
};

// Whether a sign-in may go on: none, or the wait left. `log_refusal` is set for the first
// refusal after a failure, so that each wait of a throttled guesser starts a log row; the
// others of the wait are counted on it later (`note_throttled`).
struct Admission {
  std::optional<std::chrono::steady_clock::duration> wait;
  bool log_refusal = false;
};

// Signed-in connections at most of one desk (a person on one device) and of one person.
inline constexpr std::uint32_t CONNECTIONS_PER_DESK = 8;
inline constexpr std::uint32_t CONNECTIONS_PER_PERSON = 16;

struct Shared;

// One connection's hold on its seat; dropping it gives the connection back.
class SeatGuard {
 public:
  SeatGuard(SeatGuard&& other) noexcept;
  SeatGuard& operator=(SeatGuard&&) = delete;
  SeatGuard(const SeatGuard&) = delete;
  ~SeatGuard();

  const SeatKey& key() const { return key_; }
  // Removes the seat whatever its count; the user's leases are left as they are.
  void vacate();

 private:
  friend struct Shared;
  SeatGuard(std::shared_ptr<Shared> shared, SeatKey key) : shared_(std::move(shared)), key_(key) {}
  std::shared_ptr<Shared> shared_;
  SeatKey key_;
  bool vacated_ = false;
};

// The state every thread of one server shares, never replaced.
struct Shared : std::enable_shared_from_this<Shared> {
  Shared(std::string fingerprint, std::string server_name, std::string database_path,
         std::shared_ptr<HostEngine> engine, std::shared_ptr<TlsConfig> tls,
         std::shared_ptr<std::atomic<std::uint64_t>> news, const core::EngineClock& clock)
      : fingerprint(std::move(fingerprint)),
        server_name(std::move(server_name)),
        database_path(std::move(database_path)),
        engine(std::move(engine)),
        tls(std::move(tls)),
        news(std::move(news)),
        clock(clock),
        pairing(clock) {}

  std::string fingerprint;
  std::string server_name;
  std::chrono::milliseconds handshake_timeout = HANDSHAKE_TIMEOUT;
  // How long one write to a desk may take: a desk that stops reading cannot hold its
  // connection's thread.
  std::chrono::milliseconds write_timeout{30'000};
  std::string database_path;
  std::shared_ptr<HostEngine> engine;
  std::shared_ptr<TlsConfig> tls;
  std::shared_ptr<std::atomic<std::uint64_t>> news;
  const core::EngineClock& clock;
  HostPairing pairing;
  // The keys of the place tickets this host gives desks; the sharing service sets them from
  // the host's identity, so that tickets outlive a restart.
  PlaceSecret place_secret = random_place_secret();
  // What signed-in connections may hold for large frames and answers.
  Room room;
  std::atomic<bool> stopping{false};

  // The database's display name, "database" when it has none.
  std::string database_name();

  // A signed-in connection of `key`: its seat is made, or counted once more and given the
  // newest known address; none when the desk or the person already has as many
  // connections as it may.
  std::optional<SeatGuard> register_desk(SeatKey key, std::string person, std::string device,
                                         std::optional<std::string> address);
  // Every seat, by person and then device, byte by byte.
  std::vector<ConnectedDesk> connected() const;

  // A sign-in under `keys` may go on when none of them is waiting; its device and address
  // are then counted as a failure at once, under the same lock, so that attempts made in
  // parallel cannot all pass before the first is counted. A sign-in that succeeds takes
  // it back.
  Admission admit_sign_in(const ThrottleKeys& keys);
  // The same for the login, once the device has been found paired.
  Admission admit_login(const ThrottleKeys& keys);
  // One more failure of each key: none of the first free ones waits, then 1, 2, 4, 8
  // and 16 seconds and 30 from then on. A quiet `fade` forgives one failure.
  void record_failure(const ThrottleKeys& keys);
  // A successful sign-in: its keys start over.
  void forget_failures(const ThrottleKeys& keys);
  // A sign-in whose check could not run: the failure its admission counted for each key is
  // taken back, and the key waits no longer than one failure fewer makes it.
  void take_back_failure(const ThrottleKeys& keys);
  // Writes a sign-in to the log of `db`, called inside the engine, after the refusals noted
  // before it: the first attempt of a minute from `address` with its outcome, login, account
  // and device gets a row, and the repeats within that minute are counted on it, successes
  // as refusals. The refusals of a `stranger` (no paired device) start at most
  // STRANGER_ROWS_PER_MINUTE rows a minute in all; past that each is counted on one row of
  // the minute for its outcome, without login or address.
  void log_sign_in(core::Database& db, std::string_view login, std::optional<std::int64_t> user_id,
                   const std::optional<core::SignInDevice>& device, core::SignInOutcome outcome,
                   const std::optional<std::string>& address, bool stranger);
  static constexpr std::uint32_t STRANGER_ROWS_PER_MINUTE = 20;
  // A throttled refusal answered without the engine: counted here until the log is next
  // written. True when the oldest of those noted has waited `NOTED_WITHIN` and nobody is
  // writing them: the caller then writes them (`write_noted`).
  bool note_throttled(std::string_view login, const std::optional<std::string>& address,
                      bool stranger);
  static constexpr std::chrono::seconds NOTED_WITHIN{10};
  // Writes the refusals noted so far to the log of `db`, inside the engine.
  void write_noted(core::Database& db);
  bool has_noted();
  // How many keys the throttle remembers now; never more than `throttle_limits.keys`.
  std::size_t throttle_keys() const;
  ThrottleLimits throttle_limits;

 private:
  friend class SeatGuard;
  void give_back(const SeatKey& key);
  void vacate(const SeatKey& key);
  mutable std::mutex seats_mutex_;
  std::map<SeatKey, Seat> seats_;

  enum class KeyKind : std::uint8_t { login, device, address };
  using FailureKey = std::pair<KeyKind, std::string>;
  std::vector<FailureKey> failure_keys(const ThrottleKeys& keys) const;
  Admission admit(const std::vector<FailureKey>& checked, const std::vector<FailureKey>& counted);
  // The entry of `key` after the quiet since its last failure; end when none is left.
  std::map<FailureKey, Failures>::iterator faded(const FailureKey& key, core::EngineClock::Instant now);
  void count_failure(const FailureKey& key, core::EngineClock::Instant now);
  // How long a key of `kind` waits after `count` failures.
  std::chrono::seconds wait_after(KeyKind kind, std::uint32_t count) const;
  mutable std::mutex failures_mutex_;
  std::map<FailureKey, Failures> failures_;
  // Taken last inside the engine's: the row each (address, outcome, login, account,
  // device) last got, and when; and the strangers' rows of the current minute.
  struct LoggedRow {
    core::EngineClock::Instant at;
    std::int64_t id = 0;
  };
  using LoggedKey = std::tuple<std::string, std::string, std::string, std::int64_t, std::int64_t>;
  // Under `logged_mutex_`: writes `count` attempts of one kind, a row or counted on one.
  void log_counted(core::Database& db, std::string_view login, std::optional<std::int64_t> user_id,
                   const std::optional<core::SignInDevice>& device, core::SignInOutcome outcome,
                   const std::optional<std::string>& address, bool stranger, std::int64_t count);
  void write_noted_locked(core::Database& db);
  std::mutex logged_mutex_;
  std::map<LoggedKey, LoggedRow> logged_;
  // Throttled refusals not yet written, by the key they are written under; past as many keys
  // as the throttle remembers, the rest are counted together without login or address.
  struct Noted {
    std::string login;
    std::optional<std::string> address;
    bool stranger = true;
    std::int64_t count = 0;
  };
  std::map<LoggedKey, Noted> noted_;
  std::int64_t noted_rest_ = 0;
  std::optional<core::EngineClock::Instant> noted_since_;
  bool writing_noted_ = false;
  core::EngineClock::Instant strangers_minute_{};
  std::uint32_t stranger_rows_ = 0;
  // The row of the current minute each outcome's uncounted strangers are counted on.
  std::map<std::string, std::int64_t> strangers_rest_;
};

// A connection the listener took: its socket, which the taker owns, and the peer's IP
// address without the port when it is known.
struct Accepted {
  core::UniqueFd socket;
  std::optional<std::string> address;
};

class Listener {
 public:
  virtual ~Listener() = default;
  // Blocks until a connection comes or `close` is called; none after `close`.
  virtual NetResult<std::optional<Accepted>> accept() = 0;
  // Ends a blocked `accept` and every later one; safe from another thread.
  virtual void close() = 0;
  // "127.0.0.1:5000", "[::1]:5000".
  virtual NetResult<std::string> local_addr() const = 0;
  virtual NetResult<std::uint16_t> port() const = 0;
};

// A bound TCP listener.
class TcpListener final : public Listener {
 public:
  // Binds `address` (IPv4 or IPv6 text) and `port` (0: the system chooses).
  static NetResult<std::unique_ptr<TcpListener>> bind(const std::string& address, std::uint16_t port);
  ~TcpListener() override;

  NetResult<std::optional<Accepted>> accept() override;
  void close() override;
  NetResult<std::string> local_addr() const override;
  NetResult<std::uint16_t> port() const override;

 private:
  TcpListener(core::UniqueFd socket, core::UniqueFd wake_read, core::UniqueFd wake_write)
      : socket_(socket.release()),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)) {}
  // Owned, but atomic rather than a UniqueFd: the accepting thread takes and closes it while
  // others read its address. -1 once closed.
  std::atomic<int> socket_;
  core::UniqueFd wake_read_;
  core::UniqueFd wake_write_;
  std::atomic<bool> closed_{false};
};

// The pause between failed accepts; ends early when woken.
class Waiter {
 public:
  virtual ~Waiter() = default;
  virtual void pause(std::chrono::milliseconds length) = 0;
  virtual void wake() = 0;
};

// Sleeps on a condition, woken by `wake`.
class SleepingWaiter final : public Waiter {
 public:
  void pause(std::chrono::milliseconds length) override;
  void wake() override;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// One accepted connection after its TLS handshake, as its handler gets it.
class Connection {
 public:
  Stream& stream() { return *stream_; }
  const std::optional<std::string>& address() const { return address_; }
  // The greeting's limits: its deadline is the one the handshake ran under.
  const FrameLimits& greeting_limits() const { return limits_; }
  const std::shared_ptr<Shared>& shared() const { return shared_; }
  bool stopping() const { return shared_->stopping.load(); }
  // The greeting has been read: the connection is no longer closed to make room.
  void greeted();
  // The desk `key` has signed in: it no longer counts as a stranger.
  void signed_in(const SeatKey& key);

 private:
  friend class Server;
  Connection(std::unique_ptr<TlsStream> stream, std::optional<std::string> address,
             FrameLimits limits, std::shared_ptr<Shared> shared, std::function<void()> on_greeted,
             std::function<void(const SeatKey&)> on_signed_in)
      : stream_(std::move(stream)),
        address_(std::move(address)),
        limits_(limits),
        shared_(std::move(shared)),
        on_greeted_(std::move(on_greeted)),
        on_signed_in_(std::move(on_signed_in)) {}
  std::unique_ptr<TlsStream> stream_;
  std::optional<std::string> address_;
  FrameLimits limits_;
  std::shared_ptr<Shared> shared_;
  std::function<void()> on_greeted_;
  std::function<void(const SeatKey&)> on_signed_in_;
};

// Greets and serves one connection, on its own thread.
class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  virtual void serve(Connection& connection) = 0;
};

// Connections the system holds for the accept thread: enough that a flood of strangers
// opening again does not crowd out a desk's connection before it is taken.
inline constexpr int LISTEN_BACKLOG = 1024;

struct ServerLimits {
  // Connections not yet past their TLS handshake, in all and from one address: as many
  // that have sent nothing yet, and as many again that have.
  std::size_t strangers = 64;
  std::size_t strangers_per_address = 8;
  // Connections past their handshake that have not signed in, in all; from one address
  // as `strangers_per_address`.
  std::size_t handshaken = 64;
  // How long after the host's flight a stranger may take to finish its handshake, and after
  // that to send its greeting, before it counts as stalled: a desk answers at once.
  std::chrono::milliseconds answer_within{2'000};
  // Addresses desks signed in from that are remembered, the latest of each person and of
  // each device, each with as many places kept for it in each pool as
  // `strangers_per_address`; and the places kept in each pool in all.
  std::size_t places_per_person = 4;
  std::size_t places_per_device = 4;
  std::size_t kept_in_all = 2048;
  std::chrono::milliseconds first_pause{50};
  std::chrono::milliseconds longest_pause{5'000};
  // Failures in a row after which the accept counts as failing.
  std::uint32_t failing_after = 3;
};

struct ServerStatus {
  bool accepting = false;
  // Accepts failed in a row, and the last failure; both cleared by a good accept.
  std::uint32_t failures = 0;
  std::optional<NetError> last_failure;
  bool failing = false;
  // Connections taken from the listener, those of them whose first bytes came, and those
  // to which the host's handshake flight went out.
  std::uint64_t taken = 0;
  std::uint64_t heard = 0;
  std::uint64_t flights = 0;
  // Connections closed because too many strangers were open: at once, when their first
  // bytes came, or when their handshake finished.
  std::uint64_t refused = 0;
  // Strangers closed to make room for a new connection.
  std::uint64_t made_room = 0;
  // Connections open and not yet signed in, those of them past their handshake, and those
  // in places kept for an address a desk signed in from.
  std::size_t strangers = 0;
  std::size_t handshaken = 0;
  std::size_t kept = 0;
  // Strangers that took a place kept for a device by its place ticket.
  std::uint64_t ticketed = 0;
};

class ServerHandle;

class Server {
 public:
  Server(std::shared_ptr<Shared> shared, std::unique_ptr<Listener> listener,
         std::shared_ptr<ConnectionHandler> handler, std::shared_ptr<Announcer> announcer,
         std::shared_ptr<Waiter> waiter = std::make_shared<SleepingWaiter>(), ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;

  NetResult<std::string> local_addr() const { return listener_->local_addr(); }
  // Starts the accept thread.
  static std::unique_ptr<ServerHandle> spawn(std::unique_ptr<Server> server);

 private:
  friend class ServerHandle;
  struct Open {
    // The socket until its thread hands it to the TLS stream.
    core::UniqueFd held;
    // Its number while it is open, for shutting it down from other threads; -1 after.
    int socket;
    std::optional<std::string> address;
    bool stranger = true;
    // Nothing has come from it yet.
    bool silent = true;
    // Its TLS ClientHello has come whole: its handshake is under way.
    bool progress = false;
    // The bytes its ClientHello needs in all while it is waited for; 0 once it is whole or
    // not waited for.
    std::size_t hello_needed = 0;
    // When the host's flight went out, and when its handshake finished: then it holds a
    // place among the handshaken.
    std::optional<core::EngineClock::Instant> flight_at;
    std::optional<core::EngineClock::Instant> shaken_at;
    // Its handshake and greeting's deadline.
    core::EngineClock::Instant due{};
    bool greeted = false;
    // It holds a place kept for its address, or for its device (`kept_as`), rather than one
    // of the strangers' own.
    bool kept = false;
    std::string kept_as;
    // The place ticket its whole ClientHello carried, and whether a place was taken by it.
    std::optional<PlaceTicket> ticket;
    bool ticket_spent = false;
    std::atomic<bool> done{false};
    std::thread thread;
  };

  void serve();
  // Starts the connection's thread, or refuses it: then its socket closes with `accepted`.
  void admit(Accepted accepted);
  void run(Open& open, FrameLimits limits);
  // Waits for the connection's first byte within `limits`; true when it came and the
  // connection has a place among the strangers that speak.
  bool first_byte(Open& open, const FrameLimits& limits);
  // Under `mutex_`: whether a stranger whose bytes began has a place among those that
  // speak, after closing one that gives way to it; sets `open.kept`.
  bool place_speaker(Open& open, const std::string& at);
  // Waits for the rest of a ClientHello begun, within `limits`, before any TLS work: false
  // when the stranger went, stopped or was closed to make room.
  bool rest_of_hello(Open& open, const FrameLimits& limits);
  // The host's flight has gone out to `open`.
  void flight_sent(Open& open);
  // Moves a stranger whose handshake has finished to the handshaken: false when it was
  // closed meanwhile or finds no place there.
  bool handshaken(Open& open);
  // Under `mutex_`: whether `o` has not answered within `answer_within` of its flight (when
  // it is a speaking stranger) or of its handshake (when handshaken).
  bool stalled(const Open& o, core::EngineClock::Instant now) const;
  // Under `mutex_`: closes every stranger past its deadline.
  void end_overdue(core::EngineClock::Instant now);
  // Notes how far the hello of `open` has come.
  static void heard(Open& open, const detail::HelloProgress& hello);
  // A silent stranger with no bytes waiting, which may give way to another.
  static bool quiet(const Open& open);
  void leave_strangers(Open& open);
  // The connection's desk has signed in: its address is remembered as the person's and
  // the device's latest.
  void desk_signed_in(Open& open, const SeatKey& key);
  // Counts a connection that ended: true when the memory the ended connections freed is to
  // be given back to the system, once every `TRIM_AFTER` and whenever no stranger is left.
  bool ended_one();
  static constexpr std::uint32_t TRIM_AFTER = 256;
  void left_strangers(Open& open);
  void reap(bool all);
  void shutdown();
  ServerStatus status() const;

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Listener> listener_;
  std::shared_ptr<ConnectionHandler> handler_;
  std::shared_ptr<Announcer> announcer_;
  std::shared_ptr<Waiter> waiter_;
  ServerLimits limits_;
  std::atomic<bool> running_{true};

  mutable std::mutex mutex_;  // guards what follows
  std::list<Open> open_;
  // Strangers in all and by address.
  struct Pool {
    std::size_t count = 0;
    std::size_t of(const std::string& at) const;
    void join(const std::string& at);
    void leave(const std::string& at);
    // The most strangers any one address has.
    std::size_t most() const;

   private:
    std::map<std::string, std::size_t> at_;
  };
  Pool silent_;
  Pool speaking_;
  Pool handshaken_;
  // The places kept for the addresses desks signed in from, in each pool.
  struct Pools {
    Pool silent;
    Pool speaking;
    Pool handshaken;
    std::size_t count() const { return silent.count + speaking.count + handshaken.count; }
  };
  Pools kept_;
  // Addresses desks signed in from.
  DeskPlaces places_;
  // The pool `o` counts in while it is a stranger.
  Pool& pool_of(const Open& o);
  // Under `mutex_`: where a newcomer from `at` is placed: in a free place of `pool` (bounded
  // by `in_all`), else in a free one kept as `kept_as` in `kept`, else in one `make_room`
  // made in `pool`, else in one of `kept` after closing one of those kept as `kept_as` there
  // that gives way to it, by `give_way` in turn. `kept_as` is the address when a desk signed
  // in from it, else the device of a place ticket, else empty: nothing is kept for it.
  enum class Place : std::uint8_t { none, strangers, kept };
  Place placed(const std::string& at, const std::string& kept_as, const Pool& pool,
               std::size_t in_all, Pool& kept, const std::function<bool()>& make_room,
               std::initializer_list<std::function<bool(const Open&)>> give_way);
  // What `o` may be kept as (see `placed`): a ticket spent already, or with uses left.
  std::string kept_key(const Open& o) const;
  // Notes where `o` was placed; a place kept by its ticket spends one of its uses.
  void took(Open& o, Place place, const std::string& kept_as);
  // What `o` is counted under in its pool: its kept key in a kept pool, else its address.
  static std::string counted_as(const Open& o);
  // The place ticket in the whole ClientHello waiting on `socket`, when this host made it
  // and it is within its life; read without taking the bytes.
  std::optional<PlaceTicket> ticket_on(int socket) const;
  // Under `mutex_`: the places each ticket took, by its id; past `TICKETS_REMEMBERED` the
  // oldest tickets are forgotten.
  struct TicketUses {
    std::chrono::system_clock::time_point made;
    std::uint32_t uses = 0;
  };
  std::map<std::string, TicketUses> ticket_uses_;
  static constexpr std::uint32_t TICKET_USES = 4;
  static constexpr std::size_t TICKETS_REMEMBERED = 4096;
  // Under `mutex_`: closes the stranger counted in `pool` that gives way to a new one, of those
  // `may_go`: of the busiest address, the oldest; false when none may.
  bool close_one(Pool& pool, const std::function<bool(const Open&)>& may_go);

  std::uint32_t ended_ = 0;  // connections ended since memory was last given back
  ServerStatus status_;
};

// The running server, owned by the sharing service. Dropping it stops the server and
// waits for every thread.
class ServerHandle {
 public:
  ~ServerHandle();
  ServerHandle(const ServerHandle&) = delete;

  const std::string& database_path() const { return server_->shared_->database_path; }
  const std::string& local_addr() const { return local_addr_; }
  const std::shared_ptr<Shared>& shared() const { return server_->shared_; }
  bool running() const { return server_->running_.load(); }
  ServerStatus status() const { return server_->status(); }

  NetResult<std::unique_ptr<Advertisement>> publish(const std::string& instance);
  std::string begin_pairing() { return shared()->pairing.begin_pairing(); }
  void cancel_pairing() { shared()->pairing.cancel_pairing(); }
  std::optional<std::chrono::steady_clock::duration> pairing_open_for() const {
    return shared()->pairing.pairing_open_for();
  }
  std::vector<ConnectedDesk> connected() const { return shared()->connected(); }
  // Stops accepting and wakes every connection; does not wait.
  void shutdown() { server_->shutdown(); }

 private:
  friend class Server;
  explicit ServerHandle(std::unique_ptr<Server> server);
  std::unique_ptr<Server> server_;
  std::string local_addr_;
  std::thread accept_thread_;
};

}  // namespace orvan::net

namespace orvan::json {

template <>
struct Describe<net::ConnectedDesk> {
  static constexpr std::string_view expecting = "struct ConnectedDesk";
  static constexpr auto members = std::make_tuple(required("person", &net::ConnectedDesk::person),
                                                  required("device", &net::ConnectedDesk::device),
                                                  optional("address", &net::ConnectedDesk::address));
};

}  // namespace orvan::json
