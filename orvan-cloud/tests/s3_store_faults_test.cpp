// The store against a server of the tests' own that fails on request: pauses, retries,
// resumed downloads, endless listings, error pages, lost replies, and what people read.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <numeric>
#include <utility>
#include <variant>
#include <vector>

#include "failing_calls.hpp"
#include "orvan/cloud/s3_store.hpp"
#include "test_servers.hpp"

namespace orvan::cloud {
namespace {

using namespace std::chrono_literals;
using testing::ChildServer;
using testing::FakeWaiter;
using testing::TempDir;

// Curl's write callback. The data has no terminating zero, so the length must be passed on, and
// returning anything but the full length would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A plain request to the fault server's control addresses.
std::string control(const ChildServer& server, const std::string& path, const std::string& body = {}) {
  CURL* curl = curl_easy_init();
  std::string reply;
  const std::string url = "http://" + server.endpoint() + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Setting the post fields turns the request into a POST. Curl keeps only the pointer, so `body`
  // has to live until the request is done, as it does here.
  if (!body.empty() || path == "/__faults") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return reply;
}

// One fault server serves the whole suite, so its rules and its log outlive a test. SetUp clears
// the rules and notes how long the log is, and `requests` shows only what came after that. Each
// test usually stores what it needs first, sets its faults next, and then counts the requests and
// the pauses. The pauses are recorded by a fake waiter, which lets the tests check the waiting
// between attempts exactly.
class S3Faults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ChildServer({"python3", ORVAN_FAULT_SERVER});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server_->port(), 0) << "the fault server did not start";
    // Rules with `times` at -1 never run out, so those of the previous test would otherwise still
    // hit this one.
    faults(nlohmann::json::array());
    log_start_ = nlohmann::json::parse(control(*server_, "/__log")).size();
  }

  // Replaces the rules set before. A rule without `times` applies to one request, -1 means every
  // one, and two rules of the same kind are used up one after the other. Control requests do not
  // count among the logged ones, so calling this in mid-test does not upset the counts.
  void faults(const nlohmann::json& rules) { control(*server_, "/__faults", rules.dump()); }
  // The requests received since the test began.
  nlohmann::json requests() {
    // The log covers the whole suite; the part before `log_start_` belongs to earlier tests or to
    // this test's preparation. Going through a vector gives a JSON array even when nothing was
    // received.
    auto all = nlohmann::json::parse(control(*server_, "/__log"));
    return nlohmann::json(std::vector<nlohmann::json>(all.begin() + static_cast<long>(log_start_), all.end()));
  }

  std::shared_ptr<S3Store> store(S3Tuning tuning = {}, Credentials keys = {"AK", "SK", std::nullopt}) {
    // Only a missing waiter is filled in. Stores made in the same test share `waiter_`, so the
    // pauses of all of them end up in one list.
    if (!tuning.waiter) tuning.waiter = waiter_;
    return S3Store::make({"bucket", "us-east-1", server_->endpoint(), true, true},
                         std::move(keys), std::move(tuning));
  }

  static ChildServer* server_;
  std::shared_ptr<FakeWaiter> waiter_ = std::make_shared<FakeWaiter>();
  // Tests move this forward by `requests().size()` to leave their preparation out of the count. As
  // `requests` already starts from here, adding its size lands exactly at the end of the log.
  std::size_t log_start_ = 0;
  TempDir dir_;
};
ChildServer* S3Faults::server_ = nullptr;

// A store that takes the connection and never answers: a listing someone waits for is
// asked once and ends within its limit as not answering now, with no pause to try again.
TEST(S3Waited, AListingSomeoneWaitsForIsAskedOnceAndSaysTheStoreDoesNotAnswerNow) {
  testing::MuteServer mute;
  auto waiter = std::make_shared<FakeWaiter>();
  S3Tuning t;
  t.waiter = waiter;
  // The limit of 200 ms is told as "1 s" in the expected text, so a limit below a second does not
  // read as 0 s.
  t.waited_listing = 200ms;
  auto s = S3Store::make({"bucket", "us-east-1", mute.endpoint(), true, true},
                         {"AK", "SK", std::nullopt}, t);
  auto listed = s->list_while_waited("shop/");
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().starts_with(
      s->describe() + " did not answer within 1 s, so the copies kept there cannot be listed now ("))
      << listed.error();
  // Neither a pause nor a second connection: a retry would keep the person waiting beyond the
  // limit.
  EXPECT_TRUE(waiter->pauses.empty());
  EXPECT_EQ(mute.connections(), 1);
}

