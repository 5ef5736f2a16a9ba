#include <regex>

#include "server.hpp"
#include "shell_fixture.hpp"

namespace orvan::shell {
namespace {

using nlohmann::json;

// Ends every connection as soon as its TLS handshake is done.
class Hangup final : public net::ConnectionHandler {
 public:
  void serve(net::Connection&) override {}
};

app::HostServices hosting() {
  app::HostServices s;
  s.handlers = [](const std::shared_ptr<net::Shared>&) { return std::make_shared<Hangup>(); };
  s.own_address = [] { return std::optional<std::string>("192.0.2.7"); };
  return s;
}

class HostingCommands : public ShellFixture {
 protected:
  HostingCommands() : ShellFixture(nullptr, hosting()) {}
};

const json off = {
    {"on", false}, {"address", nullptr}, {"fingerprint", nullptr}, {"pairing", nullptr}};

TEST_F(HostingCommands, AWindowWithoutADatabaseIsToldWhyAndNeverShares) {
  // The members in their order, as the page's reader and the status' description agree.
  std::promise<Answer> answered;
  ASSERT_TRUE(dispatch(shell_, Call{"sharing_status", "main"},
                       [&](Answer a) { answered.set_value(std::move(a)); }));
  EXPECT_EQ(answered.get_future().get().value().text,
            R"({"on":false,"address":null,"fingerprint":null,"pairing":null})");
  EXPECT_EQ(call("sharing_status").value(), off);
  EXPECT_EQ(call("stop_sharing").value(), off);
  EXPECT_EQ(call("connected_desks").value(), json::array());
  EXPECT_EQ(call("start_sharing").error(), "no database is open");
  for (const char* name : {"begin_pairing", "cancel_pairing"})
    EXPECT_EQ(call(name).error(), "the database is not being shared") << name;
  for (const char* name : {"sharing_status", "start_sharing", "stop_sharing", "begin_pairing",
                           "cancel_pairing", "connected_desks"})
    EXPECT_EQ(call(name, json::object(), "window-9").error(), "this window has closed") << name;
}

TEST_F(HostingCommands, AShareRunsOffTheWindowsThreadAndCarriesItsPairingCode) {
  // Starting binds, loads the identity and stops by joining threads: never on the main thread.
  for (const char* name :
       {"sharing_status", "start_sharing", "stop_sharing", "begin_pairing", "cancel_pairing"})
    EXPECT_NE(find_command(name)->runs, Runs::main) << name;

  ASSERT_TRUE(
      call("create_database", {{"path", file("Books.crv").string()}, {"displayName", "Books"}}));
  auto on = call("start_sharing");
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ((*on)["on"], true);
  EXPECT_TRUE(
      std::regex_match((*on)["address"].get<std::string>(), std::regex(R"(192\.0\.2\.7:[0-9]+)")));
  EXPECT_TRUE(
      std::regex_match((*on)["fingerprint"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  EXPECT_EQ((*on)["pairing"], nullptr);
  EXPECT_EQ(call("sharing_status").value(), *on);

  auto pairing = call("begin_pairing");
  ASSERT_TRUE(pairing) << pairing.error();
  const json& code = (*pairing)["pairing"];
  EXPECT_TRUE(
      std::regex_match(code["code"].get<std::string>(), std::regex("[2-9A-Z]{4}-[2-9A-Z]{4}")));
  EXPECT_LE(code["seconds_left"].get<int>(), 900);
  EXPECT_GE(code["seconds_left"].get<int>(), 890);
  EXPECT_EQ(call("sharing_status").value()["pairing"]["code"], code["code"]);
  EXPECT_EQ(call("cancel_pairing").value()["pairing"], nullptr);
  EXPECT_EQ(call("connected_desks").value(), json::array());

  EXPECT_EQ(call("stop_sharing").value(), off);
  EXPECT_EQ(call("sharing_status").value(), off);
}

}  // namespace
}  // namespace orvan::shell
