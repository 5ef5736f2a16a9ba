/*
 * Checks the desk's side of the connection against TLS hosts on loopback: dialling, pinning,
 * pairing, sign-in, commands, news and broken links. Nearly all tests run a ScriptedHost, whose
 * own thread accepts one connection at a time and hands it to the test's script as a HostSide,
 * noting greetings and request bodies under a mutex. The test drives Client or open() from its own
 * thread, then compares what came back with what the host noted. A connection counts as finished
 * when its script has returned, so a test that needs the complete notes lets the client go and
 * waits for that count first.
 */
#include "orvan/net/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numeric>
#include <semaphore>
#include <set>
#include <thread>

#include "helper_process.hpp"
#include "orvan/core/protocol/command_error.hpp"
#include "orvan/core/users/secrets.hpp"
#include "orvan/net/pairing.hpp"
#include "test_clock.hpp"
#include "test_files.hpp"

namespace orvan::net {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
namespace command = core::command;
namespace response = core::response;

// Kept with its dash, as a screen would show it. The pairing script normalises it before checking
// the desk's proof, and writes the normal form K7MP3QXR out where it makes the host's own proof,
// so the two must change together.
constexpr std::string_view CODE = "K7MP-3QXR";

// The tests compare the client's hello with this same value, and pairing expects "Club", "Front
// desk" and "db-1" back in the PairedHost it yields, so a change here has to be carried to those
// expectations.
Hello host_hello() { return Hello{PROTOCOL, "Front desk", "Club", true, "db-1"}; }

core::Answer done() { return core::Response(response::Done{}); }
// Sent under reply id 0 this is a push: the client raises its news number to `high` if that is
// larger than the one it holds.
core::Answer news(std::uint64_t high) {
  return core::Response(response::News{core::News{high, false, {}}});
}

// One connection as the scripted host sees it; what it reads is noted in its host.
class HostSide;

// A host of the tests' own: a real TLS listener on loopback that runs `script` on each
// connection it accepts, one after the other, and notes every greeting and request body.
class ScriptedHost {
 public:
  using Script = std::function<void(HostSide&)>;

  // Listens on a port the system picks, so that tests do not compete for a fixed one, and learns
  // the number afterwards from getsockname. Throws if the configuration, the listener or the pipe
  // cannot be made, so a constructed host is already taking connections.
  ScriptedHost(const HostIdentity& identity, Script script, const std::string& bind = "127.0.0.1")
      : script_(std::move(script)) {
    auto config = server_config(identity);
    if (!config) throw std::runtime_error(config.error().text());
    config_ = *config;
    bool v6 = bind.find(':') != std::string::npos;
    listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Large enough for either family, and zeroed so that the port stays 0, which tells bind to
    // choose a free one. getsockname later writes the chosen port into the same storage.
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (v6) {
      auto& a = reinterpret_cast<sockaddr_in6&>(addr);
      a.sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, bind.c_str(), &a.sin6_addr);
      len = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in&>(addr);
      a.sin_family = AF_INET;
      ::inet_pton(AF_INET, bind.c_str(), &a.sin_addr);
      len = sizeof a;
    }
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 16) != 0)
      throw std::runtime_error("cannot listen");
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    std::uint16_t port = v6 ? ntohs(reinterpret_cast<sockaddr_in6&>(addr).sin6_port)
                            : ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port);
    // Brackets keep the colons of an IPv6 address apart from the one before the port: "::1" on
    // port 40000 becomes "[::1]:40000".
    address_ = v6 ? "[" + bind + "]:" + std::to_string(port) : bind + ":" + std::to_string(port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    // Started last, because run() uses the listener, the wake pipe and the configuration straight
    // away and reads them without a lock.
    thread_ = std::thread([this] { run(); });
  }

  // Wakes the thread, joins it and closes the descriptors after that, so run() cannot poll a
  // number that has been closed. The wake is noticed between connections, so a script still
  // running is waited for. A client declared after its host is destroyed before it, and its
  // hang-up is what lets a script in serve() return.
  ~ScriptedHost() {
    char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  const std::string& address() const { return address_; }

  // Waits until `n` connections' scripts have ended (ten seconds at most); how many did.
  int finished(int n) {
    std::unique_lock lock(mutex_);
    // Reaching the time limit is no failure here: the count so far is returned and the caller's
    // comparison reports it. As the wait ends at `n` or more, a surplus connection that has
    // already finished shows up as a larger number.
    cv_.wait_for(lock, 10s, [&] { return finished_ >= n; });
    return finished_;
  }
  // Counts a connection once its socket is taken, before any TLS byte has passed, so one whose
  // handshake fails is counted as well.
  int accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  std::vector<Greeting> greetings() {
    // The notes are copied under the lock, so the host's thread can go on adding to its own list
    // while the test looks at the copy.
    std::lock_guard lock(mutex_);
    return greetings_;
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  // What the host read once `client` has gone and every connection's script has ended.
  std::vector<Request> requests_once_gone(std::unique_ptr<Client>& client) {
    // The client goes first, because a script in serve() returns when its read meets the end of
    // the connection; with the client still there, the wait below would sit out its ten seconds.
    client.reset();
    finished(accepted());
    return requests();
  }
  // Parses the noted bodies again, in the order they arrived. A body that does not parse as a
  // Request is left out, so this can hold fewer entries than bodies().
  std::vector<Request> requests() {
    std::vector<Request> out;
    for (const auto& b : bodies()) {
      auto r = message_of<Request>(b);
      if (r) out.push_back(std::move(*r));
    }
    return out;
  }

 private:
  // HostSide adds to greetings_ and bodies_ itself and takes mutex_ to do so.
  friend class HostSide;
  void run();

  Script script_;
  std::shared_ptr<TlsConfig> config_;
  int listener_ = -1;
  // In the order pipe2 fills them: run() polls the read end at 0, and the destructor writes its
  // byte to the write end at 1.
  int wake_[2] = {-1, -1};
  std::string address_;
  std::thread thread_;
  // Guards the two counters and the two lists of notes below, which the host's thread writes and
  // the test's thread reads.
  std::mutex mutex_;
  std::condition_variable cv_;
  int accepted_ = 0;
  int finished_ = 0;
  std::vector<Greeting> greetings_;
  std::vector<std::string> bodies_;
};

// Lives on the host thread's stack for one connection and owns neither the host nor the stream, so
// a script must not keep a reference to it after returning. Its steps tell of a failure by false
// or an empty optional, which lets a script simply return when the desk has gone.
class HostSide {
 public:
  HostSide(ScriptedHost& host, TlsStream& stream, int index)
      : host_(host), stream(stream), index(index) {}

  // As a script's first step this also carries the TLS handshake, since TlsStream::accept merely
  // puts the stream in the accepting state. A desk that refuses the certificate therefore shows
  // here as false.
  bool hello(const Hello& h = host_hello()) { return write_frame(stream, h).has_value(); }
  // Blocks for the frame without the lock and takes it just to note the result, so the test can
  // read the notes while the host is still waiting for a desk.
  std::optional<Greeting> greeting() {
    auto g = read_frame<Greeting>(stream);
    if (!g) return std::nullopt;
    std::lock_guard lock(host_.mutex_);
    host_.greetings_.push_back(*g);
    return *g;
  }
  bool welcome(const Welcome& w) { return write_frame(stream, w).has_value(); }
  // Hello, a greeting and the Welcome "authenticated" at `version`.
  bool sign_in(std::optional<std::string> version = "1.6.0") {
    // The steps stop at the first that fails: without a greeting no Welcome is sent. An empty
    // `version` makes a Welcome that names no release.
    return hello() && greeting() &&
           welcome(welcome::Authenticated{7, "Ann Smith", true, std::move(version)});
  }
  std::optional<Request> request() {
    // The body is noted before it is parsed and before the script can reply. So a test that holds
    // its answer finds the request in bodies(), and a body that does not parse is still kept
    // there.
    auto b = read_body(stream);
    if (!b) return std::nullopt;
    {
      std::lock_guard lock(host_.mutex_);
      host_.bodies_.push_back(*b);
    }
    auto r = message_of<Request>(*b);
    return r ? std::optional(std::move(*r)) : std::nullopt;
  }
  // `id` is sent as given, which lets a script answer under a wrong number, or push under id 0
  // while a request is still waiting.
  bool reply(std::uint64_t id, core::Answer result) {
    return write_frame(stream, Reply{id, std::move(result)}).has_value();
  }
  // Puts the bytes on the stream with no framing added, so that a test can send a frame in pieces
  // of its own choosing.
  bool raw(std::string_view bytes) { return stream.write_all(bytes).has_value(); }
  // Serves requests with Done until the desk goes.
  void serve() {
    while (auto r = request()) {
      if (!reply(r->id, done())) return;
    }
  }

 private:
  ScriptedHost& host_;

 public:
  TlsStream& stream;
  // Counts from 0 in the order of acceptance, so a script can break the first link and behave
  // differently when the desk dials again.
  int index;
};

// One thread serves everything in turn: a second desk waits in the listen queue until the first
// one's script has returned. The loop ends through the wake pipe.
void ScriptedHost::run() {
  while (true) {
    // The poll has no time limit, so without the pipe beside the listener nothing would end it
    // when no desk dials.
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Looked at before the listener, so that a host being torn down takes no further connection
    // even if one is queued.
    if (fds[1].revents != 0) return;
    int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) continue;
    int index = 0;
    {
      std::lock_guard lock(mutex_);
      // The count before the increment becomes the index: the first connection gets 0 while
      // accepted() goes to 1.
      index = accepted_++;
    }
    // The stream's scope is this statement, so its destructor closes the connection before
    // finished_ goes up. A test that has waited for the count therefore knows that the link is
    // closed as well.
    if (auto stream = TlsStream::accept(config_, core::UniqueFd(s))) {
      // No script waits on a desk for long.
      (void)(*stream)->set_read_deadline(10s);
      (*stream)->set_write_deadline(10s);
      HostSide side(*this, **stream, index);
      script_(side);
    }  // the connection ends with its script
    {
      // Counted even when no stream could be made, so that finished_ catches up with accepted_ and
      // a wait for the accepted number can end.
      std::lock_guard lock(mutex_);
      ++finished_;
    }
    cv_.notify_all();
  }
}

