/*
 * Accepts TCP connections, limits how many unknown peers may hold a place at once, and runs each
 * admitted connection on its own thread up to the handler. A connection moves through three pools,
 * silent, speaking and handshaken, and leaves them when it signs in or ends; places kept for known
 * desks stand beside each pool. Server's mutex_ guards the pools, the list of connections and the
 * status. Shared holds what connections have in common: the desks' seats, the sign-in throttle and
 * the sign-in log, each under a mutex of its own.
 */
#include "orvan/net/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <tuple>

#include "client_hello.hpp"
#include "orvan/core/text/utf8.hpp"
#include "orvan/net/socket_address.hpp"

namespace orvan::net {

namespace {

NetError io(std::string_view what, int err) {
  return net_error::Io{fmt::format("{}: {}", what, std::generic_category().message(err))};
}

// The IP address of `addr` as text, and its port.
NetResult<sockaddr_storage> bound_address(int socket) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // accept() and the destructor leave -1 in socket_ once the listener is closed.
  if (socket < 0) return std::unexpected(NetError(net_error::Io{"the listener is closed"}));
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(io("cannot read the listener's address", errno));
  return addr;
}

// A sanitizer's allocator stands in for glibc's, whose arenas then hold nothing to trim or
// tune; glibc's trim walks them anyway and can fault.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool glibc_allocates = false;
#else
constexpr bool glibc_allocates = true;
#endif

// Blocks freed go back to the system. With glibc's own thresholds, which rise with every
// large block freed, each connection thread's heap kept what its answers had held, over
// 900 MiB once one person's sixteen connections had read theirs.
void give_freed_blocks_back() {
  // The settings hold for the whole process, so a second server need not repeat them. Setting a
  // threshold also stops glibc from adjusting it by itself. The values are 256 KiB and 1 MiB.
  if constexpr (!glibc_allocates) return;
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
  });
}

}  // namespace

// ---- shared state and seats ----

std::string Shared::database_name() {
  auto name = engine ? engine->display_name() : std::nullopt;
  return name ? *name : std::string("database");
}

// Counts a new connection of a desk, or returns none when the person or this one desk is at its
// limit. The person's connections are summed over all their devices: with 3 on one and 2 on
// another, 5 count. The guard returned gives the connection back when it is destroyed.
std::optional<SeatGuard> Shared::register_desk(SeatKey key, std::string person, std::string device,
                                               std::optional<std::string> address) {
  {
    std::lock_guard lock(seats_mutex_);
    std::uint32_t of_person = 0;
    for (const auto& [k, seat] : seats_)
      if (k.user_id == key.user_id) of_person += seat.connections;
    if (of_person >= CONNECTIONS_PER_PERSON) return std::nullopt;
    auto it = seats_.find(key);
    if (it != seats_.end()) {
      if (it->second.connections >= CONNECTIONS_PER_DESK) return std::nullopt;
      ++it->second.connections;
      if (address) it->second.address = std::move(address);
    } else {
      seats_.emplace(key, Seat{std::move(person), std::move(device), std::move(address), 1});
    }
  }
  return SeatGuard(shared_from_this(), key);
}

// Copies the seats under the lock and sorts the copy after it, so that registering desks do not
// wait for the sort.
std::vector<ConnectedDesk> Shared::connected() const {
  std::vector<ConnectedDesk> desks;
  {
    std::lock_guard lock(seats_mutex_);
    desks.reserve(seats_.size());
    for (const auto& [key, seat] : seats_) desks.push_back({seat.person, seat.device, seat.address});
  }
  // std::string compares as unsigned bytes (char_traits<char>::lt), a prefix first.
  std::ranges::stable_sort(desks, [](const ConnectedDesk& a, const ConnectedDesk& b) {
    if (int c = a.person.compare(b.person); c != 0) return c < 0;
    return a.device.compare(b.device) < 0;
  });
  return desks;
}

// Takes off one connection: from 2 to 1 the seat stays, from 1 it is removed. The person's leases
// are released only when no seat of theirs is left on any device. A seat already vacated is not
// found, and nothing more happens.
void Shared::give_back(const SeatKey& key) {
  bool last_of_user = false;
  {
    std::lock_guard lock(seats_mutex_);
    auto it = seats_.find(key);
    if (it == seats_.end()) return;
    std::uint32_t before = it->second.connections;
    if (before > 0) --it->second.connections;
    if (before > 1) return;
    seats_.erase(it);
    last_of_user = std::ranges::none_of(seats_, [&](const auto& s) { return s.first.user_id == key.user_id; });
  }
  // The seats' mutex is let go before the engine's is taken.
  if (last_of_user && engine) engine->release_leases_of(key.user_id);
}

// Drops the seat whatever its count and leaves the leases alone. Guards of its other connections
// then find no seat in give_back().
void Shared::vacate(const SeatKey& key) {
  std::lock_guard lock(seats_mutex_);
  seats_.erase(key);
}

SeatGuard::SeatGuard(SeatGuard&& other) noexcept
    : shared_(std::move(other.shared_)), key_(other.key_), vacated_(other.vacated_) {
  // The source counts as vacated, so that its destructor does not give the same connection back a
  // second time.
  other.vacated_ = true;
}

SeatGuard::~SeatGuard() {
  if (!vacated_ && shared_) shared_->give_back(key_);
}

void SeatGuard::vacate() {
  if (vacated_ || !shared_) return;
  vacated_ = true;
  shared_->vacate(key_);
}

// ---- sign-in throttle ----

std::string normalised_login(std::string_view login) {
  return orvan::ascii_lower(orvan::trim(login));
}

// The login must stay first: admit_sign_in() leaves it out of the counted keys by skipping the
// first entry.
std::vector<Shared::FailureKey> Shared::failure_keys(const ThrottleKeys& keys) const {
  std::vector<FailureKey> out{{KeyKind::login, keys.login}, {KeyKind::device, keys.device}};
  if (keys.address) out.emplace_back(KeyKind::address, *keys.address);
  return out;
}

