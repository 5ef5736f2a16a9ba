// The store against a real S3 server on 127.0.0.1 that checks every signature, with curl's
// own Signature Version 4 as the outside client reading and writing the same objects.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "orvan/cloud/s3_store.hpp"
#include "test_servers.hpp"

namespace orvan::cloud {
namespace {

using testing::ChildServer;
using testing::TempDir;

// The server is started once for the whole suite, while GoogleTest builds a new fixture object,
// and so a new `dir_`, for each test. Objects stored by one test can therefore still be there when
// the next one runs, in whatever order they run. Tests stay apart by using keys or prefixes of
// their own, and a new test must do the same.
class S3Server : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ChildServer({"sh", ORVAN_S3_SERVER, "orvan-test"}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // A port of 0 counts as a failed start. A fatal failure in SetUp makes GoogleTest skip the test
  // body, so no test goes on to build an endpoint from it.
  void SetUp() override { ASSERT_NE(server_->port(), 0) << "the S3 server did not start"; }

  // The defaults are the same key id and secret that `outside` gives curl, so both clients see the
  // same bucket. Passing another secret keeps the key id known to the server and spoils only the
  // signature. The two flags put the bucket in the path and choose plain HTTP.
  static std::shared_ptr<S3Store> store(std::string secret = "S3RVER", S3Tuning tuning = {}) {
    return S3Store::make({"orvan-test", "us-east-1", server_->endpoint(), true, true},
                         {"S3RVER", std::move(secret), std::nullopt}, std::move(tuning));
  }

  // curl signing by itself: fetches the key's object into `out`, or uploads `in` to it.
  static int outside(const std::string& key_path, const std::filesystem::path& file, bool upload) {
    // The file and the address stand in single quotes for the shell, so neither may contain one.
    // `key_path` goes into the address as it is and must already be percent-encoded. With -f curl
    // exits with an error on an HTTP refusal instead of saving the error page as if it were the
    // object.
    const std::string command =
        "curl -sf --aws-sigv4 aws:amz:us-east-1:s3 --user S3RVER:S3RVER "
        "-H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' " +
        std::string(upload ? "-T '" : "-o '") + file.string() + "' 'http://" +
        server_->endpoint() + "/orvan-test/" + key_path + "'";
    // This is the status of the shell and not an HTTP status; callers may only compare it with 0,
    // which means the transfer succeeded.
    return std::system(command.c_str());
  }

  static ChildServer* server_;
  TempDir dir_;
};
ChildServer* S3Server::server_ = nullptr;

TEST_F(S3Server, PutGetAndRemoveObjectsOfEveryKindOfKeyAndSize) {
  struct Case {
    std::string key;
    std::string key_path;  // as the outside client writes it in the address
    std::size_t size;
  };
  // The sizes are nothing, one byte, exactly 1 MiB, and 65537, one byte past 64 KiB. The third key
  // mixes characters that must be escaped with one that must not: the space becomes %20, the plus
  // %2B and the two UTF-8 bytes %C3%A9, while the tilde stays. A different escaping in the store
  // would sign or name another object than curl does.
  const Case cases[] = {
      {"db/empty.crv", "db/empty.crv", 0},
      {"db/one", "db/one", 1},
      {"db/a b+c~\xC3\xA9.crv", "db/a%20b%2Bc~%C3%A9.crv", 1 << 20},
      {"db/odd", "db/odd", 65537},
  };
  auto s = store();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string content = testing::pattern(c.size, static_cast<unsigned>(c.size));
    testing::write_file(dir_ / "in", content);
    auto put = s->put(c.key, dir_ / "in");
    ASSERT_TRUE(put) << put.error();
    // In the first round the directory `new` does not exist yet, so the download has to create it;
    // later rounds replace the file left by the round before.
    auto got = s->get(c.key, dir_ / "new" / "out");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(testing::read_file(dir_ / "new" / "out"), content);
    ASSERT_EQ(outside(c.key_path, dir_ / "outside", false), 0);
    EXPECT_EQ(testing::read_file(dir_ / "outside"), content);
    // The whole key serves as the prefix. Exactly one result is expected because no other key in
    // this suite begins with one of these.
    auto listed = s->list(c.key);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, (std::vector<RemoteObject>{{c.key, c.size}}));
    ASSERT_TRUE(s->remove(c.key));
    EXPECT_TRUE(s->list(c.key)->empty());
    // deleting what is not there succeeds
    EXPECT_TRUE(s->remove(c.key));
  }
}