// A port on loopback where nothing listens: connecting is refused at once.
std::string closed_address() {
  // Binding to port 0 makes the system name a free port. The socket is closed without a listen, so
  // the number that remains has nobody behind it.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// A listener on loopback whose queue of connections is full and never taken: a new
// connection is neither accepted nor refused, as with a computer that does not answer.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd_, 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    // A backlog of 0 still leaves room for a connection on Linux, so several are started to take
    // whatever room there is before a test dials.
    for (int i = 0; i < 3; ++i) {
      // Non-blocking, because a filler that finds the queue full would otherwise hold up this
      // constructor in connect.
      int f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      (void)::connect(f, reinterpret_cast<sockaddr*>(&a), len);
      fillers_.push_back(f);
    }
  }
  ~SilentListener() {
    for (int f : fillers_) ::close(f);
    ::close(fd_);
  }
  const std::string& address() const { return address_; }

 private:
  int fd_ = -1;
  // Kept open until the destructor, so that the places they take in the queue stay taken for as
  // long as a test needs the silence.
  std::vector<int> fillers_;
  std::string address_;
};

// Gives each test two fresh identities in a folder of its own: `identity` is the paired host's,
// `stranger` that of some other computer. ScriptedHost takes either, which decides whether the
// desk's pin accepts it.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto id = HostIdentity::load_or_create(tmp.path() / "Club.crv");
    ASSERT_TRUE(id.has_value()) << id.error().text();
    identity = *id;
    auto other = HostIdentity::load_or_create(tmp.path() / "Other.crv");
    ASSERT_TRUE(other.has_value());
    stranger = *other;
  }

  // What a desk holds after pairing with `identity`. The fingerprint is what Client::connect pins,
  // and the token is what the host should see in the greeting. The fifth member, which pairing
  // fills with the address it dialled, stays empty, since the tests pass the address themselves.
  PairedHost paired_host() const {
    return PairedHost{identity.fingerprint, "TOKEN-OF-THIS-DESK", "Club",
                      "Front desk",         std::nullopt,         "db-1",
                      std::nullopt};
  }

  // Null when the sign-in failed, with the reason already recorded, so a test must check the
  // pointer before using it. The host's script has to go through the sign-in, or this returns
  // null.
  std::unique_ptr<Client> signed_in(ScriptedHost& host, const ClientLimits& limits = {}) {
    auto c = Client::connect({host.address()}, paired_host(), "ann", "s3cret", limits);
    EXPECT_TRUE(c.has_value()) << c.error().text();
    return c ? std::move(*c) : nullptr;
  }

  TempDir tmp;
  HostIdentity identity;
  HostIdentity stranger;
};

const std::string LINK_LOCAL =
    "that computer only offered a link-local IPv6 address, which cannot be dialled from here. "
    "Check that both "
    "computers are on the same network, and that the host's network has IPv4 enabled.";

