/*
 * Runs the real server on loopback and watches it through its status, a handler that echoes and a
 * recording engine and announcer. A connection is accepted on one thread, counted as a stranger
 * while it has not signed in, brought through TLS under a deadline and then given to the handler
 * on its own thread. Other tests call the parts below that directly: the reading of a ClientHello,
 * place tickets, remembered addresses and the list of seats. Because the server works on other
 * threads, tests wait for a state with `eventually` and do not assume it. Some of them also need
 * the `openssl` tool and loopback addresses beyond 127.0.0.1.
 */
#include "orvan/net/server.hpp"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <span>
#include <thread>

#include "captured_hello.hpp"
#include "client_hello.hpp"
#include "loopback.hpp"
#include "test_files.hpp"

namespace orvan::net {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// An engine that knows a display name and notes whose leases were released.
class NotingEngine final : public HostEngine {
 public:
  // Nullopt stands for a database without a display name. Tests change it between calls to
  // `publish`.
  std::optional<std::string> name;
  std::optional<std::string> display_name() override { return name; }
  void release_leases_of(std::int64_t user_id) override {
    // Leases can be given back from a connection's thread while the test reads the list, so both
    // sides take the lock.
    std::lock_guard lock(mutex);
    released.push_back(user_id);
  }
  void with_engine(const std::function<void(core::Engine&)>&) override {
    ADD_FAILURE() << "these handlers never reach the database";
  }
  core::SignedInPlaces desk_places(std::size_t, std::size_t) override { return {}; }
  // Returns a copy, so the caller can compare it after the lock is gone.
  std::vector<std::int64_t> releases() {
    std::lock_guard lock(mutex);
    return released;
  }
  std::mutex mutex;
  std::vector<std::int64_t> released;
};

// Waits up to five seconds for `ready`.
bool eventually(const std::function<bool()>& ready) {
  // 500 rounds of 10 ms make the five seconds. The condition is tried once more after the last
  // sleep, so a change during that sleep still counts.
  for (int i = 0; i < 500; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ready();
}

// Reads one frame under the greeting's limits; the body "in" signs in. Echoes the body,
// then reads until the connection ends.
class EchoHandler final : public ConnectionHandler {
 public:
  // Runs on the connection's own thread, several at once. `served` goes up before the first read
  // and `ended` after the last, so a test can tell a connection that is waiting for its greeting
  // from one that has finished.
  void serve(Connection& c) override {
    {
      std::lock_guard lock(mutex);
      addresses.push_back(c.address().value_or("?"));
    }
    ++served;
    auto body = read_body(c.stream(), c.greeting_limits());
    // A peer that is silent past the deadline, or goes away, makes this read fail; the handler
    // then skips the rest and still counts itself as ended.
    if (body) {
      // The quotes belong to the body, which is JSON text. Signing in comes before the echo, so a
      // test that has read the echo knows the call was made.
      if (*body == "\"in\"") c.signed_in(SeatKey{1, 1});
      (void)write_body(c.stream(), *body);
      // Bodies after the first are read and dropped. The loop is left when the server is stopping
      // or when the read fails, which is what a stop must bring about for a thread blocked here.
      while (!c.stopping() && read_body(c.stream()).has_value()) {
      }
    }
    ++ended;
  }
  // Guards `addresses`; the two counters are atomic and need no lock.
  std::mutex mutex;
  std::vector<std::string> addresses;
  std::atomic<int> served{0};
  std::atomic<int> ended{0};
};

// Records each pause; past `free_pauses` it blocks until woken, as a real pause would.
class CountingWaiter final : public Waiter {
 public:
  explicit CountingWaiter(std::size_t free_pauses) : free_(free_pauses) {}
  void pause(std::chrono::milliseconds length) override {
    std::unique_lock lock(mutex_);
    // Noted before the wait, so a test sees the pause on which the thread is now blocked.
    pauses_.push_back(length);
    // With 6 free pauses the seventh blocks. `woken_` stays set, so a wake that comes before the
    // wait is not lost, and later pauses return at once.
    if (pauses_.size() > free_) cv_.wait(lock, [&] { return woken_; });
  }
  void wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_all();
  }
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  std::size_t free_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::chrono::milliseconds> pauses_;
  bool woken_ = false;
};

// A real listener whose first `failures` accepts fail.
class FailingListener final : public Listener {
 public:
  FailingListener(std::unique_ptr<Listener> inner, int failures) : inner_(std::move(inner)), left_(failures) {}
  NetResult<std::optional<Accepted>> accept() override {
    // A count of 2 fails twice and then passes to the real listener. -1 is not zero and is not
    // counted down either, so it fails without end.
    if (left_ != 0) {
      if (left_ > 0) --left_;
      return std::unexpected(NetError(net_error::Io{"cannot accept a connection: Too many open files"}));
    }
    return inner_->accept();
  }
  void close() override { inner_->close(); }
  NetResult<std::string> local_addr() const override { return inner_->local_addr(); }
  NetResult<std::uint16_t> port() const override { return inner_->port(); }

