/*
 * Shares a window's database for real and looks at it from both ends. AppState starts a listener,
 * and the openssl program connects to it over TLS as a desk, while the handler behind the
 * listener, the announcer and the network browser are replaced by recorders. The Host fixture
 * supplies those replacements through Services and keeps a list of the names in use, so a test can
 * see what a share took and gave back. Later tests turn to shares heard on the network and which
 * of their addresses a desk can dial. Expected journal lines are counted before and after, since
 * the journal is common to the process.
 */
#include "orvan/app/sharing.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <regex>

#include "app_fixture.hpp"
#include "orvan/net/discovery.hpp"
#include "orvan/core/engine/clock.hpp"
#include "orvan/core/engine/engine.hpp"
#include "orvan/app/journal.hpp"
#include "orvan/net/pairing.hpp"
#include "orvan/net/server.hpp"
#include "orvan/app/session.hpp"
#include "session_fakes.hpp"
#include "orvan/core/users/accounts.hpp"
#include "orvan/app/windows.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::TempFolder;
using testing_support::without_snapshots;

// A stand-in for the host's connection loop: it seats the desk as Ann on "laptop" (with
// `command`, Ann's account is made and the command run as hers through the host's engine),
// writes "ready" and holds the connection until the desk closes it or the share stops.
class SeatingHandler final : public net::ConnectionHandler {
 public:
  // To be set before the desk connects, because serve reads it on the share's side without a lock.
  std::optional<core::Command> command;
  std::optional<core::Answer> answer;
  // The keys of the place tickets of the share it served.
  std::optional<net::PlaceSecret> place_secret;

  // The order matters to the tests: the command, its answer and the seat all come before "ready"
  // is sent, so a desk that has read "ready" may look at any of them.
  void serve(net::Connection& c) override {
    place_secret = c.shared()->place_secret;
    // Stays 0 when there is no command, and the desk is then seated without an account.
    std::int64_t ann = 0;
    if (command) {
      // Borrows the engine the window itself uses, so the rename made here is seen by the window
      // as well.
      c.shared()->engine->with_engine([&](core::Engine& engine) {
        ann = core::create_user(engine.database(), "ann", "Ann", "long enough password",
                                "Administrator")
                  .value_or(0);
        answer = engine.execute(core::Caller{"Ann", ann, true, false}, *command);
      });
    }
    // Kept in a local until serve returns, so that the seat lasts as long as the desk is being
    // served.
    auto seat = c.shared()->register_desk({ann, 1}, "Ann", "laptop", c.address());
    c.signed_in({ann, 1});
    // The flush pushes the word out now; left in a buffer, the desk would wait for it and the test
    // with it.
    if (!c.stream().write_all("ready\n") || !c.stream().flush()) return;
    char buf[256];
    while (!c.stopping()) {
      // Nothing sent by the desk is used. A read of zero bytes means that it has left, and a
      // failed read ends the loop as well.
      auto n = c.stream().read(buf);
      if (!n || *n == 0) break;
    }
  }
};

class Announced final : public net::Advertisement {
 public:
  // Counts itself in the shared number while it lives, so that number shows how many announcements
  // stand at the moment.
  explicit Announced(std::shared_ptr<std::atomic<int>> live) : live_(std::move(live)) { ++*live_; }
  ~Announced() override { --*live_; }

 private:
  std::shared_ptr<std::atomic<int>> live_;
};

// Records each announcement asked for and hands out ones that can be counted, or fails while a
// refusal is set.
class RecordingAnnouncer final : public net::Announcer {
 public:
  net::NetResult<std::unique_ptr<net::Advertisement>> publish(const net::Announcement& a) override {
    std::lock_guard lock(mutex);
    // Noted before the refusal is looked at, so failed attempts are in the list too.
    seen.push_back(a);
    if (refusal) return std::unexpected(*refusal);
    return std::make_unique<Announced>(live);
  }
  std::mutex mutex;
  std::vector<net::Announcement> seen;
  std::optional<net::NetError> refusal;  // what the next publishes fail with
  std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(0);
};

// What the windows of a test are built on. Their services point into this object, at its names and
// through captured this, so it has to be declared before them and outlive them.
struct Host {
  std::shared_ptr<SeatingHandler> handler = std::make_shared<SeatingHandler>();
  // Held weakly, so that the fixture does not keep a stopped share alive.
  std::weak_ptr<net::Shared> shared;  // the running share's, for the pairing attempts
  Advertised names;

  // A window's services: the handler above, a fixed outward address, this list of names.
  Services services(std::optional<std::string> address = "192.0.2.7",
                    const core::EngineClock* clock = nullptr) {
    Services s = without_snapshots();
    // Each share gets the same handler, and shared follows the latest one. With two windows
    // sharing, it points to the second.
    s.hosting.handlers = [this](const std::shared_ptr<net::Shared>& made) {
      shared = made;
      return handler;
    };
    s.hosting.own_address = [address] { return address; };
    s.hosting.clock = clock;
    s.hosting.advertised = &names;
    return s;
  }
};

int port_of(const HostingStatus& status) {
  const std::string& a = status.address.value();
  return std::stoi(a.substr(a.rfind(':') + 1));
}

// Whether a TCP connection to 127.0.0.1:`port` is taken.
bool accepts(int port) {
  // A plain TCP connection without TLS is enough, since the question is just whether anything
  // still listens.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  const bool taken = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  ::close(s);
  return taken;
}