TEST_F(ClientTest, OpenDialsTheFirstAddressThatAnswersAndSkipsUnscopedLinkLocal) {
  ScriptedHost host(identity, [](HostSide& h) { h.hello(); });
  ScriptedHost host6(
      identity, [](HostSide& h) { h.hello(); }, "::1");
  std::string closed = closed_address();
  // For a failure both the wording and the key are compared, the key being empty when the error
  // has none. Cases that connect leave `failure` empty and are checked against the hello and the
  // fingerprint instead.
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    std::optional<std::string> failure;  // the whole text, or none when it connects
    std::optional<core::Said> said{};    // the key the pages word the failure by
  };
  const std::vector<Case> cases = {
      {"one address", {host.address()}, std::nullopt},
      {"IPv6 loopback", {host6.address()}, std::nullopt},
      {"link-local without scope before a dialable one",
       {"[fe80::1]:50123", host.address()},
       std::nullopt},
      {"the first refuses, the second answers", {closed, host.address()}, std::nullopt},
      {"only link-local without scope", {"[fe80::1]:50123", "[fe80::2abc]:1"}, LINK_LOCAL,
       core::Said("net.linkLocalOnly")},
      {"nothing at all", {}, "protocol: that address does not name anything to connect to",
       core::Said("net.nothingToDial")},
      {"no port, a name, a zero port",
       {"127.0.0.1", "host.example:1", "127.0.0.1:0"},
       "protocol: that address does not name anything to connect to",
       core::Said("net.nothingToDial")},
      // Were the link-local address dialled, its failure would be the one told.
      {"link-local last is not dialled",
       {closed, "[fe80::1]:50123"},
       "io: cannot connect to " + closed + ": Connection refused",
       core::Said("net.cannotConnect", {{"address", closed}, {"reason", "Connection refused"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open(c.addresses, identity.fingerprint);
    if (c.failure) {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().text(), *c.failure);
      EXPECT_EQ(opened.error().said(), c.said);
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    EXPECT_EQ(opened->hello, host_hello());
    EXPECT_EQ(opened->fingerprint, identity.fingerprint);
  }
  // The three are the lone address, the one behind a link-local address and the one behind a
  // refused port. The script ends after its hello, so each of them uses up one connection.
  EXPECT_EQ(host.finished(3), 3) << "one connection per case that connects over IPv4";
  EXPECT_EQ(host6.finished(1), 1);
}

// The limit applies to one address at a time: after 300 ms the silent one is given up, and in the
// second case the next address is dialled and connects. Where it stands alone, giving up is the
// failure that is told.
TEST_F(ClientTest, AnAddressThatDoesNotAnswerIsGivenUpAfterTheConnectLimit) {
  ScriptedHost host(identity, [](HostSide& h) { h.hello(); });
  SilentListener silent;
  ClientLimits quick;
  // Appears again as "300ms" in the expected text and in the key's arguments, so the three change
  // together.
  quick.connect = 300ms;
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    bool connects;
  };
  const std::vector<Case> cases = {
      {"alone", {silent.address()}, false},
      {"before one that answers", {silent.address(), host.address()}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With no fingerprint to expect, the pin takes whichever certificate answers; this test is
    // about the dialling.
    auto opened = open(c.addresses, std::nullopt, quick);
    if (c.connects) {
      ASSERT_TRUE(opened.has_value()) << opened.error().text();
      EXPECT_EQ(opened->hello, host_hello());
      continue;
    }
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(
        opened.error(),
        NetError::keyed(silent.address() +
                            " did not answer within 300ms. The computer may be switched off, or "
                            "a firewall may be blocking it.",
                        core::Said("net.noAnswer", {{"address", silent.address()}, {"wait", "300ms"}})));
  }
}

// Passes no limits, so it spends the whole default wait in real time, about five seconds, and
// reads the figure back from the message.
TEST_F(ClientTest, TheDefaultConnectLimitIsFiveSeconds) {
  SilentListener silent;
  auto opened = open({silent.address()}, std::nullopt);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text(),
            silent.address() +
                " did not answer within 5s. The computer may be switched off, or a firewall "
                "may be blocking it.");
}

TEST_F(ClientTest, AHostOfAnotherProtocolOrAnotherCertificateIsRefusedBeforeAnyGreeting) {
  Hello two = host_hello();
  two.protocol = 2;
  // After its hello the script still tries to read a greeting, so that one sent in spite of the
  // mismatch would be noted and fail the check below.
  ScriptedHost speaks_two(identity, [&](HostSide& h) {
    h.hello(two);
    h.greeting();
  });
  // The desk pins `identity` and is shown the certificate of `stranger`. pin_check refuses it
  // during the handshake, and TlsStream::fault then gives the text about the paired host in place
  // of the TLS library's own.
  ScriptedHost changed(stranger, [](HostSide& h) {
    h.hello();
    h.greeting();
  });
  struct Case {
    const char* name;
    ScriptedHost& host;
    std::string failure;
    core::Said said;
  };
  const std::vector<Case> cases = {
      {"protocol 2", speaks_two, "the server speaks protocol 2, this build speaks 1",
       core::Said("net.protocolMismatch", {{"theirs", "2"}, {"ours", "1"}})},
      {"a changed identity", changed,
       "io: this is not the computer you paired with — its identity has changed",
       core::Said("net.notThePairedHost")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Client::connect({c.host.address()}, paired_host(), "ann", "s3cret");
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().text(), c.failure);
    EXPECT_EQ(client.error().said(), c.said);
    // The script has to end before the greetings are looked at: until then an empty list might
    // just mean that none has been read yet.
    EXPECT_EQ(c.host.finished(1), 1);
    EXPECT_TRUE(c.host.greetings().empty()) << "no greeting, so no password, reached that host";
  }
  // The loop compares wording; this second dial compares the error value itself, where this
  // build's version comes first and the host's second.
  auto mismatch = Client::connect({speaks_two.address()}, paired_host(), "ann", "s3cret");
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error(), NetError(net_error::ProtocolMismatch{1, 2}));
}

TEST_F(ClientTest, AHostWithThePairedCertificateButNotItsKeyIsNotThePairedHost) {
  if (testing::run("openssl version").status != 0) GTEST_SKIP() << "no openssl command";
  // The host's own certificate and key behind an outside TLS 1.2 host, and between it and the
  // desk a relay that spoils the signature only the key's holder can make, as a computer that
  // copied the certificate would have to.
  const std::filesystem::path folder = identity_dir(tmp.path() / "Club.crv");
  // Port 0 lets the tool choose a port, which it prints on its first line. TLS 1.2 is asked for
  // because its key exchange signature travels unencrypted and can be altered on the way, whereas
  // TLS 1.3 encrypts its own.
  orvan::testing::Child host({"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1",
                              "-no_dhe", "-tls1_2", "-cert", (folder / "cert.pem").string(), "-key",
                              (folder / "key.pem").string()});
  ASSERT_TRUE(host.first().starts_with("ACCEPT 127.0.0.1:")) << host.first();
  orvan::testing::Child relay({"python3", std::string(ORVAN_NET_PEERS) + "/unproven_relay.py",
                               host.first().substr(host.first().rfind(':') + 1)});
  // The relay's first line gives the port it listens on. Were that missing, the address would end
  // at its colon, which the next check catches.
  const std::string through = "127.0.0.1:" + orvan::testing::Child::member(relay.first(), "port");
  ASSERT_NE(through, "127.0.0.1:") << relay.first();
  // The certificate is the right one, so pin_check lets it pass. The refusal comes from
  // TlsStream::fault, which meets the bad signature before the handshake is finished, calls
  // unproven() and so reports the same text as for a wrong certificate.
  auto client = Client::connect({through}, paired_host(), "ann", "s3cret");
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().text(),
            "io: this is not the computer you paired with — its identity has changed");
  EXPECT_EQ(client.error().said(), core::Said("net.notThePairedHost"));
}

