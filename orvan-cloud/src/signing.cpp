/*
 * Signs S3 requests with AWS Signature Version 4 and supplies the file digests and time stamps
 * that go with it. sign() gathers the headers, reduces the request to one canonical text, hashes
 * that into the string to sign, and signs it with a key derived from the secret, day, region and
 * service. The canonical helpers must yield the same bytes as the server computes from the request
 * it receives, or the signatures differ. The digest functions report read failures as IoError, and
 * clock writes UTC times in the form sign() expects in amz_date.
 */
#include "orvan/cloud/signing.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>

#include "orvan/core/base/hex.hpp"
#include "orvan/core/base/sha256.hpp"

namespace orvan::cloud {

Request Request::make(std::string method, std::string path, std::string payload_hash) {
  // The two members between path and hash start empty for the caller to fill. The payload hash is
  // stored as given, not computed here.
  return Request{std::move(method), std::move(path), {}, {}, std::move(payload_hash)};
}

Digest hmac(std::string_view key, std::string_view message) {
  // Starts at the largest size any OpenSSL digest needs, then shrinks to the length HMAC reports,
  // 32 bytes for SHA-256.
  Digest out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(),
       &length);
  out.resize(length);
  return out;
}

namespace {
// A view and not a copy: the digest must outlive its use.
std::string_view as_text(const Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}
}  // namespace

Digest signing_key(std::string_view secret, std::string_view date_stamp,
                   std::string_view region, std::string_view service) {
  std::string first = "AWS4";
  first += secret;
  Digest k = hmac(first, date_stamp);
  // the key text is wiped: it is the secret in another form
  std::fill(first.begin(), first.end(), '\0');
  // Each digest is the key of the next step, so the order date, region, service is fixed. The view
  // of k stays valid because hmac returns its result before k is replaced.
  k = hmac(as_text(k), region);
  k = hmac(as_text(k), service);
  return hmac(as_text(k), "aws4_request");
}

std::string encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, so that bytes from 0x80 up index the digits correctly; a signed char would shift
    // to a negative index.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
        b == '-' || b == '.' || b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      // The high half comes first, in capitals: '/' is 0x2F and becomes "%2F", a space "%20".
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