// Forgives one failure for each full `fade` of quiet and returns the entry, or end() if it is
// gone. With a fade of 60 seconds, 5 failures and 150 seconds of quiet, 2 are forgiven and `last`
// moves on by 120 seconds, so the other 30 count towards the next one. An entry whose wait still
// runs is kept even at a count of 0. The caller holds failures_mutex_.
std::map<Shared::FailureKey, Failures>::iterator Shared::faded(const FailureKey& key, core::EngineClock::Instant now) {
  auto it = failures_.find(key);
  if (it == failures_.end() || throttle_limits.fade.count() <= 0 || now <= it->second.last) return it;
  Failures& f = it->second;
  auto quiet = std::chrono::duration_cast<std::chrono::seconds>(now - f.last);
  auto forgiven = static_cast<std::uint64_t>(quiet / throttle_limits.fade);
  if (forgiven == 0) return it;
  if (forgiven >= f.count && f.until <= now) {
    failures_.erase(it);
    return failures_.end();
  }
  f.count = static_cast<std::uint32_t>(forgiven >= f.count ? 0 : f.count - forgiven);
  f.last += forgiven * throttle_limits.fade;
  return it;
}

// Fades the entry before counting, so that old failures weigh less than new ones. The wait starts
// again from `now` with the new count, and the next refusal of this key is logged afresh. The
// caller holds failures_mutex_.
void Shared::count_failure(const FailureKey& key, core::EngineClock::Instant now) {
  auto it = faded(key, now);
  if (it == failures_.end()) {
    if (failures_.size() >= throttle_limits.keys && !failures_.empty()) {
      // The key that holds back least goes: a flood of new keys forgets one another
      // before it forgets a login that has been guessed at.
      auto least = std::ranges::min_element(failures_, [](const auto& a, const auto& b) {
        return std::tie(a.second.count, a.second.until) < std::tie(b.second.count, b.second.until);
      });
      failures_.erase(least);
    }
    it = failures_.emplace(key, Failures{now, 0, now, false}).first;
  }
  Failures& f = it->second;
  if (f.count < UINT32_MAX) ++f.count;
  f.until = now + wait_after(key.first, f.count);
  f.last = now;
  f.throttle_logged = false;
}

// The wait doubles with each failure beyond the free ones, up to 30 seconds. With 5 free, the
// sixth failure gives 1 second, the seventh 2, the tenth 16 and the eleventh 30 instead of 32. The
// shift is capped at 16 so that a huge count cannot overflow it.
std::chrono::seconds Shared::wait_after(KeyKind kind, std::uint32_t count) const {
  std::uint32_t free =
      kind == KeyKind::address ? throttle_limits.free_per_address : throttle_limits.free_failures;
  if (count <= free) return std::chrono::seconds(0);
  return std::min(std::chrono::seconds(1LL << std::min<std::uint32_t>(count - free - 1, 16)),
                  std::chrono::seconds(30));
}

// Undoes one counted failure for each key, for an attempt that should not have counted. The wait
// can only become shorter: it is worked out again for the lower count from the last failure and
// used if it ends earlier.
void Shared::take_back_failure(const ThrottleKeys& keys) {
  auto all = failure_keys(keys);
  std::lock_guard lock(failures_mutex_);
  for (const auto& key : all) {
    auto it = failures_.find(key);
    if (it == failures_.end() || it->second.count == 0) continue;
    Failures& f = it->second;
    if (--f.count == 0) {
      failures_.erase(it);
      continue;
    }
    f.until = std::min(f.until, f.last + wait_after(key.first, f.count));
  }
}

// Checks and counts under one lock, so that of several attempts at once the later ones already see
// the earlier ones counted. The longest remaining wait is returned; while there is one, nothing is
// counted, so knocking during a wait does not lengthen it. `log_refusal` is set just for the first
// refusal since a key's last counted failure.
Admission Shared::admit(const std::vector<FailureKey>& checked, const std::vector<FailureKey>& counted) {
  auto now = clock.now();
  std::lock_guard lock(failures_mutex_);
  Admission admission;
  for (const auto& key : checked) {
    auto it = faded(key, now);
    if (it == failures_.end() || it->second.until <= now) continue;
    auto left = it->second.until - now;
    if (!admission.wait || left > *admission.wait) admission.wait = left;
    if (!it->second.throttle_logged) {
      it->second.throttle_logged = true;
      admission.log_refusal = true;
    }
  }
  if (!admission.wait)
    for (const auto& key : counted) count_failure(key, now);
  return admission;
}

Admission Shared::admit_sign_in(const ThrottleKeys& keys) {
  auto all = failure_keys(keys);
  // A login already waiting is refused before anything is counted; only a paired
  // device's attempt counts for it (`admit_login`).
  return admit(all, {all.begin() + 1, all.end()});
}

// Checks and counts the login alone; admit_sign_in() has charged the device and the address.
Admission Shared::admit_login(const ThrottleKeys& keys) {
  std::vector<FailureKey> login{{KeyKind::login, keys.login}};
  return admit(login, login);
}

void Shared::record_failure(const ThrottleKeys& keys) {
  auto now = clock.now();
  auto all = failure_keys(keys);
  std::lock_guard lock(failures_mutex_);
  for (const auto& key : all) count_failure(key, now);
}

void Shared::forget_failures(const ThrottleKeys& keys) {
  auto all = failure_keys(keys);
  std::lock_guard lock(failures_mutex_);
  for (const auto& key : all) failures_.erase(key);
}

void Shared::log_sign_in(core::Database& db, std::string_view login,
                         std::optional<std::int64_t> user_id,
                         const std::optional<core::SignInDevice>& device,
                         core::SignInOutcome outcome, const std::optional<std::string>& address,
                         bool stranger) {
  std::lock_guard lock(logged_mutex_);
  // Refusals noted earlier are written first, so that they stand before this attempt in the log.
  write_noted_locked(db);
  log_counted(db, login, user_id, device, outcome, address, stranger, 1);
}

