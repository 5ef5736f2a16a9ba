/*
 * Runs the TLS layer end to end: against itself over a socket pair, and against the openssl and
 * gnutls command-line tools over loopback. The fixture makes two identities in a fresh folder and
 * one server configuration; the in-process tests pair that with a client configuration pinned to a
 * fingerprint, then pass frames or break the connection. For the outside tools, a small host
 * serves a fixed number of handshakes on its own thread, so a test has to make as many connections
 * as it announced. Those tests judge the result mostly by what the tool printed, and are skipped
 * when the tool is absent.
 */
#include "orvan/net/tls.hpp"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "helper_process.hpp"
#include "orvan/net/messages.hpp"
#include "test_files.hpp"
#include "tls_pair.hpp"

namespace orvan::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run;
using testing::TempDir;
using testing::tls_pair;

// The header of a 100-byte body and its first ten bytes.
std::string half_a_frame() { return std::string("\0\0\0\x64", 4) + std::string(10, ' '); }

class Tls : public ::testing::Test {
 protected:
  // The folder is new for each test, so both calls create an identity instead of loading one. A
  // failed ASSERT here keeps the test body from running with an empty host_config.
  void SetUp() override {
    auto id = HostIdentity::load_or_create(tmp.path() / "Club.crv");
    ASSERT_TRUE(id.has_value()) << id.error().text();
    identity = *id;
    auto other = HostIdentity::load_or_create(tmp.path() / "Other.crv");
    ASSERT_TRUE(other.has_value());
    stranger = *other;
    auto server = server_config(identity);
    ASSERT_TRUE(server.has_value()) << server.error().text();
    host_config = *server;
  }

  // Holds the identity files for as long as the fixture lives; the s_server test hands the
  // certificate and key in it to openssl.
  TempDir tmp;
  HostIdentity identity;
  // A second valid identity whose host never runs: its fingerprint serves as the wrong pin.
  HostIdentity stranger;
  std::shared_ptr<TlsConfig> host_config;
};

TEST_F(Tls, APinningDeskTalksOnlyToThePairedHost) {
  struct Case {
    const char* name;
    std::optional<std::string> expected;
    bool connects;
  };
  const std::vector<Case> cases = {
      {"first contact takes any host", std::nullopt, true},
      {"the paired fingerprint", identity.fingerprint, true},
      {"another fingerprint", stranger.fingerprint, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = client_config(c.expected);
    ASSERT_TRUE(client.has_value()) << client.error().text();
    // The configuration goes to the connection, while pinned is the verifier behind it, kept here
    // to ask what certificate the handshake met.
    auto [config, pinned] = *client;
    EXPECT_EQ(pinned->seen(), std::nullopt);
    auto pair = tls_pair(host_config, config);
    ASSERT_TRUE(pair.desk);
    EXPECT_EQ(pinned->seen(), identity.fingerprint) << "recorded before the comparison";
    // In the refused case the desk's handshake fails first; tls_pair then shuts the desk's socket,
    // so the host, still waiting for the desk's last handshake message, fails too instead of
    // blocking.
    if (!c.connects) {
      ASSERT_FALSE(pair.desk_handshake.has_value());
      EXPECT_EQ(pair.desk_handshake.error().text(), "tls: this is not the computer you paired with — its identity has changed");
      EXPECT_FALSE(pair.host_handshake.has_value());
      continue;
    }
    ASSERT_TRUE(pair.desk_handshake.has_value()) << pair.desk_handshake.error().text();
    ASSERT_TRUE(pair.host_handshake.has_value()) << pair.host_handshake.error().text();
    EXPECT_EQ(pair.desk->version(), "TLSv1.3");
    // A Hello from host to desk proves that the finished connection carries data, not just that
    // both handshakes returned success.
    Hello hello{PROTOCOL, "Front desk", "Club", true, "db-1"};
    ASSERT_TRUE(write_frame(*pair.host, hello).has_value());
    auto got = read_frame<Hello>(*pair.desk);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, hello);
  }
}