std::string canonical_path(std::string_view path) {
  if (path.empty()) return "/";
  std::string out;
  std::size_t start = 0;
  // Encodes the pieces between slashes, since encode() would turn the slashes themselves into
  // "%2F". "/a b/c" gives "/a%20b/c"; empty pieces and a slash at the end are kept. The path must
  // come in unencoded, for "%20" would become "%2520".
  while (true) {
    const std::size_t slash = path.find('/', start);
    out += encode(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

std::string canonical_query(const Pairs& query) {
  Pairs encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) encoded.emplace_back(encode(name), encode(value));
  // Sorted after encoding, because encoding changes the order: '{' follows 'a' as a raw byte, but
  // "%7B" comes before "a". Equal names are ordered by value.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

namespace {
// The ASCII white space and the Unicode spaces that can appear in a header value.
std::size_t space_length(std::string_view s, std::size_t at, bool backwards) {
  static constexpr std::string_view wide[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
      "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  // Looks at the bytes before at when going backwards, otherwise at those from at on. The result
  // is the length in bytes of the space found there, or 0, so that callers can step over a whole
  // multi-byte space.
  const std::string_view part = backwards ? s.substr(0, at) : s.substr(at);
  if (!part.empty()) {
    const char c = backwards ? part.back() : part.front();
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  }
  for (std::string_view w : wide) {
    if (backwards ? part.ends_with(w) : part.starts_with(w)) return w.size();
  }
  return 0;
}
}  // namespace

std::string collapse_spaces(std::string_view value) {
  std::size_t begin = 0, end = value.size();
  while (begin < end) {
    const std::size_t n = space_length(value, begin, false);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    const std::size_t n = space_length(value.substr(0, end), end, true);
    if (n == 0) break;
    end -= n;
  }
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    // Inside the value only runs of the plain space shrink; tabs and wide spaces stay. "  a   b\t"
    // becomes "a b", the tab going with the trimmed end.
    if (value[i] == ' ' && !out.empty() && out.back() == ' ') continue;
    out += value[i];
  }
  return out;
}

Signed sign(const Request& request, const Credentials& credentials,
            const SigningContext& context) {
  // The day part of the time: "19700102T000101Z" gives "19700102".
  const std::string date_stamp = context.amz_date.substr(0, 8);
  Pairs headers;
  headers.emplace_back("host", context.host);
  headers.emplace_back("x-amz-date", context.amz_date);
  if (credentials.session_token) {
    headers.emplace_back("x-amz-security-token", *credentials.session_token);
  }
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    headers.emplace_back(std::move(lower), value);
  }

  Pairs canonical;
  // The collapsed values serve the signature alone; the headers returned to the caller keep their
  // values as given.
  for (const auto& [name, value] : headers) canonical.emplace_back(name, collapse_spaces(value));
  // Sorting by name alone, and stably, leaves headers of the same name in the order they were
  // added.
  std::stable_sort(canonical.begin(), canonical.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string signed_names, canonical_headers;
  for (const auto& [name, value] : canonical) {
    if (!signed_names.empty()) signed_names += ';';
    signed_names += name;
    canonical_headers += name + ':' + value + '\n';
  }

  Signed out;
  // Each canonical header line already ends in a line break, so the one added after them makes the
  // blank line the format requires. The payload hash goes in as given, and no header is added for
  // it.
  out.canonical_request = request.method + '\n' + canonical_path(request.path) + '\n' +
                          canonical_query(request.query) + '\n' + canonical_headers + '\n' +
                          signed_names + '\n' + request.payload_hash;
  // The same scope goes into the string to sign and the Credential field; its day, region and
  // service must be those used for the key.
  const std::string scope =
      date_stamp + '/' + context.region + '/' + context.service + "/aws4_request";
  out.string_to_sign = "AWS4-HMAC-SHA256\n" + context.amz_date + '\n' + scope + '\n' +
                       sha256_hex(out.canonical_request);
  const Digest key =
      signing_key(credentials.secret_access_key, date_stamp, context.region, context.service);
  out.signature = core::hex_encode(hmac(as_text(key), out.string_to_sign));
  // Added last, as it carries the signature and so cannot be among the signed headers.
  headers.emplace_back("authorization", "AWS4-HMAC-SHA256 Credential=" +
                                            credentials.access_key_id + '/' + scope +
                                            ", SignedHeaders=" + signed_names +
                                            ", Signature=" + out.signature);
  out.headers = std::move(headers);
  return out;
}

namespace {
std::expected<core::FileDigest, IoError> digest_of(const std::filesystem::path& file,
                                                   std::uint64_t offset, std::uint64_t length) {
  auto read = core::sha256_of_file(file, offset, length);
  if (!read) return std::unexpected(IoError{"could not read " + file.string() + ": " + read.error().message()});
  return std::move(*read);
}
}  // namespace

std::expected<std::string, IoError> sha256_file(const std::filesystem::path& file) {
  // The length is an upper bound that stands for the whole file.
  auto read = digest_of(file, 0, UINT64_MAX);
  if (!read) return std::unexpected(read.error());
  return std::move(read->sha256);
}

std::expected<std::string, IoError> sha256_range(const std::filesystem::path& file,
                                                 std::uint64_t offset, std::uint64_t length) {
  // An empty range is answered without opening the file, so even a missing file gives the digest
  // of no bytes here.
  if (length == 0) return core::sha256_hex("");
  auto read = digest_of(file, offset, length);
  if (!read) return std::unexpected(read.error());
  // A short read is a failure, not a digest of less: 100 bytes at offset 950 of a 1000-byte file
  // are refused with 50 found.
  if (read->bytes < length) {
    return std::unexpected(IoError{"expected " + std::to_string(length) + " bytes at offset " +
                                   std::to_string(offset) + " but found " +
                                   std::to_string(read->bytes)});
  }
  return std::move(read->sha256);
}

namespace clock {
std::string format(std::int64_t seconds) {
  // Times before 1970 are written as the epoch itself.
  if (seconds < 0) seconds = 0;
  const std::chrono::sys_seconds at{std::chrono::seconds(seconds)};
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day date{day};
  // What is left after the whole days: 86461 seconds are one day and 61 seconds, written
  // "19700102T000101Z".
  const std::chrono::hh_mm_ss of_day{at - day};
  char out[64];
  std::snprintf(out, sizeof out, "%04d%02u%02uT%02lld%02lld%02lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(of_day.hours().count()),
                static_cast<long long>(of_day.minutes().count()),
                static_cast<long long>(of_day.seconds().count()));
  return out;
}

std::string now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return format(std::chrono::floor<std::chrono::seconds>(since).count());
}
}  // namespace clock

}  // namespace orvan::cloud