TEST_F(ClientTest, AHostThatTricklesItsHelloIsGivenUpAfterOneReadLimit) {
  std::string frame = *frame_of(json::to_text(host_hello()));
  // Declared before the host and the client because both use it by address: the script moves it
  // from the host's thread, and the client measures its read limit on it.
  testing::TestClock clock;
  ScriptedHost host(identity, [&](HostSide& h) {
    // Each byte well within the read limit, the whole far beyond it.
    for (char byte : frame) {
      if (!h.raw(std::string_view(&byte, 1))) return;
      // Six bytes at 50 ms each bring the clock to the 300 ms limit, well before the frame is
      // complete. A limit that began anew with each byte would not run out here, so the test shows
      // that one limit covers the whole hello.
      clock.advance(50ms);
    }
    h.greeting();
  });
  ClientLimits short_reads;
  short_reads.read = 300ms;
  short_reads.clock = &clock;
  auto client = Client::connect({host.address()}, paired_host(), "ann", "s3cret", short_reads);
  ASSERT_FALSE(client.has_value());
  EXPECT_TRUE(std::holds_alternative<net_error::Io>(client.error())) << client.error().text();
  EXPECT_EQ(host.finished(1), 1);
  EXPECT_TRUE(host.greetings().empty());
}

TEST_F(ClientTest, SignInTakesThePersonTheHostNamesOrItsRefusal) {
  // Goes out in the refusing Welcome and has to come back unchanged in the client's error, key and
  // argument alike.
  core::Said said("signIn.wrong", {{"attempts", "2"}});
  struct Case {
    const char* name;
    Welcome welcome;
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases = {
      {"authenticated", welcome::Authenticated{7, "Ann Smith", true, "1.5.0"}, std::nullopt},
      {"refused with a key", welcome::Refused{"that login or password is not right", said},
       "that login or password is not right"},
      {"paired", welcome::Paired{core::Secret("T"), std::string(64, 'a')},
       "protocol: unexpected answer to sign-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host(identity, [&](HostSide& h) {
      h.hello();
      if (h.greeting()) h.welcome(c.welcome);
      h.serve();
    });
    auto client = Client::connect({host.address()}, paired_host(), "ann", "s3cret");
    // No wait is needed first: the script notes the greeting before it sends its Welcome, and
    // connect returns after reading that answer.
    ASSERT_EQ(host.greetings().size(), 1u);
    EXPECT_EQ(host.greetings()[0],
              Greeting(greeting::Authenticate{core::Secret("TOKEN-OF-THIS-DESK"), "ann",
                                              core::Secret("s3cret")}));
    if (c.failure) {
      ASSERT_FALSE(client.has_value());
      EXPECT_EQ(client.error().text(), *c.failure);
      if (std::holds_alternative<welcome::Refused>(c.welcome)) {
        EXPECT_EQ(client.error(), NetError(net_error::Refused{*c.failure, said}));
      }
      continue;
    }
    ASSERT_TRUE(client.has_value()) << client.error().text();
    auto& cl = **client;
    // The name and the number come from the host's Welcome, not from the login "ann" that was
    // typed.
    EXPECT_EQ(cl.actor(), (core::Caller{"Ann Smith", 7, true, false}));
    EXPECT_EQ(cl.host_version(), "1.5.0");
    EXPECT_EQ(cl.hello(), host_hello());
    EXPECT_EQ(cl.peer_addr(), host.address());
    EXPECT_FALSE(cl.lost());
    EXPECT_EQ(cl.news_high(), 0u);
  }
}

