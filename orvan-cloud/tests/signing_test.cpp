#include "orvan/cloud/signing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvan::cloud {
namespace {

constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Published {
  const char* name;
  Request request;
  Credentials credentials;
  SigningContext context;
  const char* canonical_request;
  const char* string_to_sign;
  const char* signature;
};

const Credentials kS3Keys{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                          std::nullopt};
const SigningContext kS3Context{"examplebucket.s3.amazonaws.com", "us-east-1", "s3",
                                "20130524T000000Z"};

Request with(Request r, Pairs query, Pairs headers) {
  r.query = std::move(query);
  r.headers = std::move(headers);
  return r;
}

// The header-signed examples published for S3, and the published example of a request
// signed with a session token.
TEST(Signing, GivesThePublishedCanonicalRequestStringToSignAndSignature) {
  const std::string put_hash = "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072";
  const Published cases[] = {
      {"GET object with a range",
       with(Request::make("GET", "/test.txt", kEmpty), {},
            {{"Range", "bytes=0-9"}, {"x-amz-content-sha256", kEmpty}}),
       kS3Keys, kS3Context,
       "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
       "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
       "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
       "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object",
       with(Request::make("PUT", "/test$file.text", put_hash), {},
            {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
             {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
             {"x-amz-content-sha256", put_hash}}),
       kS3Keys, kS3Context,
       "PUT\n/test%24file.text\n\ndate:Fri, 24 May 2013 00:00:00 GMT\n"
       "host:examplebucket.s3.amazonaws.com\n"
       "x-amz-content-sha256:44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072\n"
       "x-amz-date:20130524T000000Z\nx-amz-storage-class:REDUCED_REDUNDANCY\n\n"
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n"
       "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072",
       "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
       "9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"list with a query (given out of order)",
       with(Request::make("GET", "/", kEmpty), {{"prefix", "J"}, {"max-keys", "2"}},
            {{"x-amz-content-sha256", kEmpty}}),
       kS3Keys, kS3Context,
       "GET\n/\nmax-keys=2&prefix=J\nhost:examplebucket.s3.amazonaws.com\n"
       "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
       "x-amz-date:20130524T000000Z\n\nhost;x-amz-content-sha256;x-amz-date\n"
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
       "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
      {"a session token, signed",
       Request::make("POST", "/", kEmpty),
       {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
        "AQoDYXdzEPT//////////wEXAMPLEtc764bNrC9SAPBSM22wDOk4x4HIZ8j4FZTwdQWLWsKWHGBuFqwAeMic"
        "RXmxfpSPfIeoIYRqTflfKD8YUuwthAx7mSEI/qkPpKPi/kMcGdQrmGdeehM4IC1NtBmUpp2wUE8phUZampKsb"
        "urEDy0KPkyQDYwT7WZ0wq5VSXDvp75YU9HFvlRd8Tx6q6fE8YQcHNVXAkiY9q6d+xo0rKwT38xVqr7ZD0u0iP"
        "PkUL64lIZbqBAz+scqKmlzm8FDrypNC9Yjc8fPOLn9FX9KSYvKTr4rvx3iSIlTJabIQwj2ICCR/oLxBA=="},
       {"example.amazonaws.com", "us-east-1", "service", "20150830T123600Z"},
       nullptr, nullptr, "85d96828115b5dc0cfc3bd16ad9e210dd772bbebba041836c64533a82be05ead"},
  };
  for (const Published& c : cases) {
    SCOPED_TRACE(c.name);
    const Signed s = sign(c.request, c.credentials, c.context);
    if (c.canonical_request) {
      EXPECT_EQ(s.canonical_request, c.canonical_request);
    }
    if (c.string_to_sign) {
      EXPECT_EQ(s.string_to_sign, c.string_to_sign);
    }
    EXPECT_EQ(s.signature, c.signature);
    ASSERT_FALSE(s.headers.empty());
    EXPECT_EQ(s.headers.back().first, "authorization");
    EXPECT_NE(s.headers.back().second.find("Signature=" + std::string(c.signature)),
              std::string::npos);
  }
}

TEST(Signing, SendsHeadersInOrderAsGivenButSignsThemCanonically) {
  Request r = Request::make("GET", "/k", kEmpty);
  r.headers = {{"x-amz-content-sha256", kEmpty}, {"X-Custom", "  a   b  "}};
  const Credentials token{"AK", "SECRET", "TOKEN"};
  const Signed s = sign(r, token, {"h:9000", "eu-west-1", "s3", "20260824T170000Z"});
  const Pairs expected_sent = {{"host", "h:9000"},
                               {"x-amz-date", "20260824T170000Z"},
                               {"x-amz-security-token", "TOKEN"},
                               {"x-amz-content-sha256", kEmpty},
                               {"x-custom", "  a   b  "}};
  ASSERT_EQ(s.headers.size(), expected_sent.size() + 1);
  EXPECT_TRUE(std::equal(expected_sent.begin(), expected_sent.end(), s.headers.begin()));
  EXPECT_NE(s.canonical_request.find("\nx-custom:a b\n"), std::string::npos);
  EXPECT_NE(s.canonical_request.find(
                "\nhost;x-amz-content-sha256;x-amz-date;x-amz-security-token;x-custom\n"),
            std::string::npos);
  EXPECT_NE(s.headers.back().second.find("Credential=AK/20260824/eu-west-1/s3/aws4_request"),
            std::string::npos);
  // without a token the token header is neither signed nor sent
  const Signed plain = sign(r, {"AK", "SECRET", std::nullopt}, {"h", "eu-west-1", "s3", "20260824T170000Z"});
  for (const auto& [name, value] : plain.headers) EXPECT_NE(name, "x-amz-security-token");
  EXPECT_EQ(plain.canonical_request.find("x-amz-security-token"), std::string::npos);
  // the secret goes into no header
  for (const auto& [name, value] : s.headers) EXPECT_EQ(value.find("SECRET"), std::string::npos);
}

TEST(Signing, EncodesPathsOnceAndKeepsEverySegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/a b+c~d", "/a%20b%2Bc~d"},
      {"/b/x//y/", "/b/x//y/"},
      {"/b/./../k", "/b/./../k"},
      {"/caf\xC3\xA9/100%", "/caf%C3%A9/100%25"},
      {"/a?b#c", "/a%3Fb%23c"},
  };
  for (const auto& [path, canonical] : cases) {
    EXPECT_EQ(canonical_path(path), canonical) << path;
  }
}

TEST(Signing, OrdersTheQueryByEncodedNameThenValue) {
  const std::pair<Pairs, const char*> cases[] = {
      {{}, ""},
      {{{"uploads", ""}}, "uploads="},
      {{{"b", "2"}, {"a", "1"}, {"B", "3"}}, "B=3&a=1&b=2"},
      {{{"k", "z"}, {"k", "a"}}, "k=a&k=z"},
      {{{"prefix", "db/a b"}, {"continuation-token", "x+/="}},
       "continuation-token=x%2B%2F%3D&prefix=db%2Fa%20b"},
  };
  for (const auto& [query, canonical] : cases) EXPECT_EQ(canonical_query(query), canonical);
}

TEST(Signing, CollapsesRunsOfSpacesAndTrimsWhiteSpace) {
  const std::pair<const char*, const char*> cases[] = {
      {"  a   b  ", "a b"}, {"\ta\tb\t", "a\tb"}, {"", ""}, {"   ", ""},
      {"\xC2\xA0x y\xE3\x80\x80", "x y"}, {"a  \t  b", "a \t b"},
  };
  for (const auto& [value, collapsed] : cases) EXPECT_EQ(collapse_spaces(value), collapsed) << value;
}

TEST(Signing, FormsTheRequestTimeFromWholeSeconds) {
  EXPECT_EQ(clock::format(1787590800), "20260824T170000Z");
  EXPECT_EQ(clock::format(-5), "19700101T000000Z");
  EXPECT_EQ(clock::format(951782400), "20000229T000000Z");
  EXPECT_EQ(clock::format(253402300799), "99991231T235959Z");
  EXPECT_EQ(clock::now().size(), 16u);
}

class FileHashing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("orvan-hash-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "f.bin";
    std::ofstream(file_, std::ios::binary) << std::string(200000, 'x') << "tail";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_, file_;
};

TEST_F(FileHashing, HashesWholeFilesAndRangesAndNamesAShortRange) {
  const std::string whole = std::string(200000, 'x') + "tail";
  EXPECT_EQ(sha256_file(file_).value(), sha256_hex(whole));
  EXPECT_EQ(sha256_range(file_, 70000, 130004).value(), sha256_hex(whole.substr(70000)));
  EXPECT_EQ(sha256_range(file_, 10, 0).value(), kEmpty);
  auto short_range = sha256_range(file_, 200000, 10);
  ASSERT_FALSE(short_range);
  EXPECT_EQ(short_range.error().text, "expected 10 bytes at offset 200000 but found 4");
  auto missing = sha256_file(dir_ / "none");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("No such file"), std::string::npos);
}

}  // namespace
}  // namespace orvan::cloud