 private:
  std::unique_ptr<Listener> inner_;
  std::atomic<int> left_;  // -1: fails for ever
};

// Keeps what the server would announce and hands back an advertisement that puts nothing on the
// network.
class RecordingAnnouncer final : public Announcer {
 public:
  NetResult<std::unique_ptr<Advertisement>> publish(const Announcement& a) override {
    seen.push_back(a);
    return std::make_unique<Advertisement>();
  }
  std::vector<Announcement> seen;
};

using testing::connect_from;

// Whether the server closed `socket` within `within`.
bool closed_by_server(int socket, std::chrono::milliseconds within) {
  // A poll that times out returns 0, so silence within the time counts as still open.
  pollfd p{socket, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
  char c;
  // 0 is an orderly end and a negative result a reset; both count as closed. A byte that arrives
  // is taken off the socket and means the connection lives.
  return ::recv(socket, &c, 1, 0) <= 0;
}

// Prepares an identity and the state shared with the server, but starts nothing: tests may change
// `shared` first and then call `start`. The fixture hides the class under test, which is therefore
// written `net::Server` inside it.
class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    auto id = HostIdentity::load_or_create(tmp.path() / "Club.crv");
    ASSERT_TRUE(id.has_value()) << id.error().text();
    identity = *id;
    auto tls = server_config(identity);
    ASSERT_TRUE(tls.has_value());
    shared = std::make_shared<Shared>(identity.fingerprint, "Front desk", (tmp.path() / "Club.crv").string(), engine,
                                      *tls, std::make_shared<std::atomic<std::uint64_t>>(0), core::system_clock());
  }

  // Starts a server on 127.0.0.1; `wrap` may put a listener around the real one.
  void start(ServerLimits limits = {}, std::shared_ptr<Waiter> waiter = std::make_shared<SleepingWaiter>(),
             std::function<std::unique_ptr<Listener>(std::unique_ptr<Listener>)> wrap = {}) {
    // Port 0 lets the system choose a free one, so test runs do not collide. The number is read
    // back before the listener is moved away.
    auto bound = TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(bound.has_value()) << bound.error().text();
    auto p = (*bound)->port();
    ASSERT_TRUE(p.has_value());
    port = *p;
    std::unique_ptr<Listener> listener = std::move(*bound);
    if (wrap) listener = wrap(std::move(listener));
    handle = net::Server::spawn(
        std::make_unique<net::Server>(shared, std::move(listener), handler, announcer, std::move(waiter), limits));
  }

  // A desk's TLS connection from `source`, handshake done; null when refused.
  std::unique_ptr<TlsStream> desk(const char* source = "127.0.0.1") {
    int s = connect_from(source, port);
    if (s < 0) return nullptr;
    auto client = client_config(identity.fingerprint);
    if (!client) return nullptr;
    // The stream takes the socket over here and closes it with itself. It also gets a read
    // deadline of five seconds, so a server that does not answer fails a test and does not hang
    // it.
    auto stream = TlsStream::connect(client->first, core::UniqueFd(s));
    if (!stream) return nullptr;
    (void)(*stream)->set_read_deadline(5s);
    if (!(*stream)->handshake()) return nullptr;
    return std::move(*stream);
  }

  // Declared first and so destroyed last: the identity's files outlast everything below that was
  // made from them.
  TempDir tmp;
  HostIdentity identity;
  std::shared_ptr<NotingEngine> engine = std::make_shared<NotingEngine>();
  std::shared_ptr<Shared> shared;
  std::shared_ptr<EchoHandler> handler = std::make_shared<EchoHandler>();
  std::shared_ptr<RecordingAnnouncer> announcer = std::make_shared<RecordingAnnouncer>();
  std::uint16_t port = 0;
  // Declared last and so destroyed first. That stops the server and joins its threads while the
  // handler, the engine and the shared state they use still exist.
  std::unique_ptr<ServerHandle> handle;
};

TEST_F(Server, ADeskReachesTheHandlerOverTls) {
  start();
  EXPECT_EQ(handle->local_addr(), fmt::format("127.0.0.1:{}", port));
  auto d = desk();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(write_body(*d, "\"hello\""));
  auto echo = read_body(*d);
  ASSERT_TRUE(echo.has_value()) << echo.error().text();
  EXPECT_EQ(*echo, "\"hello\"");
  // The handler's thread is still running, blocked on its next read, so the list is read under its
  // lock.
  std::lock_guard lock(handler->mutex);
  EXPECT_EQ(handler->addresses, std::vector<std::string>{"127.0.0.1"});
}