TEST_F(S3Faults, SlowDownIsTriedFourTimesWithGrowingPauses) {
  faults({{{"kind", "put"}, {"times", -1}, {"action", "status"}, {"status", 503},
           {"code", "SlowDown"}, {"message", "Please reduce your request rate."}}});
  testing::write_file(dir_ / "B.crv", "copy");
  auto put = store()->put("db/B.crv", dir_ / "B.crv");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error(),
            "gave up uploading db/B.crv after 4 attempts: 503 from uploading db/B.crv: SlowDown"
            " \u2014 Please reduce your request rate.");
  // Each pause is twice the one before. Four attempts have three pauses between them, and none
  // follows the last, because nothing more would be tried.
  EXPECT_EQ(waiter_->pauses, (std::vector<std::chrono::microseconds>{1s, 2s, 4s}));
  EXPECT_EQ(requests().size(), 4u);
}

TEST_F(S3Faults, WhichRefusalsAreTriedAgain) {
  struct Case {
    int status;
    const char* code;
    std::size_t attempts;  // until success, or the refusal kept
    bool succeeds;
  };
  // The status alone does not decide: 400 is tried again with RequestTimeout but not with
  // BadDigest. A 500 is tried again even with an unknown code. Each refusal is given once, so two
  // attempts mean one refusal and then success. The row with 200 sets no fault and shows the plain
  // count of one.
  const Case cases[] = {
      {400, "RequestTimeout", 2, true}, {500, "Whatever", 2, true}, {429, "Busy", 2, true},
      {200, "", 1, true},               {400, "BadDigest", 1, false}, {404, "NoSuchBucket", 1, false},
  };
  testing::write_file(dir_ / "f", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    log_start_ += requests().size();
    faults(c.status == 200 ? nlohmann::json::array()
                           : nlohmann::json{{{"kind", "put"}, {"action", "status"},
                                             {"status", c.status}, {"code", c.code}}});
    auto put = store()->put("k", dir_ / "f");
    EXPECT_EQ(put.has_value(), c.succeeds);
    EXPECT_EQ(requests().size(), c.attempts);
    if (!c.succeeds) {
      // These rules carry no message, so the text ends after the code with no dash.
      EXPECT_EQ(put.error(), std::to_string(c.status) + " from uploading k: " + c.code);
    }
  }
}

TEST_F(S3Faults, AForbiddenDownloadIsReportedAloneAndLeavesNothing) {
  // The refusal is given only once, so a second attempt would have succeeded and replaced the
  // file. That the download fails at all shows that a 403 is not tried again.
  faults({{{"kind", "get"}, {"action", "status"}, {"status", 403}, {"code", "AccessDenied"},
           {"message", "Access Denied"}}});
  testing::write_file(dir_ / "B.crv", "old");
  auto got = store()->get("db/B.crv", dir_ / "B.crv");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "403 from downloading db/B.crv: AccessDenied \u2014 Access Denied");
  EXPECT_EQ(testing::read_file(dir_ / "B.crv"), "old");
  EXPECT_EQ(testing::names_in(dir_.path()), std::vector<std::string>{"B.crv"});
}