TEST_F(ClientTest, PairingSendsItsProofOnlyToTheAnnouncedCertificateAndChecksTheHostsProof) {
  PairedHost before = paired_host();
  before.device_token = "EARLIER-TOKEN";
  // Holds the same earlier token beside another computer's fingerprint. The token belongs to that
  // other host, so the pairing must not offer it to this one, and the case expects an empty
  // `replaces`.
  PairedHost elsewhere = before;
  elsewhere.fingerprint = stranger.fingerprint;
  // The fingerprint as a screen shows it: groups of four in capitals.
  std::string grouped;
  // A fingerprint beginning "ab12cd34" becomes "AB12 CD34", so the client has to undo both the
  // spaces and the capitals before it compares.
  for (std::size_t i = 0; i < identity.fingerprint.size(); i += 4) {
    if (i != 0) grouped += ' ';
    for (char ch : identity.fingerprint.substr(i, 4))
      grouped += static_cast<char>(std::toupper(ch));
  }
  enum class HostDoes { pair, pair_with_other_code, refuse, authenticate };
  const std::string COULD_NOT_PROVE =
      "the computer that answered could not prove it is the one showing the code — do not continue "
      "on this network";
  struct Case {
    const char* name;
    std::string expected;
    std::string typed;
    std::optional<PairedHost> earlier;
    HostDoes host;
    std::optional<std::string> replaces;  // as the host received it
    std::optional<std::string> failure;
    // False where the desk has to break off before its greeting, so that neither its proof nor an
    // earlier token leaves it.
    bool greeted = true;
    std::optional<core::Said> said{};  // the failure's key
  };
  const std::vector<Case> cases = {
      {"first pairing", identity.fingerprint, std::string(CODE), std::nullopt, HostDoes::pair,
       std::nullopt, std::nullopt},
      {"typed in lower case without the dash, fingerprint grouped", grouped, "k7mp 3qxr",
       std::nullopt, HostDoes::pair, std::nullopt, std::nullopt},
      {"again with the same host", identity.fingerprint, std::string(CODE), before, HostDoes::pair,
       "EARLIER-TOKEN", std::nullopt},
      {"again after the host's certificate changed", identity.fingerprint, std::string(CODE),
       elsewhere, HostDoes::pair, std::nullopt, std::nullopt},
      {"a host proof from another code", identity.fingerprint, std::string(CODE), std::nullopt,
       HostDoes::pair_with_other_code, std::nullopt, COULD_NOT_PROVE, true,
       core::Said("net.hostCouldNotProve")},
      {"refused by the host", identity.fingerprint, std::string(CODE), std::nullopt,
       HostDoes::refuse, std::nullopt, "that code has expired. Ask the host for a new one"},
      {"answered with a sign-in", identity.fingerprint, std::string(CODE), std::nullopt,
       HostDoes::authenticate, std::nullopt, "protocol: unexpected answer to pairing"},
      {"another certificate than the announced one", stranger.fingerprint, std::string(CODE),
       std::nullopt, HostDoes::pair, std::nullopt,
       "the computer that answered is not the one you chose — its identity differs from the one it "
       "announced. Do not "
       "continue on this network",
       false, core::Said("net.notTheChosenHost")},
      {"no fingerprint to compare with", "", std::string(CODE), std::nullopt, HostDoes::pair,
       std::nullopt,
       "pairing needs the host's fingerprint as its screen shows it — without it there is no "
       "telling whether the "
       "computer that answers is the host",
       false, core::Said("net.fingerprintNeeded")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host(identity, [&](HostSide& h) {
      h.hello();
      auto g = h.greeting();
      if (!g) return;
      // The proof is computed over the code, the host's fingerprint and the desk's nonce. The code
      // is normalised for the check, so a desk where "k7mp 3qxr" was typed has to arrive at the
      // same proof as one given "K7MP-3QXR".
      const auto& pair = std::get<greeting::Pair>(*g);
      // The host checks the desk's proof as a real one would.
      if (!proofs_match(pair.proof, client_proof(core::normalise_code(CODE), identity.fingerprint,
                                                 pair.nonce))) {
        h.welcome(welcome::Refused{"that code is not right — 2 attempts left", std::nullopt});
        return;
      }
      switch (c.host) {
        case HostDoes::pair:
          h.welcome(welcome::Paired{core::Secret("NEW-TOKEN"),
                                    server_proof("K7MP3QXR", identity.fingerprint, pair.nonce)});
          break;
        case HostDoes::pair_with_other_code:
          // Right fingerprint and nonce but another code, as from a computer that does not know
          // the one on the screen. The desk has to drop the token that comes with it and report
          // that the host could not prove itself.
          h.welcome(welcome::Paired{core::Secret("NEW-TOKEN"),
                                    server_proof("ZZZZ2222", identity.fingerprint, pair.nonce)});
          break;
        case HostDoes::refuse:
          h.welcome(
              welcome::Refused{"that code has expired. Ask the host for a new one", std::nullopt});
          break;
        case HostDoes::authenticate:
          h.welcome(welcome::Authenticated{1, "Ann", false, std::nullopt});
          break;
      }
    });
    auto paired =
        Client::pair_with({host.address()}, c.expected, c.typed, "Reception PC", c.earlier);
    auto greetings = host.greetings();
    ASSERT_EQ(greetings.size(), c.greeted ? 1u : 0u);
    if (c.greeted) {
      const auto& pair = std::get<greeting::Pair>(greetings[0]);
      EXPECT_EQ(pair.device_name, "Reception PC");
      EXPECT_EQ(pair.nonce.size(), 20u);
      EXPECT_EQ(pair.replaces ? std::optional(pair.replaces->expose()) : std::nullopt, c.replaces);
    }
    if (c.failure) {
      ASSERT_FALSE(paired.has_value());
      EXPECT_EQ(paired.error().text(), *c.failure);
      EXPECT_EQ(paired.error().said(), c.said);
      continue;
    }
    ASSERT_TRUE(paired.has_value()) << paired.error().text();
    // The fingerprint kept is the plain one even where it was given in groups, and the address
    // kept is the one that was dialled.
    EXPECT_EQ(*paired, (PairedHost{identity.fingerprint, "NEW-TOKEN", "Club", "Front desk",
                                   host.address(), "db-1", std::nullopt}));
  }
}

// A news wait's answer as text: the number, "none", or the failure's text.
std::string waited(Client& client, std::chrono::milliseconds limit) {
  auto got = client.await_news(limit);
  if (!got) return got.error().text();
  // The result holds an optional, so two steps lead to the number: the first leaves the result,
  // the second the optional.
  return *got ? std::to_string(**got) : "none";
}

// Serves two tests: as a command that goes to a host of release 1.5.0 but not to one of 1.4.0, and
// as a change, which carries a key.
command::SetFieldRequired required_field() {
  return command::SetFieldRequired{core::Identifier("members"), core::Identifier("email"), true};
}

TEST_F(ClientTest, ACommandTheHostsReleaseCannotRunIsRefusedWithoutSendingIt) {
  const std::string OLDER =
      "invalid request: The host runs an older Orvanta, which can’t do that yet. Update it "
      "first.";
  struct Case {
    const char* name;
    std::optional<std::string> version;
    std::vector<std::string> sent;  // of list_tables, set_field_required, begin_changes
  };
  // A release that is missing or cannot be read is treated like an old one: list_tables still goes
  // out while the two newer commands stay behind.
  const std::vector<Case> cases = {
      {"no release named", std::nullopt, {"list_tables"}},
      {"1.4.0 counts as 1.4.1", "1.4.0", {"list_tables"}},
      {"1.5 cannot be read", "1.5", {"list_tables"}},
      {"1.5.0", "1.5.0", {"list_tables", "set_field_required"}},
      {"1.6.0", "1.6.0", {"list_tables", "set_field_required", "begin_changes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host(identity, [&](HostSide& h) {
      if (h.sign_in(c.version)) h.serve();
    });
    auto client = signed_in(host);
    ASSERT_TRUE(client);
    std::vector<core::Command> commands = {command::ListTables{}, required_field(),
                                           command::BeginChanges{}};
    for (auto& command : commands) {
      // Copied out first, since the command is moved into execute() on the next line.
      std::string word(command.word());
      auto answer = client->execute(core::Caller{}, std::move(command));
      bool sent = std::ranges::find(c.sent, word) != c.sent.end();
      if (sent) {
        EXPECT_TRUE(answer.has_value()) << word;
        continue;
      }
      ASSERT_FALSE(answer.has_value()) << word;
      EXPECT_EQ(answer.error().text(), OLDER);
      ASSERT_NE(answer.error().said(), nullptr);
      EXPECT_EQ(*answer.error().said(), core::Said("net.olderHost"));
    }
    std::vector<std::string> words;
    std::vector<std::uint64_t> ids;
    for (const auto& r : host.requests_once_gone(client)) {
      words.emplace_back(r.command.word());
      ids.push_back(r.id);
    }
    EXPECT_EQ(words, c.sent);
    // Builds 1, 2 and so on up to the number sent: at 1.5.0 two commands go out, so the ids must
    // be 1 and 2.
    std::vector<std::uint64_t> counted(c.sent.size());
    std::iota(counted.begin(), counted.end(), 1);
    EXPECT_EQ(ids, counted) << "a refused command uses no id";
  }
}

TEST_F(ClientTest, NewsPushedWhileACommandWaitsIsTakenInPassing) {
  ScriptedHost host(identity, [](HostSide& h) {
    if (!h.sign_in()) return;
    auto first = h.request();
    if (!first) return;
    // Both pushes arrive ahead of the reply. The client has to take the 7, pass over the error and
    // go on reading until the reply with the request's own id comes.
    h.reply(0, news(7));
    h.reply(0,
            core::Answer(std::unexpected(core::CommandError::internal("a push that is not news"))));
    h.reply(first->id, core::Response(response::Pong{"one"}));
    auto second = h.request();
    if (!second) return;
    h.reply(0, news(3));
    h.reply(second->id, core::Response(response::Pong{"two"}));
    h.serve();
  });
  auto client = signed_in(host);
  ASSERT_TRUE(client);
  auto one = client->execute(core::Caller{}, command::Ping{"one"});
  ASSERT_TRUE(one.has_value()) << one.error().text();
  EXPECT_EQ(*one, core::Response(response::Pong{"one"}));
  EXPECT_EQ(client->news_high(), 7u);
  auto two = client->execute(core::Caller{}, command::Ping{"two"});
  ASSERT_TRUE(two.has_value()) << two.error().text();
  EXPECT_EQ(*two, core::Response(response::Pong{"two"}));
  EXPECT_EQ(client->news_high(), 7u) << "an older number never lowers it";
}

TEST_F(ClientTest, AHostThatKeepsPushingWhileItWorksIsWaitedForAndASilentOneIsNot) {
  testing::TestClock clock;
  ClientLimits short_reads;
  short_reads.read = 300ms;
  short_reads.clock = &clock;
  struct Case {
    const char* name;
    // One every 100 ms before the reply; none: silent for 800 ms of the system's time, as
    // a read the system waits out in full is not shortened by a clock that stands still.
    int pushes;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"keeps pushing for longer than the read limit", 8, true},
      {"silent for longer than the read limit", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host(identity, [&](HostSide& h) {
      if (!h.sign_in()) return;
      auto r = h.request();
      if (!r) return;
      if (c.pushes == 0) std::this_thread::sleep_for(800ms);
      for (int i = 1; i <= c.pushes; ++i) {
        // Eight steps of 100 ms take the clock to 800 ms, past the 300 ms limit, while a single
        // step stays within it. The command can succeed because a complete push starts the limit
        // afresh, unlike the single bytes of a trickled hello.
        clock.advance(100ms);
        if (!h.reply(0, news(static_cast<std::uint64_t>(i)))) return;
      }
      h.reply(r->id, done());
    });
    auto client = signed_in(host, short_reads);
    ASSERT_TRUE(client);
    auto answer = client->execute(core::Caller{}, command::ListTables{});
    EXPECT_EQ(answer.has_value(), c.answered);
    EXPECT_EQ(client->lost(), !c.answered);
    // The pushes are numbered from 1, so the highest equals how many were sent: 8 in the first
    // case, 0 in the silent one.
    EXPECT_EQ(client->news_high(), static_cast<std::uint64_t>(c.pushes));
  }
}

TEST_F(ClientTest, AReplyToAnotherRequestIsAnInternalErrorAndTheClientGoesOn) {
  ScriptedHost host(identity, [](HostSide& h) {
    if (!h.sign_in()) return;
    // Request 1 is answered under id 99, the two numbers quoted in the expected text.
    if (auto r = h.request()) h.reply(r->id + 98, done());
    if (auto r = h.request())
      h.reply(r->id, core::Answer(std::unexpected(core::CommandError::not_found("table 'x'"))));
    h.serve();
  });
  auto client = signed_in(host);
  ASSERT_TRUE(client);
  auto wrong = client->execute(core::Caller{}, command::ListTables{});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text(),
            "internal error: connection to the database failed: protocol: reply 99 does not match "
            "request 1");
  EXPECT_FALSE(client->lost());
  auto host_error = client->execute(core::Caller{}, command::ListTables{});
  ASSERT_FALSE(host_error.has_value());
  EXPECT_EQ(host_error.error(), core::CommandError::not_found("table 'x'"))
      << "the host's error, unchanged";
  auto requests = host.requests_once_gone(client);
  ASSERT_EQ(requests.size(), 2u);
  // The mismatched answer used up id 1, so the next command goes out as 2.
  EXPECT_EQ(requests[1].id, 2u);
}