TEST_F(Server, AnOutsideTlsClientIsServed) {
  start();
  // The frame of "x": four length bytes, then the body.
  auto ran = testing::run(fmt::format(
      "(printf '\\000\\000\\000\\003\"x\"'; sleep 1) | timeout 10 openssl s_client -quiet -no_ign_eof "
      "-connect 127.0.0.1:{} "
      "-servername orvan-host | od -An -c",
      port));
  // od shows the echoed frame: three zero bytes and a 3 for the length, then the body of three
  // characters, quotes included. The sleep in the command keeps the client's input open, since
  // with -no_ign_eof it would leave at the end of its input, perhaps before the echo came.
  EXPECT_NE(ran.output.find("\\0  \\0  \\0 003   \"   x   \""), std::string::npos) << ran.output;
  EXPECT_TRUE(eventually([&] { return handler->ended.load() == 1; }));
}

TEST_F(Server, StrangersAreBoundedInAllAndPerAddress) {
  ServerLimits limits;
  // Small enough to reach both bounds by hand: two from one address, three in all.
  limits.strangers = 3;
  limits.strangers_per_address = 2;
  start(limits);
  // Two silent strangers from one address fill its share.
  int a = connect_from("127.0.0.1", port);
  int b = connect_from("127.0.0.1", port);
  // Accepting happens on another thread. Waiting until both are counted makes sure that the next
  // connection is the third from this address and not the second.
  ASSERT_TRUE(eventually([&] { return handle->status().strangers == 2; }));
  int c = connect_from("127.0.0.1", port);
  EXPECT_TRUE(closed_by_server(c, 5s)) << "a third stranger from the same address";
  // Another address still gets through, and once signed in it no longer counts.
  auto d = desk("127.0.0.2");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(write_body(*d, "\"in\""));
  ASSERT_TRUE(read_body(*d).has_value());
  // The desk was a stranger until it signed in; the two that remain are `a` and `b`.
  EXPECT_TRUE(eventually([&] { return handle->status().strangers == 2; }));
  int e = connect_from("127.0.0.3", port);
  // `a`, `b` and `e` now fill the total of three, so the next arrival meets the bound in all while
  // its own address has none yet.
  ASSERT_TRUE(eventually([&] { return handle->status().strangers == 3; }));
  // One past the bound in all: the oldest stranger of the busiest address gives way.
  int f = connect_from("127.0.0.4", port);
  EXPECT_TRUE(closed_by_server(a, 5s)) << "the oldest stranger of the busiest address";
  EXPECT_FALSE(closed_by_server(f, 100ms)) << "the newcomer waits on";
  EXPECT_FALSE(closed_by_server(b, 100ms)) << "the other strangers wait on";
  // The two counters tell the cases apart: `c` was turned away at the door, and `a` was ended to
  // make room. `b`, `e` and `f` are left.
  EXPECT_EQ(handle->status().refused, 1u);
  EXPECT_EQ(handle->status().made_room, 1u);
  EXPECT_EQ(handle->status().strangers, 3u);
  // When a stranger leaves, room is made for a new one.
  ::close(b);
  ASSERT_TRUE(eventually([&] { return handle->status().strangers == 2; }));
  // With `b` gone its address has no stranger and the total is two, so a connection from there is
  // let in again and gets through its handshake.
  auto g = desk("127.0.0.1");
  EXPECT_NE(g, nullptr);
  // `b` is left out because it was closed above; closing its number again could hit a socket
  // opened since.
  for (int s : {a, c, e, f}) ::close(s);
}

// A TLS record of `type` carrying `body`.
std::string record(unsigned char type, const std::string& body) {
  // The five bytes of a record's head: type, two version bytes and the body's length, high byte
  // first. A body of 304 bytes gives 0x01 0x30. The braces build the string byte by byte, so a
  // zero byte does not end it.
  return std::string{static_cast<char>(type), '\x03', '\x01', static_cast<char>(body.size() >> 8),
                     static_cast<char>(body.size() & 0xff)} +
         body;
}

// A handshake message of `type` announcing `length` bytes, of which `body` came.
std::string message(unsigned char type, std::size_t length, std::size_t body) {
  // The length takes three bytes, high byte first: 300 is 00 01 2C. `length` and `body` are
  // separate so that a test can announce more than it sends. The filler makes a message of the
  // right size, not a readable hello.
  return std::string{static_cast<char>(type), static_cast<char>(length >> 16), static_cast<char>((length >> 8) & 0xff),
                     static_cast<char>(length & 0xff)} +
         std::string(body, 'h');
}