TEST_F(S3Server, ReadsWhatTheOutsideClientStored) {
  const std::string content = testing::pattern(300001, 9);
  testing::write_file(dir_ / "in", content);
  ASSERT_EQ(outside("from/curl", dir_ / "in", true), 0);
  auto got = store()->get("from/curl", dir_ / "out");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(testing::read_file(dir_ / "out"), content);
}

// Nothing in this suite stores `k`, so a 403 for the download, and not a 404, shows that the
// signature is judged before the object is looked up.
TEST_F(S3Server, AWrongSecretIsRefused) {
  testing::write_file(dir_ / "in", "x");
  auto put = store("not-the-secret")->put("k", dir_ / "in");
  ASSERT_FALSE(put);
  // Only the beginning is compared: the status, what was being done to which key, and the server's
  // code. The server's own wording after that is left open.
  EXPECT_TRUE(put.error().starts_with("403 from uploading k: SignatureDoesNotMatch")) << put.error();
  auto got = store("not-the-secret")->get("k", dir_ / "out");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("403 from downloading k: SignatureDoesNotMatch")) << got.error();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
}

// The token contains a slash, a plus and an equals sign, which percent-encoding would change, so
// it has to reach the server exactly as it was signed.
TEST_F(S3Server, ASessionTokenIsSignedAndAccepted) {
  testing::write_file(dir_ / "in", "with a token");
  auto s = S3Store::make({"orvan-test", "us-east-1", server_->endpoint(), true, true},
                         {"S3RVER", "S3RVER", "a-session-token/+="});
  auto put = s->put("token/k", dir_ / "in");
  ASSERT_TRUE(put) << put.error();
  ASSERT_TRUE(s->get("token/k", dir_ / "out"));
  EXPECT_EQ(testing::read_file(dir_ / "out"), "with a token");
}

// One store serves the snapshot thread and the restore screen at once.
TEST_F(S3Server, OneStoreServesSeveralThreadsAtOnce) {
  auto s = store();
  // All four slots exist before the first thread starts and each thread writes only its own, so
  // the vector is never resized under them and needs no lock.
  std::vector<std::string> failures(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Lengths run from 100000 to 100003 and the second argument from 11 to 14, so bytes that
      // strayed between two threads' transfers would not compare equal.
      const std::string content = testing::pattern(100000 + t, t + 11);
      const auto in = dir_ / ("in" + std::to_string(t));
      testing::write_file(in, content);
      for (int round = 0; round < 5 && failures[t].empty(); ++round) {
        const std::string key = "threads/" + std::to_string(t) + "/" + std::to_string(round);
        const auto out = dir_ / ("out" + std::to_string(t));
        // The first step that fails records its text and skips the rest of the chain; the loop
        // condition then ends this thread's rounds, so the first failure is the one kept.
        if (auto put = s->put(key, in); !put) failures[t] = put.error();
        else if (auto got = s->get(key, out); !got) failures[t] = got.error();
        else if (testing::read_file(out) != content) failures[t] = "different bytes for " + key;
        else if (auto listed = s->list(key); !listed || listed->size() != 1) failures[t] = "not listed: " + key;
      }
    });
  }
  // The slots may be read only after every thread has been joined. Checking them here also keeps
  // the assertions on the test's own thread.
  for (auto& th : threads) th.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}

TEST_F(S3Server, ADownloadReportsItsBytesRisingToTheObjectsSize) {
  auto s = store();
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{(3 << 20) + 7}}) {
    SCOPED_TRACE(size);
    testing::write_file(dir_ / "in", testing::pattern(size, 5));
    ASSERT_TRUE(s->put("watched", dir_ / "in"));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    Watch watch{[&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); }};
    auto got = s->get("watched", dir_ / "out", watch);
    ASSERT_TRUE(got) << got.error();
    // An empty object must be reported too. As its last report is 0 and reports must rise, it gets
    // exactly one, (0, 0).
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].second, size) << i;
      if (i > 0) {
        EXPECT_GT(reports[i].first, reports[i - 1].first) << i;
      }
    }
    EXPECT_EQ(reports.back().first, size);
    // a large object is seen on its way, not only at its end
    if (size > 1) {
      // One byte allows at most two rising reports, 0 and 1, so more than two can be asked only of
      // the object of 3 MiB and 7 bytes.
      EXPECT_GT(reports.size(), 2u);
    }
    EXPECT_EQ(testing::read_file(dir_ / "out"), testing::pattern(size, 5));
  }
}