TEST_F(S3Faults, ABrokenDownloadResumesWithARangeAndIsPlacedWhole) {
  const std::string content = testing::pattern(300000);
  testing::write_file(dir_ / "src", content);
  auto s = store();
  ASSERT_TRUE(s->put("db/x.crv", dir_ / "src"));
  log_start_ += requests().size();
  // Of 300000 bytes the first reply breaks after 100000. The second starts there and breaks 50000
  // later, so the third has to ask from 150000 and brings the rest.
  faults({{{"kind", "get"}, {"action", "drop_body"}, {"after", 100000}},
          {{"kind", "get"}, {"action", "drop_body"}, {"after", 50000}}});
  ASSERT_TRUE(s->get("db/x.crv", dir_ / "sub" / "x.crv"));
  EXPECT_EQ(testing::read_file(dir_ / "sub" / "x.crv"), content);
  EXPECT_EQ(testing::names_in(dir_ / "sub"), std::vector<std::string>{"x.crv"});
  // Exactly read and write for the owner: a copy placed with wider permissions would be readable
  // by other users of the computer. The mask leaves out special bits such as set-user-id.
  EXPECT_EQ((std::filesystem::status(dir_ / "sub" / "x.crv").permissions() &
             std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[0]["headers"].contains("range"));
  EXPECT_EQ(sent[1]["headers"]["range"], "bytes=100000-");
  EXPECT_EQ(sent[2]["headers"]["range"], "bytes=150000-");
  // the range is signed like every other header
  EXPECT_NE(sent[1]["headers"]["authorization"].get<std::string>().find("range;"), std::string::npos);
}

TEST_F(S3Faults, AServerThatIgnoresTheRangeIsReadFromTheStart) {
  const std::string content = testing::pattern(200000, 4);
  testing::write_file(dir_ / "src", content);
  auto s = store();
  ASSERT_TRUE(s->put("k", dir_ / "src"));
  log_start_ += requests().size();
  // After the break at 70000 the second reply starts again at byte 0. Appending it to what was
  // kept would give 270000 bytes, so the kept part has to be given up.
  faults({{{"kind", "get"}, {"action", "drop_body"}, {"after", 70000}},
          {{"kind", "get"}, {"action", "ignore_range"}}});
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  Watch watch{[&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); }};
  ASSERT_TRUE(s->get("k", dir_ / "t", watch));
  EXPECT_EQ(testing::read_file(dir_ / "t"), content);
  EXPECT_EQ(requests()[1]["headers"]["range"], "bytes=70000-");
  // Read again from its start, the download's reports still never fall.
  ASSERT_FALSE(reports.empty());
  // While the first 70000 bytes are read for the second time there may be no report, because it
  // would repeat or fall below one already made.
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].first, reports[i - 1].first) << i;
  EXPECT_EQ(reports.back(), std::make_pair(std::uint64_t{200000}, std::uint64_t{200000}));
}

// What says whether a copy is whole is its start alone: asked with a range, and read no
// further than that from a server that sends the whole object (as this one does).
TEST_F(S3Faults, TheStartOfAnObjectIsReadAlone) {
  const std::string content = testing::pattern(200000, 4);
  testing::write_file(dir_ / "src", content);
  auto s = store();
  ASSERT_TRUE(s->put("k", dir_ / "src"));
  log_start_ += requests().size();
  auto start = s->read_start("k", 100);
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(*start, content.substr(0, 100));
  // The reader breaks off after 100 of the 200000 bytes. Were that taken for a broken transfer, a
  // second request would appear here.
  ASSERT_EQ(requests().size(), 1u);
  // Both ends of a range count, so 100 bytes are 0 to 99.
  EXPECT_EQ(requests()[0]["headers"]["range"], "bytes=0-99");
  // A refusal must not be returned as if its error page were the start of the object.
  auto missing = s->read_start("gone", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error(),
      "404 from reading the start of gone: NoSuchKey \u2014 The specified key does not exist.");
}

// Someone waiting on a screen is told that the store does not answer only when it gave no
// answer in time; one that answered at once with a refusal is told by its refusal.
TEST_F(S3Faults, AListingRefusedAtOnceIsToldByItsRefusalNotAsNoAnswer) {
  faults({{{"kind", "list"},
           {"times", -1},
           {"action", "status"},
           {"status", 500},
           {"code", "InternalError"},
           {"message", "We encountered an internal error."}}});
  S3Tuning tuning;
  // Far longer than the server needs to refuse, so the limit cannot be what ends the listing.
  tuning.waited_listing = 5s;
  auto listed = store(tuning)->list_while_waited("db/");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(),
            "the copies kept in the bucket 'bucket' on " + server_->endpoint() +
                " cannot be listed now: 500 from listing the bucket: InternalError \u2014 We "
                "encountered an internal error.");
  // Elsewhere a 500 is tried again; a listing someone waits for stops after the first answer of
  // any kind.
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(S3Faults, AStopWhileWaitingToTryAgainEndsTheDownloadWithoutAnotherRequest) {
  testing::write_file(dir_ / "src", testing::pattern(10000));
  auto s = store();
  ASSERT_TRUE(s->put("k", dir_ / "src"));
  log_start_ += requests().size();
  testing::write_file(dir_ / "t", "old");
  // Every attempt would break after 10 bytes, so without the stop the download would go on to
  // further attempts.
  faults({{{"kind", "get"}, {"times", -1}, {"action", "drop_body"}, {"after", 10}}});
  std::atomic<bool> stop{false};
  // Sets the stop from within the pause, after the first attempt has failed and before the second
  // could begin.
  waiter_->during_pause = [&] { stop = true; };
  // A watch may have a stop and no function to report to.
  auto got = s->get_object("k", dir_ / "t", Watch{nullptr, &stop});
  ASSERT_FALSE(got);
  EXPECT_TRUE(std::holds_alternative<S3Stopped>(got.error().kind)) << got.error().display();
  EXPECT_EQ(requests().size(), 1u);
  // the wait was cut short of the first pause
  ASSERT_FALSE(waiter_->pauses.empty());
  // The pauses recorded add up to less than the first full one, so the stop has to be noticed
  // during the wait and not only at its end.
  EXPECT_LT(std::accumulate(waiter_->pauses.begin(), waiter_->pauses.end(), std::chrono::microseconds{0}),
            S3Tuning{}.first_pause);
  EXPECT_EQ(testing::read_file(dir_ / "t"), "old");
  EXPECT_EQ(testing::names_in(dir_.path()), (std::vector<std::string>{"src", "t"}));
}