TEST_F(ClientTest, ARequestOverTheFrameLimitIsNotSentAndUsesItsId) {
  ScriptedHost host(identity, [](HostSide& h) {
    if (h.sign_in()) h.serve();
  });
  auto client = signed_in(host);
  ASSERT_TRUE(client);
  // The body is the token and what surrounds it.
  std::size_t around = json::to_text(Request{1, command::Ping{""}, std::nullopt}).size();
  // The token alone is as long as the limit, so whatever surrounds it takes the body over. The
  // letter x needs no escaping in JSON, which is why the expected size is exactly the limit plus
  // the size measured with an empty token.
  auto big = client->execute(core::Caller{}, command::Ping{std::string(MAX_FRAME_BYTES, 'x')});
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().text(),
            fmt::format("internal error: connection to the database failed: protocol: message of "
                        "{} bytes exceeds the 67108864 byte limit",
                        MAX_FRAME_BYTES + around));
  EXPECT_FALSE(client->lost());
  EXPECT_TRUE(client->execute(core::Caller{}, command::ListTables{}).has_value());
  auto requests = host.requests_once_gone(client);
  ASSERT_EQ(requests.size(), 1u);
  // The message that stayed behind had already taken id 1. A command refused because of the host's
  // release, by contrast, takes none.
  EXPECT_EQ(requests[0].id, 2u);
}

TEST_F(ClientTest, ALostConnectionAnswersEveryLaterCommandWithoutTouchingTheNetwork) {
  ScriptedHost host(identity, [](HostSide& h) {
    if (h.sign_in()) h.request();  // and hangs up without answering
  });
  auto client = signed_in(host);
  ASSERT_TRUE(client);
  const std::string LOST =
      "invalid request: The connection to Front desk was lost — the host may have stopped sharing "
      "or closed the "
      "database. Disconnect to go back to your own database, or connect again from the Sharing "
      "screen.";
  // The first command meets the hang-up; the other two find the client already lost. The last is a
  // change, a kind that is otherwise repeated on a new connection, so the count of one below shows
  // that a lost client does not dial for it.
  std::vector<core::Command> commands = {command::ListTables{}, command::ListTables{},
                                         command::RenameDatabase{"Club"}};
  for (auto& command : commands) {
    SCOPED_TRACE(std::string(command.word()));
    auto answer = client->execute(core::Caller{}, std::move(command));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text(), LOST);
    ASSERT_NE(answer.error().said(), nullptr);
    EXPECT_EQ(*answer.error().said(), core::Said("net.connectionLost", {{"host", "Front desk"}}));
    EXPECT_TRUE(client->lost());
  }
  EXPECT_EQ(host.finished(1), 1);
  EXPECT_EQ(host.accepted(), 1) << "a lost client dials nobody, not even for a change";
  EXPECT_EQ(host.bodies().size(), 1u);
}

TEST_F(ClientTest, AWaitStoppedFromAnotherThreadEndsAtOnceAndNothingElseIsCut) {
  // The host takes each request and never answers; the desk keeps the full read limit.
  ScriptedHost silent(identity, [](HostSide& h) {
    if (!h.sign_in()) return;
    while (h.request()) {
    }
  });
  auto client = signed_in(silent);
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->stop_waiting()) << "nothing waits yet: the connection is left alone";
  std::promise<core::Answer> answered;
  auto answer = answered.get_future();
  // execute() blocks until its reply, so it runs on a thread of its own. The promise brings the
  // answer back and lets the test wait for it with a limit, which a plain join could not.
  std::thread waiting([&] { answered.set_value(client->execute(core::Caller{}, command::RenameDatabase{"Club"})); });
  // Polls for five seconds at most until the request has reached the host, since before that there
  // may be no wait to stop.
  for (int i = 0; i < 500 && silent.bodies().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(silent.bodies().size(), 1u);
  // Besides showing that no answer has come, this gives the other thread 200 ms to settle into its
  // wait before it is stopped.
  EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout) << "the host has not answered";
  EXPECT_TRUE(client->stop_waiting());
  // A guard against a hang, far below the read limit of two minutes.
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  waiting.join();
  auto got = answer.get();
  ASSERT_FALSE(got.has_value());
  ASSERT_NE(got.error().said(), nullptr);
  EXPECT_EQ(*got.error().said(), core::Said("net.connectionLost", {{"host", "Front desk"}}));
  EXPECT_TRUE(client->lost());
  EXPECT_EQ(silent.accepted(), 1) << "a stopped change is not sent again on a fresh connection";

  // A client whose host answers goes on untouched by a stop that found nothing waiting.
  ScriptedHost answering(identity, [](HostSide& h) {
    if (h.sign_in()) h.serve();
  });
  auto other = signed_in(answering);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->execute(core::Caller{}, command::ListTables{}).has_value());
  // False means that nothing was waiting. The command after it shows that the connection was not
  // closed and that the stop was not kept for the next wait.
  EXPECT_FALSE(other->stop_waiting());
  EXPECT_TRUE(other->execute(core::Caller{}, command::ListTables{}).has_value());
  EXPECT_FALSE(other->lost());
}