// Gives what the command wrote to its standard output, or an empty string if it could not be
// started. How the command ended is not looked at.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Counts the lines whose message is exactly this text. Shorter lines are passed over, since
// cutting 21 characters from them would throw.
std::size_t journal_count(std::string_view text) {
  std::size_t n = 0;
  for (const std::string& line : Journal::global().lines())
    if (line.size() >= 21 && line.substr(21) == text) ++n;
  return n;
}

// A desk over `openssl s_client`, connected once the host's handler has said "ready".
class OpensslDesk {
 public:
  // The -quiet option also makes s_client ignore the end of its input; -no_ign_eof turns that off
  // again, because leave() depends on it to close the connection.
  explicit OpensslDesk(int port)
      : child_({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet",
                "-no_ign_eof"}) {
    // If the program did not start, the second half is skipped and ready() stays false.
    ready_ = child_.started() && child_.wait_for("ready");
  }
  bool ready() const { return ready_; }
  // Closes its input: s_client ends the TLS connection and exits.
  int leave() { return child_.finish(); }

 private:
  Child child_;
  bool ready_ = false;
};

// Only an empty name falls back to "This computer"; a single blank is kept. Valid UTF-8 passes
// unchanged, and the byte FF, which cannot occur in UTF-8, becomes the three bytes of the
// replacement character.
TEST(ComputerName, IsTheHostNameAsUtf8OrThisComputer) {
  const std::pair<std::string, std::string> rows[] = {
      {"", "This computer"},
      {"office-pc", "office-pc"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad\xFFname", "bad\xEF\xBF\xBDname"},
      {" ", " "},
  };
  for (const auto& [raw, shown] : rows) EXPECT_EQ(computer_name_from(raw), shown) << raw;
  EXPECT_FALSE(computer_name().empty());
}

// The first taker gets the plain name and later ones the lowest number that is free, starting at
// 2. Each Instance holds its name until it is released or destroyed.
TEST(AdvertisedNames, TakeTheFirstFreeNumberAndGiveTheNameBack) {
  Advertised names;
  auto a = names.take("Desk");
  auto b = names.take("Desk");
  auto c = names.take("Desk");
  // This looks like a numbered name but is a different one, so it neither collides with "Desk 2"
  // nor uses up a number.
  auto other = names.take("Desk 2x");
  EXPECT_EQ(a.name(), "Desk");
  EXPECT_EQ(b.name(), "Desk 2");
  EXPECT_EQ(c.name(), "Desk 3");
  EXPECT_EQ(other.name(), "Desk 2x");
  b.release();
  b.release();  // a second release takes nothing more away
  // The names are listed in the order they were taken, not sorted.
  EXPECT_EQ(names.names(), (std::vector<std::string>{"Desk", "Desk 3", "Desk 2x"}));
  EXPECT_EQ(names.take("Desk").name(), "Desk 2");  // the freed number, then given back again
  {
    // The move hands the name over. When the block ends "Desk 3" is free again, and the emptied c
    // has nothing more to give back.
    Instance moved = std::move(c);
    EXPECT_EQ(moved.name(), "Desk 3");
  }
  EXPECT_EQ(names.names(), (std::vector<std::string>{"Desk", "Desk 2x"}));
}

// The fingerprint in the status is what a person compares by eye, so it has to be that of the
// certificate really served. It is read back with openssl, independently of the program's own
// code.
TEST(Sharing, StartingTwiceAnswersTheSameShareAndTheFingerprintIsTheServedCertificates) {
  TempFolder tmp;
  Host host;
  AppState window(host.services());
  ASSERT_TRUE(window.create(tmp / "books.crv", "Books"));

  auto first = window.start_sharing();
  ASSERT_TRUE(first) << first.error().text();
  auto again = window.start_sharing();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, *first);
  // A second share would have taken a second name.
  EXPECT_EQ(host.names.names().size(), 1u);
  EXPECT_TRUE(first->on);
  EXPECT_EQ(first->pairing, std::nullopt);
  // The address is the fixed one from the fixture, but the port is that of the real listener and
  // so not known beforehand.
  ASSERT_TRUE(std::regex_match(first->address.value(), std::regex(R"(192\.0\.2\.7:[0-9]+)")));

  // What a desk sees on the shown port is the certificate the status names.
  const std::string printed =
      output_of("openssl s_client -connect 127.0.0.1:" + std::to_string(port_of(*first)) +
                " </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256");
  const auto at = printed.find('=');
  ASSERT_NE(at, std::string::npos) << printed;
  std::string seen;
  // What is printed after the equals sign is pairs of capital hex digits with colons between them.
  // Dropping the colons and lowering the letters gives the status's form. The part before the sign
  // is cut off, because its words contain hex letters too.
  for (char ch : printed.substr(at + 1))
    if (std::isxdigit(static_cast<unsigned char>(ch))) seen += static_cast<char>(std::tolower(ch));
  // A SHA-256 fingerprint is 32 bytes, which makes 64 digits. This also catches a run in which
  // openssl printed nothing useful.
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(first->fingerprint, seen);

  // The identity lasts: sharing again serves the same certificate.
  window.stop_sharing();
  // Desks remember a host by this fingerprint, so a new certificate at each start would make them
  // strangers.
  auto later = window.start_sharing();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->fingerprint, first->fingerprint);
  EXPECT_EQ(window.host_fingerprint(), first->fingerprint);
}