TEST_F(S3Faults, AStalledTransferIsDroppedAndTriedAgain) {
  testing::write_file(dir_ / "src", testing::pattern(5000, 2));
  auto s = store();
  ASSERT_TRUE(s->put("k", dir_ / "src"));
  log_start_ += requests().size();
  faults({{{"kind", "get"}, {"action", "stall"}, {"seconds", 4}}});
  S3Tuning t;
  // Less than 1000 bytes a second for one second counts as stalled. The server is silent for 4
  // seconds, so the limit is met well before it would go on. The store `s` made above keeps the
  // default limits and only does the preparation.
  t.stall_bytes_per_s = 1000;
  t.stall_time_s = 1;
  auto got = store(t)->get("k", dir_ / "t");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(testing::read_file(dir_ / "t"), testing::pattern(5000, 2));
  EXPECT_EQ(requests().size(), 2u);
  // A stall is treated like any passing failure: one pause of the usual first length, then a
  // second attempt, which meets no fault because the rule is used up.
  EXPECT_EQ(waiter_->pauses, std::vector<std::chrono::microseconds>{1s});
}

TEST_F(S3Faults, AStopWhileTheServerSendsNothingEndsTheDownloadWithoutWaitingForTheStall) {
  testing::write_file(dir_ / "src", testing::pattern(5000, 3));
  auto s = store();
  ASSERT_TRUE(s->put("k", dir_ / "src"));
  log_start_ += requests().size();
  // The first 1000 bytes are enough for one report, which sets the stop. After that no data
  // arrives for 20 seconds, so a stop looked at only when data comes in would not be seen before
  // the stall limit of 2 seconds.
  faults({{{"kind", "get"}, {"action", "stall"}, {"after", 1000}, {"seconds", 20}}});
  S3Tuning t;
  t.stall_bytes_per_s = 1000;
  t.stall_time_s = 2;
  s = store(t);
  std::atomic<bool> stop{false};
  // Set once the first bytes arrived; then the server sends nothing more.
  Watch watch{[&](std::uint64_t, std::uint64_t) { stop = true; }, &stop};
  auto got = s->get_object("k", dir_ / "t", watch);
  ASSERT_FALSE(got);
  EXPECT_TRUE(std::holds_alternative<S3Stopped>(got.error().kind)) << got.error().display();
  // Ended by the stop itself, not by the stall limit and a pause before another attempt.
  EXPECT_TRUE(waiter_->pauses.empty());
  EXPECT_EQ(requests().size(), 1u);
  // There was no target before, so neither it nor a partial file may exist now.
  EXPECT_EQ(testing::names_in(dir_.path()), (std::vector<std::string>{"src"}));
}

TEST_F(S3Faults, ADownloadThatKeepsBreakingGivesUpAndLeavesTheTargetAsItWas) {
  testing::write_file(dir_ / "src", testing::pattern(10000));
  auto s = store();
  ASSERT_TRUE(s->put("k", dir_ / "src"));
  testing::write_file(dir_ / "t", "old");
  // Each attempt gets at most 10 bytes further, about 40 of 10000 in all. That small progress does
  // not start the count of attempts afresh, otherwise a server like this would be asked a thousand
  // times.
  faults({{{"kind", "get"}, {"times", -1}, {"action", "drop_body"}, {"after", 10}}});
  auto got = s->get("k", dir_ / "t");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("gave up downloading k after 4 attempts: downloading k: "))
      << got.error();
  EXPECT_EQ(testing::read_file(dir_ / "t"), "old");
  EXPECT_EQ(testing::names_in(dir_.path()), (std::vector<std::string>{"src", "t"}));
}

