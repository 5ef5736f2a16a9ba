#include "s3_xml.hpp"

#include <gtest/gtest.h>

namespace orvan::cloud::xml {
namespace {

std::string listing(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
         "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>b</Name>" +
         inner + "</ListBucketResult>";
}

TEST(S3Xml, ReadsKeysAndSizesOfAListingPage) {
  struct Case {
    const char* name;
    std::string contents;
    std::vector<RemoteObject> objects;
  };
  const Case cases[] = {
      {"entities decoded once", "<Contents><Key>a&amp;b &amp;lt; &#233;</Key><Size>3</Size></Contents>",
       {{"a&b &lt; \xC3\xA9", 3}}},
      {"sizes with space and plus",
       "<Contents><Key>x</Key><Size> 42 </Size></Contents><Contents><Key>y</Key><Size>+42</Size></Contents>",
       {{"x", 42}, {"y", 42}}},
      {"unreadable sizes are 0",
       "<Contents><Key>m</Key><Size>-1</Size></Contents><Contents><Key>d</Key><Size>4.0</Size>"
       "</Contents><Contents><Key>h</Key><Size>18446744073709551616</Size></Contents>"
       "<Contents><Key>n</Key></Contents>",
       {{"m", 0}, {"d", 0}, {"h", 0}, {"n", 0}}},
      {"the largest size", "<Contents><Key>big</Key><Size>18446744073709551615</Size></Contents>",
       {{"big", UINT64_MAX}}},
      {"an entry without a key is skipped, an empty key kept",
       "<Contents><Size>1</Size></Contents><Contents><Key></Key><Size>2</Size></Contents>",
       {{"", 2}}},
      {"no contents", "<KeyCount>0</KeyCount>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = parse_listing(listing(c.contents + "<IsTruncated>false</IsTruncated>"));
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->objects, c.objects);
    EXPECT_FALSE(page->next_token);
  }
}

TEST(S3Xml, ContinuesOnlyWhenThePageSaysItIsTruncated) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"<IsTruncated> TRUE\n</IsTruncated><NextContinuationToken>t+1/=</NextContinuationToken>",
       "t+1/="},
      {"<IsTruncated>1</IsTruncated><NextContinuationToken>t</NextContinuationToken>",
       std::nullopt},
      {"<IsTruncated>true</IsTruncated>", std::nullopt},
      {"<NextContinuationToken>t</NextContinuationToken>", std::nullopt},
  };
  for (const auto& [inner, token] : cases) {
    auto page = parse_listing(listing(inner));
    ASSERT_TRUE(page) << inner;
    EXPECT_EQ(page->next_token, token) << inner;
  }
}

TEST(S3Xml, AReplyThatIsNoListingFailsWithItsOwnWords) {
  const std::string html = "<html><body><h1>502 Bad Gateway</h1>" + std::string(200, 'x') +
                           "</body></html>";
  const std::pair<std::string, std::string> cases[] = {
      {"<Error><Code>NoSuchBucket</Code><Message>The bucket does not exist</Message></Error>",
       "NoSuchBucket: The bucket does not exist"},
      {"<Error><Code>AccessDenied</Code></Error>", "AccessDenied: "},
      {html, "expected a bucket listing; got " + html.substr(0, 120)},
      {"  \n ", "expected a bucket listing; got an empty reply"},
      {"<Error><Code></Code></Error>", "expected a bucket listing; got <Error><Code></Code></Error>"},
  };
  for (const auto& [body, message] : cases) {
    auto page = parse_listing(body);
    ASSERT_FALSE(page) << body;
    EXPECT_EQ(page.error(), message);
  }
}

TEST(S3Xml, FirstLineCountsCharactersNotBytes) {
  const std::string text(130, 'a');
  std::string accents;
  for (int i = 0; i < 130; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(first_line("  " + text + " "), text.substr(0, 120));
  EXPECT_EQ(first_line(accents), accents.substr(0, 240));
  EXPECT_EQ(first_line(""), "an empty reply");
}

TEST(S3Xml, ReadsTheUploadIdOrSaysWhyNot) {
  EXPECT_EQ(parse_upload_id("<InitiateMultipartUploadResult><UploadId> u-1 </UploadId>"
                            "</InitiateMultipartUploadResult>")
                .value(),
            "u-1");
  const std::pair<std::string, std::string> refused[] = {
      {"", "expected an upload id; got an empty reply"},
      {"<InitiateMultipartUploadResult><UploadId>  </UploadId></InitiateMultipartUploadResult>",
       "expected an upload id; got <InitiateMultipartUploadResult><UploadId>  </UploadId>"
       "</InitiateMultipartUploadResult>"},
      {"<Error><Code>AccessDenied</Code><Message>no</Message></Error>", "AccessDenied: no"},
  };
  for (const auto& [body, message] : refused) {
    auto id = parse_upload_id(body);
    ASSERT_FALSE(id) << body;
    EXPECT_EQ(id.error(), message);
  }
}

TEST(S3Xml, ReadsErrorDocumentsOnly) {
  const auto e = parse_error("<?xml version=\"1.0\"?><Error><Code>SlowDown</Code>"
                             "<Message>Reduce &lt;rate&gt;</Message></Error>");
  EXPECT_EQ(e.code, "SlowDown");
  EXPECT_EQ(e.message, "Reduce <rate>");
  EXPECT_EQ(parse_error("<CompleteMultipartUploadResult><Code>x</Code></CompleteMultipartUploadResult>").code, "");
  EXPECT_EQ(parse_error("<html>oops</html>").code, "");
  // entities declared by the reply are refused: they could make it expand without bound
  EXPECT_EQ(parse_error("<!DOCTYPE Error [<!ENTITY a \"SlowDown\">]><Error><Code>&a;</Code></Error>").code, "");
}

TEST(S3Xml, WritesTheCompletionBodyInPartOrderWithEscapedTags) {
  EXPECT_EQ(completion_request({}), "<CompleteMultipartUpload></CompleteMultipartUpload>");
  EXPECT_EQ(completion_request({{2, "bb"}, {1, "aa"}}),
            "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>aa</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>bb</ETag></Part></CompleteMultipartUpload>");
  EXPECT_EQ(completion_request({{1, "\"a<&>\""}}),
            "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"a&lt;&amp;&gt;\""
            "</ETag></Part></CompleteMultipartUpload>");
}

}  // namespace
}  // namespace orvan::cloud::xml