TEST_F(S3Server, AStoppedDownloadEndsAsStoppedAndLeavesTheTargetAsItWas) {
  auto s = store();
  const std::string content = testing::pattern(2 << 20, 6);
  testing::write_file(dir_ / "in", content);
  ASSERT_TRUE(s->put("stopped", dir_ / "in"));
  struct Case {
    const char* when;
    bool before;  // set before the get, else at its first report
  };
  for (const Case c : {Case{"before it starts", true}, Case{"at the first report", false}}) {
    SCOPED_TRACE(c.when);
    // Written anew in each round, so that both cases start with an old file whose survival can be
    // checked.
    testing::write_file(dir_ / "out", "old");
    std::atomic<bool> stop{c.before};
    std::vector<std::uint64_t> reports;
    // The callback runs inside the download and sets the flag that the same download reads through
    // the pointer. Exactly one report is expected in that case, so nothing more may be reported
    // once the stop is set.
    Watch watch{[&](std::uint64_t done, std::uint64_t) {
                  reports.push_back(done);
                  stop = true;
                },
                &stop};
    // `get_object` is used here because its error carries a kind that can be told apart, where
    // `get` gives only text.
    auto got = s->get_object("stopped", dir_ / "out", watch);
    ASSERT_FALSE(got);
    EXPECT_TRUE(std::holds_alternative<S3Stopped>(got.error().kind)) << got.error().display();
    EXPECT_EQ(got.error().display(), "downloading stopped was stopped");
    EXPECT_EQ(reports.size(), c.before ? 0u : 1u);
    EXPECT_EQ(testing::read_file(dir_ / "out"), "old");
    // A partial file left beside the target would show up here as a third name.
    EXPECT_EQ(testing::names_in(dir_.path()), (std::vector<std::string>{"in", "out"}));
  }
  // The same store downloads it whole afterwards.
  ASSERT_TRUE(s->get("stopped", dir_ / "out"));
  EXPECT_EQ(testing::read_file(dir_ / "out"), content);
}

TEST_F(S3Server, AMissingObjectIsNamed) {
  auto got = store()->get("no/such", dir_ / "out");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "404 from downloading no/such: NoSuchKey \u2014 The specified key does not exist.");
  EXPECT_TRUE(testing::names_in(dir_.path()).empty());
}

TEST_F(S3Server, ListsMoreThanAThousandKeysThroughContinuations) {
  testing::write_file(dir_ / "in", "abc");
  auto s = store();
  for (int i = 0; i < 1003; ++i) {
    auto put = s->put("list/" + std::to_string(i), dir_ / "in");
    ASSERT_TRUE(put) << put.error();
  }
  // A key outside the prefix, which must not appear in the first listing but does count in the
  // second.
  ASSERT_TRUE(s->put("other/x", dir_ / "in"));
  auto listed = s->list("list/");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1003u);
  // Looks for a neighbour that is not strictly smaller, so it finds a wrong order and also a key
  // given twice, for example at the seam between two pages. The order is that of the text: list/10
  // comes before list/2.
  EXPECT_TRUE(std::adjacent_find(listed->begin(), listed->end(), [](const auto& a, const auto& b) {
                return !(a.key < b.key);
              }) == listed->end());
  for (const RemoteObject& o : *listed) ASSERT_EQ(o.size, 3u) << o.key;
  auto everything = s->list("");
  ASSERT_TRUE(everything);
  // 1003 keys and other/x make 1004. It is a lower bound because other tests may have left objects
  // in the bucket.
  EXPECT_GE(everything->size(), 1004u);
}

TEST_F(S3Server, LargeFilesGoUpInPartsAndComeBackWhole) {
  // One byte more than 64 MiB, 67108865 bytes, so cutting it at any multiple of a MiB leaves a
  // last piece of a single byte.
  const std::uint64_t size = (64ull << 20) + 1;
  const std::string content = testing::pattern(size, 5);
  testing::write_file(dir_ / "big", content);
  auto s = store();
  auto put = s->put("db/big.crv", dir_ / "big");
  ASSERT_TRUE(put) << put.error();
  auto listed = s->list("db/big.crv");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<RemoteObject>{{"db/big.crv", size}}));
  ASSERT_EQ(outside("db/big.crv", dir_ / "outside", false), 0);
  // Compared inside EXPECT_TRUE so that a difference does not print two texts of 64 MiB.
  EXPECT_TRUE(testing::read_file(dir_ / "outside") == content);
  auto got = s->get("db/big.crv", dir_ / "back");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(testing::read_file(dir_ / "back") == content);
}

}  // namespace
}  // namespace orvan::cloud