TEST_F(S3Faults, ADownloadThatCannotBeWrittenFlushedOrMovedLeavesTheTargetAsItWas) {
  using core::testing::FailingCall;
  testing::write_file(dir_ / "src", testing::pattern(10000));
  auto s = store();
  ASSERT_TRUE(s->put("k", dir_ / "src"));
  testing::write_file(dir_ / "t", "old");
  // The three steps a download passes through on disk: the bytes are written, flushed, and renamed
  // onto the target. The target is touched only by the last, so a failure in one of them leaves
  // the old file whole.
  const struct {
    FailingCall::Call call;
    int error;
    const char* says;
  } cases[] = {{FailingCall::write, ENOSPC, "could not write"},
               {FailingCall::fsync, EIO, "Input/output error"},
               {FailingCall::rename, EACCES, "could not rename onto"}};
  for (const auto& c : cases) {
    // Lives for one round, so its fault is over before the next case and before the download after
    // the loop.
    FailingCall failing(c.call, c.error, ".part");
    auto got = s->get("k", dir_ / "t");
    ASSERT_FALSE(got) << c.says;
    // Makes sure that the call was really made and failed; otherwise the download could have
    // failed for some other reason.
    EXPECT_GE(failing.failed(), 1) << c.says;
    EXPECT_NE(got.error().find(c.says), std::string::npos) << got.error();
    EXPECT_EQ(testing::read_file(dir_ / "t"), "old") << c.says;
    EXPECT_EQ(testing::names_in(dir_.path()), (std::vector<std::string>{"src", "t"})) << c.says;
  }
  ASSERT_TRUE(s->get("k", dir_ / "t"));
  EXPECT_EQ(testing::read_file(dir_ / "t"), testing::pattern(10000));
}

TEST_F(S3Faults, ListingsThatWouldNeverEndStop) {
  faults({{{"kind", "list"}, {"times", -1}, {"action", "repeat_token"}}});
  auto listed = store()->list("");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(),
            "the reply from the server was not something this understands: the listing gave the "
            "same continuation token twice, so it would never end");
  // The second page repeats the token of the first, and that is noticed before a third request is
  // sent.
  EXPECT_EQ(requests().size(), 2u);

  // a server that makes up new tokens for ever meets the page cap
  log_start_ += requests().size();
  faults({{{"kind", "list"}, {"times", -1}, {"action", "endless_token"}}});
  S3Tuning small;
  // With new tokens every time a repetition never shows, so only a count can end the listing. The
  // fifth page still promises more, and the sixth is not asked for.
  small.page_cap = 5;
  auto capped = store(small)->list("");
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(),
            "the reply from the server was not something this understands: the listing went on "
            "past 5 pages");
  EXPECT_EQ(requests().size(), 5u);
}

TEST_F(S3Faults, ErrorPagesAreReadForWhatTheySay) {
  // A page as a proxy in front of the store might send it. In a listing with status 200 it is an
  // answer that cannot be understood and is quoted in the error; trying again is not attempted.
  const std::string html = "<html><head><title>Bad Gateway</title></head><body>nginx</body></html>";
  faults({{{"kind", "list"}, {"action", "raw"}, {"status", 200}, {"body", html}}});
  auto listed = store()->list("");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(),
            "the reply from the server was not something this understands: expected a bucket "
            "listing; got " + html);
  EXPECT_EQ(requests().size(), 1u);

  log_start_ += requests().size();
  // With 502 the status decides, so it is tried four times. The page holds no S3 error code to
  // quote, and the text says that no reason was given.
  faults({{{"kind", "delete"}, {"times", -1}, {"action", "raw"}, {"status", 502}, {"body", html}}});
  auto removed = store()->remove("k");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(),
            "gave up deleting k after 4 attempts: 502 from deleting k: the server gave no reason");
}

