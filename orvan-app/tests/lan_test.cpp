// Two windows of this process on loopback, one sharing its database and one working in
// it as a desk: the whole road from the share through pairing and sign-in to commands,
// news and the end of the share, over the real server, client and TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/app/import/preview.hpp"
#include "orvan/app/pairings.hpp"
#include "orvan/app/secret_store.hpp"
#include "orvan/app/session.hpp"
#include "session_fakes.hpp"
#include "orvan/app/sharing.hpp"

namespace orvan::app {
namespace {

using namespace std::chrono_literals;
using testing_support::TempFolder;
using testing_support::without_snapshots;

core::Command command(std::string_view text) {
  auto c = json::from_text<core::Command>(text);
  EXPECT_TRUE(c) << text;
  return c ? std::move(*c) : core::Command();
}

std::string insert(std::string_view name) {
  return fmt::format(R"({{"command":"commit_edit","args":{{"table":"members","edits":[)"
                     R"({{"edit":"insert","values":{{"name":{{"type":"text","value":"{}"}}}}}}]}}}})",
                     name);
}

std::string outcome(const core::Answer& a) {
  if (a) return "ok";
  const core::Said* said = a.error().said();
  return said ? said->key : a.error().text();
}

// A host window sharing "Club" with a table Members, and a desk window paired with it and
// signed in as Ann.
class Lan : public ::testing::Test {
 protected:
  void SetUp() override {
    Services host_services = without_snapshots();
    host_services.hosting.own_address = [] { return std::optional<std::string>("127.0.0.1"); };
    host_services.hosting.advertised = &names_;
    host_.emplace(host_services);
    ASSERT_TRUE(host().create(tmp_ / "Club.crv", "Club"));
    ASSERT_EQ(outcome(host().execute(command(R"({"command":"create_table","args":{"display_name":"Members","fields":[)"
                                             R"({"display_name":"Name","field_type":{"kind":"text","max_len":null}}]}})"))),
              "ok");
    ASSERT_EQ(outcome(host().execute(command(R"({"command":"create_user","args":{"login":"ann","display_name":"Ann",)"
                                             R"("password":"a long password","role":"Administrator"}})"))),
              "ok");

    auto shared = host().start_sharing();
    ASSERT_TRUE(shared) << shared.error().text();
    ASSERT_TRUE(shared->address && shared->fingerprint);
    auto pairing = host().begin_pairing();
    ASSERT_TRUE(pairing && pairing->pairing);
    const NearbyHost nearby{"Front desk", "Club", "Front desk", shared->address, {*shared->address}, *shared->fingerprint, 1};

    Services desk_services = without_snapshots();
    desk_services.pairings = std::make_shared<Pairings>(memory_secret_store());
    desk_.emplace(desk_services);
    ASSERT_TRUE(desk().create(tmp_ / "Own.crv", "Own"));

    // The code goes only to the computer with the fingerprint the person confirmed.
    auto paired = desk().pair_with_host(nearby, pairing->pairing->code, *shared->fingerprint);
    ASSERT_TRUE(paired) << paired.error().text();
    ASSERT_EQ(desk().known_hosts().size(), 1u);
    EXPECT_EQ(host().connected_desks().size(), 0u);

    auto opened = desk().connect_to_host(nearby, "ann", "a long password");
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->database, "Club");
  }
  void TearDown() override {
    desk_.reset();
    host_.reset();
  }

  AppState& host() { return *host_; }
  AppState& desk() { return *desk_; }
  std::size_t members() {
    const auto rows = host().execute(command(R"({"command":"query_rows","args":{"table":"members","limit":10}})"));
    EXPECT_TRUE(rows);
    return rows ? rows->get_if<core::response::Rows>()->data.total : 0;
  }

  TempFolder tmp_;
  Advertised names_;
  std::optional<AppState> host_;
  std::optional<AppState> desk_;
};

TEST_F(Lan, AWindowWorksInADatabaseAnotherWindowShares) {
  // Its two connections, commands and news, hold one seat.
  ASSERT_EQ(host().connected_desks().size(), 1u);
  EXPECT_EQ(host().connected_desks()[0].person, "Ann");

  // Records edited on both sides; each sees the other's, and the host's change reaches
  // the desk as news.
  EXPECT_EQ(outcome(desk().execute(command(insert("Bo")))), "ok");
  const std::uint64_t before = desk().news_high().value_or(0);
  EXPECT_EQ(outcome(host().execute(command(insert("Cy")))), "ok");
  const auto both = host().execute(command(R"({"command":"query_rows","args":{"table":"members","limit":10}})"));
  ASSERT_TRUE(both);
  const std::string seen_at_host = json::to_text(*both);
  EXPECT_NE(seen_at_host.find("Bo"), std::string::npos);
  EXPECT_NE(seen_at_host.find("Cy"), std::string::npos);
  const auto at_desk = desk().execute(command(R"({"command":"query_rows","args":{"table":"members","limit":10}})"));
  ASSERT_TRUE(at_desk);
  EXPECT_NE(json::to_text(*at_desk).find("Cy"), std::string::npos);
  bool heard = false;
  for (int i = 0; i < 100 && !heard; ++i) {
    heard = desk().news_high().value_or(0) > before;
    if (!heard) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(heard) << "the desk heard no news of the host's record";

  // The host stops sharing: the desk is told its connection is lost.
  host().stop_sharing();
  EXPECT_EQ(outcome(desk().execute(command(insert("Di")))), "net.connectionLost");
  EXPECT_FALSE(desk().connection());
}

// An import's set of changes takes no edit of another road: not the desk's while the host
// imports, not the desk's own window's while the desk imports over its one connection.
TEST_F(Lan, WhileEitherSideImportsTheOtherEditsAreRefusedAndNothingOfThemIsUndone) {
  std::string text = "part,count\n";
  for (int i = 1; i <= 12'000; ++i) text += "bolt " + std::to_string(i) + "," + std::to_string(i) + "\n";
  testing_support::write_file(tmp_ / "parts.csv", text);
  const auto preview = import::preview(tmp_ / "parts.csv", {});
  ASSERT_TRUE(preview.has_value()) << preview.error().text();
  ASSERT_EQ(outcome(desk().execute(command(insert("Before")))), "ok");

  struct Case {
    const char* name;
    AppState& importing;
  };
  for (const Case& c : {Case{"the host imports", host()}, Case{"the desk imports", desk()}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> stop{false};
    std::vector<std::string> told;
    bool reported = false;
    const orvan::import::Progress progress{[&](std::uint64_t, std::optional<std::uint64_t>) {
                                             if (reported) return;
                                             reported = true;
                                             for (int i = 0; i < 3; ++i)
                                               told.push_back(outcome(desk().execute(command(insert("Meanwhile")))));
                                             stop = true;
                                           },
                                           &stop};
    const auto ran = c.importing.import(tmp_ / "parts.csv", preview->plan, {}, progress);
    EXPECT_FALSE(ran.has_value()) << "stopped";
    EXPECT_TRUE(reported);
    EXPECT_EQ(told, std::vector<std::string>(3, "changeSet.underWay"));
    EXPECT_EQ(members(), 1u) << "the edit made before stays; none was taken into the undone set";
  }
  EXPECT_EQ(outcome(desk().execute(command(insert("After")))), "ok");
  EXPECT_EQ(members(), 2u);
}

}  // namespace
}  // namespace orvan::app