TEST_F(Tls, AReadDeadlinePassesWithoutLosingTheConnection) {
  auto client = client_config(identity.fingerprint);
  ASSERT_TRUE(client.has_value());
  auto pair = tls_pair(host_config, client->first);
  ASSERT_TRUE(pair.desk_handshake.has_value()) << pair.desk_handshake.error().text();
  // The desk has sent no frame yet, so one millisecond is enough to make the first fill time out.
  ASSERT_TRUE(pair.host->set_read_deadline(std::chrono::milliseconds(1)).has_value());
  // The same buffer serves the timed-out fill and the later ones, so the test also covers that a
  // timeout leaves it usable.
  FrameBuffer buffer;
  auto waited = buffer.fill_from(*pair.host);
  ASSERT_FALSE(waited.has_value());
  EXPECT_TRUE(waited.error().timed_out());
  Request request{1, core::Command(), std::nullopt};
  ASSERT_TRUE(write_frame(*pair.desk, request).has_value());
  ASSERT_TRUE(pair.host->set_read_deadline(std::nullopt).has_value());
  std::optional<std::string> body;
  // A fill may bring in less than a whole frame, in which case take_body gives an empty optional
  // and the loop reads again. The check for more than zero bytes stops it from spinning if the
  // stream ends.
  while (!body) {
    auto got = buffer.fill_from(*pair.host);
    ASSERT_TRUE(got.has_value());
    ASSERT_GT(*got, 0u);
    auto b = buffer.take_body();
    ASSERT_TRUE(b.has_value());
    body = *b;
  }
  auto back = message_of<Request>(*body);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->id, 1u);
}

TEST_F(Tls, AGreetingThatStopsHalfWayEndsAtItsDeadline) {
  auto client = client_config(identity.fingerprint);
  ASSERT_TRUE(client.has_value());
  auto pair = tls_pair(host_config, client->first);
  ASSERT_TRUE(pair.desk_handshake.has_value()) << pair.desk_handshake.error().text();
  // The header promises 0x64 = 100 bytes and ten follow, so the host waits for 90 that never come.
  // The desk stays open, which leaves the 50 ms limit, not a closed connection, to end the read.
  std::string frame = half_a_frame();
  ASSERT_TRUE(pair.desk->write_all(frame).has_value());
  auto got = read_body(*pair.host, FrameLimits::greeting(core::system_clock(), std::chrono::milliseconds(50)));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "io: " + std::make_error_code(std::errc::timed_out).message());
}

TEST_F(Tls, WritingToADeskThatHasGoneIsAnErrorNotTheEnd) {
  auto client = client_config(identity.fingerprint);
  ASSERT_TRUE(client.has_value());
  auto pair = tls_pair(host_config, client->first);
  ASSERT_TRUE(pair.desk_handshake.has_value()) << pair.desk_handshake.error().text();
  // Destroys the desk's stream and with it that end of the socket pair. A write to a closed socket
  // raises SIGPIPE by default, which would kill the test process; reaching the assertions shows
  // that it did not.
  pair.desk.reset();
  // Starts out as success, which lets the loop below make its first write; it stops at the first
  // failure or after eight writes.
  NetResult<void> written;
  // The first write may still reach the socket's buffer; a later one meets the closed end.
  for (int i = 0; i < 8 && written; ++i) written = write_frame(*pair.host, Hello{});
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(std::holds_alternative<net_error::Io>(written.error())) << written.error().text();
}

TEST_F(Tls, FramesThatArriveTogetherAreReadFromWhatIsHeld) {
  auto client = client_config(identity.fingerprint);
  ASSERT_TRUE(client.has_value());
  auto pair = tls_pair(host_config, client->first);
  ASSERT_TRUE(pair.desk_handshake.has_value()) << pair.desk_handshake.error().text();
  // Three records are in the socket before the host reads: the first read takes them all
  // in, and the next frames come from what it holds instead of a wait on the socket.
  for (std::uint64_t id = 1; id <= 3; ++id)
    ASSERT_TRUE(write_frame(*pair.desk, Request{id, core::Command(), std::nullopt}).has_value());
  // Guards against a reader that waits on the socket for bytes it already holds: it would fail
  // here after two seconds instead of hanging.
  ASSERT_TRUE(pair.host->set_read_deadline(std::chrono::seconds(2)).has_value());
  for (std::uint64_t id = 1; id <= 3; ++id) {
    auto got = read_frame<Request>(*pair.host);
    ASSERT_TRUE(got.has_value()) << id << ": " << got.error().text();
    EXPECT_EQ(got->id, id);
  }
}