TEST_F(S3Faults, ListingPagesAskInOrderAndComeBackSorted) {
  testing::write_file(dir_ / "f", "12345");
  auto s = store();
  // more than a page, put in an order that is not the key order
  for (int i = 1010; i-- > 0;) {
    // Keys go up from many/1009 down to many/0, so a listing that merely kept the order of storing
    // would fail the check below.
    ASSERT_TRUE(s->put("many/" + std::to_string(i), dir_ / "f"));
  }
  log_start_ += requests().size();
  auto listed = s->list("many/");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1010u);
  EXPECT_TRUE(std::is_sorted(listed->begin(), listed->end(),
                             [](const auto& a, const auto& b) { return a.key < b.key; }));
  // In the order of the text many/0 is first, and its size is that of the five characters stored.
  EXPECT_EQ(listed->front(), (RemoteObject{"many/0", 5}));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  // The slash of the prefix is escaped in the query. Only the second request carries a token, the
  // one this server gave with its first page.
  EXPECT_EQ(sent[0]["query"], "list-type=2&max-keys=1000&prefix=many%2F");
  EXPECT_EQ(sent[1]["query"], "list-type=2&max-keys=1000&prefix=many%2F&continuation-token=1000");
  log_start_ += sent.size();
  ASSERT_TRUE(s->list(""));
  // An empty prefix is left out of the query altogether instead of being sent as an empty value.
  EXPECT_EQ(requests()[0]["query"], "list-type=2&max-keys=1000");
}

TEST_F(S3Faults, TheHostAndPathSentAreTheOnesSigned) {
  testing::write_file(dir_ / "f", "x");
  // Curl by default folds the parts `..` and `.` out of a path. Here they belong to the key:
  // folded, the request would name another object and no longer match what was signed. The percent
  // sign is escaped as %25, and both slashes at the end are kept.
  const std::string key = "a/../b/./c d+e%\xC3\xA9//";
  ASSERT_TRUE(store()->put(key, dir_ / "f"));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/bucket/a/../b/./c%20d%2Be%25%C3%A9//");
  EXPECT_EQ(sent[0]["headers"]["host"], server_->endpoint());
  // The header holds the hash of the body itself, here of the one byte x.
  EXPECT_EQ(sent[0]["headers"]["x-amz-content-sha256"], sha256_hex("x"));
  EXPECT_EQ(sent[0]["headers"]["content-length"], "1");
}

TEST_F(S3Faults, AnEndpointOnTheDefaultPortSignsAndSendsTheSameHost) {
  ChildServer on80({"python3", ORVAN_FAULT_SERVER, "80"});
  // Binding port 80 often needs special rights, so the test is skipped where the server could not
  // get it.
  if (on80.port() != 80) GTEST_SKIP() << "port 80 cannot be bound here";
  testing::write_file(dir_ / "f", "x");
  auto s = S3Store::make({"bucket", "us-east-1", "127.0.0.1:80", true, true}, {"AK", "SK", std::nullopt});
  ASSERT_TRUE(s->put("k", dir_ / "f"));
  // This server was started just now and has a log of its own, so `log_start_`, which belongs to
  // the shared one, does not apply.
  auto sent = nlohmann::json::parse(control(on80, "/__log"));
  ASSERT_EQ(sent.size(), 1u);
  // Curl leaves the default port out of the Host header when it writes that header itself. The
  // signature covers host, so the port has to be in both or in neither.
  EXPECT_EQ(sent[0]["headers"]["host"], "127.0.0.1:80");
  EXPECT_NE(sent[0]["headers"]["authorization"].get<std::string>().find("SignedHeaders=content-length;host;"),
            std::string::npos);
}

TEST_F(S3Faults, MultipartUploadsGoUpInPartsAndRecogniseALostCompletion) {
  S3Tuning t;
  // Files from 6 MiB go up in parts of 5 MiB. The 11 MiB and 3 bytes here make two full parts and
  // a last one of 1 MiB and 3 bytes, which is 1048579.
  t.multipart_from = 6 << 20;
  t.part_size = 5 << 20;
  const std::string content = testing::pattern((11 << 20) + 3, 7);
  testing::write_file(dir_ / "big", content);
  // The server finishes the upload and then drops the connection, so the client cannot tell
  // whether it worked. Its second attempt is refused because the upload no longer exists, and only
  // looking for the object shows that the upload had succeeded.
  faults({{{"kind", "complete"}, {"action", "apply_then_drop"}}});
  auto s = store(t);
  ASSERT_TRUE(s->put("db/big", dir_ / "big"));
  const auto sent = requests();
  std::vector<std::string> kinds;
  for (const auto& r : sent) kinds.push_back(r["method"].get<std::string>() + " " + r["query"].get<std::string>().substr(0, 11));
  // start, 3 parts, the completion whose reply was lost, its second attempt (the upload is
  // gone by then), the listing that finds the object
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[0]["query"], "uploads=");
  EXPECT_TRUE(sent[1]["query"].get<std::string>().starts_with("partNumber=1&uploadId="));
  EXPECT_TRUE(sent[3]["query"].get<std::string>().starts_with("partNumber=3&uploadId="));
  EXPECT_EQ(sent[3]["headers"]["content-length"], std::to_string((1 << 20) + 3));
  EXPECT_EQ(sent[4]["headers"]["content-type"], "application/xml");
  EXPECT_EQ(sent[6]["method"], "GET");
  ASSERT_TRUE(s->get("db/big", dir_ / "back"));
  EXPECT_EQ(testing::read_file(dir_ / "back"), content);
}