// Collects a refused attempt in memory instead of writing it at once. Returns true to one caller
// when the oldest unwritten note has waited NOTED_WITHIN; that caller is expected to call
// write_noted(), and until the notes are written no other is told to. Once the map is full,
// attempts with new keys go into a common count without login or address.
bool Shared::note_throttled(std::string_view login, const std::optional<std::string>& address,
                            bool stranger) {
  const auto now = clock.now();
  std::lock_guard lock(logged_mutex_);
  LoggedKey key{address.value_or(std::string()),
                std::string(core::outcome_word(core::SignInOutcome::throttled)),
                normalised_login(login), -1, -1};
  auto it = noted_.find(key);
  if (it != noted_.end())
    ++it->second.count;
  else if (noted_.size() < throttle_limits.keys)
    noted_.emplace(std::move(key), Noted{std::string(login), address, stranger, 1});
  else
    ++noted_rest_;
  if (!noted_since_) noted_since_ = now;
  if (writing_noted_ || now - *noted_since_ < NOTED_WITHIN) return false;
  writing_noted_ = true;
  return true;
}

bool Shared::has_noted() {
  std::lock_guard lock(logged_mutex_);
  return !noted_.empty() || noted_rest_ > 0;
}

void Shared::write_noted(core::Database& db) {
  std::lock_guard lock(logged_mutex_);
  write_noted_locked(db);
}

// The caller holds logged_mutex_. The notes are exchanged for empty ones before writing, so each
// is written once, and the common count becomes a single row without a login.
void Shared::write_noted_locked(core::Database& db) {
  writing_noted_ = false;
  noted_since_.reset();
  for (const auto& [key, n] : std::exchange(noted_, {}))
    log_counted(db, n.login, std::nullopt, std::nullopt, core::SignInOutcome::throttled, n.address,
                n.stranger, n.count);
  if (auto rest = std::exchange(noted_rest_, 0); rest > 0)
    log_counted(db, "", std::nullopt, std::nullopt, core::SignInOutcome::throttled, std::nullopt,
                true, rest);
}

// Writes `count` like attempts as one row, or adds them to a row made less than a minute ago for
// the same address, outcome, login, user and device. The minute runs from the row's creation and
// is not renewed by later attempts. For 5 attempts a new row is recorded, then 4 are counted on
// it. The caller holds logged_mutex_.
void Shared::log_counted(core::Database& db, std::string_view login,
                         std::optional<std::int64_t> user_id,
                         const std::optional<core::SignInDevice>& device,
                         core::SignInOutcome outcome, const std::optional<std::string>& address,
                         bool stranger, std::int64_t count) {
  constexpr auto minute = std::chrono::seconds(60);
  const auto now = clock.now();
  const std::string word(core::outcome_word(outcome));
  LoggedKey key{address.value_or(std::string()), word, normalised_login(login), user_id.value_or(-1),
                device ? device->first : -1};
  auto it = logged_.find(key);
  // A row pruned meanwhile cannot be counted on: the attempt starts a row of its own.
  if (it != logged_.end() && now - it->second.at < minute &&
      core::count_sign_in_again(db, it->second.id, count).value_or(false))
    return;
  // A new row stands for one attempt; the others of `count` are counted on it.
  auto recorded = [&](std::optional<std::int64_t> id) {
    if (id && count > 1) (void)core::count_sign_in_again(db, *id, count - 1);
    return id;
  };
  if (stranger) {
    if (now - strangers_minute_ >= minute) {
      strangers_minute_ = now;
      stranger_rows_ = 0;
      strangers_rest_.clear();
    }
    // Beyond the minute's allowance, strangers share one row for each outcome, without login or
    // address, so that a flood of made-up names cannot fill the log.
    if (stranger_rows_ >= STRANGER_ROWS_PER_MINUTE) {
      auto rest = strangers_rest_.find(word);
      if (rest != strangers_rest_.end() &&
          core::count_sign_in_again(db, rest->second, count).value_or(false))
        return;
      auto made = core::record_sign_in(db, "", std::nullopt, std::nullopt, outcome, std::nullopt);
      if (recorded(made ? std::optional(*made) : std::nullopt)) strangers_rest_[word] = *made;
      return;
    }
    ++stranger_rows_;
  }
  auto made = core::record_sign_in(db, login, user_id, device, outcome, address);
  auto id = recorded(made ? std::optional(*made) : std::nullopt);
  if (!id) return;
  // The row found is older than a minute or was pruned, so its entry now points to the new row and
  // the map does not grow.
  if (it != logged_.end()) {
    it->second = LoggedRow{now, *id};
    return;
  }
  // Bounded like the throttle: rows older than a minute are forgotten first.
  if (logged_.size() >= throttle_limits.keys) std::erase_if(logged_, [&](const auto& e) { return now - e.second.at >= minute; });
  // If none was old enough to drop, the first by key makes way, which keeps the size within the
  // limit.
  if (logged_.size() >= throttle_limits.keys) logged_.erase(logged_.begin());
  logged_.emplace(std::move(key), LoggedRow{now, *id});
}

std::size_t Shared::throttle_keys() const {
  std::lock_guard lock(failures_mutex_);
  return failures_.size();
}

// ---- listener ----