TEST_F(ClientTest, OnlyAChangingCommandCarriesAKeyAndEachItsOwn) {
  ScriptedHost host(identity, [](HostSide& h) {
    if (h.sign_in()) h.serve();
  });
  auto client = signed_in(host);
  ASSERT_TRUE(client);
  // Reads stand at places 0 and 3, changes at 1, 2 and 4, and the checks below go by these places.
  // Two of the changes are equal on purpose.
  std::vector<core::Command> commands = {
      command::ListTables{}, command::RenameDatabase{"Club"}, command::RenameDatabase{"Club"},
      command::DescribeTable{core::Identifier("t")}, required_field()};
  for (auto& command : commands)
    ASSERT_TRUE(client->execute(core::Caller{}, std::move(command)).has_value());
  auto requests = host.requests_once_gone(client);
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].key, std::nullopt);
  EXPECT_EQ(requests[3].key, std::nullopt);
  std::set<std::string> keys;
  for (std::size_t i : {1, 2, 4}) {
    ASSERT_TRUE(requests[i].key.has_value()) << requests[i].command.word();
    EXPECT_EQ(requests[i].key->size(), 32u);
    EXPECT_TRUE(std::ranges::all_of(
        *requests[i].key, [](char ch) { return std::isxdigit(ch) && !std::isupper(ch); }));
    keys.insert(*requests[i].key);
  }
  EXPECT_EQ(keys.size(), 3u) << "two equal changes are still two changes";
}