TEST_F(S3Faults, AFailedMultipartUploadIsAbandoned) {
  S3Tuning t;
  t.multipart_from = 6 << 20;
  t.part_size = 5 << 20;
  // Exactly the size of `multipart_from`, which is already enough to go up in parts: one of 5 MiB
  // and one of 1 MiB.
  testing::write_file(dir_ / "big", testing::pattern(6 << 20, 3));
  struct Case {
    const char* name;
    nlohmann::json rules;
    std::string error_begins;
    std::string error_ends;
  };
  // The first case fails because finishing an upload needs the ETag of each part. The second shows
  // that a status of 200 does not settle a completion, whose body can still hold an error. In the
  // third the first failure stays in front, the failed cleanup follows, and the upload id comes
  // last so the parts can be found; since the id differs each time, its expected ending is empty.
  const Case cases[] = {
      {"a part without an ETag", {{{"kind", "part"}, {"action", "no_etag"}}},
       "the reply from the server was not something this understands: part 1 of db/big was "
       "stored without an ETag", "ETag"},
      {"an error inside a 200 completion, not transient",
       {{{"kind", "complete"}, {"action", "raw"}, {"status", 200},
         {"body", "<Error><Code>AccessDenied</Code><Message>no</Message></Error>"}}},
       "200 from completing the upload of db/big: AccessDenied \u2014 no", "no"},
      {"the abort fails too",
       {{{"kind", "part"}, {"action", "status"}, {"status", 403}, {"code", "AccessDenied"}},
        {{"kind", "abort"}, {"action", "status"}, {"status", 403}, {"code", "AccessDenied"}}},
       "403 from uploading part 1 of db/big: AccessDenied \u2014 and the incomplete upload could "
       "not be cleaned up (403 from abandoning the upload of db/big: AccessDenied), so its parts "
       "may still be stored: upload id ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_start_ += requests().size();
    faults(c.rules);
    auto put = store(t)->put("db/big", dir_ / "big");
    ASSERT_FALSE(put);
    EXPECT_TRUE(put.error().starts_with(c.error_begins)) << put.error();
    EXPECT_TRUE(put.error().ends_with(c.error_ends)) << put.error();
    const auto sent = requests();
    // The last request gives up the upload by its id. Without it the parts already sent would stay
    // stored, though no object shows them.
    EXPECT_EQ(sent.back()["method"], "DELETE");
    EXPECT_TRUE(sent.back()["query"].get<std::string>().starts_with("uploadId="));
  }
  // an internal error in a 200 completion is tried again, and then succeeds
  log_start_ += requests().size();
  faults({{{"kind", "complete"}, {"action", "raw"}, {"status", 200},
           {"body", "<Error><Code>InternalError</Code></Error>"}}});
  // The rule applies once, so the second completion goes through. The same kind of reply with
  // AccessDenied was final above: the code inside the body decides.
  EXPECT_TRUE(store(t)->put("db/big", dir_ / "big"));
}

TEST_F(S3Faults, PlainHttpGoesOnlyToThisComputerOrAPrivateNetwork) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1:9000", true}, {"127.9.9.9", true},     {"[::1]:9000", true},
      {"10.1.2.3", true},       {"172.16.0.1", true},    {"172.31.255.255:80", true},
      {"192.168.1.20:9000", true}, {"[fd12::1]:9000", true}, {"localhost:9000", true},
      {"LOCALHOST", true},      {"172.32.0.1", false},   {"172.15.0.1", false},
      {"8.8.8.8", false},       {"s3.example.com", false}, {"[2001:db8::1]", false},
      {"192.169.0.1:9000", false}, {"", false},          {"127.0.0.1.nip.io", false},
  };
  for (const auto& [endpoint, allowed] : cases) {
    auto s = S3Store::make({"b", "us-east-1", endpoint, true, true}, {"AK", "SK", std::nullopt});
    EXPECT_EQ(!s->unusable().has_value(), allowed) << endpoint;
    // HTTPS is never refused
    EXPECT_FALSE(S3Store::make({"b", "us-east-1", endpoint, true, false}, {"AK", "SK", std::nullopt})
                     ->unusable()) << endpoint;
  }
  auto refused = S3Store::make({"b", "us-east-1", "s3.example.com", true, true}, {"AK", "SK", std::nullopt});
  // The file was never created, yet the error is about HTTP: the refusal comes before the file is
  // opened.
  auto put = refused->put("k", dir_ / "f");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error(),
            "plain HTTP is used only with an endpoint on this computer or a private network "
            "(such as 127.0.0.1 or 192.168.1.20:9000), and 's3.example.com' is not one; use "
            "HTTPS for it");
}