// Covers the two states in which a window cannot share: no database at all, and a database that
// belongs to another host. Asking for the status or the desks is not an error in the first; it
// gives the empty answer.
TEST(Sharing, RefusalsNameWhatIsMissing) {
  Host host;
  AppState empty(host.services());
  EXPECT_EQ(empty.start_sharing().error().text(), "no database is open");
  EXPECT_EQ(empty.begin_pairing().error().text(), "this database is not being shared, so no computer can pair with it. Start sharing it first");
  EXPECT_EQ(empty.cancel_pairing().error().text(), "this database is not being shared, so no computer can pair with it. Start sharing it first");
  EXPECT_EQ(empty.sharing_status(), HostingStatus{});
  EXPECT_TRUE(empty.connected_desks().empty());

  AppState connected(host.services());
  auto client = std::make_unique<testing_support::FakeClient>();
  connected.adopt_remote(std::make_unique<RemoteSession>(
      std::move(client), std::make_shared<std::atomic<std::uint64_t>>(0),
      NewsPump::start(std::make_unique<testing_support::QuietSource>(), [](std::uint64_t) {}),
      RemoteOpen{"Stock", "hostbox", "Ann", "192.168.1.4:5000", "ab12"}, std::string(64, 'f')));
  EXPECT_EQ(connected.start_sharing().error().text(),
            "this window is working in a database that hostbox is sharing, so it cannot share it "
            "again. Only the host can share it");
  EXPECT_FALSE(connected.sharing_status().on);
  // The refusals came before any name was taken.
  EXPECT_TRUE(host.names.names().empty());
}

// Each row breaks another step of starting. Whatever had been set up by then must be undone: no
// status, no fingerprint, no name taken and no journal line claiming a start.
TEST(Sharing, AFailedStartLeavesTheWindowNotSharingAndNamesNothing) {
  struct Row {
    std::string what;
    std::function<void(const fs::path& db, Services&)> spoil;
    std::string text_starts;
  };
  const std::vector<Row> rows = {
      {"the identity folder is a file",
       [](const fs::path& db, Services&) {
         // The identity is kept in a folder beside the database, named after it with ".host"
         // added. A plain file in that place makes creating the folder fail.
         testing_support::write_file(fs::path(db.string() + ".host"), "x");
       },
       "io: "},
      {"nothing serves the desks",
       [](const fs::path&, Services& s) { s.hosting.handlers = nullptr; },
       "io: this build cannot serve other computers"},
      {"the handler could not be made",
       [](const fs::path&, Services& s) {
         // Unlike the row before, there is a function to call here, but it returns no handler.
         // Both must end in the same refusal.
         s.hosting.handlers = [](const auto&) { return nullptr; };
       },
       "io: this build cannot serve other computers"},
  };
  for (const Row& row : rows) {
    TempFolder tmp;
    Host host;
    Services services = host.services();
    // Spoiled before the window is built from these services.
    row.spoil(tmp / "books.crv", services);
    AppState window(services);
    ASSERT_TRUE(window.create(tmp / "books.crv", "Books")) << row.what;
    const std::size_t started = journal_count("sharing started at 192.0.2.7 as 'Books'");
    auto status = window.start_sharing();
    ASSERT_FALSE(status) << row.what;
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the text and leaves the system's own wording open.
    EXPECT_EQ(status.error().text().rfind(row.text_starts, 0), 0u)
        << row.what << ": " << status.error().text();
    EXPECT_EQ(window.sharing_status(), HostingStatus{}) << row.what;
    EXPECT_EQ(window.host_fingerprint(), std::nullopt) << row.what;
    EXPECT_TRUE(host.names.names().empty()) << row.what;
    EXPECT_EQ(journal_count("sharing started at 192.0.2.7 as 'Books'"), started) << row.what;
    // Pairing needs a running share, so this shows from another side that none was left half
    // started.
    EXPECT_EQ(window.begin_pairing().error().text(), "this database is not being shared, so no computer can pair with it. Start sharing it first")
        << row.what;
  }
}

// Runs once with an outward address and once without. A machine that cannot name its address still
// shares; just the status and the journal line differ.
TEST(Sharing, StartAndStopAreJournalledWithTheAddressOrItsAbsence) {
  for (const std::optional<std::string>& ip :
       {std::optional<std::string>("192.0.2.7"), std::optional<std::string>()}) {
    TempFolder tmp;
    Host host;
    AppState window(host.services(ip));
    ASSERT_TRUE(window.create(tmp / "books.crv", "Books"));

    const std::size_t stopped = journal_count("sharing stopped");
    // Stopping a window that does not share is allowed and answers with the empty status.
    EXPECT_EQ(window.stop_sharing(), HostingStatus{});
    EXPECT_EQ(journal_count("sharing stopped"), stopped) << "not sharing: no line";

    auto status = window.start_sharing();
    ASSERT_TRUE(status) << status.error().text();
    const std::string where = ip ? *ip + ":" + std::to_string(port_of(*status))
                                 : "an address this machine could not name";
    EXPECT_EQ(status->address.has_value(), ip.has_value());
    const auto lines = Journal::global().lines();
    EXPECT_EQ(lines.back().substr(21), "sharing started at " + where + " as 'Books'");

    EXPECT_EQ(window.stop_sharing(), HostingStatus{});
    EXPECT_EQ(journal_count("sharing stopped"), stopped + 1);
    // The second stop finds nothing to end, so the count stays where the first one put it.
    window.stop_sharing();
    EXPECT_EQ(journal_count("sharing stopped"), stopped + 1);
  }
}

