#pragma once

// The small XML documents of the S3 wire: listing pages, the start of a multipart upload
// and error replies are read (with a real XML parser, so entities, namespaces and
// character references are understood); the completion of a multipart upload is written.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvan/cloud/remote_store.hpp"

namespace orvan::cloud::xml {

struct ListingPage {
  std::vector<RemoteObject> objects;
  std::optional<std::string> next_token;  // only when the page says it is truncated
};

struct ErrorReply {
  std::string code;     // empty when the reply named none
  std::string message;  // empty when it gave none
};

// The body trimmed and cut to 120 characters, or "an empty reply".
std::string first_line(std::string_view body);

// A page of a bucket listing; a reply that is not one fails with its own code and message,
// or with "expected a bucket listing; got " and its first line.
std::expected<ListingPage, std::string> parse_listing(std::string_view body);
// The upload id of the reply that starts a multipart upload, trimmed.
std::expected<std::string, std::string> parse_upload_id(std::string_view body);
// The Code and Message of an error document (also one inside a 2xx reply); empty members
// when the body is not such a document.
ErrorReply parse_error(std::string_view body);

// The completion body: parts in ascending number order, ETags escaped.
std::string completion_request(std::vector<std::pair<std::uint32_t, std::string>> parts);

}  // namespace orvan::cloud::xml