// A host on a loopback port that serves `connections` handshakes, each followed by a
// Hello, for outside clients.
class LoopbackHost {
 public:
  // Port 0 lets the kernel pick a free port, which getsockname reads back. The socket listens
  // before the thread starts, so a client may connect as soon as the constructor returns.
  LoopbackHost(std::shared_ptr<TlsConfig> config, int connections) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, config, connections] {
      for (int i = 0; i < connections; ++i) {
        pollfd p{listener_, POLLIN, 0};
        // Bounds the wait for a client at 30 seconds, so a test that connects too few times is
        // delayed in the destructor's join but not stuck there.
        if (::poll(&p, 1, 30'000) != 1) return;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        auto stream = TlsStream::accept(config, core::UniqueFd(fd));
        if (!stream) continue;
        (*stream)->set_read_deadline(std::chrono::seconds(10));
        // A refused handshake still uses up one of the connections, so tests count the clients
        // they expect to fail as well.
        if (!(*stream)->handshake()) continue;
        (void)write_frame(**stream, Hello{PROTOCOL, "Front desk", "Club", false, std::nullopt});
      }
    });
  }
  // Joins before closing, because the thread polls and accepts on listener_ until its last
  // connection is done.
  ~LoopbackHost() {
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(Tls, OutsideClientsGetTls13And12AndNothingOlder) {
  if (run("openssl version").status != 0) GTEST_SKIP() << "no openssl command";
  struct Case {
    const char* flags;
    const char* needle;  // in the output of a handshake that succeeded; empty: must fail
  };
  const std::vector<Case> cases = {
      {"-tls1_3", "New, TLSv1.3"},
      {"-tls1_2", "New, TLSv1.2"},
      {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", ""},
  };
  // One connection per case and one more for fetching the certificate at the end: 3 + 1 = 4.
  LoopbackHost host(host_config, static_cast<int>(cases.size()) + 1);
  const std::string connect = "openssl s_client -connect 127.0.0.1:" + std::to_string(host.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    auto ran = run(connect + " " + c.flags + " </dev/null");
    // A refused version must show in two ways: a non-zero exit status, and no line reporting a
    // negotiated session of any TLS 1.x version.
    if (*c.needle != '\0') {
      EXPECT_EQ(ran.status, 0) << ran.output;
      EXPECT_NE(ran.output.find(c.needle), std::string::npos) << ran.output;
    } else {
      EXPECT_NE(ran.status, 0) << ran.output;
      EXPECT_EQ(ran.output.find("New, TLSv1"), std::string::npos) << ran.output;
    }
  }
  // The certificate the host presents is the identity's.
  auto fp = run(connect + " </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256");
  // A shell pipeline has the status of its last command, so this is the x509 step's, which fails
  // if it was given no certificate.
  ASSERT_EQ(fp.status, 0) << fp.output;
  std::string digits;
  // Cuts off the label before the equals sign first, since its own letters and digits would pass
  // as hex. Then colons go and case is lowered: AB:0F becomes ab0f, the form of the identity's
  // fingerprint.
  for (char ch : fp.output.substr(fp.output.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(ch))) digits.push_back(static_cast<char>(std::tolower(ch)));
  EXPECT_EQ(digits, identity.fingerprint);
}

// TLS 1.2 suites by whether both ends take them: only AEAD ones, with an ephemeral key.
const struct {
  const char* suite;
  // True for the GCM and ChaCha20-Poly1305 suites; the ones ending in plain SHA, SHA256 or SHA384
  // without GCM are CBC with a separate MAC.
  bool taken;
} TLS12_SUITES[] = {
    {"ECDHE-ECDSA-AES128-GCM-SHA256", true}, {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
    {"ECDHE-ECDSA-CHACHA20-POLY1305", true}, {"ECDHE-ECDSA-AES128-SHA", false},
    {"ECDHE-ECDSA-AES256-SHA", false},       {"ECDHE-ECDSA-AES128-SHA256", false},
    {"ECDHE-ECDSA-AES256-SHA384", false},
};

TEST_F(Tls, TheHostTakesOnlyAeadSuitesInTls12) {
  if (run("openssl version").status != 0) GTEST_SKIP() << "no openssl command";
  LoopbackHost host(host_config, static_cast<int>(std::size(TLS12_SUITES)));
  for (const auto& s : TLS12_SUITES) {
    SCOPED_TRACE(s.suite);
    auto ran = run(
        fmt::format("openssl s_client -brief -tls1_2 -cipher {} -connect 127.0.0.1:{} </dev/null",
                    s.suite, host.port()));
    EXPECT_EQ(ran.output.find(fmt::format("Ciphersuite: {}", s.suite)) != std::string::npos,
              s.taken)
        << ran.output;
    // Requires the refusal to be a handshake failure, so that a client which never reached the
    // host, or rejected the suite name itself, does not count.
    if (!s.taken) {
      EXPECT_NE(ran.output.find("handshake failure"), std::string::npos) << ran.output;
    }
  }
}

TEST_F(Tls, ADeskOffersOnlyAeadSuitesInTls12) {
  if (run("openssl version").status != 0) GTEST_SKIP() << "no openssl command";
  // Same path as in SetUp, so s_server presents the very certificate the desk is pinned to, and a
  // failed handshake cannot be blamed on the fingerprint.
  const fs::path folder = identity_dir(tmp.path() / "Club.crv");
  for (const auto& s : TLS12_SUITES) {
    SCOPED_TRACE(s.suite);
    // An outside host that speaks TLS 1.2 with this one suite alone.
    orvan::testing::Child host({"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1",
                                "-no_dhe", "-tls1_2", "-cipher", s.suite, "-cert",
                                (folder / "cert.pem").string(), "-key",
                                (folder / "key.pem").string()});
    ASSERT_TRUE(host.first().starts_with("ACCEPT 127.0.0.1:")) << host.first();
    const int port = std::stoi(host.first().substr(host.first().rfind(':') + 1));
    auto client = client_config(identity.fingerprint);
    ASSERT_TRUE(client.has_value());
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    auto desk = TlsStream::connect(client->first, core::UniqueFd(socket));
    ASSERT_TRUE(desk.has_value());
    (void)(*desk)->set_read_deadline(10s);
    auto shaken = (*desk)->handshake();
    EXPECT_EQ(shaken.has_value(), s.taken) << (shaken ? (*desk)->version() : shaken.error().text());
    if (shaken) {
      EXPECT_EQ((*desk)->version(), "TLSv1.2");
    }
  }
}

TEST_F(Tls, GnutlsAgreesOnVersionsAndCertificate) {
  if (run("gnutls-cli --version").status != 0) GTEST_SKIP() << "no gnutls-cli";
  struct Case {
    const char* version;
    bool connects;
  };
  const std::vector<Case> cases = {{"TLS1.3", true}, {"TLS1.2", true}, {"TLS1.1", false}};
  LoopbackHost host(host_config, static_cast<int>(cases.size()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // The priority string removes all versions and adds back one. --insecure lets the client go on
    // with a certificate it cannot verify; the fingerprint comparison below does that check.
    auto ran = run("gnutls-cli --insecure --print-cert -p " + std::to_string(host.port()) +
                   " 127.0.0.1 --priority NORMAL:-VERS-ALL:+VERS-" + c.version + " </dev/null");
    EXPECT_EQ(ran.output.find("Handshake was completed") != std::string::npos, c.connects) << ran.output;
    if (!c.connects) continue;
    // Looks for the session description, such as (TLS1.3-X.509), to confirm the version really
    // agreed on.
    EXPECT_NE(ran.output.find(std::string("(") + c.version + "-X.509)"), std::string::npos) << ran.output;
    // The certificate it received, as it printed it.
    auto der = pem_body(ran.output, "CERTIFICATE");
    ASSERT_TRUE(der.has_value()) << ran.output;
    EXPECT_EQ(fingerprint(*der), identity.fingerprint);
  }
}

// The refused value is recorded as seen, and a later match clears the refusal: refused() reflects
// the latest verify call.
TEST_F(Tls, TheVerifierDescribesItself) {
  PinnedServerIdentity pinned(std::string("ab"));
  EXPECT_FALSE(pinned.verify("cd"));
  EXPECT_TRUE(pinned.refused());
  EXPECT_EQ(pinned.debug_text(), R"(PinnedServerIdentity { expected: Some("ab"), seen: Some("cd"), provider: default })");
  EXPECT_TRUE(pinned.verify("ab"));
  EXPECT_FALSE(pinned.refused());
}

}  // namespace
}  // namespace orvan::net