// The windows come from one model and so use one list of names. The first to share gets the
// computer's name, the second the name with 2, and a name given back goes to the next share.
TEST(Sharing, TwoWindowsShareUnderTheComputerNameAndItsSecondNumber) {
  TempFolder tmp;
  Host host;
  AppState first(host.services());
  auto second = first.another_window();
  auto third = first.another_window();
  ASSERT_TRUE(first.create(tmp / "a.crv", "A"));
  ASSERT_TRUE(second->create(tmp / "b.crv", "B"));
  ASSERT_TRUE(third->create(tmp / "c.crv", "C"));

  ASSERT_TRUE(first.start_sharing());
  ASSERT_TRUE(second->start_sharing());
  const std::string name = computer_name();
  EXPECT_EQ(first.sharing().instance(), name);
  EXPECT_EQ(second->sharing().instance(), name + " 2");
  // The identity belongs to the database file and not to the computer, so two shared files show
  // two fingerprints.
  EXPECT_NE(first.sharing_status().fingerprint, second->sharing_status().fingerprint);

  first.stop_sharing();
  ASSERT_TRUE(third->start_sharing());
  EXPECT_EQ(third->sharing().instance(), name);
  // The plain name comes last because it was taken anew after the first window had given it back.
  EXPECT_EQ(host.names.names(), (std::vector<std::string>{name + " 2", name}));
}

// A pairing code ends in three ways, by time, by wrong tries or by being cancelled, and the status
// must stop showing it in each while the share itself goes on. The clock moves just when the test
// moves it, so the limits can be met exactly.
TEST(Sharing, APairingCodeShowsWhileTheServerAcceptsIt) {
  TempFolder tmp;
  core::ManualClock clock;
  Host host;
  AppState window(host.services("192.0.2.7", &clock));
  ASSERT_TRUE(window.create(tmp / "books.crv", "Books"));
  ASSERT_TRUE(window.start_sharing());

  auto opened = window.begin_pairing();
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->pairing);
  const std::string code = opened->pairing->code;
  // Two groups of four. The ranges leave out 0 and 1 and the letters I, L, O and U.
  EXPECT_TRUE(std::regex_match(code, std::regex("[2-9A-HJKMNP-TV-Z]{4}-[2-9A-HJKMNP-TV-Z]{4}")))
      << code;
  EXPECT_EQ(opened->pairing->seconds_left, 900u);

  // Whole seconds left, rounded down; shown up to the 900th second and not after.
  const std::pair<std::chrono::nanoseconds, std::optional<std::uint64_t>> rows[] = {
      {1ms, 899}, {899'998ms, 0}, {1ms, 0}, {1ns, std::nullopt}};
  // The steps add up. After 1 ms, 899.999 seconds are left, shown as 899; then 0.001, shown as 0;
  // then exactly nothing, still shown as 0. One nanosecond later the code is gone.
  for (const auto& [step, left] : rows) {
    clock.advance(step);
    const HostingStatus s = window.sharing_status();
    EXPECT_TRUE(s.on);
    if (left) {
      ASSERT_TRUE(s.pairing) << *left;
      EXPECT_EQ(s.pairing->seconds_left, *left);
      EXPECT_EQ(s.pairing->code, code);
    } else {
      EXPECT_EQ(s.pairing, std::nullopt);
    }
  }

  // A fresh code; the wrong proofs tried show, and ten in all close it.
  auto fresh = window.begin_pairing();
  ASSERT_TRUE(fresh && fresh->pairing);
  EXPECT_EQ(fresh->pairing->seconds_left, 900u);
  // Opening a new code starts the count of wrong proofs again.
  EXPECT_EQ(fresh->wrong_codes, 0u);
  // Borrows the running share to make attempts on it directly, without a desk.
  auto shared = host.shared.lock();
  ASSERT_TRUE(shared);
  // The status is read before each attempt, so the code is seen to be open with i wrong proofs so
  // far. Each attempt names another address, so no single address tries twice.
  for (std::uint32_t i = 0; i < net::PAIRING_WRONG_IN_ALL; ++i) {
    EXPECT_TRUE(window.sharing_status().pairing) << i;
    EXPECT_EQ(window.sharing_status().wrong_codes, i);
    EXPECT_FALSE(shared->pairing.hold().check(shared->fingerprint, net::nonce(), std::string(64, '0'),
                                              fmt::format("10.0.0.{}", i)));
  }
  // Lets go of the share, so that the window alone decides how long it lives.
  shared.reset();
  EXPECT_EQ(window.sharing_status().pairing, std::nullopt);
  // The count outlasts the code it closed, so the status can still tell how many wrong proofs
  // there were.
  EXPECT_EQ(window.sharing_status().wrong_codes, net::PAIRING_WRONG_IN_ALL);
  EXPECT_TRUE(window.sharing_status().on);

  ASSERT_TRUE(window.begin_pairing()->pairing);
  auto cancelled = window.cancel_pairing();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->pairing, std::nullopt);
  EXPECT_EQ(window.sharing_status().pairing, std::nullopt);
  // Asks the share itself as well, since a status that merely hid the code would leave the server
  // accepting it.
  EXPECT_EQ(host.shared.lock()->pairing.pairing_open_for(), std::nullopt);
}