TEST_F(S3Faults, SecretsAppearInNoTextPeopleRead) {
  const Credentials keys{"AKID-PUBLIC", "VERY-SECRET-KEY", "SESSION-TOKEN-XYZ"};
  testing::write_file(dir_ / "f", "x");
  std::vector<std::string> texts;
  // The two rules give two kinds of text: a refusal reported at once, and one wrapped in the
  // account of four attempts.
  faults({{{"kind", "put"}, {"action", "status"}, {"status", 403}, {"code", "SignatureDoesNotMatch"}},
          {{"kind", "get"}, {"times", -1}, {"action", "status"}, {"status", 503}, {"code", "SlowDown"}}});
  auto s = store({}, keys);
  texts.push_back(s->describe());
  texts.push_back(s->put("k", dir_ / "f").error());
  texts.push_back(s->get("k", dir_ / "g").error());
  // nothing listens on port 1
  auto closed = S3Store::make({"b", "us-east-1", "127.0.0.1:1", true, true}, keys,
                              S3Tuning{.waiter = waiter_});
  texts.push_back(closed->remove("k").error());
  // Plain HTTP to a public name is refused by the store itself, so this text arises without any
  // connection.
  texts.push_back(S3Store::make({"b", "r", "s3.example.com", false, true}, keys)->list("").error());
  for (const std::string& text : texts) {
    // The secret key and the session token are looked for, but not the key id, which is allowed to
    // appear.
    EXPECT_EQ(text.find("VERY-SECRET-KEY"), std::string::npos) << text;
    EXPECT_EQ(text.find("SESSION-TOKEN-XYZ"), std::string::npos) << text;
  }
  // The order of the texts matters here: the fourth is the one from the closed port. Its wording
  // shows that a connection was really tried.
  EXPECT_TRUE(texts[3].starts_with("gave up deleting k after 4 attempts: deleting k: ")) << texts[3];
}

TEST_F(S3Faults, DescribesTheBucketAndWhereItIs) {
  // Without an endpoint the region says where the bucket is; with one, the endpoint takes its
  // place and the region is not mentioned.
  EXPECT_EQ(S3Store::make({"backups", "eu-west-1", "", false, false}, {})->describe(),
            "the bucket 'backups' on Amazon S3 in eu-west-1");
  EXPECT_EQ(S3Store::make({"backups", "eu-west-1", "minio.lan:9000", true, false}, {})->describe(),
            "the bucket 'backups' on minio.lan:9000");
}

TEST_F(S3Faults, AddressesFollowTheStyleAndScheme) {
  // Building an address needs neither credentials nor a connection, so the stores here get none.
  const auto address = [](S3Config c, const std::string& key, const Pairs& q) {
    return S3Store::make(std::move(c), {})->url(key, q);
  };
  // Without path style the bucket becomes part of the host name. Slashes in a key stay as they are
  // and the space is escaped.
  EXPECT_EQ(address({"b", "eu-west-1", "", false, false}, "db/a b", {}),
            "https://b.s3.eu-west-1.amazonaws.com/db/a%20b");
  // A parameter with an empty value keeps its equals sign.
  EXPECT_EQ(address({"b", "eu-west-1", "", true, false}, "k", {{"uploads", ""}}),
            "https://s3.eu-west-1.amazonaws.com/b/k?uploads=");
  // In path style an empty key adds no slash after the bucket, and a slash inside a query value is
  // escaped, unlike one in a key.
  EXPECT_EQ(address({"b", "r", "127.0.0.1:9000", true, true}, "", {{"list-type", "2"}, {"prefix", "a/b"}}),
            "http://127.0.0.1:9000/b?list-type=2&prefix=a%2Fb");
  // With the bucket in the host name an empty key still leaves the single slash a path needs.
  EXPECT_EQ(address({"b", "r", "store.lan", false, false}, "", {}), "https://b.store.lan/");
}

}  // namespace
}  // namespace orvan::cloud
