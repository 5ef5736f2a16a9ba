#pragma once

// Signing of object-store requests (Signature Version 4, header form): the canonical
// request, the string to sign and the signature are computed here from SHA-256 and
// HMAC-SHA256. Payload hashes are always signed, every header given is signed, the path is
// encoded once and never normalised.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvan/core/base/sha256.hpp"

namespace orvan::cloud {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct SigningContext {
  std::string host;  // the host header's value: name, and ":" port when the endpoint has one
  std::string region;
  std::string service = "s3";
  std::string amz_date;  // YYYYMMDDTHHMMSSZ
};

struct Request {
  std::string method;
  std::string path;  // before encoding
  Pairs query;       // unencoded, in the order sent
  Pairs headers;     // beyond host, x-amz-date and the token, which the signer adds
  std::string payload_hash;

  static Request make(std::string method, std::string path, std::string payload_hash);
};

struct Signed {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;
  Pairs headers;  // to send, authorization last; names lower case, values as given
};

// The lower-case hex SHA-256 of the empty string, for requests without a body.
inline constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

Signed sign(const Request& request, const Credentials& credentials,
            const SigningContext& context);

using Digest = std::vector<unsigned char>;
Digest hmac(std::string_view key, std::string_view message);
Digest signing_key(std::string_view secret, std::string_view date_stamp,
                   std::string_view region, std::string_view service);
using core::sha256_hex;

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ (so "/" and space too).
std::string encode(std::string_view text);
// Each "/"-separated piece encoded on its own; empty pieces, "." and ".." kept.
std::string canonical_path(std::string_view path);
std::string canonical_query(const Pairs& query);
// Trimmed of white space at both ends, runs of spaces inside made one space.
std::string collapse_spaces(std::string_view value);

// A local file failure: the system's message, or the short-range message.
struct IoError {
  std::string text;
};

// Hex SHA-256 of the whole file / of `length` bytes from `offset`, streamed through one
// 64 KiB buffer; a range that runs past the end fails naming length, offset and bytes found.
std::expected<std::string, IoError> sha256_file(const std::filesystem::path& file);
std::expected<std::string, IoError> sha256_range(const std::filesystem::path& file,
                                                 std::uint64_t offset, std::uint64_t length);

namespace clock {
// The system time in whole seconds as YYYYMMDDTHHMMSSZ (before 1970 counts as 1970).
std::string now();
std::string format(std::int64_t seconds_since_epoch);
}  // namespace clock

}  // namespace orvan::cloud