// Follows one desk from connecting to leaving. What it changes must show in the window at once,
// which holds only if both work through the same engine.
TEST(Sharing, ADeskWorksInTheWindowsOwnEngineAndIsListedWhileConnected) {
  TempFolder tmp;
  Host host;
  host.handler->command = core::Command(core::command::RenameDatabase{"Ledger"});
  AppState window(host.services());
  ASSERT_TRUE(window.create(tmp / "books.crv", "Books"));
  // Compared after the desk's rename, which has to raise the number.
  const auto before = window.news_high();
  auto status = window.start_sharing();
  ASSERT_TRUE(status);
  EXPECT_NE(window.diagnostics_with_clock("v", "p", std::nullopt)
                .find("Sharing: on at 192.0.2.7:" + std::to_string(port_of(*status)) +
                      ", 0 desks connected"),
            std::string::npos);

  OpensslDesk desk(port_of(*status));
  // From here on what the handler stored may be read, since it was stored before "ready" was sent.
  ASSERT_TRUE(desk.ready());
  ASSERT_TRUE(host.handler->answer);
  ASSERT_TRUE(*host.handler->answer) << json::to_text(host.handler->answer->error());
  EXPECT_GT(window.news_high(), before);
  EXPECT_EQ(window.report()->display_name, "Ledger");
  // Its place tickets are made under keys from the share's identity, which outlive the share.
  auto identity = net::HostIdentity::load_or_create(tmp / "books.crv");
  // Loading the identity again from the database's path gives the one the share used, so the keys
  // derived from it can be compared.
  ASSERT_TRUE(identity && host.handler->place_secret);
  EXPECT_EQ(host.handler->place_secret->cipher, net::place_secret_of(*identity).cipher);
  EXPECT_EQ(host.handler->place_secret->mac, net::place_secret_of(*identity).mac);
  EXPECT_EQ(window.connected_desks(), (std::vector<ConnectedDesk>{{"Ann", "laptop", "127.0.0.1"}}));
  EXPECT_NE(window.diagnostics_with_clock("v", "p", std::nullopt)
                .find("Sharing: on at 192.0.2.7:" + std::to_string(port_of(*status)) +
                      ", 1 desks connected"),
            std::string::npos);

  EXPECT_EQ(desk.leave(), 0);
  // The host notices the closed connection a moment later on its own side, so this looks every 10
  // ms for at most 5 seconds.
  for (int i = 0; i < 500 && !window.connected_desks().empty(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(window.connected_desks().empty());

  // Stopping ends a desk that is still connected.
  OpensslDesk stays(port_of(*status));
  ASSERT_TRUE(stays.ready());
  EXPECT_EQ(window.connected_desks().size(), 1u);
  window.stop_sharing();
  // No waiting here, unlike after a desk leaves by itself: stop_sharing returns when the desks are
  // gone.
  EXPECT_TRUE(window.connected_desks().empty());
  EXPECT_NE(window.diagnostics_with_clock("v", "p", std::nullopt).find("Sharing: off"),
            std::string::npos);
}

// The database's name is part of the announcement, so a rename has to publish a new one. The
// instance, port and fingerprint stay, and a desk recognises it as the same share.
TEST(Sharing, ARenameIsAnnouncedAgainUnderTheSameInstanceName) {
  TempFolder tmp;
  Host host;
  auto announcer = std::make_shared<RecordingAnnouncer>();
  Services services = host.services();
  services.hosting.announcer = announcer;
  AppState window(services);
  ASSERT_TRUE(window.create(tmp / "books.crv", "Books"));
  auto status = window.start_sharing();
  ASSERT_TRUE(status);
  ASSERT_TRUE(window.execute(core::Command(core::command::RenameDatabase{"Ledger"})));

  // Held to the end of the test. publish takes the same mutex, so nothing after this point may
  // announce again on this thread.
  std::lock_guard lock(announcer->mutex);
  ASSERT_EQ(announcer->seen.size(), 2u);
  for (const net::Announcement& a : announcer->seen) {
    EXPECT_EQ(a.instance, computer_name());
    EXPECT_EQ(a.server, computer_name());
    EXPECT_EQ(a.port, port_of(*status));
    EXPECT_EQ(a.fingerprint, status->fingerprint);
  }
  EXPECT_EQ(announcer->seen[0].database, "Books");
  EXPECT_EQ(announcer->seen[1].database, "Ledger");
  EXPECT_EQ(*announcer->live, 1);  // the first one was withdrawn
  window.stop_sharing();
  EXPECT_EQ(*announcer->live, 0);
}

// The real listener of a share whose first `failures` accepts fail as they do when the
// process has no descriptor to spare.
class FailingListener final : public net::Listener {
 public:
  // Wraps a real listener and takes the number of failures to give before it lets calls through.
  FailingListener(std::unique_ptr<net::Listener> inner, int failures)
      : inner_(std::move(inner)), left_(failures) {}
  net::NetResult<std::optional<net::Accepted>> accept() override {
    // The count only goes down, so after the last failure accept behaves like the real one for
    // good.
    if (left_ > 0) {
      --left_;
      return std::unexpected(
          net::NetError(net::net_error::Io{"cannot accept a connection: Too many open files"}));
    }
    return inner_->accept();
  }
  void close() override { inner_->close(); }
  net::NetResult<std::string> local_addr() const override { return inner_->local_addr(); }
  net::NetResult<std::uint16_t> port() const override { return inner_->port(); }

 private:
  std::unique_ptr<net::Listener> inner_;
  std::atomic<int> left_;
};

// A failure to accept can repeat many times a second. It must be journalled once, shown in the
// diagnostics and not end the share.
TEST(Sharing, AcceptsThatKeepFailingAreJournalledOnceAndTheShareGoesOn) {
  TempFolder tmp;
  Host host;
  Services services = host.services();
  services.hosting.listen = []() -> std::expected<std::unique_ptr<net::Listener>, net::NetError> {
    // Port 0 lets the system choose a free port, which the status then reports.
    auto real = net::TcpListener::bind("127.0.0.1", 0);
    if (!real) return std::unexpected(real.error());
    return std::make_unique<FailingListener>(std::move(*real), 3);
  };
  AppState window(services);
  ASSERT_TRUE(window.create(tmp / "books.crv", "Books"));
  const std::string line =
      "sharing cannot take connections: io: cannot accept a connection: Too many open files";
  const std::size_t before = journal_count(line);
  auto status = window.start_sharing();
  ASSERT_TRUE(status);

  // Asks for the status on every round and gives the line up to 10 seconds to appear, since the
  // accepts fail on another thread.
  for (int i = 0; i < 1000 && journal_count(line) == before; ++i) {
    EXPECT_TRUE(window.sharing_status().on);
    std::this_thread::sleep_for(10ms);
  }
  // More readings after the line has appeared must not write it again.
  for (int i = 0; i < 5; ++i) window.sharing_status();
  EXPECT_EQ(journal_count(line), before + 1);
  EXPECT_NE(window.diagnostics_with_clock("v", "p", std::nullopt).find(line), std::string::npos);

  // The accept thread kept trying: a desk is served.
  OpensslDesk desk(port_of(*status));
  EXPECT_TRUE(desk.ready());
  EXPECT_EQ(window.connected_desks().size(), 1u);
}

// The engine of a window whose next reading of its database, once armed, waits until the
// test lets it go on.
struct Gate {
  // Armed by the test and disarmed by the first reading that meets it. The two promises can be
  // fulfilled once each, so a gate serves one stop.
  std::atomic<bool> armed{false};
  std::promise<void> entered;
  std::promise<void> release;
};

class GatedEngine final : public SessionEngine {
 public:
  GatedEngine(core::Database db, std::shared_ptr<Gate> gate)
      : inner_(engine_session(std::move(db))), gate_(std::move(gate)) {}
  core::Database& database() override {
    // The exchange lets one reading through to the wait; later ones, and those of other engines
    // with the same gate, go straight on.
    if (gate_->armed.exchange(false)) {
      gate_->entered.set_value();
      gate_->release.get_future().wait();
    }
    return inner_->database();
  }
  std::uint64_t latest_notice() const override { return inner_->latest_notice(); }
  core::Engine* command_engine() override { return inner_->command_engine(); }
  core::Answer execute(const Caller& caller, core::Command command) override {
    return inner_->execute(caller, std::move(command));
  }

 private:
  std::unique_ptr<SessionEngine> inner_;
  std::shared_ptr<Gate> gate_;
};

// Starting a share takes time, and the window may open another file meanwhile. The start has to
// notice that at the end, undo what it did and refuse, or the old database would stay shared
// behind a window that shows the new one.
TEST(Sharing, AWindowThatTurnsToAnotherDatabaseWhileSharingStartsDoesNotShareTheOldOne) {
  TempFolder tmp;
  Host host;
  auto gate = std::make_shared<Gate>();
  Services services = host.services();
  services.make_engine = [gate](core::Database db) -> std::unique_ptr<SessionEngine> {
    return std::make_unique<GatedEngine>(std::move(db), gate);
  };
  AppState window(services);
  ASSERT_TRUE(window.create(tmp / "books.crv", "Books"));
  const std::size_t started = journal_count("sharing started at 192.0.2.7 as 'Books'");

  // Armed after create has finished; earlier, one of its own readings could have stopped at the
  // gate and hung the test.
  gate->armed = true;
  // On another thread, because this call stops at the gate until the test releases it.
  auto starting = std::async(std::launch::async, [&] { return window.start_sharing(); });
  // It holds the engine of Books and reads its name; meanwhile the window opens another.
  gate->entered.get_future().wait();
  // Has to succeed while the start is still held, so opening cannot be waiting for the sharing to
  // finish.
  ASSERT_TRUE(window.create(tmp / "other.crv", "Other"));
  gate->release.set_value();
  auto status = starting.get();

  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            SharingError(sharing_error::Message{
                "the window turned to another database while sharing was starting. Start sharing again",
                core::Said("sharing.movedOn")}));
  EXPECT_EQ(window.sharing_status(), HostingStatus{});
  // The name that the abandoned start may have taken is back.
  EXPECT_TRUE(host.names.names().empty());
  EXPECT_EQ(journal_count("sharing started at 192.0.2.7 as 'Books'"), started);
  // Nothing holds Books any more: another window opens it.
  AppState other(without_snapshots());
  // The open would fail if the abandoned start still held the old database's lock.
  EXPECT_TRUE(other.open(OpenOptions::at(tmp / "books.crv")));
  // The window shares what it has now.
  auto now = window.start_sharing();
  // The refused start leaves nothing in the way of a new one.
  ASSERT_TRUE(now) << now.error().text();
  EXPECT_TRUE(now->on);
}

// A share belongs to the session it was started in. Each row ends that session in another way,
// even by opening the same file again, and the port, the name and the entry among the windows must
// all go with it.
TEST(Sharing, TheShareEndsWhenTheWindowTurnsAwayOrCloses) {
  struct Row {
    std::string what;
    std::function<void(Windows&, const std::shared_ptr<AppState>&, const fs::path& folder)> event;
  };
  const std::vector<Row> rows = {
      {"opens another database",
       [](Windows&, const std::shared_ptr<AppState>& w, const fs::path& folder) {
         ASSERT_TRUE(w->create(folder / "other.crv", "Other"));
       }},
      {"opens the same database again",
       [](Windows&, const std::shared_ptr<AppState>& w, const fs::path& folder) {
         ASSERT_TRUE(w->open(OpenOptions::at(folder / "books.crv")));
       }},
      {"connects to a host",
       [](Windows&, const std::shared_ptr<AppState>& w, const fs::path&) {
         w->adopt_remote(std::make_unique<RemoteSession>(
             std::make_unique<testing_support::FakeClient>(),
             std::make_shared<std::atomic<std::uint64_t>>(0),
             NewsPump::start(std::make_unique<testing_support::QuietSource>(),
                             [](std::uint64_t) {}),
             RemoteOpen{"Stock", "hostbox", "Ann", "192.168.1.4:5000", std::nullopt},
             std::string(64, 'e')));
       }},
      {"is closed", [](Windows& windows, const std::shared_ptr<AppState>&,
                       const fs::path&) { windows.remove("w"); }},
  };
  for (const Row& row : rows) {
    TempFolder tmp;
    Host host;
    // The windows are made from this model and so use the fixture's handler and names.
    Windows windows(std::make_shared<AppState>(host.services()));
    windows.add("main");
    std::shared_ptr<AppState> window = windows.add("w");
    ASSERT_TRUE(window->create(tmp / "books.crv", "Books")) << row.what;
    auto status = window->start_sharing();
    ASSERT_TRUE(status) << row.what;
    const int port = port_of(*status);
    // Asked on behalf of "main", the search finds the other window that shares under this
    // fingerprint.
    EXPECT_EQ(windows.holding_host(*status->fingerprint, "main"), "w") << row.what;
    ASSERT_TRUE(accepts(port)) << row.what;

    // Watches the window without keeping it alive, so the closing row can really end it.
    std::weak_ptr<AppState> watched = window;
    row.event(windows, window, tmp.path());
    // The test's own pointer would otherwise keep the removed window, and its share, alive.
    if (row.what == "is closed") window.reset();
    EXPECT_FALSE(accepts(port)) << row.what;
    EXPECT_TRUE(host.names.names().empty()) << row.what;
    EXPECT_EQ(windows.holding_host(*status->fingerprint, "main"), std::nullopt) << row.what;
    // After the closing row there may be no window left to ask; in the other rows it lives on, and
    // its status must be off.
    if (auto still = watched.lock()) {
      EXPECT_FALSE(still->sharing_status().on) << row.what;
    }
  }
}

// Announcing is an extra and not a condition for sharing: when it fails the share still runs and
// accepts desks, the status says so and the journal gives the reason. Each rename tries again.
TEST(Sharing, TheStatusSaysWhetherTheShareStandsAnnouncedAndTheJournalWhyNot) {
  const std::string no_mdns = "could not start mDNS: Address already in use";
  const std::string no_announcer = "io: nothing announces on this computer";
  auto announcer = std::make_shared<RecordingAnnouncer>();
  struct Row {
    std::string what;
    std::shared_ptr<net::Announcer> announcer;
    bool fails_at_start;  // else it fails at the rename, after announcing at the start
  };
  const std::vector<Row> rows = {
      {"no announcer", nullptr, true},
      {"announcing fails", announcer, true},
      {"announcing again fails", announcer, false},
  };
  for (const Row& row : rows) {
    TempFolder tmp;
    Host host;
    Services services = host.services();
    services.hosting.announcer = row.announcer;
    {
      // The block frees the mutex before start_sharing, which takes it again inside publish.
      std::lock_guard lock(announcer->mutex);
      announcer->refusal.reset();
      if (row.fails_at_start) announcer->refusal = net::NetError(net::net_error::Protocol{no_mdns});
    }
    // Without an announcer the reason is the window's own sentence; otherwise it is the
    // announcer's error with its kind in front.
    const std::string reason = row.announcer ? "protocol: " + no_mdns : no_announcer;
    const std::string line = "sharing is not announced on the network: " + reason;
    AppState window(services);
    ASSERT_TRUE(window.create(tmp / "books.crv", "Books")) << row.what;
    const std::size_t before = journal_count(line);

    auto status = window.start_sharing();
    ASSERT_TRUE(status) << row.what << ": " << status.error().text();
    EXPECT_TRUE(status->on) << row.what;
    EXPECT_EQ(status->announced, !row.fails_at_start) << row.what;
    EXPECT_TRUE(accepts(port_of(*status))) << row.what << ": the share runs all the same";
    EXPECT_EQ(journal_count(line), before + (row.fails_at_start ? 1 : 0)) << row.what;
    EXPECT_NE(json::to_text(*status).find(
                  fmt::format(R"("announced":{})", row.fails_at_start ? "false" : "true")),
              std::string::npos)
        << row.what;

    if (!row.fails_at_start) {
      // The announcement from the start stands at this point, and just the next one is made to
      // fail.
      std::lock_guard lock(announcer->mutex);
      announcer->refusal = net::NetError(net::net_error::Protocol{no_mdns});
    }
    ASSERT_TRUE(window.execute(core::Command(core::command::RenameDatabase{"Ledger"}))) << row.what;
    EXPECT_FALSE(window.sharing_status().announced) << row.what;
    // Each failed attempt adds one line: two where the start failed as well, one where only the
    // rename did.
    EXPECT_EQ(journal_count(line), before + (row.fails_at_start ? 2 : 1)) << row.what;
    // In the last row this shows that the old announcement was withdrawn even though the new one
    // failed; left standing, it would carry the old database name.
    EXPECT_EQ(*announcer->live, 0) << row.what << ": nothing is left announced";

    // Once announcing works again, the next rename stands announced.
    {
      std::lock_guard lock(announcer->mutex);
      announcer->refusal.reset();
    }
    ASSERT_TRUE(window.execute(core::Command(core::command::RenameDatabase{"Books"}))) << row.what;
    // With no announcer at all nothing can get better, so that row stays unannounced.
    EXPECT_EQ(window.sharing_status().announced, row.announcer != nullptr) << row.what;
    window.stop_sharing();
    EXPECT_EQ(window.sharing_status(), HostingStatus{}) << row.what;
    EXPECT_EQ(*announcer->live, 0) << row.what;
  }
}

// A share as the browser reports it: bare addresses with the port apart. The server and database
// names are fixed.
net::DiscoveredHost heard(std::string instance, std::string fingerprint,
                          std::vector<std::string> addresses, std::uint16_t port = 5000) {
  return {std::move(instance), std::move(addresses), "Stock", "hostbox", std::move(fingerprint),
          1, port};
}

// Addresses are joined with the port, and IPv6 ones are put in brackets so that the port's colon
// stays clear. IPv4 comes first, and within each family the order heard is kept. Link-local IPv6,
// which covers fe80 up to febf, needs an interface after a percent sign: "fe80::2%3" is kept,
// while "fe80::1" and "febf::9" are dropped.
TEST(NearbyHosts, AreTheSharesHeardWithTheAddressesADeskCanDial) {
  struct Row {
    std::string what;
    std::vector<std::string> addresses;
    std::vector<std::string> dialled;
  };
  const std::vector<Row> rows = {
      {"IPv4 first, then IPv6 in the order heard",
       {"2001:db8::5", "192.168.1.20", "fd00::7", "10.0.0.5"},
       {"192.168.1.20:5000", "10.0.0.5:5000", "[2001:db8::5]:5000", "[fd00::7]:5000"}},
      {"a link-local address only with the interface it was heard on",
       {"fe80::1", "fe80::2%3", "febf::9"},
       {"[fe80::2%3]:5000"}},
      {"nothing a desk can dial", {"fe80::1"}, {}},
      {"no address at all", {}, {}},
  };
  for (const Row& row : rows) {
    const NearbyHost host = nearby_host(heard("Front desk", "ab", row.addresses));
    EXPECT_EQ(host.addresses, row.dialled) << row.what;
    // The single address is the first of the list, or empty when none can be dialled. The host
    // itself is still returned.
    EXPECT_EQ(host.address, row.dialled.empty() ? std::nullopt : std::optional(row.dialled[0]))
        << row.what;
    EXPECT_EQ(host.instance, "Front desk");
    EXPECT_EQ(host.database, "Stock");
    EXPECT_EQ(host.server, "hostbox");
    EXPECT_EQ(host.fingerprint, "ab");
    EXPECT_EQ(host.protocol, 1u);
  }
  // What the page is given: every member, in order, and null for no address.
  EXPECT_EQ(json::to_text(nearby_host(heard("Front desk", "ab", {"fe80::1"}))),
            R"({"instance":"Front desk","database":"Stock","server":"hostbox","address":null,)"
            R"("addresses":[],"fingerprint":"ab","protocol":1})");
}

// The window's own share is recognised by its fingerprint. Two windows of one program share here,
// and each must see the other's but not its own.
TEST(NearbyHosts, LeaveOutTheWindowsOwnShareAndKeepTheOrderHeard) {
  TempFolder tmp;
  Host host;
  std::vector<net::DiscoveredHost> network;
  std::vector<std::chrono::milliseconds> listened;
  Services services = host.services();
  // Refers to the test's locals, so the network can be filled in after the windows are built, once
  // the fingerprints are known.
  services.hosting.browse = [&](std::chrono::milliseconds within)
      -> std::expected<std::vector<net::DiscoveredHost>, net::NetError> {
    listened.push_back(within);
    return network;
  };
  AppState window(services);
  auto other = window.another_window();
  ASSERT_TRUE(window.create(tmp / "books.crv", "Books"));
  ASSERT_TRUE(other->create(tmp / "ledger.crv", "Ledger"));
  auto mine = window.start_sharing();
  auto theirs = other->start_sharing();
  ASSERT_TRUE(mine && theirs);
  // The entry with the first window's fingerprint is called "Zed", and two entries have the same
  // address. A filter by name or address would therefore leave out the wrong ones.
  network = {heard("Attic", "11", {"192.168.1.9"}), heard("Zed", *mine->fingerprint, {"10.0.0.5"}),
             heard("Basement", *theirs->fingerprint, {"10.0.0.5"}, 6000)};

  auto seen = window.nearby_hosts();
  ASSERT_TRUE(seen) << seen.error().text();
  EXPECT_EQ(*seen, (std::vector<NearbyHost>{nearby_host(network[0]), nearby_host(network[2])}));
  auto seen_there = other->nearby_hosts();
  ASSERT_TRUE(seen_there);
  EXPECT_EQ(*seen_there,
            (std::vector<NearbyHost>{nearby_host(network[0]), nearby_host(network[1])}));
  // Two calls made two searches, each for the standard time; the second window did not reuse the
  // first one's result.
  EXPECT_EQ(listened, (std::vector<std::chrono::milliseconds>{net::BROWSE_TIME, net::BROWSE_TIME}));

  window.stop_sharing();
  // The same three entries are heard, but the window no longer has a share of its own to leave
  // out.
  seen = window.nearby_hosts();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->size(), 3u) << "not sharing: every share heard is listed";
}

// A failed search is an error with its text, while services without a browse function are no error
// and give an empty list.
TEST(NearbyHosts, ABrowsingFailureIsItsTextAndNoBrowserFindsNothing) {
  Host host;
  Services services = host.services();
  services.hosting.browse = [](std::chrono::milliseconds)
      -> std::expected<std::vector<net::DiscoveredHost>, net::NetError> {
    return std::unexpected(net::NetError(net::net_error::Protocol{"could not browse: no bus"}));
  };
  AppState failing(services);
  auto refused = failing.nearby_hosts();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "protocol: could not browse: no bus");

  AppState without(host.services());
  auto none = without.nearby_hosts();
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace orvan::app