NetResult<std::unique_ptr<TcpListener>> TcpListener::bind(const std::string& address, std::uint16_t port) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  // Both names refer to the same storage; the family set below tells which of them holds.
  auto& v4 = reinterpret_cast<sockaddr_in&>(addr);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(addr);
  if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    len = sizeof v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    len = sizeof v6;
  } else {
    return std::unexpected(NetError(net_error::Io{fmt::format("not an IP address: {}", address)}));
  }
  // The listener does not block, so that accept4() returns if the peer has left between poll() and
  // the call.
  core::UniqueFd s(::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.valid()) return std::unexpected(io("cannot open a socket", errno));
  int one = 1;
  (void)::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(s.get(), LISTEN_BACKLOG) != 0) {
    // Kept before the message is formatted, which may change errno.
    int err = errno;
    return std::unexpected(io(fmt::format("cannot listen on {} port {}", address, port), err));
  }
  // accept() polls the reading end beside the socket, so close() can end a wait that has no time
  // limit.
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
    return std::unexpected(io("cannot open a pipe", errno));
  core::UniqueFd wake_read(wake[0]);
  core::UniqueFd wake_write(wake[1]);
  return std::unique_ptr<TcpListener>(
      new TcpListener(std::move(s), std::move(wake_read), std::move(wake_write)));
}

TcpListener::~TcpListener() { core::UniqueFd(socket_.exchange(-1)).reset(); }

