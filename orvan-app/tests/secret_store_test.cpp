#include "orvan/app/secret_store.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "desk_fakes.hpp"

namespace orvan::app {
namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::EnvVar;
using testing_support::MemorySecretStore;
using testing_support::StoredItem;
using testing_support::TempFolder;

const std::string fp_a(64, 'a');
const std::string fp_b(64, 'b');

TEST(StoredPairings, AreWrittenCompactlyWithAllEightKeysInOrder) {
  const std::vector<net::PairedHost> hosts = {
      {fp_a, "tok-a", "Stock", "hostbox", "192.168.1.20:50123", "db-1", "2026-12-18 09:30:00",
       std::string(64, 'c')},
      {fp_b, "tok-b", "Shop \"East\"", "till", std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(
      credentials::text_of(hosts),
      "[{\"fingerprint\":\"" + fp_a +
          "\",\"device_token\":\"tok-a\",\"database\":\"Stock\",\"server\":\"hostbox\","
          "\"address\":\"192.168.1.20:50123\",\"database_id\":\"db-1\","
          "\"last_connected\":\"2026-12-18 09:30:00\",\"place\":\"" +
          std::string(64, 'c') +
          "\"},"
          "{\"fingerprint\":\"" +
          fp_b +
          "\",\"device_token\":\"tok-b\",\"database\":\"Shop \\\"East\\\"\",\"server\":\"till\","
          "\"address\":null,\"database_id\":null,\"last_connected\":null,\"place\":null}]");
  EXPECT_EQ(credentials::text_of({}), "[]");
  EXPECT_EQ(credentials::list_of(credentials::text_of(hosts)), hosts);
}

TEST(StoredPairings, AreReadInEveryAcceptedShapeAndRefusedWhole) {
  const std::string head = "{\"fingerprint\":\"" + fp_a + "\",\"device_token\":\"t\",";
  const net::PairedHost bare{fp_a, "t", "D", "S", std::nullopt, std::nullopt, std::nullopt};
  struct Row {
    std::string text;
    std::optional<std::vector<net::PairedHost>> read;
  };
  const std::vector<Row> rows = {
      {"[]", std::vector<net::PairedHost>{}},
      {" \n [ ] \t", std::vector<net::PairedHost>{}},
      // the optional keys missing, or null
      {"[" + head + "\"database\":\"D\",\"server\":\"S\"}]", std::vector{bare}},
      {"[" + head + "\"database\":\"D\",\"server\":\"S\",\"address\":null}]", std::vector{bare}},
      // an extra key is skipped
      {"[" + head + "\"database\":\"D\",\"server\":\"S\",\"colour\":[1,{\"x\":2}]}]",
       std::vector{bare}},
      // keys in another order
      {"[{\"server\":\"S\",\"database\":\"D\",\"device_token\":\"t\",\"fingerprint\":\"" + fp_a +
           "\"}]",
       std::vector{bare}},
      // an entry as the array of its seven values, as releases before the place ticket
      // accepted it
      {"[[\"" + fp_a + "\",\"t\",\"D\",\"S\",\"10.0.0.2:7\",null,\"2026-01-02 03:04:05\"]]",
       std::vector{net::PairedHost{fp_a, "t", "D", "S", "10.0.0.2:7", std::nullopt,
                                   "2026-01-02 03:04:05"}}},
      // refused: not JSON, not an array, a required key missing or ill-typed, a key twice,
      // one bad entry among good ones, something after the array
      {"paired", std::nullopt},
      {"", std::nullopt},
      {"{\"hosts\":[]}", std::nullopt},
      {"[" + head + "\"database\":\"D\"}]", std::nullopt},
      {"[" + head + "\"database\":\"D\",\"server\":7}]", std::nullopt},
      {"[" + head + "\"database\":\"D\",\"server\":\"S\",\"server\":\"T\"}]", std::nullopt},
      {"[" + head + "\"database\":\"D\",\"server\":\"S\"},{\"fingerprint\":\"x\"}]", std::nullopt},
      {"[] []", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(credentials::list_of(row.text), row.read) << row.text;
}

TEST(StoredPairings, LoadTellsAnEmptyStoreFromOneThatCouldNotBeRead) {
  auto item = std::make_shared<StoredItem>();
  MemorySecretStore store(item);
  auto none = credentials::load(store);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  item->text = "not a list";
  EXPECT_FALSE(credentials::load(store));

  item->text = "[]";
  item->failure = "Cannot autolaunch D-Bus without X11 $DISPLAY";
  auto failed = credentials::load(store);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot autolaunch D-Bus without X11 $DISPLAY");
}

// A session bus of the test's own, without activation, and gnome-keyring's Secret Service
// on it with an unlocked login collection in a folder of the test's own.
class KeyringSession {
 public:
  explicit KeyringSession(const TempFolder& tmp) {
    const auto config = tmp / "bus.conf";
    testing_support::write_file(
        config,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:path=" +
            (tmp / "bus").string() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
            "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
            "own=\"*\"/></policy></busconfig>\n");
    bus_ = std::make_unique<Child>(std::vector<std::string>{
        "dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config.string()});
    if (auto line = bus_->read_line()) address_ = *line;
    if (address_.empty()) return;
    fs::create_directories(tmp / "run");
    fs::permissions(tmp / "run", fs::perms::owner_all);
    EnvVar bus("DBUS_SESSION_BUS_ADDRESS", address_);
    EnvVar home("HOME", tmp.path().string());
    EnvVar data("XDG_DATA_HOME", (tmp / "data").string());
    EnvVar runtime("XDG_RUNTIME_DIR", (tmp / "run").string());
    // The login collection's password on its input; exec, so that stopping the child
    // stops the daemon.
    testing_support::write_file(tmp / "password", "keyring-of-the-test");
    keyring_ = std::make_unique<Child>(std::vector<std::string>{
        "sh", "-c",
        "exec gnome-keyring-daemon --foreground --unlock --components=secrets < '" +
            (tmp / "password").string() + "'"});
    // Ready once the service's name has an owner on the bus.
    for (int tries = 0; tries < 200 && !ready_; ++tries) {
      Child ask({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                 "string:org.freedesktop.secrets"});
      while (auto line = ask.read_line()) {
        if (line->find("boolean true") != std::string::npos) ready_ = true;
      }
      ask.finish();
      if (!ready_) ::usleep(50'000);
    }
  }
  ~KeyringSession() {
    keyring_.reset();
    bus_.reset();
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> keyring_;
  std::string address_;
  bool ready_ = false;
};

// What `secret-tool` finds under the item's attributes, on the test's bus.
std::optional<std::string> looked_up(const std::string& address) {
  EnvVar bus("DBUS_SESSION_BUS_ADDRESS", address);
  Child tool({"secret-tool", "lookup", "service", "Orvanta", "username", "paired-hosts"});
  std::string out;
  bool any = false;
  while (auto line = tool.read_line()) {
    out += *line;
    any = true;
  }
  return tool.finish() == 0 && any ? std::optional<std::string>(out) : std::nullopt;
}

// The only test of this program that talks to a Secret Service: the process keeps its
// first session bus, so this one is the test's own.
TEST(DesktopSecretStore, KeepsTheItemInARealSecretService) {
  TempFolder tmp;
  KeyringSession session(tmp);
  ASSERT_TRUE(session.ready()) << "gnome-keyring-daemon did not come up on " << session.address();
  EnvVar bus("DBUS_SESSION_BUS_ADDRESS", session.address());

  auto store = desktop_secret_store();
  auto none = credentials::load(*store);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(looked_up(session.address()), std::nullopt);

  const std::vector<net::PairedHost> hosts = {
      {fp_a, "tok-a", "Stock", "hostbox", "192.168.1.20:50123", "db-1", "2026-12-18 09:30:00"}};
  ASSERT_TRUE(credentials::store(*store, hosts));
  EXPECT_EQ(looked_up(session.address()), credentials::text_of(hosts));
  auto again = credentials::load(*store);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, hosts);

  // Replaced whole; an empty list stays an item.
  ASSERT_TRUE(credentials::store(*store, {}));
  EXPECT_EQ(looked_up(session.address()), "[]");
  EXPECT_EQ(credentials::load(*store), std::vector<net::PairedHost>{});
}

}  // namespace
}  // namespace orvan::app