// An address may be held by a person's list, by a device's list or by both, and is forgotten when
// neither has it. Here each list keeps two.
TEST(DeskPlaces, EachPersonAndEachDeviceKeepsItsOwnLatestAndAnAddressStaysWhileOneHoldsIt) {
  DeskPlaces places(2, 2);
  places.signed_in(1, 10, "a");
  places.signed_in(2, 20, "b");
  // Person 1 on device 10 from three more addresses, then "c" again: "c" and "e" are its
  // latest two, and the device's.
  for (const char* at : {"c", "d", "e", "c"}) places.signed_in(1, 10, at);
  // Person 2 on person 1's device: the device's list moves on, person 1's stays.
  places.signed_in(2, 10, "f");
  // Device 10 now keeps "f" and "g", and so does person 2. Person 1 still keeps "e" and "c", and
  // device 20 keeps "b", which person 2 has let go. "a" and "d" are in no list any more.
  places.signed_in(2, 10, "g");
  const struct {
    const char* address;
    bool held;
  } cases[] = {{"a", false}, {"b", true}, {"c", true}, {"d", false},
               {"e", true},  {"f", true}, {"g", true}};
  for (const auto& c : cases) EXPECT_EQ(places.holds(c.address), c.held) << c.address;
  // Five different addresses; "f" and "g" stand in two lists each and count once.
  EXPECT_EQ(places.size(), 5u);
  places.of_person(3, "");
  EXPECT_EQ(places.size(), 5u) << "an unknown address is no place";

  // Past the most lists, the person who signed in longest ago goes with its places.
  DeskPlaces many(1, 1);
  for (std::size_t i = 0; i <= DeskPlaces::MOST_LISTS; ++i)
    many.of_person(static_cast<std::int64_t>(i), fmt::format("10.0.{}.{}", i / 256, i % 256));
  EXPECT_FALSE(many.holds("10.0.0.0"));
  EXPECT_TRUE(many.holds("10.0.0.1"));
  EXPECT_EQ(many.size(), DeskPlaces::MOST_LISTS);
}

TEST(PlaceTicket, NamesItsDeviceToTheHostThatMadeItAloneWithinItsLife) {
  const PlaceSecret secret = random_place_secret();
  // The time ends in 123 milliseconds, so the equality below shows that a ticket keeps
  // milliseconds and does not round to seconds. A time point finer than that would not come back
  // equal.
  const auto made =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1'798'000'000'123));
  const std::string ticket = make_place_ticket(secret, 42, made);
  ASSERT_EQ(ticket.size(), TICKET_BYTES);
  auto read = read_place_ticket(secret, ticket, made + 1h);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->device, 42);
  EXPECT_EQ(read->made, made);
  // A ticket's id is its first 16 bytes, the block that the next check expects to differ between
  // two tickets of one device.
  EXPECT_EQ(read->id, ticket.substr(0, 16));
  // Two tickets of one device have nothing in common that names it.
  const std::string later = make_place_ticket(secret, 42, made + 1ms);
  EXPECT_NE(later.substr(0, 16), ticket.substr(0, 16));

  // Flips the lowest bit of one byte in a copy, the smallest change there is. Byte 3 lies in the
  // first block and byte 31 is the last of the ticket.
  auto changed = [&](std::size_t at) {
    std::string t = ticket;
    t[at] ^= 0x01;
    return t;
  };
  // Both ends of the life are included: exactly `TICKET_LIFE` after it was made, and exactly one
  // minute before, for clocks that differ a little. One millisecond beyond either is refused. The
  // other rows keep the time right and break one thing each.
  const struct {
    const char* name;
    PlaceSecret secret;
    std::string ticket;
    std::chrono::system_clock::time_point now;
    bool read;
  } cases[] = {
      {"at the end of its life", secret, ticket, made + TICKET_LIFE, true},
      {"past its life", secret, ticket, made + TICKET_LIFE + 1ms, false},
      {"a minute ahead of the clock", secret, ticket, made - 1min, true},
      {"more than a minute ahead", secret, ticket, made - 1min - 1ms, false},
      {"another host's", random_place_secret(), ticket, made, false},
      {"its device's block changed", secret, changed(3), made, false},
      {"its seal changed", secret, changed(31), made, false},
      {"a byte short", secret, ticket.substr(0, 31), made, false},
      {"a byte long", secret, ticket + "x", made, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_place_ticket(c.secret, c.ticket, c.now).has_value(), c.read) << c.name;

  EXPECT_EQ(place_ticket_bytes(place_ticket_text(ticket)), ticket);
  // The text form is strict: "00" is valid hex but too short, "zz" is not hex.
  for (std::string_view bad : {"", "00", "zz"})
    EXPECT_EQ(place_ticket_bytes(bad), std::nullopt) << bad;
  // 64 digits are the right length for 32 bytes, so this is refused for its capitals alone.
  EXPECT_EQ(place_ticket_bytes(std::string(64, 'A')), std::nullopt) << "capitals";
}