TEST_F(ClientTest, AChangeWhoseReplyWasLostIsSentAgainUnderItsKeyOnAFreshConnection) {
  // What the host does on the second connection; on the first it takes the request and hangs up in
  // all cases.
  enum class Then { answers, drops_again, refuses_sign_in };
  struct Case {
    const char* name;
    core::Command command;
    Then second;
    bool answered;
    int connections;
  };
  const std::vector<Case> cases = {
      {"a change, answered the second time", command::RenameDatabase{"Club"}, Then::answers, true,
       2},
      {"a change, dropped twice", command::RenameDatabase{"Club"}, Then::drops_again, false, 2},
      {"a change, the sign-in refused on redialling", command::RenameDatabase{"Club"},
       Then::refuses_sign_in, false, 2},
      {"a read is not sent again", command::ListTables{}, Then::answers, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host(identity, [&](HostSide& h) {
      if (h.index == 0) {
        if (h.sign_in()) h.request();  // applied, but the reply never leaves
        return;
      }
      h.hello();
      if (!h.greeting()) return;
      if (c.second == Then::refuses_sign_in) {
        h.welcome(welcome::Refused{"this computer's pairing was removed", std::nullopt});
        return;
      }
      h.welcome(welcome::Authenticated{7, "Ann Smith", true, "1.6.0"});
      auto r = h.request();
      if (r && c.second == Then::answers && h.reply(r->id, done())) h.serve();
    });
    auto client = signed_in(host);
    ASSERT_TRUE(client);
    // Passes a copy, as the case is const; its command is needed again below to tell whether a key
    // was due.
    auto answer = client->execute(core::Caller{}, c.command);
    EXPECT_EQ(answer.has_value(), c.answered) << (answer ? "" : answer.error().text());
    EXPECT_EQ(client->lost(), !c.answered);
    if (c.answered) {
      auto next = client->execute(core::Caller{}, command::ListTables{});
      EXPECT_TRUE(next.has_value())
          << "the fresh connection carries the next command: " << next.error().text();
    }
    client.reset();
    EXPECT_EQ(host.finished(c.connections), c.connections);
    EXPECT_EQ(host.accepted(), c.connections);
    auto requests = host.requests();
    // One request reaches the host if the desk does not dial again or is refused at the second
    // sign-in, otherwise two: the original and its repeat.
    std::size_t sent = c.connections == 1 || c.second == Then::refuses_sign_in ? 1 : 2;
    if (c.answered) {
      // The command sent after a success comes last and has id 2, because the repeat kept id 1 and
      // did not move the counter. It is taken off so that the rest can be compared as one repeated
      // request.
      ASSERT_EQ(requests.size(), sent + 1);
      EXPECT_EQ(requests.back().id, 2u);
      requests.pop_back();
    }
    ASSERT_EQ(requests.size(), sent);
    EXPECT_EQ(requests[0].key.has_value(), c.command.facts().checkpoints);
    for (const auto& r : requests) {
      EXPECT_EQ(r.id, 1u);
      EXPECT_EQ(r.key, requests[0].key) << "the same request under the same key";
    }
    auto greetings = host.greetings();
    // Dialling again signs in with the same token, login and password, without asking the caller
    // for them.
    for (const auto& g : greetings) {
      EXPECT_EQ(g, Greeting(greeting::Authenticate{core::Secret("TOKEN-OF-THIS-DESK"), "ann",
                                                   core::Secret("s3cret")}));
    }
    EXPECT_EQ(greetings.size(), static_cast<std::size_t>(c.connections));
  }
}

// The host undoes a set of changes when the connection it began on ends, so a command of
// the set is never sent again over a fresh one: the desk is told the connection was lost.
// Only the set's end is, under its key, to learn whether the host kept the set.
TEST_F(ClientTest, ACommandOfASetOfChangesIsNotSentAgainAfterTheLinkBroke) {
  // The host's answer to an end of changes on a connection where no set is open. After a broken
  // link it means that the set was undone, so the client has to report the lost connection in
  // place of this error.
  const core::Answer none_open = std::unexpected(core::CommandError::invalid(
      "no changes that belong together are being made in this window, so there is nothing to keep", core::Said("changeSet.none")));
  struct Case {
    const char* name;
    std::vector<core::Command> commands;  // the host answers all but the last on the first link
    std::optional<core::Answer> second;   // its answer on a fresh link, if the desk dials again
    bool answered;
    int connections;
  };
  // A set is open from its begin until its end has been answered. The last case shows that a
  // change after that is sent again like any other.
  const std::vector<Case> cases = {
      {"a change inside the set",
       {command::BeginChanges{}, command::RenameDatabase{"Club"}},
       std::nullopt,
       false,
       1},
      {"the set's end, which the host kept",
       {command::BeginChanges{}, command::RenameDatabase{"Club"}, command::EndChanges{true}},
       done(),
       true,
       2},
      {"the set's end, the set undone with the link",
       {command::BeginChanges{}, command::RenameDatabase{"Club"}, command::EndChanges{true}},
       none_open,
       false,
       2},
      {"a change after the set ended",
       {command::BeginChanges{}, command::EndChanges{true}, command::RenameDatabase{"Club"}},
       done(),
       true,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host(identity, [&](HostSide& h) {
      if (h.index == 0) {
        if (!h.sign_in()) return;
        // Stops one short of the last command, whose reply is withheld; the test's own loop below
        // runs to the same place.
        for (std::size_t i = 0; i + 1 < c.commands.size(); ++i) {
          auto r = h.request();
          if (!r || !h.reply(r->id, done())) return;
        }
        (void)h.request();  // the link breaks before the answer
        return;
      }
      // Where no second answer is given, a desk that dials again all the same is still counted,
      // and accepted() would no longer be 1.
      if (!h.sign_in() || !c.second) return;
      if (auto r = h.request(); r && h.reply(r->id, *c.second)) h.serve();
    });
    auto client = signed_in(host);
    ASSERT_TRUE(client);
    for (std::size_t i = 0; i + 1 < c.commands.size(); ++i)
      ASSERT_TRUE(client->execute(core::Caller{}, c.commands[i]).has_value()) << i;
    auto answer = client->execute(core::Caller{}, c.commands.back());
    ASSERT_EQ(answer.has_value(), c.answered) << (answer ? "" : answer.error().text());
    if (!c.answered) {
      ASSERT_NE(answer.error().said(), nullptr) << answer.error().text();
      // The key alone is compared, so the case does not depend on the wording or on the host's
      // name in the arguments.
      EXPECT_EQ(answer.error().said()->key, "net.connectionLost");
    }
    client.reset();
    EXPECT_EQ(host.finished(c.connections), c.connections);
    EXPECT_EQ(host.accepted(), c.connections);
  }
}

TEST_F(ClientTest, AOneOfRuleWithoutSeveralIsSentWithSeveralFalse) {
  ScriptedHost host(identity, [](HostSide& h) {
    if (h.sign_in()) h.serve();
  });
  auto client = signed_in(host);
  ASSERT_TRUE(client);
  std::vector<core::Value> values = {core::Value(core::Value::Text{"red"}),
                                     core::Value(core::Value::Text{"blue"})};
  command::SetFieldRules rules{
      core::Identifier("members"),
      core::Identifier("colour"),
      {core::Rule(core::rule::OneOf{values, false}), core::Rule(core::rule::OneOf{values, true}),
       core::Rule(core::rule::MustBeTrue{"1 = 1"})}};
  // Kept for comparing with what the host reads from the wire, where all three rules have to
  // arrive as they were given.
  command::SetFieldRules unchanged = rules;
  ASSERT_TRUE(client->execute(core::Caller{}, rules).has_value());
  client.reset();
  host.finished(1);
  auto bodies = host.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  auto tree = nlohmann::json::parse(bodies[0]);
  auto sent = tree["command"]["args"]["rules"];
  ASSERT_TRUE(sent.is_array());
  ASSERT_EQ(sent.size(), 3u);
  // Turns the flag into text so that three states can be told apart: "true", "false" and a member
  // that is not there at all.
  auto several = [](const nlohmann::json& rule) {
    return rule.contains("several") ? rule["several"].dump() : std::string("absent");
  };
  // A false flag has to be written out, not dropped as a default, while the third rule, which is
  // of another kind, has no such member.
  EXPECT_EQ(several(sent[0]), "false");
  EXPECT_EQ(several(sent[1]), "true");
  EXPECT_EQ(several(sent[2]), "absent");
  auto request = message_of<Request>(bodies[0]);
  ASSERT_TRUE(request.has_value()) << request.error().text();
  EXPECT_EQ(request->command, core::Command(unchanged)) << "the host reads the same command";
  EXPECT_EQ(request->id, 1u);
  EXPECT_TRUE(request->key.has_value());
}

TEST_F(ClientTest, ANewsWaitAnswersPushesAndKeepsAPartFrameForTheNextWait) {
  // Paces the host from the test: its five next() calls are matched by five releases, two in the
  // loop and three after it. Declared before the host, so it outlives the thread that uses it.
  std::counting_semaphore<8> go(0);
  // Gives up after ten seconds, so that a test that ends early does not leave the host's thread,
  // and with it the destructor's join, waiting for good.
  auto next = [&] { return go.try_acquire_for(10s); };
  std::string frame = *frame_of(json::to_text(Reply{0, news(9)}));
  ScriptedHost host(identity, [&](HostSide& h) {
    if (!h.sign_in()) return;
    h.reply(0, news(5));
    h.reply(0, news(2));
    // The frame is cut after 3 and after 13 bytes, so two waits in a row run out inside it and the
    // third piece completes it.
    if (next()) h.raw(frame.substr(0, 3));
    if (next()) h.raw(frame.substr(3, 10));
    if (next()) h.raw(frame.substr(13));
    if (next()) h.reply(4, done());
    // Holds the connection open until the last release. The script then ends, and the final wait
    // meets a closed link.
    next();
  });
  auto client = signed_in(host);
  ASSERT_TRUE(client);
  EXPECT_EQ(waited(*client, 2s), "5");
  // The push of 2 ends the wait, but the answer is the highest number known, which is still 5.
  EXPECT_EQ(waited(*client, 2s), "5") << "a lower push leaves the number";
  EXPECT_EQ(waited(*client, 50ms), "none") << "nothing pushed";
  for (int part = 0; part < 2; ++part) {
    go.release();
    // Waits until the bytes are there, then runs out of time inside the frame.
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(waited(*client, 50ms), "none");
    }
  }
  go.release();
  EXPECT_EQ(waited(*client, 2s), "9") << "no byte of the frame was lost";
  go.release();
  // The client has no request outstanding, so a reply with an id other than 0 is reported as an
  // error and not passed over like a push.
  EXPECT_EQ(waited(*client, 2s), "protocol: an answer nobody asked for: reply 4");
  go.release();
  auto gone = client->await_news(2s);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(std::holds_alternative<net_error::Io>(gone.error())) << gone.error().text();
}

TEST_F(ClientTest, AfterANewsWaitACommandWaitsForItsReplyAsLongAsBefore) {
  ScriptedHost host(identity, [](HostSide& h) {
    if (!h.sign_in()) return;
    if (auto r = h.request()) {
      // Longer than the news wait before it.
      std::this_thread::sleep_for(400ms);
      h.reply(r->id, done());
    }
  });
  auto client = signed_in(host);
  ASSERT_TRUE(client);
  // The 50 ms of this wait must not stay behind on the stream: if they did, the command after it
  // would give up long before its reply, which comes after 400 ms.
  EXPECT_EQ(waited(*client, 50ms), "none");
  auto answer = client->execute(core::Caller{}, command::ListTables{});
  EXPECT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_FALSE(client->lost());
}

}  // namespace
}  // namespace orvan::net
