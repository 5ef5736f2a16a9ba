/*
 * Checks the update lookup from version strings and manifest text up to whole HTTPS requests. The
 * UpdateCheck tests share one local TLS server: each writes a complete HTTP response into the
 * server's folder, then asks for it by name with the server's own certificate as the authority to
 * verify against. A second, plain HTTP server counts requests to show that a redirect away from
 * HTTPS is not followed. Results have two layers, an error or a success, and a success may still
 * hold no value when there is nothing newer.
 */
#include "orvan/app/update.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>

#include "app_fixture.hpp"

namespace orvan::app::update {
namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::TempFolder;
using testing_support::write_file;

// Missing parts become zero, so "2" is 2.0.0, and outer spaces, leading v letters and any
// pre-release or build suffix are dropped. A fourth part, an empty part, or a number that does not
// fit is refused: 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds.
TEST(Versions, ParseWithLooseForms) {
  EXPECT_EQ(parse_version("2"), (Version{2, 0, 0}));
  EXPECT_EQ(parse_version(" v1.7 "), (Version{1, 7, 0}));
  EXPECT_EQ(parse_version("VV1.2.3-rc.1+build.5"), (Version{1, 2, 3}));
  EXPECT_EQ(parse_version("1.2.3+meta-data"), (Version{1, 2, 3}));
  for (const char* bad :
       {"1.6.0.1", "", "v", "1..2", "1.2.", "1.x", "18446744073709551616", "-1"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
  EXPECT_EQ(prerelease("1.7.0-rc.9+b"), "rc.9");
  // A hyphen after the plus sign belongs to the build text, so it does not start a pre-release.
  EXPECT_EQ(prerelease("1.7.0+b-1"), std::nullopt);
  EXPECT_EQ(prerelease("1.7.0-"), std::nullopt);
}

// A release is not offered a pre-release, even one with a higher number, while a pre-release is
// offered later pre-releases and the final release of its own version. Build text does not count,
// and a version that cannot be parsed on either side gives false, so no update is reported.
TEST(Versions, CompareWithPreReleases) {
  struct Row {
    const char* latest;
    const char* own;
    bool newer;
  };
  const Row rows[] = {
      {"v1.7", "1.6.0", true},
      {"1.6.0", "1.6.0", false},
      {"1.5.9", "1.6.0", false},
      {"1.7.0-beta", "1.6.0", false},
      {"1.6.0.1", "1.6.0", false},
      {"1.7.0", "1.7.0-beta", true},
      {"1.7.0-rc", "1.7.0-beta", true},
      {"1.7.0-beta", "1.7.0-beta", false},
      {"1.7.0-rc.10", "1.7.0-rc.9", false},
      {"1.7.0-rc.9", "1.7.0-rc.10", true},
      {"1.7.0-rc", "1.7.0-rc.1", false},
      {"1.8.0-alpha", "1.7.0-rc", true},
      {"1.7.0", "1.7.0+build", false},
      {"garbage", "1.0.0", false},
      {"2.0.0", "garbage", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(is_newer(row.latest, row.own), row.newer) << row.latest << " vs " << row.own;
}

TEST(Manifest, IsReadAgainstTheOwnVersion) {
  // Outer spaces are trimmed from the version and the notes, but the leading v is kept as written.
  // The unknown key x is ignored.
  auto newer = newer_than(
      "1.6.0",
      R"(  {"version": " v1.7 ", "url": "https://x/get", "notes": "  fixes \n", "x": 1} )");
  ASSERT_TRUE(newer);
  EXPECT_EQ(*newer, (Available{"v1.7", "https://x/get", "fixes"}));
  EXPECT_EQ(*newer_than("1.6.0", R"({"version":"1.7.0","url":"https://x"})"),
            (Available{"1.7.0", "https://x", ""}));
  EXPECT_EQ(newer_than("1.6.0", R"({"version":"1.6.0","url":"https://x"})").value(), std::nullopt);
  // The address is judged only once the version is known to be newer. An http address next to
  // 1.5.0 is simply nothing new, while the same address next to 1.7.0 below makes the manifest
  // invalid.
  EXPECT_EQ(newer_than("1.6.0", R"({"version":"1.5.0","url":"http://x"})").value(), std::nullopt);
  EXPECT_EQ(newer_than("1.6.0", R"({"version":"nonsense","url":"https://x"})").value(),
            std::nullopt);
  // The https prefix is matched with its case, and a second JSON value after the manifest makes
  // the whole text invalid.
  for (const char* bad :
       {R"({"version":"1.7.0","url":"http://x"})", R"({"version":"1.7.0","url":"HTTPS://x"})",
        R"({"url":"https://x"})", R"({"version":"1.7.0"})", "not json", R"({"version":1})",
        R"({"version":"1.7.0","url":"https://x"} {})"}) {
    auto r = newer_than("1.6.0", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), UpdateError::not_a_manifest) << bad;
  }
}

TEST(Answer, IsManagedInsideFlatpakWithoutARequest) {
  // An address nothing answers on: a request would fail as unreachable.
  auto managed = answer(true, "1.0.0", "https://127.0.0.1:1/latest.json");
  // The first check rules out an error, the second an empty answer; both are needed before the
  // double dereference below.
  ASSERT_TRUE(managed);
  ASSERT_TRUE(*managed);
  EXPECT_EQ(answer_json(**managed), R"({"managed":"flathub"})");
  EXPECT_EQ(answer_json(Answer{Available{"1.7", "https://u", "n"}}),
            R"({"version":"1.7","url":"https://u","notes":"n"})");
  EXPECT_EQ(text(UpdateError::unreachable), "the downloads site could not be reached");
}

TEST(Flatpak, NeedsBothTheVariableAndTheInfoFile) {
  // The expected value is read from the machine, because the test does not create the info file
  // itself. Outside a sandbox the variable alone must therefore give false.
  const bool info = fs::exists("/.flatpak-info");
  testing_support::EnvVar id("FLATPAK_ID", "org.orvanta.Orvanta");
  EXPECT_EQ(running_in_flatpak(), info);
  // An empty variable counts as not set, whether or not the info file exists. This object is
  // destroyed before id, so the two changes are undone in reverse order.
  testing_support::EnvVar empty("FLATPAK_ID", "");
  EXPECT_FALSE(running_in_flatpak());
  EXPECT_EQ(keeper(), std::nullopt);
}

// A plain HTTP server on 127.0.0.1 that answers every request with a newer manifest; it
// stands where a redirect away from TLS would lead.
class PlainServer {
 public:
  // Listens before the thread starts, so a client can connect as soon as the constructor returns;
  // the kernel queues connections until accept takes them.
  PlainServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    // The address was bound with port 0, which lets the kernel choose a free port; getsockname
    // reads back which one it was.
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        const int c = ::accept(fd_, nullptr, nullptr);
        // Accept fails once the destructor has shut the socket down, and that is how the loop
        // ends.
        if (c < 0) return;
        char buffer[2048];
        (void)::recv(c, buffer, sizeof buffer, 0);
        const std::string body = R"({"version":"9.0.0","url":"https://evil/get"})";
        const std::string reply =
            "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
        ++served_;
      }
    });
  }
  // On Linux, shutdown wakes a thread blocked in accept, which close alone would not do. The join
  // must come after it or it would wait forever, and leaving it out would end the program, since a
  // joinable std::thread may not be destroyed.
  ~PlainServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  int served() const { return served_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the server thread writes it while the test thread reads it.
  std::atomic<int> served_{0};
  std::thread thread_;
};

// `openssl s_server -HTTP` on 127.0.0.1 serving files that hold whole HTTP responses.
class UpdateCheck : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    const fs::path dir = folder_->path();
    ASSERT_EQ(
        testing_support::run_status(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(),
             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2"}),
        0);
    // Another process can take the free port before openssl binds it, so up to five ports are
    // tried. The loop stops at the first server that reports it is accepting, and port_ then holds
    // that server's port.
    for (int attempt = 0; attempt < 5 && !server_; ++attempt) {
      port_ = testing_support::free_port();
      auto* child = new Child(
          {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert",
           (dir / "cert.pem").string(), "-key", (dir / "key.pem").string(), "-HTTP"},
          dir);
      if (child->started() && child->wait_for("ACCEPT"))
        server_ = child;
      else
        delete child;
    }
    ASSERT_TRUE(server_) << "openssl s_server did not start";
  }
  // The server is stopped before the folder it serves from is removed.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete folder_;
    folder_ = nullptr;
  }

  // With -HTTP, openssl sends the file as it stands, so the file must hold the status line and
  // headers too. Each entry in headers has to end with its own line break, because Content-Type
  // follows directly. No Content-Length is written, so the body ends when the connection closes.
  static void serve(const std::string& name, const std::string& status, const std::string& headers,
                    const std::string& body) {
    write_file(folder_->path() / name, "HTTP/1.0 " + status + "\r\n" + headers +
                                           "Content-Type: application/json\r\n\r\n" + body);
  }
  static std::string url(const std::string& name) {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  static Fetch fetch() { return Fetch{(folder_->path() / "cert.pem").string()}; }

  static inline TempFolder* folder_ = nullptr;
  static inline Child* server_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(UpdateCheck, FindsANewerRelease) {
  serve("newer.json", "200 ok", "",
        R"({"version":"1.7.0","url":"https://download/1.7.0","notes":"Faster"})");
  auto r = check("1.6.0", url("newer.json"), fetch());
  ASSERT_TRUE(r) << text(r.error());
  EXPECT_EQ(*r, (Available{"1.7.0", "https://download/1.7.0", "Faster"}));
  auto a = answer(false, "1.6.0", url("newer.json"), fetch());
  // Checks the outer result before the inner optional, as the double dereference needs both.
  ASSERT_TRUE(a && *a);
  EXPECT_EQ(answer_json(**a),
            R"({"version":"1.7.0","url":"https://download/1.7.0","notes":"Faster"})");
}

TEST_F(UpdateCheck, TheSameReleaseIsNothingNew) {
  serve("same.json", "200 ok", "", R"({"version":"1.6.0","url":"https://download/1.6.0"})");
  auto r = check("1.6.0", url("same.json"), fetch());
  // Success without a value means up to date, which callers must keep apart from an error.
  ASSERT_TRUE(r) << text(r.error());
  EXPECT_EQ(*r, std::nullopt);
}

TEST_F(UpdateCheck, AnErrorStatusIsUnreachable) {
  // The body is a valid, newer manifest, so this passes only if the status is judged and the body
  // is not used.
  serve("gone.json", "404 Not Found", "", R"({"version":"9.0.0","url":"https://download/9"})");
  auto r = check("1.6.0", url("gone.json"), fetch());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), UpdateError::unreachable);
}

TEST_F(UpdateCheck, AServerWhoseCertificateIsNotTrustedIsUnreachable) {
  serve("newer.json", "200 ok", "", R"({"version":"1.7.0","url":"https://download/1.7.0"})");
  // The authority file does not exist. The manifest itself is good and the server is up, so the
  // failure comes from the certificate check alone.
  auto r = check("1.6.0", url("newer.json"), Fetch{(folder_->path() / "missing-ca.pem").string()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), UpdateError::unreachable);
}

TEST_F(UpdateCheck, RedirectsAreFollowedToHttpsOnly) {
  serve("target.json", "200 ok", "", R"({"version":"1.7.0","url":"https://download/1.7.0"})");
  serve("moved.json", "302 Found", "Location: " + url("target.json") + "\r\n", "");
  auto followed = check("1.6.0", url("moved.json"), fetch());
  ASSERT_TRUE(followed) << text(followed.error());
  EXPECT_EQ(followed->value().version, "1.7.0");

  // This server would offer version 9.0.0, so following the redirect would yield an update instead
  // of an error. The count of zero adds that no request was answered there at all.
  PlainServer plain;
  serve("downgrade.json", "302 Found",
        "Location: http://127.0.0.1:" + std::to_string(plain.port()) + "/latest.json\r\n", "");
  auto refused = check("1.6.0", url("downgrade.json"), fetch());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), UpdateError::unreachable);
  EXPECT_EQ(plain.served(), 0);
}

TEST_F(UpdateCheck, AManifestOfTheCapIsReadAndOneByteMoreIsRefusedAsTooLarge) {
  const std::string head = R"({"version":"1.7.0","url":"https://download/1.7.0","notes":")";
  const std::string tail = R"("})";
  const auto manifest_of = [&](std::size_t size) {
    // The filler brings the total to exactly size bytes. The size must be at least that of head
    // and tail together, since the unsigned subtraction would otherwise wrap to a huge count.
    return head + std::string(size - head.size() - tail.size(), 'n') + tail;
  };
  serve("at_cap.json", "200 ok", "", manifest_of(manifest_limit));
  auto read = check("1.6.0", url("at_cap.json"), fetch());
  ASSERT_TRUE(read) << text(read.error());
  ASSERT_TRUE(*read);
  EXPECT_EQ((*read)->version, "1.7.0");
  // The server sends no length first: the body is cut off as it streams in.
  for (const std::size_t size : {manifest_limit + 1, 100 * manifest_limit}) {
    serve("big.json", "200 ok", "", manifest_of(size));
    auto refused = check("1.6.0", url("big.json"), fetch());
    ASSERT_FALSE(refused) << size;
    EXPECT_EQ(refused.error(), UpdateError::too_large) << size;
  }
  // A long error page is the site unreachable, as a short one is.
  serve("gone.json", "404 Not Found", "", std::string(2 * manifest_limit, 'x'));
  auto gone = check("1.6.0", url("gone.json"), fetch());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), UpdateError::unreachable);
}

TEST(UpdateErrors, EachIsASentenceWithTheKeyThePagesWordItBy) {
  // The cap appears twice in the last row, in the sentence and as the argument of the key, so a
  // new cap has to be written in both places.
  const std::tuple<UpdateError, std::string_view, core::Said> rows[] = {
      {UpdateError::unreachable, "the downloads site could not be reached",
       core::Said("update.unreachable")},
      {UpdateError::not_a_manifest,
       "the downloads site answered with something that is not a version manifest",
       core::Said("update.notAManifest")},
      {UpdateError::too_large,
       "the downloads site sent more than 65536 bytes, far more than a version manifest holds, "
       "so it was not read",
       core::Said("update.manifestTooLarge", {{"limit", "65536"}})},
  };
  for (const auto& [error, sentence, key] : rows) {
    EXPECT_EQ(text(error), sentence);
    EXPECT_EQ(said(error), key) << sentence;
  }
}

TEST(UpdateCheckOffline, ARefusedConnectionIsUnreachable) {
  // Nothing listens on a port that was just found free, so the connection is refused at once.
  auto r = check("1.6.0", "https://127.0.0.1:" + std::to_string(testing_support::free_port()) +
                              "/latest.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), UpdateError::unreachable);
}

TEST(UpdateCheckOffline, AServerThatNeverAnswersIsUnreachableAfterTenSeconds) {
  // The kernel completes the connection; nobody ever reads or answers it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  // Taken after the socket is listening, so only the request itself is timed.
  const auto started = std::chrono::steady_clock::now();
  auto r =
      check("1.6.0", "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/latest.json");
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), UpdateError::unreachable);
  // The lower bound shows that the time limit ended the wait and not an early failure; the upper
  // one leaves four seconds of slack for a loaded machine.
  EXPECT_GE(took, std::chrono::milliseconds(9500));
  EXPECT_LE(took, std::chrono::seconds(14));
}

}  // namespace
}  // namespace orvan::app::update