// The key for tickets is derived from the identity and not drawn anew at each start, or the
// tickets that desks hold would stop working whenever the host restarts.
TEST(PlaceTicket, AHostsKeysComeFromItsOwnIdentityAlone) {
  TempDir tmp;
  auto club = HostIdentity::load_or_create(tmp.path() / "Club.crv");
  auto other = HostIdentity::load_or_create(tmp.path() / "Other.crv");
  ASSERT_TRUE(club && other);
  const auto now = std::chrono::system_clock::now();
  const std::string ticket = make_place_ticket(place_secret_of(*club), 7, now);
  // The same identity loaded again, as after a restart, reads it; another does not.
  auto again = HostIdentity::load_or_create(tmp.path() / "Club.crv");
  // Loading the same path a second time must give the stored identity, not a new one; the next
  // line depends on it.
  ASSERT_TRUE(again);
  EXPECT_TRUE(read_place_ticket(place_secret_of(*again), ticket, now));
  EXPECT_FALSE(read_place_ticket(place_secret_of(*other), ticket, now));
}

TEST(ClientHello, ADesksPlaceTicketIsReadFromItsWholeHelloAlone) {
  TempDir tmp;
  auto id = HostIdentity::load_or_create(tmp.path() / "Club.crv");
  ASSERT_TRUE(id);
  const std::string ticket =
      make_place_ticket(random_place_secret(), 3, std::chrono::system_clock::now());
  // The ticket travels as text in the desk's settings and as raw bytes in the hello, so the rows
  // below compare with `ticket` itself.
  const std::string hello = testing::captured_hello(id->fingerprint, place_ticket_text(ticket));
  const std::string plain = testing::captured_hello(id->fingerprint);
  // Makes sure there is something behind the five bytes of the record's head that are cut off
  // next.
  ASSERT_GT(hello.size(), 5u);
  // The same message in two records, as a hello may come.
  const std::string body = hello.substr(5);
  // The message is cut after 40 bytes and each part gets a head of its own. The reader must join
  // the parts without taking the second head for message bytes.
  const std::string split = record(22, body.substr(0, 40)) + record(22, body.substr(40));
  // An incomplete hello gives nothing even when a single byte is missing. Bytes behind a complete
  // one, here a record of another type, do not disturb the reading.
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::string> found;
  } cases[] = {
      {"a desk's hello", hello, ticket},
      {"with more after it", hello + record(20, "\x01"), ticket},
      {"in two records", split, ticket},
      {"a hello without one", plain, std::nullopt},
      {"a hello cut short", hello.substr(0, hello.size() - 1), std::nullopt},
      {"not a hello", record(22, message(1, 300, 300)), std::nullopt},
  };
  for (const auto& c : cases) {
    // The span only points into `c.bytes`, so the row has to outlive its use.
    auto bytes = std::span(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(detail::client_hello_extension(bytes, PLACE_EXTENSION), c.found) << c.name;
  }
}