// Returns a connection, an error, or an empty optional once close() was called. The loop goes back
// to poll() for conditions that say nothing about the listener itself, such as a peer that left
// early. Errors go to the caller, whose loop pauses before trying again.
NetResult<std::optional<Accepted>> TcpListener::accept() {
  while (!closed_.load()) {
    pollfd fds[2] = {{socket_.load(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io("cannot wait for a connection", errno));
    }
    if (closed_.load() || fds[1].revents != 0) break;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    core::UniqueFd s(
        ::accept4(socket_.load(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
    if (s.valid()) {
      auto where = ip_port_of(peer);
      return Accepted{std::move(s), where ? std::optional(where->ip) : std::nullopt};
    }
    // Gone before it was taken, or taken by nobody yet: wait again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
    return std::unexpected(io("cannot accept a connection", errno));
  }
  // Only the accepting thread uses the socket, so it closes it: nobody can connect from now on.
  core::UniqueFd(socket_.exchange(-1)).reset();
  return std::nullopt;
}

// Leaves the socket to the accepting thread. The flag is set before the byte is written, so a
// thread woken by the pipe finds it.
void TcpListener::close() {
  closed_.store(true);
  char byte = 1;
  (void)!::write(wake_write_.get(), &byte, 1);
}

NetResult<std::string> TcpListener::local_addr() const {
  auto addr = bound_address(socket_.load());
  if (!addr) return std::unexpected(addr.error());
  std::string text = socket_address_text(*addr);
  if (text.empty()) return std::unexpected(NetError(net_error::Io{"the listener's address is of an unknown kind"}));
  return text;
}

NetResult<std::uint16_t> TcpListener::port() const {
  auto addr = bound_address(socket_.load());
  if (!addr) return std::unexpected(addr.error());
  auto where = ip_port_of(*addr);
  if (!where) return std::unexpected(NetError(net_error::Io{"the listener's address is of an unknown kind"}));
  return where->port;
}

void SleepingWaiter::pause(std::chrono::milliseconds length) {
  std::unique_lock lock(mutex_);
  // `woken_` is not set back here, so after wake() any further pause returns at once.
  cv_.wait_for(lock, length, [&] { return woken_; });
}

void SleepingWaiter::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  cv_.notify_all();
}

// ---- server ----

void Connection::greeted() {
  // The callback is exchanged for null before it runs, so it runs at most once.
  if (on_greeted_) std::exchange(on_greeted_, nullptr)();
}

void Connection::signed_in(const SeatKey& key) {
  if (on_signed_in_) std::exchange(on_signed_in_, nullptr)(key);
}

// A failed read leaves the result empty: the server then starts without kept places instead of not
// starting.
core::SignedInPlaces HostEngine::desk_places(std::size_t per_person, std::size_t per_device) {
  core::SignedInPlaces known;
  with_engine([&](core::Engine& engine) {
    if (auto read = core::signed_in_places(engine.database(), per_person, per_device))
      known = std::move(*read);
  });
  return known;
}

Server::Server(std::shared_ptr<Shared> shared, std::unique_ptr<Listener> listener,
               std::shared_ptr<ConnectionHandler> handler, std::shared_ptr<Announcer> announcer,
               std::shared_ptr<Waiter> waiter, ServerLimits limits)
    : shared_(std::move(shared)),
      listener_(std::move(listener)),
      handler_(std::move(handler)),
      announcer_(std::move(announcer)),
      waiter_(std::move(waiter)),
      limits_(limits),
      places_(limits.places_per_person, limits.places_per_device) {
  give_freed_blocks_back();
  // The desks that signed in before this server started, so that one back after a restart
  // finds its kept places too.
  if (!shared_ || !shared_->engine) return;
  // Read before mutex_ is taken, so that the engine is not called with the server's lock held.
  const core::SignedInPlaces known =
      shared_->engine->desk_places(limits_.places_per_person, limits_.places_per_device);
  std::lock_guard lock(mutex_);
  for (const auto& [user, address] : known.people) places_.of_person(user, address);
  for (const auto& [device, address] : known.devices) places_.of_device(device, address);
}

// The order matters: shutdown() wakes the connections, reap() joins their threads, and only then
// are the notes final.
Server::~Server() {
  shutdown();
  reap(true);
  // Every connection has ended: what their refusals left unwritten goes to the log now.
  if (shared_ && shared_->engine && shared_->has_noted())
    shared_->engine->with_engine(
        [&](core::Engine& engine) { shared_->write_noted(engine.database()); });
}

std::unique_ptr<ServerHandle> Server::spawn(std::unique_ptr<Server> server) {
  return std::unique_ptr<ServerHandle>(new ServerHandle(std::move(server)));
}

ServerHandle::ServerHandle(std::unique_ptr<Server> server) : server_(std::move(server)) {
  local_addr_ = server_->local_addr().value_or(std::string());
  {
    std::lock_guard lock(server_->mutex_);
    // Set before the thread starts, because serve() clears it when it ends and a later write here
    // would undo that.
    server_->status_.accepting = true;
  }
  Server* s = server_.get();
  accept_thread_ = std::thread([s] { s->serve(); });
}

// The accepting thread is joined before the last reap, so no connection can be added behind it.
ServerHandle::~ServerHandle() {
  server_->shutdown();
  if (accept_thread_.joinable()) accept_thread_.join();
  server_->reap(true);
}

NetError nothing_announces() {
  return NetError(net_error::Io{"nothing announces on this computer"});
}

// Asks the listener for its port instead of using a configured one, since binding to port 0 lets
// the system choose.
NetResult<std::unique_ptr<Advertisement>> ServerHandle::publish(const std::string& instance) {
  auto port = server_->listener_->port();
  if (!port) return std::unexpected(port.error());
  if (!server_->announcer_) return std::unexpected(nothing_announces());
  const auto& shared = server_->shared_;
  return server_->announcer_->publish(
      Announcement{instance, *port, shared->database_name(), shared->server_name, shared->fingerprint});
}

// Accepts until shutdown. After an error it pauses, doubling the pause up to the longest one: from
// 100 ms to 200 and 400. One success resets the pause and the failure counters. Finished
// connections are reaped before the next is admitted, so their threads do not pile up while others
// arrive.
void Server::serve() {
  auto pause = limits_.first_pause;
  while (running_.load()) {
    auto taken = listener_->accept();
    // A connection taken now closes with `taken`.
    if (!running_.load()) break;
    if (!taken) {
      {
        std::lock_guard lock(mutex_);
        ++status_.failures;
        status_.last_failure = taken.error();
        status_.failing = status_.failures >= limits_.failing_after;
      }
      waiter_->pause(pause);
      pause = std::min(pause * 2, limits_.longest_pause);
      continue;
    }
    if (!*taken) break;
    pause = limits_.first_pause;
    {
      std::lock_guard lock(mutex_);
      status_.failures = 0;
      status_.last_failure.reset();
      status_.failing = false;
    }
    reap(false);
    admit(std::move(**taken));
  }
  std::lock_guard lock(mutex_);
  status_.accepting = false;
}

std::size_t Server::Pool::of(const std::string& at) const {
  auto it = at_.find(at);
  return it == at_.end() ? 0 : it->second;
}

void Server::Pool::join(const std::string& at) {
  ++count;
  ++at_[at];
}

// `at` must be the name the connection joined under. An address without connections is removed, so
// the map does not grow with those that have left.
void Server::Pool::leave(const std::string& at) {
  --count;
  if (--at_[at] == 0) at_.erase(at);
}

std::size_t Server::Pool::most() const {
  std::size_t most = 0;
  for (const auto& [at, n] : at_) most = std::max(most, n);
  return most;
}

// Gives a new connection a place among the silent and starts its thread, or closes it by dropping
// the socket. An address at its own limit may not push others out. Overdue strangers are ended
// first, which can free the place needed.
void Server::admit(Accepted accepted) {
  std::lock_guard lock(mutex_);
  // Tested under the lock under which shutdown() clears it: either this returns, or shutdown()
  // finds the connection in open_ and wakes it.
  if (!running_.load()) return;
  std::string at = accepted.address.value_or(std::string());
  ++status_.taken;
  end_overdue(shared_->clock.now());
  auto make_room = [&] { return silent_.of(at) < limits_.strangers_per_address && close_one(silent_, quiet); };
  const std::string kept_as = places_.holds(at) ? at : std::string();
  const Place place =
      placed(at, kept_as, silent_, limits_.strangers, kept_.silent, make_room, {quiet});
  if (place == Place::none) {
    ++status_.refused;
    return;
  }
  // The handshake and the greeting share this one deadline.
  FrameLimits limits = FrameLimits::greeting(shared_->clock, shared_->handshake_timeout);
  const int fd = accepted.socket.get();
  // open_ is a list, so this reference stays valid for the thread while other entries come and go.
  auto& open = open_.emplace_back(std::move(accepted.socket), fd, accepted.address);
  open.due = *limits.deadline;
  took(open, place, kept_as);
  pool_of(open).join(counted_as(open));
  try {
    // The thread needs mutex_ before it changes the entry, so it cannot overtake this method.
    open.thread = std::thread([this, &open, limits] { run(open, limits); });
  } catch (const std::system_error& e) {
    // Left by hand, as no thread will run to do it. The lock has been held since the entry was
    // added, so it is still the last one.
    pool_of(open).leave(counted_as(open));
    open_.pop_back();
    status_.last_failure =
        NetError(net_error::Io{fmt::format("cannot start a connection thread: {}", e.what())});
  }
}

namespace {

// Whether bytes wait to be read on `socket`, without taking them.
bool has_bytes(int socket) {
  char byte;
  // A closed peer gives 0 and an empty socket gives -1, and both count as no bytes.
  return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// How far the bytes waiting on `socket` go towards a ClientHello, without taking them.
detail::HelloProgress hello_on(int socket) {
  std::array<unsigned char, detail::HELLO_WAITED_BYTES> bytes;
  ssize_t got = ::recv(socket, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
  return detail::client_hello_progress(std::span(bytes.data(), got > 0 ? static_cast<std::size_t>(got) : 0));
}

// Waits until `socket` holds `bytes` (or ends, or is shut) or the time left to `deadline`
// on `clock` has gone by: what poll gave, 0 when the time went by.
int await_bytes(int socket, std::size_t bytes, core::EngineClock::Instant deadline, const core::EngineClock& clock) {
  // Raises the socket's low-water mark, so that poll() does not wake for each small piece. It goes
  // back to 1 afterwards, since later reads would otherwise wait for that many bytes too. The time
  // left is rounded up, so the wait does not end just before the deadline.
  int low = static_cast<int>(std::max<std::size_t>(bytes, 1));
  (void)::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &low, sizeof low);
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.now());
  pollfd fd{socket, POLLIN | POLLRDHUP, 0};
  int ready;
  do ready = ::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
  while (ready < 0 && errno == EINTR);
  int one = 1;
  (void)::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  return ready;
}

}  // namespace

// Looks at the socket itself: a stranger whose first bytes are there but whose thread has not yet
// run is not quiet and keeps its place.
bool Server::quiet(const Open& o) { return o.stranger && o.silent && o.socket >= 0 && !has_bytes(o.socket); }

// Waits for the first bytes and moves the connection from the silent to the speaking. False means
// it must end: it was closed to make room, said nothing in time, or found no place among the
// speaking.
bool Server::first_byte(Open& open, const FrameLimits& limits) {
  int ready = await_bytes(open.held.get(), 1, *limits.deadline, shared_->clock);
  // Read and checked before the lock is taken: a desk's hello comes whole in one piece.
  std::optional<PlaceTicket> ticket = ready > 0 ? ticket_on(open.held.get()) : std::nullopt;
  std::lock_guard lock(mutex_);
  // Closed meanwhile to make room, or gone, or never a word before the deadline.
  if (!open.stranger || ready <= 0 || !has_bytes(open.socket) || !running_.load()) return false;
  const std::string at = open.address.value_or(std::string());
  // Must come before `silent` and the place change, because pool_of() and counted_as() work out
  // from them which pool to leave.
  pool_of(open).leave(counted_as(open));
  open.silent = false;
  open.ticket = std::move(ticket);
  heard(open, hello_on(open.socket));
  ++status_.heard;
  if (!place_speaker(open, at)) {
    // It has already left its pool, so clearing this keeps left_strangers() from taking it off a
    // second time.
    open.stranger = false;
    ++status_.refused;
    return false;
  }
  pool_of(open).join(counted_as(open));
  return true;
}

// Reads the ticket from the waiting hello without taking bytes, so the TLS library still sees the
// whole of it. A hello that is incomplete, has no such extension or carries a ticket that fails
// its checks gives none.
std::optional<PlaceTicket> Server::ticket_on(int socket) const {
  std::array<unsigned char, detail::HELLO_WAITED_BYTES> bytes;
  ssize_t got = ::recv(socket, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
  if (got <= 0) return std::nullopt;
  auto carried = detail::client_hello_extension(
      std::span(bytes.data(), static_cast<std::size_t>(got)), PLACE_EXTENSION);
  if (!carried) return std::nullopt;
  return read_place_ticket(shared_->place_secret, *carried, shared_->clock.wall());
}

// The name under which kept places are counted: the address if a desk is known there, else "#" and
// the ticket's device, such as "#42", or empty for neither. A ticket used TICKET_USES times no
// longer helps, except on the connection that has already spent a use of it.
std::string Server::kept_key(const Open& o) const {
  const std::string at = o.address.value_or(std::string());
  if (places_.holds(at)) return at;
  if (!o.ticket) return {};
  if (!o.ticket_spent) {
    auto uses = ticket_uses_.find(o.ticket->id);
    if (uses != ticket_uses_.end() && uses->second.uses >= TICKET_USES) return {};
  }
  // No address is written with a number sign.
  return fmt::format("#{}", o.ticket->device);
}

// Records the place given and charges the ticket when it was the ticket that won a kept place.
// `ticket_spent` makes this one use for each connection, although it is placed again after the
// handshake. When the table is full, expired tickets are forgotten first, then the one made
// earliest.
void Server::took(Open& o, Place place, const std::string& kept_as) {
  o.kept = place == Place::kept;
  o.kept_as = o.kept ? kept_as : std::string();
  if (!o.kept || !o.ticket || o.ticket_spent || !kept_as.starts_with('#')) return;
  o.ticket_spent = true;
  ++status_.ticketed;
  if (ticket_uses_.size() >= TICKETS_REMEMBERED && !ticket_uses_.contains(o.ticket->id)) {
    const auto now = shared_->clock.wall();
    std::erase_if(ticket_uses_, [&](const auto& t) { return now - t.second.made > TICKET_LIFE; });
    if (ticket_uses_.size() >= TICKETS_REMEMBERED)
      ticket_uses_.erase(std::ranges::min_element(ticket_uses_, [](const auto& a, const auto& b) {
        return a.second.made < b.second.made;
      }));
  }
  auto& uses = ticket_uses_[o.ticket->id];
  uses.made = o.ticket->made;
  ++uses.uses;
}

// Joining and leaving a pool must both use this name, and `kept` and `kept_as` may not change
// between them.
std::string Server::counted_as(const Open& o) {
  return o.kept ? o.kept_as : o.address.value_or(std::string());
}

void Server::heard(Open& open, const detail::HelloProgress& hello) {
  open.progress = hello.state == detail::HelloProgress::State::whole;
  // 0 means there is nothing more to wait for: the hello is whole, or it is not one and the TLS
  // library will judge it.
  open.hello_needed = hello.state == detail::HelloProgress::State::partial ? hello.needed : 0;
}

// Counts from the end of the handshake if there was one, else from the host's flight. Before
// either of them a stranger is not stalled, however long it takes; its deadline deals with it.
bool Server::stalled(const Open& o, core::EngineClock::Instant now) const {
  const auto& since = o.shaken_at ? o.shaken_at : o.flight_at;
  return o.stranger && !o.silent && !o.greeted && o.socket >= 0 && since && now - *since >= limits_.answer_within;
}

// Finds a place among the speaking. An address at its limit can only replace one of its own
// connections, and only with a newcomer whose hello is whole. Below that limit any address may
// give way, the half-open ones before the stalled. The caller holds mutex_ and has taken `open`
// out of its old pool.
bool Server::place_speaker(Open& open, const std::string& at) {
  const bool progress = open.progress;
  const auto now = shared_->clock.now();
  // A stranger whose hello has not come whole gives way to any other, one whose hello has
  // only once it has stalled after the host's flight. One still answering is never closed:
  // the newcomer is.
  auto half_open = [&](const Open& o) {
    return &o != &open && o.stranger && !o.silent && !o.greeted && o.socket >= 0 && !o.progress;
  };
  auto gone_quiet = [&](const Open& o) { return &o != &open && !o.shaken_at && stalled(o, now); };
  auto here = [&](const auto& may_go) {
    return [&](const Open& o) { return may_go(o) && o.address.value_or(std::string()) == at; };
  };
  const std::string kept_as = kept_key(open);
  const Place place = placed(
      at, kept_as, speaking_, limits_.strangers, kept_.speaking,
      [&] {
        return speaking_.of(at) >= limits_.strangers_per_address
                   ? progress && (close_one(speaking_, here(half_open)) || close_one(speaking_, here(gone_quiet)))
                   : close_one(speaking_, half_open) || close_one(speaking_, gone_quiet);
      },
      {half_open, gone_quiet});
  took(open, place, kept_as);
  return place != Place::none;
}

// Tries four ways in order: a free place in the pool, a free kept place, a place freed by
// make_room(), and a kept place freed from a connection with the same `kept_as`. The last takes
// the rules of `give_way` one after the other, so the first rule's candidates go first. It joins
// no pool; the caller records the result with took() and joins.
Server::Place Server::placed(const std::string& at, const std::string& kept_as, const Pool& pool,
                             std::size_t in_all, Pool& kept, const std::function<bool()>& make_room,
                             std::initializer_list<std::function<bool(const Open&)>> give_way) {
  const std::size_t per_address = limits_.strangers_per_address;
  if (pool.of(at) < per_address && pool.count < in_all) return Place::strangers;
  // A desk's address or device takes a place kept for it before it closes anyone's.
  const bool known = !kept_as.empty();
  if (known && kept.of(kept_as) < per_address && kept.count < limits_.kept_in_all)
    return Place::kept;
  if (make_room()) return Place::strangers;
  if (!known) return Place::none;
  // Only those kept as the same give way in the places kept for it, whoever holds the others.
  for (const auto& may_go : give_way)
    if (close_one(kept, [&](const Open& o) { return may_go(o) && o.kept_as == kept_as; }))
      return Place::kept;
  return Place::none;
}

// Waits until the hello has come whole. Each round asks for the number of bytes the last look
// found necessary: if the first 5 show that 300 are needed, the next wait is for 300. The lock is
// let go while waiting, so the place may be lost meanwhile, which the first check finds.
bool Server::rest_of_hello(Open& open, const FrameLimits& limits) {
  while (true) {
    std::size_t needed = 0;
    {
      std::lock_guard lock(mutex_);
      if (!open.stranger || !running_.load()) return false;
      if (open.hello_needed == 0) return true;
      needed = open.hello_needed;
    }
    int ready = await_bytes(open.held.get(), needed, *limits.deadline, shared_->clock);
    std::lock_guard lock(mutex_);
    if (!open.stranger || ready <= 0 || !running_.load()) return false;
    auto now = hello_on(open.socket);
    // Woken without the bytes it waited for: the stranger has gone or stopped half-way.
    if (now.state == detail::HelloProgress::State::partial && now.needed == needed) return false;
    heard(open, now);
  }
}

void Server::flight_sent(Open& open) {
  std::lock_guard lock(mutex_);
  // From here the stranger's time to answer runs, as stalled() measures it.
  open.flight_at = shared_->clock.now();
  ++status_.flights;
}

// Moves the connection from the speaking to the handshaken, which have a limit of their own. It
// can be refused here even though its handshake succeeded.
bool Server::handshaken(Open& open) {
  std::lock_guard lock(mutex_);
  if (!open.stranger || !running_.load()) return false;
  const auto now = shared_->clock.now();
  const std::string at = open.address.value_or(std::string());
  // Comes before `shaken_at` is set, since that already makes pool_of() name the new pool.
  pool_of(open).leave(counted_as(open));
  open.shaken_at = now;
  // Only a stranger past its handshake that has not greeted in time gives way, and only
  // to another past its handshake.
  auto gone_quiet = [&](const Open& o) { return &o != &open && o.shaken_at && stalled(o, now); };
  auto here = [&](const Open& o) { return gone_quiet(o) && o.address.value_or(std::string()) == at; };
  const std::string kept_as = kept_key(open);
  const Place place = placed(
      at, kept_as, handshaken_, limits_.handshaken, kept_.handshaken,
      [&] {
        return handshaken_.of(at) >= limits_.strangers_per_address ? close_one(handshaken_, here)
                                                                   : close_one(handshaken_, gone_quiet);
      },
      {gone_quiet});
  took(open, place, kept_as);
  if (place == Place::none) {
    open.stranger = false;
    ++status_.refused;
    return false;
  }
  pool_of(open).join(counted_as(open));
  return true;
}

void Server::end_overdue(core::EngineClock::Instant now) {
  // Shuts the socket but removes nothing from open_: the connection's thread wakes, ends and is
  // reaped later. Its place is free at once.
  for (auto& o : open_)
    if (o.stranger && !o.greeted && o.socket >= 0 && now >= o.due) {
      ::shutdown(o.socket, SHUT_RDWR);
      left_strangers(o);
    }
}

// The life of one connection on its own thread: wait for the hello, hand the socket to TLS, shake
// hands, serve, and clean up. Waiting, handshake and handler run without the lock; taking over and
// closing the socket happen under it.
void Server::run(Open& open, FrameLimits limits) {
  // A stranger that never says a word holds a place among the silent only, never one of
  // those that have begun their handshake.
  const bool spoke = first_byte(open, limits) && rest_of_hello(open, limits);
  std::unique_ptr<TlsStream> stream;
  {
    // Under the lock, so that shutdown never reaches a socket that is being closed.
    std::lock_guard lock(mutex_);
    // Small replies go out at once instead of waiting for the desk's acknowledgement.
    int one = 1;
    (void)::setsockopt(open.socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (spoke) {
      if (auto made = TlsStream::accept(shared_->tls, std::move(open.held))) {
        stream = std::move(*made);
        stream->set_write_deadline(shared_->write_timeout);
        stream->set_clock(shared_->clock);
      }
    }
    if (!stream) {
      // The number is set to -1 under the same lock, since the system may give a closed
      // descriptor's number to another connection.
      open.held.reset();
      open.socket = -1;
    }
  }
  if (stream && running_.load()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*limits.deadline - shared_->clock.now());
    // The handler starts from a stream without a deadline; the greeting's limits carry it on.
    bool ready = left.count() > 0 && stream->set_read_deadline(left) &&
                 stream->handshake([&] { flight_sent(open); }) && stream->set_read_deadline(std::nullopt) &&
                 handshaken(open);
    if (ready) {
      Connection connection(
          std::move(stream), open.address, limits, shared_,
          [this, &open] {
            std::lock_guard lock(mutex_);
            open.greeted = true;
          },
          [this, &open](const SeatKey& key) { desk_signed_in(open, key); });
      // Nothing a connection meets ends the host: it ends the connection.
      try {
        handler_->serve(connection);
      } catch (const std::exception&) {
      }
      // Taken back from the connection, so that it is closed below under the lock and not by the
      // connection's destructor.
      stream = std::move(connection.stream_);
    }
  }
  {
    std::lock_guard lock(mutex_);
    stream.reset();
    open.socket = -1;
  }
  leave_strangers(open);
  if (ended_one() && glibc_allocates) ::malloc_trim(0);
  // Comes last: reap(false) joins threads that have set it, and the accepting thread should not
  // wait there for the trimming.
  open.done.store(true);
}

// True when freed memory should be handed back: after TRIM_AFTER ended connections, or sooner when
// no stranger is left in any pool. Trimming walks the heaps, so it is not done for each connection
// in a busy time.
bool Server::ended_one() {
  std::lock_guard lock(mutex_);
  // What a connection's thread freed stays with its heap until it is handed back.
  if (++ended_ < TRIM_AFTER && silent_.count + speaking_.count + handshaken_.count + kept_.count() > 0)
    return false;
  ended_ = 0;
  return true;
}

void Server::leave_strangers(Open& open) {
  std::lock_guard lock(mutex_);
  left_strangers(open);
}

// Remembers the address for kept places and frees the stranger's place. From then on neither the
// deadline nor a newcomer's need of room closes this connection.
void Server::desk_signed_in(Open& open, const SeatKey& key) {
  std::lock_guard lock(mutex_);
  if (open.address) places_.signed_in(key.user_id, key.device_id, *open.address);
  left_strangers(open);
}

// The pool follows from the flags alone, so a connection must leave before a change of `kept`,
// `silent` or `shaken_at` and join after it.
Server::Pool& Server::pool_of(const Open& o) {
  if (o.kept) return o.silent ? kept_.silent : o.shaken_at ? kept_.handshaken : kept_.speaking;
  return o.silent ? silent_ : o.shaken_at ? handshaken_ : speaking_;
}

// Closes one stranger of `pool` that `may_go` allows, and returns false if there is none. If one
// address holds 3 places and another 1, the first loses one. New connections are added at the end
// of open_, so the first match is the oldest. The caller holds mutex_.
bool Server::close_one(Pool& pool, const std::function<bool(const Open&)>& may_go) {
  // The busiest address gives way first, and of its strangers the one waiting longest.
  std::size_t most = 0;
  auto counted = [&](const Open& o) { return o.stranger && &pool_of(o) == &pool && may_go(o); };
  for (const auto& open : open_)
    if (counted(open)) most = std::max(most, pool.of(counted_as(open)));
  for (auto& open : open_) {
    if (!counted(open) || pool.of(counted_as(open)) != most) continue;
    // Its thread finds the socket shut and ends; the slot is free at once.
    ::shutdown(open.socket, SHUT_RDWR);
    left_strangers(open);
    ++status_.made_room;
    return true;
  }
  return false;
}

// Does nothing the second time, so the paths that free a place early and the thread's own end can
// all call it. The caller holds mutex_.
void Server::left_strangers(Open& open) {
  if (!open.stranger) return;
  open.stranger = false;
  pool_of(open).leave(counted_as(open));
}

// Moves the entries out under the lock and joins after it, since an ending thread needs the same
// lock. With `all` it also waits for threads still running, so shutdown() must have woken them.
void Server::reap(bool all) {
  std::list<Open> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = open_.begin(); it != open_.end();) {
      auto next = std::next(it);
      if (all || it->done.load()) ended.splice(ended.end(), open_, it);
      it = next;
    }
  }
  for (auto& open : ended)
    if (open.thread.joinable()) open.thread.join();
}

// Stops accepting and wakes whoever waits, but joins nothing. It may run twice, as when
// ServerHandle and then Server are destroyed.
void Server::shutdown() {
  {
    std::lock_guard lock(mutex_);
    running_.store(false);
    shared_->stopping.store(true);
    // Wakes every connection blocked on its socket; each ends and closes it.
    for (auto& open : open_)
      if (open.socket >= 0) ::shutdown(open.socket, SHUT_RDWR);
  }
  listener_->close();
  waiter_->wake();
}

ServerStatus Server::status() const {
  std::lock_guard lock(mutex_);
  ServerStatus s = status_;
  s.kept = kept_.count();
  // Kept places count as strangers too, so `kept` is a part of this sum and not an addition to it.
  s.strangers = silent_.count + speaking_.count + handshaken_.count + s.kept;
  s.handshaken = handshaken_.count + kept_.handshaken.count;
  return s;
}

}  // namespace orvan::net