TEST(ClientHello, IsWholeOnceEveryRecordCarryingItIsWhole) {
  using State = detail::HelloProgress::State;
  // 4 bytes of head and 300 of body make 304; with the record's own 5 bytes the whole is 309.
  const std::string hello = message(1, 300, 300);
  const std::string record_of_hello = record(22, hello);
  struct Case {
    const char* name;
    std::string bytes;
    State state;
    // How many bytes from the start must be there before it is worth looking again. It counts from
    // the first byte, not from what has arrived, and is compared only when the state is not
    // `other`.
    std::size_t needed;
  };
  // `needed` grows as heads are read. With nothing known it is the 5 bytes of the first head. A
  // first record of 100 bytes ends at 105, so 110 brings the second head; that one announces 204
  // bytes, and 110 + 204 = 314. A message that announces 500 bytes but fills a record of 304 needs
  // the next head: 309 + 5 = 314. The length 0x4001 is 16385, one more than a TLS plaintext record
  // may carry.
  const std::vector<Case> cases = {
      {"nothing", "", State::partial, 5},
      {"one byte", "\x16", State::partial, 5},
      {"a record's head", record_of_hello.substr(0, 5), State::partial, 309},
      {"most of the record", record_of_hello.substr(0, 200), State::partial, 309},
      {"the whole record", record_of_hello, State::whole, 309},
      {"with more after it", record_of_hello + "more", State::whole, 309},
      {"in two records, the first", record(22, hello.substr(0, 100)), State::partial, 110},
      {"in two records, part of the second", record(22, hello.substr(0, 100)) + record(22, hello.substr(100)).substr(0, 50),
       State::partial, 314},
      {"in two records", record(22, hello.substr(0, 100)) + record(22, hello.substr(100)), State::whole, 314},
      {"its head split over two records", record(22, hello.substr(0, 2)) + record(22, hello.substr(2)), State::whole, 314},
      {"announcing more than its record", record(22, message(1, 500, 300)), State::partial, 314},
      {"another handshake message", record(22, message(2, 300, 300)), State::other, 0},
      {"another record type", record(23, hello), State::other, 0},
      {"an empty record", record(22, ""), State::other, 0},
      {"a record over the longest", std::string("\x16\x03\x01\x40\x01", 5), State::other, 0},
      {"a hello longer than is waited for", record(22, message(1, 20'000, 300)), State::other, 0},
      {"not TLS", "GET / HTTP/1.1\r\n", State::other, 0},
  };
  for (const auto& c : cases) {
    auto bytes = std::span(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
    auto seen = detail::client_hello_progress(bytes);
    EXPECT_EQ(seen.state, c.state) << c.name;
    if (c.state != State::other) {
      EXPECT_EQ(seen.needed, c.needed) << c.name;
    }
  }
}

TEST_F(Server, TheDeadlineEndsAConnectionThatNeverFinishesItsHandshake) {
  // Set before the server starts, so that its first connection already has the short deadline.
  shared->handshake_timeout = 300ms;
  start();
  struct Case {
    const char* name;
    std::string sent;
  };
  // The second row's head promises 0x0200 = 512 bytes and sends one. Its length is given
  // explicitly because the text contains a zero byte, at which it would otherwise end.
  const std::vector<Case> cases = {
      {"silent", ""},
      // A record header that promises a ClientHello never sent.
      {"half a hello", std::string("\x16\x03\x01\x02\x00\x01", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int s = connect_from("127.0.0.1", port);
    ASSERT_GE(s, 0);
    if (!c.sent.empty()) {
      ASSERT_EQ(::send(s, c.sent.data(), c.sent.size(), 0), static_cast<ssize_t>(c.sent.size()));
    }
    // The five seconds are only a bound on the wait; the deadline under test is 300 ms.
    EXPECT_TRUE(closed_by_server(s, 5s));
    ::close(s);
  }
  // The handler has no part in a connection whose handshake was not completed.
  EXPECT_EQ(handler->served.load(), 0);
  EXPECT_TRUE(eventually([&] { return handle->status().strangers == 0; }));
}

// Handshake and greeting share one deadline of 400 ms, so finishing the handshake does not buy a
// silent desk any new time.
TEST_F(Server, TheGreetingHasWhatIsLeftOfTheHandshakesDeadline) {
  shared->handshake_timeout = 400ms;
  start();
  auto d = desk();
  ASSERT_NE(d, nullptr);
  // The desk says nothing after its handshake: the greeting's read fails by the same
  // deadline and the handler ends on its own.
  EXPECT_TRUE(eventually([&] { return handler->ended.load() == 1; }));
  char c;
  // 0 bytes is an orderly end of the stream. `value_or(1)` turns a read error into a failure of
  // this check.
  EXPECT_EQ(d->read({&c, 1}).value_or(1), 0u);
}

TEST_F(Server, AcceptFailuresAreRetriedAndShown) {
  struct Case {
    const char* name;
    int failures;
    bool failing;
  };
  // Two failures give pauses of 100 and 200 ms and then service. With lasting failures the pause
  // doubles up to `longest_pause`: 100, 200, 400 and from then on 400.
  const std::vector<Case> cases = {
      {"two passing failures", 2, false},
      {"a lasting failure", -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Six pauses pass at once and the seventh holds the accept thread, so in the failing row the
    // count stands still at 7 while the status is read. The other row needs just two.
    auto waiter = std::make_shared<CountingWaiter>(6);
    ServerLimits limits;
    limits.first_pause = 100ms;
    limits.longest_pause = 400ms;
    start(limits, waiter, [&](std::unique_ptr<Listener> inner) {
      return std::make_unique<FailingListener>(std::move(inner), c.failures);
    });
    if (c.failing) {
      ASSERT_TRUE(eventually([&] { return waiter->pauses().size() == 7; }));
      auto s = handle->status();
      EXPECT_TRUE(s.accepting) << "the accept thread waits to try again";
      EXPECT_TRUE(s.failing);
      EXPECT_EQ(s.failures, 7u);
      ASSERT_TRUE(s.last_failure.has_value());
      EXPECT_EQ(s.last_failure->text(), "io: cannot accept a connection: Too many open files");
      EXPECT_EQ(waiter->pauses(), (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms, 400ms, 400ms, 400ms, 400ms}));
    } else {
      auto d = desk();
      ASSERT_NE(d, nullptr) << "served once the failures pass";
      ASSERT_TRUE(write_body(*d, "\"in\""));
      EXPECT_TRUE(read_body(*d).has_value());
      auto s = handle->status();
      // A successful accept clears the run of failures and the last error; the status tells of
      // present trouble, not of past.
      EXPECT_FALSE(s.failing);
      EXPECT_EQ(s.failures, 0u);
      EXPECT_FALSE(s.last_failure.has_value());
      EXPECT_EQ(waiter->pauses(), (std::vector<std::chrono::milliseconds>{100ms, 200ms}));
    }
    // Stopping wakes a pause and ends the accept thread.
    handle.reset();
  }
}

// Covers three stages of a connection at once: signed in, past the handshake but without a
// greeting, and without a handshake. Each blocks its thread in a different read, and the stop has
// to end them all.
TEST_F(Server, StoppingEndsEveryConnectionAndJoinsItsThread) {
  start();
  auto signed_in = desk();
  ASSERT_NE(signed_in, nullptr);
  ASSERT_TRUE(write_body(*signed_in, "\"in\""));
  ASSERT_TRUE(read_body(*signed_in).has_value());
  auto greeting = desk("127.0.0.2");  // handshake done, greeting not sent
  ASSERT_NE(greeting, nullptr);
  int silent = connect_from("127.0.0.3", port);  // no handshake yet
  // Two reached the handler. The two strangers are the desk that has not greeted and the silent
  // socket; the signed-in one no longer counts.
  ASSERT_TRUE(eventually([&] { return handler->served.load() == 2 && handle->status().strangers == 2; }));

  // Dropping the handle returns only when every thread has been joined. A connection
  // blocked on its read must be woken, not left until its peer goes.
  auto stopped = std::async(std::launch::async, [&] { handle.reset(); });
  bool woken = stopped.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(woken) << "a connection thread was still waiting on its peer";
  // If the stop hangs, the peers are closed from this side. That ends the blocked reads, so `get`
  // below returns and the test fails without hanging the whole run.
  if (!woken) {
    signed_in.reset();
    ::shutdown(silent, SHUT_RDWR);
    greeting.reset();
  }
  stopped.get();
  // Exact without waiting, since the threads have been joined. The silent connection did not get
  // as far as the handler.
  EXPECT_EQ(handler->ended.load(), 2);
  char c;
  if (woken) {
    // Read only if the stop worked by itself; in the other branch this stream has been given up
    // already.
    EXPECT_EQ(signed_in->read({&c, 1}).value_or(1), 0u);
  }
  EXPECT_TRUE(closed_by_server(silent, 1s));
  EXPECT_TRUE(shared->stopping.load());
  // The listener is closed: nobody connects any more.
  EXPECT_LT(connect_from("127.0.0.1", port), 0);
  ::close(silent);
}

// `shutdown` asks for the stop, and the accept thread's end is waited for separately. Dropping the
// handle afterwards must cope with a server that has stopped already.
TEST_F(Server, StoppingWithoutConnectionsEndsAtOnce) {
  start();
  handle->shutdown();
  EXPECT_TRUE(eventually([&] { return !handle->status().accepting; }));
  EXPECT_FALSE(handle->running());
  handle.reset();
}

TEST_F(Server, PublishAnnouncesThePortAndTheDatabasesName) {
  start();
  struct Case {
    std::optional<std::string> name;
    std::string announced;
  };
  // A database without a name is announced as "database". The name changes while the server runs,
  // so `publish` has to ask the engine at each call.
  const std::vector<Case> cases = {{"Members", "Members"}, {std::nullopt, "database"}};
  for (const auto& c : cases) {
    engine->name = c.name;
    auto ad = handle->publish("Front desk (Club)");
    ASSERT_TRUE(ad.has_value());
    const auto& a = announcer->seen.back();
    EXPECT_EQ(a.instance, "Front desk (Club)");
    EXPECT_EQ(a.port, port);
    EXPECT_EQ(a.database, c.announced);
    EXPECT_EQ(a.server, "Front desk");
    EXPECT_EQ(a.fingerprint, identity.fingerprint);
  }
}

// Works on `shared` alone, without a server. A seat is one person on one device, here {1, 10} and
// {1, 11}; each guard is one connection to it. The guards are optionals so that the test can end
// them one at a time in a chosen order.
TEST_F(Server, SeatsCountConnectionsAndReleaseLeasesWithTheLastOne) {
  std::optional<SeatGuard> jo_laptop_1 = shared->register_desk({1, 10}, "Jo", "laptop", "192.168.1.5");
  std::optional<SeatGuard> jo_laptop_2 = shared->register_desk({1, 10}, "Jo", "laptop", "192.168.1.9");
  std::optional<SeatGuard> jo_office = shared->register_desk({1, 11}, "Jo", "office", std::nullopt);
  // A later connection without a known address keeps the one seen.
  std::optional<SeatGuard> jo_laptop_3 = shared->register_desk({1, 10}, "Jo", "laptop", std::nullopt);
  // Three connections of the laptop make one entry, with the newest address that was known.
  EXPECT_EQ(shared->connected(), (std::vector<ConnectedDesk>{{"Jo", "laptop", "192.168.1.9"}, {"Jo", "office", {}}}));

  // The connection that brought the address shown goes first, to see whether the entry falls back
  // to the older one.
  jo_laptop_2.reset();
  jo_laptop_1.reset();
  EXPECT_EQ(shared->connected().size(), 2u) << "one connection of the laptop is still open";
  EXPECT_EQ(shared->connected()[0].address, "192.168.1.9") << "the newest address stays after a drop";
  jo_laptop_3.reset();
  EXPECT_EQ(shared->connected(), (std::vector<ConnectedDesk>{{"Jo", "office", {}}}));
  EXPECT_TRUE(engine->releases().empty()) << "Jo is still on the office computer";
  jo_office.reset();
  EXPECT_TRUE(shared->connected().empty());
  // Exactly one release, for person 1, and only after the last seat of that person is empty.
  // Releasing earlier would take the leases from the office computer while it was still in use.
  EXPECT_EQ(engine->releases(), std::vector<std::int64_t>{1});
}

TEST_F(Server, AVacatedSeatGoesAtOnceAndKeepsItsLeases) {
  auto first = shared->register_desk({2, 20}, "Ann", "desk", "10.0.0.2");
  auto second = shared->register_desk({2, 20}, "Ann", "desk", "10.0.0.2");
  // Called on one guard, but it removes the seat for both of its connections.
  first->vacate();
  EXPECT_TRUE(shared->connected().empty());
  first.reset();
  second.reset();  // its seat is gone: nothing to give back
  // The last connection of a person normally gives the leases back; after `vacate` neither guard
  // does.
  EXPECT_TRUE(engine->releases().empty());
}

TEST_F(Server, DesksAreListedByPersonThenDeviceByteByByte) {
  // The guards must be kept: a dropped one would take its desk off the list before it is read.
  std::vector<std::optional<SeatGuard>> guards;
  guards.push_back(shared->register_desk({1, 1}, "joan", "a", std::nullopt));
  guards.push_back(shared->register_desk({2, 2}, "Joan", "b", std::nullopt));
  guards.push_back(shared->register_desk({3, 3}, "Jo", "z", std::nullopt));
  guards.push_back(shared->register_desk({3, 4}, "Jo", "y", std::nullopt));
  guards.push_back(shared->register_desk({4, 5}, "Émile", "x", std::nullopt));
  guards.push_back(shared->register_desk({5, 6}, "Zoé", "x", std::nullopt));
  std::vector<std::string> order;
  for (const auto& d : shared->connected()) order.push_back(d.person + "/" + d.device);
  // Plain byte order: "Jo" comes before "Joan" as its prefix, capitals before small letters, and
  // "Émile" last because its first UTF-8 byte, 0xC3, is above all of ASCII. Within "Jo" the device
  // decides, so "y" precedes "z" though it was registered later.
  EXPECT_EQ(order, (std::vector<std::string>{"Jo/y", "Jo/z", "Joan/b", "Zoé/x", "joan/a", "Émile/x"}));
}

TEST_F(Server, ConnectedDesksAsJson) {
  EXPECT_EQ(json::to_text(shared->connected()), "[]");
  auto g1 = shared->register_desk({1, 1}, "Jo", "laptop", std::nullopt);
  auto g2 = shared->register_desk({2, 2}, "Kim", "office", "192.168.1.7");
  // An unknown address is written as null, so each entry has the same three members.
  EXPECT_EQ(json::to_text(shared->connected()),
            R"([{"person":"Jo","device":"laptop","address":null},)"
            R"({"person":"Kim","device":"office","address":"192.168.1.7"}])");
}

}  // namespace
}  // namespace orvan::net
