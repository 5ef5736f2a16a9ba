/*
 * Stores, fetches, lists and deletes objects in an S3 bucket through signed, blocking HTTP
 * requests. The public methods hand over to Impl, where send signs and runs one request, refusal
 * turns a bad status into an S3Error, and repeat runs an attempt again while its error is
 * transient. Large files go up in parts that are then completed or abandoned; downloads fill a
 * Partial beside the target, which is renamed onto it once whole. A configuration refused at
 * construction still gives a store, but its operations fail before sending anything. The methods
 * that return plain text errors pass their results through shown.
 */
#include "orvan/cloud/s3_store.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "orvan/cloud/http.hpp"
#include "s3_xml.hpp"
#include "orvan/core/base/unique_fd.hpp"
#include "orvan/core/storage/replace_file.hpp"

namespace orvan::cloud {

namespace {

// The storage provider's service domain, for the regional endpoint when none is set.
constexpr std::string_view kServiceDomain = "amazonaws.com";

// Used when the tuning brings no waiter. The steady clock does not follow changes of the system's
// date, so these neither stretch nor cut short the retry window.
class SystemWaiter final : public Waiter {
 public:
  std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::now();
  }
  void sleep(std::chrono::microseconds pause) override { std::this_thread::sleep_for(pause); }
};

// The host name of an endpoint "name", "name:port", "[v6]" or "[v6]:port".
std::string endpoint_name(const std::string& endpoint) {
  if (endpoint.starts_with('[')) {
    const auto close = endpoint.find(']');
    // For "[::1]:9000" the bracket closes at index 4, so three characters from index 1 give "::1".
    // Without a closing bracket the rest of the text is taken, which inet_pton then rejects.
    return endpoint.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  if (std::count(endpoint.begin(), endpoint.end(), ':') > 1) return endpoint;  // bare v6
  return endpoint.substr(0, endpoint.find(':'));
}

bool private_v4(const unsigned char* a) {
  return a[0] == 127 || a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) ||
         (a[0] == 192 && a[1] == 168);
}

// Plain HTTP goes only to this computer or a private network, named by a literal address
// (or "localhost", which the client resolves to loopback itself): a name could resolve
// anywhere, and then the keys' signatures and the data would cross the open network.
bool plain_http_allowed(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "localhost") return true;
  unsigned char a[16];
  if (inet_pton(AF_INET, name.c_str(), a) == 1) return private_v4(a);
  // The 16 bytes are checked for ::1, for the unique local range fc00::/7 (first byte 0xFC or
  // 0xFD), and for an IPv4 address mapped as ::ffff:a.b.c.d, whose last four bytes follow the IPv4
  // rule. Link-local fe80:: addresses match none of these and are refused.
  if (inet_pton(AF_INET6, name.c_str(), a) == 1) {
    static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a, loopback, 16) == 0) return true;
    if ((a[0] & 0xFE) == 0xFC) return true;
    if (std::memcmp(a, mapped, 12) == 0) return private_v4(a + 12);
  }
  return false;
}

// The default for why reads errno at the moment of the call, so call this directly after the
// failing system call, or pass the error code when the failure came from elsewhere.
S3Error io_error(const std::string& doing, const std::filesystem::path& path,
                 std::error_code why = {errno, std::generic_category()}) {
  return S3Error{S3Io{doing + " " + path.string() + ": " + why.message()}};
}

S3Error from(IoError e) { return S3Error{S3Io{std::move(e.text)}}; }

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// Accepts tabs and printable ASCII only. It guards ETags, which are copied from a reply header
// into the XML of the completion request.
bool plain_visible(const std::string& v) {
  return std::all_of(v.begin(), v.end(), [](unsigned char c) {
    return c == '\t' || (c >= 32 && c <= 126);
  });
}

// Takes decimal digits alone: an empty text, a sign or a space gives nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t v = 0;
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    // Checked before multiplying, so v * 10 + 9 always fits in 64 bits. The last few values below
    // UINT64_MAX are refused along with those that would overflow.
    if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// "bytes FIRST-LAST/TOTAL" of a 206 reply: the first byte and the total.
std::optional<std::pair<std::uint64_t, std::uint64_t>> content_range(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  const auto dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  auto first = number(v.substr(0, dash));
  auto total = number(v.substr(slash + 1));
  if (!first || !total) return std::nullopt;
  return std::pair{*first, *total};
}

}  // namespace

// With bucket "b", region "eu-west-1" and no endpoint this is "b.s3.eu-west-1.amazonaws.com", or
// the same without "b." in path style, where path_text puts the bucket in the path instead. A port
// in the endpoint stays part of the host.
std::string S3Config::host() const {
  const std::string service =
      endpoint.empty() ? "s3." + region + "." + std::string(kServiceDomain) : endpoint;
  return path_style ? service : bucket + "." + service;
}

// Holds the settings and does the work behind S3Store. Members are initialized in the order
// declared here, and waiter, agent and host read tuning and config, so those two must stay above
// them.
struct S3Store::Impl {
  S3Config config;
  Credentials credentials;
  S3Tuning tuning;
  // Not null once constructed; use this one, since tuning.waiter may be null.
  std::shared_ptr<Waiter> waiter;
  http::Agent agent;
  // Goes into both the URL and the signature. The two must be the same text, or the server
  // computes a different signature and refuses the request.
  std::string host;
  // Why this configuration must not be used, set only in the constructor. An operation has to call
  // check_usable before its first request, because send does not look at this.
  std::optional<std::string> unusable;

  Impl(S3Config c, Credentials k, S3Tuning t)
      : config(std::move(c)),
        credentials(std::move(k)),
        tuning(std::move(t)),
        waiter(tuning.waiter ? tuning.waiter : std::make_shared<SystemWaiter>()),
        agent(http::Limits{tuning.connect_timeout_s, tuning.stall_bytes_per_s,
                           tuning.stall_time_s}),
        host(config.host()) {
    // An empty endpoint means the public regional service, whose empty name is not allowed here
    // either, so insecure_http without an endpoint makes the store unusable.
    if (config.insecure_http && !plain_http_allowed(endpoint_name(config.endpoint))) {
      unusable = "plain HTTP is used only with an endpoint on this computer or a private "
                 "network (such as 127.0.0.1 or 192.168.1.20:9000), and '" +
                 (config.endpoint.empty() ? host : config.endpoint) +
                 "' is not one; use HTTPS for it";
    }
  }

  // A listing (the empty key) in path style asks for "/bucket": the form servers rebuild
  // from the bucket name when they check the signature, which "/bucket/" would not match.
  std::string path_text(const std::string& key) const {
    if (!config.path_style) return "/" + key;
    return key.empty() ? "/" + config.bucket : "/" + config.bucket + "/" + key;
  }

  // Builds the URL from the same path_text that signed_headers signs, so a change to how paths are
  // formed must reach both. A parameter with an empty value keeps its equals sign, as in
  // "?uploads=".
  std::string address(const std::string& key, const Pairs& query) const {
    std::string out = (config.insecure_http ? "http://" : "https://") + host +
                      canonical_path(path_text(key));
    for (std::size_t i = 0; i < query.size(); ++i) {
      out += i == 0 ? '?' : '&';
      out += encode(query[i].first) + "=" + encode(query[i].second);
    }
    return out;
  }

  // The payload hash is given to the request and also sent as a header. The extra headers are
  // added before signing, so a range or content-length is part of what sign receives.
  Pairs signed_headers(const std::string& method, const std::string& key, const Pairs& query,
                       std::string_view payload_hash, const Pairs& extra) const {
    Request request = Request::make(method, path_text(key), std::string(payload_hash));
    request.query = query;
    request.headers.emplace_back("x-amz-content-sha256", std::string(payload_hash));
    request.headers.insert(request.headers.end(), extra.begin(), extra.end());
    // The time is taken anew for each request, so a retry after a long pause does not carry the
    // date of the first attempt, which S3 would refuse once it is too old.
    const SigningContext context{host, config.region, "s3",
                                 tuning.amz_date ? tuning.amz_date() : clock::now()};
    return sign(request, credentials, context).headers;
  }

  // One signed request, without retries. A reply of any status counts as success here, so the
  // caller must check the status. The body's memory or descriptor is only borrowed and has to stay
  // valid until this returns.
  std::expected<http::Reply, S3Error> send(const std::string& what, const std::string& method,
                                           const std::string& key, const Pairs& query,
                                           std::string_view payload_hash, const Pairs& extra,
                                           http::Body body = {}, http::Sink sink = {},
                                           const std::atomic<bool>* stop = nullptr,
                                           std::chrono::milliseconds deadline = {}) {
    http::Call call{.method = method,
                    .url = address(key, query),
                    .headers = signed_headers(method, key, query, payload_hash, extra),
                    .body = body,
                    .sink = std::move(sink),
                    .deadline = deadline,
                    .stop = stop};
    auto reply = agent.perform(call);
    // S3Stopped is returned only when the caller's own flag is set. Other failures become
    // S3Transport, which is transient; a caller whose sink ended the transfer must therefore look
    // at its own state before this error, or it would retry.
    if (!reply && reply.error().kind == http::Failure::Kind::Stopped && stop != nullptr &&
        stop->load(std::memory_order_relaxed))
      return std::unexpected(S3Error{S3Stopped{what}});
    if (!reply)
      return std::unexpected(S3Error{S3Transport{
          what + ": " + reply.error().text, reply.error().kind == http::Failure::Kind::TimedOut}});
    return std::move(*reply);
  }

  // Builds the error for a bad status from the XML body. A body without an error code, such as a
  // proxy's page, still gives a readable text, and the status alone can then make it transient.
  static S3Error refusal(const std::string& what, long status, std::string_view body) {
    const xml::ErrorReply e = xml::parse_error(body);
    return S3Error{S3Refused{what, e.code.empty() ? "the server gave no reason" : e.code,
                             e.message, static_cast<std::uint16_t>(status)}};
  }

  static std::expected<void, S3Error> expect_ok(const http::Reply& reply,
                                                const std::string& what) {
    if (is_2xx(reply.status)) return {};
    return std::unexpected(refusal(what, reply.status, reply.body));
  }

  // The pause doubles with each failed attempt up to longest_pause. With a first pause of 200 ms
  // and a longest of 1 s, attempts 1 to 4 give 200, 400, 800 and 1000 ms. The loop ends once the
  // limit is reached and after 32 doublings at the latest.
  std::chrono::microseconds pause_after(std::uint32_t attempt) const {
    auto pause = tuning.first_pause;
    for (std::uint32_t i = 1; i < attempt && i <= 32 && pause < tuning.longest_pause; ++i) {
      pause *= 2;
    }
    return std::min(pause, tuning.longest_pause);
  }

  // Waits before another attempt; with a stop, in short steps, so a stop ends the wait.
  void wait(std::chrono::microseconds pause, const std::atomic<bool>* stop) {
    if (stop == nullptr) return waiter->sleep(pause);
    constexpr std::chrono::microseconds step = std::chrono::milliseconds(100);
    // With a stop flag, a pause of 250 ms is slept as 100, 100 and 50 ms, so a stop is noticed
    // within about 100 ms.
    while (pause.count() > 0 && !stop->load(std::memory_order_relaxed)) {
      const auto now = std::min(pause, step);
      waiter->sleep(now);
      pause -= now;
    }
  }

  // Runs one request until it succeeds, fails for good, or its attempts or time run out.
  template <class F>
  auto repeat(const std::string& what, F&& attempt, const std::atomic<bool>* stop = nullptr)
      -> decltype(attempt()) {
    // The attempt must be able to run from the start again: whatever it consumes, such as a file
    // descriptor, has to be made inside it. State meant to survive between attempts, like a
    // partial download, lives outside.
    const auto start = waiter->now();
    for (std::uint32_t n = 1;; ++n) {
      auto result = attempt();
      if (result) return result;
      S3Error e = std::move(result.error());
      // The count is checked after the attempt, so at least one is made even when tries is 0. With
      // tries of 3, a third transient failure is final.
      if (!e.is_transient() || n >= tuning.tries) {
        return std::unexpected(gave_up(what, n, std::move(e)));
      }
      const auto pause = pause_after(n);
      // Counts the coming pause too, so it gives up at once instead of sleeping past the window.
      // The window limits when a new attempt may start, not how long a running one takes.
      if (waiter->now() - start + pause > tuning.retry_window) {
        return std::unexpected(gave_up(what, n, std::move(e)));
      }
      // A stop only cuts the wait short; the loop then calls the attempt again, which must check
      // the flag itself and return S3Stopped to end the run.
      wait(pause, stop);
    }
  }

  std::expected<void, S3Error> check_usable() const {
    if (unusable) return std::unexpected(S3Error{S3Unusable{*unusable}});
    return {};
  }

  // Fetches one page with one request. The empty key addresses the bucket itself, and the token,
  // absent for the first page, says where the listing goes on.
  std::expected<xml::ListingPage, S3Error> list_page_once(const std::string& prefix,
                                                          const std::optional<std::string>& token,
                                                          std::chrono::milliseconds deadline = {}) {
    static const std::string what = "listing the bucket";
    Pairs query{{"list-type", "2"}, {"max-keys", "1000"}};
    if (!prefix.empty()) query.emplace_back("prefix", prefix);
    if (token) query.emplace_back("continuation-token", *token);
    auto reply = send(what, "GET", "", query, kEmptyPayloadHash, {}, {}, {}, nullptr, deadline);
    if (!reply) return std::unexpected(reply.error());
    if (!is_2xx(reply->status)) return std::unexpected(refusal(what, reply->status, reply->body));
    auto page = xml::parse_listing(reply->body);
    if (!page) return std::unexpected(S3Error{S3BadReply{page.error()}});
    return std::move(*page);
  }

  // Collects the pages into one list sorted by key. A failure on a later page discards what was
  // gathered, so a caller does not mistake part of a listing for the whole.
  std::expected<std::vector<RemoteObject>, S3Error> list_all(const std::string& prefix,
                                                             bool waited = false) {
    if (auto usable = check_usable(); !usable) return std::unexpected(usable.error());
    std::vector<RemoteObject> all;
    std::optional<std::string> token;
    std::set<std::string> seen;  // a server that hands a token out twice would loop for ever
    for (std::uint32_t pages = 0;; ++pages) {
      // Checked before each request: with a cap of 3, three pages are fetched and the error comes
      // only if the third still names a next one.
      if (pages >= tuning.page_cap) {
        return std::unexpected(S3Error{S3BadReply{
            "the listing went on past " + std::to_string(tuning.page_cap) + " pages"}});
      }
      // When somebody is waiting, each page gets one try with a deadline, which applies to the
      // page and not to the whole listing. Errors then arrive without the S3GaveUp wrapper, which
      // list_while_waited relies on.
      auto page = waited ? list_page_once(prefix, token, tuning.waited_listing)
                         : repeat("listing the bucket", [&] { return list_page_once(prefix, token); });
      if (!page) return std::unexpected(page.error());
      all.insert(all.end(), std::make_move_iterator(page->objects.begin()),
                 std::make_move_iterator(page->objects.end()));
      if (!page->next_token || page->next_token->empty()) break;
      // The token is copied into the set before it is moved into token below; the other order
      // would record an emptied string.
      if (!seen.insert(*page->next_token).second) {
        return std::unexpected(S3Error{S3BadReply{
            "the listing gave the same continuation token twice, so it would never end"}});
      }
      token = std::move(page->next_token);
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const RemoteObject& a, const RemoteObject& b) { return a.key < b.key; });
    return all;
  }

  // The size is read once and decides the route: a file of exactly multipart_from bytes already
  // goes up in parts.
  std::expected<void, S3Error> put(const std::string& key, const std::filesystem::path& file) {
    if (auto usable = check_usable(); !usable) return usable;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::unexpected(io_error("could not read", file));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size >= tuning.multipart_from) return upload_in_parts(key, file, size);
    const std::string what = "uploading " + key;
    return repeat(what, [&]() -> std::expected<void, S3Error> {
      // The signature needs the hash before the body is sent, so each attempt reads the file
      // twice: once here and once while sending. A local read error is S3Io, which is not
      // transient and ends the run at once.
      auto hash = sha256_range(file, 0, size);
      if (!hash) return std::unexpected(from(hash.error()));
      core::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.get() < 0) return std::unexpected(io_error("could not open", file));
      auto reply = send(what, "PUT", key, {}, *hash, {{"content-length", std::to_string(size)}},
                        http::Body{http::Body::Kind::File, {}, fd.get(), 0, size});
      if (!reply) return std::unexpected(reply.error());
      return expect_ok(*reply, what);
    });
  }

  // Starts the upload, sends the parts one after another and completes it. Once an upload id
  // exists, failure paths go through abandon, because the store keeps the parts of an unfinished
  // upload.
  std::expected<void, S3Error> upload_in_parts(const std::string& key,
                                               const std::filesystem::path& file,
                                               std::uint64_t size) {
    // S3 takes at most 10000 parts, and at least 5 MiB for each but the last. The division rounds
    // up: 100 GiB is 107374182400 bytes, giving 10737419 per part and exactly 10000 parts, where
    // rounding down would need 10001.
    const std::uint64_t part_size =
        std::max({tuning.part_size, (size + 9999) / 10000, std::uint64_t{5} << 20});
    auto upload_id = repeat("starting a multipart upload of " + key,
                            [&]() -> std::expected<std::string, S3Error> {
      const std::string what = "starting a multipart upload of " + key;
      auto reply = send(what, "POST", key, {{"uploads", ""}}, kEmptyPayloadHash, {},
                        http::Body{http::Body::Kind::Memory, {}, -1, 0, 0});
      if (!reply) return std::unexpected(reply.error());
      if (auto ok = expect_ok(*reply, what); !ok) return std::unexpected(ok.error());
      auto id = xml::parse_upload_id(reply->body);
      if (!id) return std::unexpected(S3Error{S3BadReply{id.error()}});
      return *id;
    });
    if (!upload_id) return std::unexpected(upload_id.error());

    std::vector<std::pair<std::uint32_t, std::string>> parts;
    std::uint32_t number = 1;
    // Part numbers start at 1 and rise with the offset. With parts of 5 MiB, a file of 12 MiB
    // gives offsets 0, 5 and 10 MiB and lengths 5, 5 and 2 MiB.
    for (std::uint64_t offset = 0; offset < size; offset += part_size, ++number) {
      const std::uint64_t length = std::min(part_size, size - offset);
      const std::string what = "uploading part " + std::to_string(number) + " of " + key;
      // Only the failed part is sent again, with its own count of tries and its own retry window.
      // Sending the same part number again replaces the earlier data.
      auto etag = repeat(what, [&]() -> std::expected<std::string, S3Error> {
        auto hash = sha256_range(file, offset, length);
        if (!hash) return std::unexpected(from(hash.error()));
        core::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) return std::unexpected(io_error("could not open", file));
        auto reply = send(what, "PUT", key,
                          {{"partNumber", std::to_string(number)}, {"uploadId", *upload_id}},
                          *hash, {{"content-length", std::to_string(length)}},
                          http::Body{http::Body::Kind::File, {}, fd.get(), offset, length});
        if (!reply) return std::unexpected(reply.error());
        if (!is_2xx(reply->status)) {
          return std::unexpected(refusal(what, reply->status, reply->body));
        }
        auto tag = reply->header("etag");
        // The completion request must name the ETag of each part, so a part without a usable one
        // cannot be completed.
        if (!tag || !plain_visible(*tag)) {
          return std::unexpected(S3Error{S3BadReply{"part " + std::to_string(number) + " of " +
                                                    key + " was stored without an ETag"}});
        }
        return *tag;
      });
      if (!etag) return std::unexpected(abandon(key, *upload_id, etag.error()));
      parts.emplace_back(number, std::move(*etag));
    }

    const std::string what = "completing the upload of " + key;
    auto done = repeat(what, [&]() -> std::expected<void, S3Error> {
      // The text must outlive send, as the Body holds only a view of it.
      const std::string body = xml::completion_request(parts);
      auto reply = send(what, "POST", key, {{"uploadId", *upload_id}}, sha256_hex(body),
                        {{"content-length", std::to_string(body.size())},
                         {"content-type", "application/xml"}},
                        http::Body{http::Body::Kind::Memory, body, -1, 0, 0});
      if (!reply) return std::unexpected(reply.error());
      if (auto ok = expect_ok(*reply, what); !ok) return ok;
      // a completion can fail after its 200 status has gone out: the error is in the body
      const xml::ErrorReply e = xml::parse_error(reply->body);
      // With status 200 only the code can make this transient, so "InternalError" here leads to
      // another completion attempt.
      if (!e.code.empty()) return std::unexpected(S3Error{S3Refused{what, e.code, e.message, 200}});
      return {};
    });
    if (done) return {};
    // the reply may have been lost after the store completed the upload
    if (auto listed = list_all(key)) {
      for (const RemoteObject& o : *listed) {
        // The key served as a prefix, so the listing may also hold longer names such as
        // "a.txt.old" for "a.txt"; only the exact key with the full size counts as stored.
        if (o.key == key && o.size == size) return {};
      }
    }
    return std::unexpected(abandon(key, *upload_id, std::move(done.error())));
  }

  // Deletes the stored parts and returns the error to report. That is the original error when the
  // cleanup worked; otherwise a text with both failures and the upload id, which is needed to
  // remove the parts by hand.
  S3Error abandon(const std::string& key, const std::string& upload_id, S3Error e) {
    const std::string what = "abandoning the upload of " + key;
    auto aborted = repeat(what, [&]() -> std::expected<void, S3Error> {
      auto reply = send(what, "DELETE", key, {{"uploadId", upload_id}}, kEmptyPayloadHash, {});
      if (!reply) return std::unexpected(reply.error());
      // 404 means the upload no longer exists, which is what was wanted.
      if (is_2xx(reply->status) || reply->status == 404) return {};
      return std::unexpected(refusal(what, reply->status, reply->body));
    });
    if (aborted) return e;
    return S3Error{S3Transport{e.display() + " \u2014 and the incomplete upload could not be "
                               "cleaned up (" + aborted.error().display() +
                               "), so its parts may still be stored: upload id " + upload_id}};
  }

  std::expected<void, S3Error> remove(const std::string& key) {
    if (auto usable = check_usable(); !usable) return usable;
    const std::string what = "deleting " + key;
    return repeat(what, [&]() -> std::expected<void, S3Error> {
      auto reply = send(what, "DELETE", key, {}, kEmptyPayloadHash, {});
      if (!reply) return std::unexpected(reply.error());
      // An object that is already gone counts as deleted, so a retry after a lost reply does not
      // fail.
      if (is_2xx(reply->status) || reply->status == 404) return {};
      return std::unexpected(refusal(what, reply->status, reply->body));
    });
  }

  std::expected<void, S3Error> get(const std::string& key, const std::filesystem::path& target,
                                   const Watch& watch);

  // The object's first `bytes` bytes through a ranged GET; a server that sends the whole
  // object is read no further than that.
  std::expected<std::string, S3Error> read_start(const std::string& key, std::size_t bytes,
                                                 bool waited) {
    if (auto usable = check_usable(); !usable) return std::unexpected(usable.error());
    const std::string what = "reading the start of " + key;
    auto attempt = [&]() -> std::expected<std::string, S3Error> {
      std::string got;
      auto sink = [&](const http::Reply&, std::string_view chunk) {
        // The inner min keeps the subtraction from wrapping below zero. With 10 bytes wanted and 7
        // held, a chunk of 8 adds 3, and the sink then returns false to end the transfer.
        got.append(chunk.substr(0, bytes - std::min(bytes, got.size())));
        return got.size() < bytes;
      };
      // Ranges include their last byte, so 10 bytes are asked for as "bytes=0-9". An object
      // shorter than that gives back just what it has.
      auto reply = send(what, "GET", key, {}, kEmptyPayloadHash,
                        {{"range", "bytes=0-" + std::to_string(bytes - 1)}}, {}, sink, nullptr,
                        waited ? tuning.waited_listing : std::chrono::milliseconds{0});
      // Stopped by the sink once it had enough: the bytes are all there is to want.
      if (got.size() >= bytes) return got;
      if (!reply) return std::unexpected(reply.error());
      if (!is_2xx(reply->status)) return std::unexpected(refusal(what, reply->status, reply->body));
      return got;
    };
    // Must come before the attempt runs, since bytes - 1 would wrap around for 0.
    if (bytes == 0) return std::string();
    return waited ? attempt() : repeat(what, attempt);
  }
};

namespace {

// The temporary file of a download: made new beside the target, never through a link,
// readable by the owner alone; removed unless it was renamed onto the target.
class Partial {
 public:
  std::expected<void, S3Error> create(const std::filesystem::path& target) {
    auto made = core::SideFile::create(target, {.mode = 0600});
    if (!made) {
      return std::unexpected(S3Error{S3Io{"could not create a temporary file beside " +
                                          target.string() + ": " + made.error().message()}});
    }
    side_ = std::move(*made);
    return {};
  }
  // True between a successful create and place. The write, restart and place methods need it, as
  // they use side_ without checking.
  bool open() const { return side_.has_value(); }
  std::uint64_t written = 0;
  std::expected<void, S3Error> write(std::string_view bytes) {
    if (std::error_code e = side_->write(bytes)) return std::unexpected(io_error("could not write", path(), e));
    // Counted only after the write succeeded, because a resumed download continues from this
    // number.
    written += bytes.size();
    return {};
  }
  std::expected<void, S3Error> restart() {
    written = 0;
    if (std::error_code e = side_->rewind()) return std::unexpected(io_error("could not empty", path(), e));
    return {};
  }
  std::expected<void, S3Error> place(const std::filesystem::path& target) {
    // The path is copied first, since path() is empty after the reset and the error text still
    // needs it. The side file is released whether or not the rename worked, so this can be called
    // once per create.
    const std::filesystem::path side = path();
    std::error_code e = side_->place();
    side_.reset();
    if (e) return std::unexpected(io_error("could not rename onto " + target.string() + ":", side, e));
    return {};
  }
  std::filesystem::path path() const { return side_ ? side_->path() : std::filesystem::path(); }

 private:
  std::optional<core::SideFile> side_;
};

}  // namespace

// The partial file, its ETag and the expected length live outside the attempt, so a retry can ask
// for the missing rest alone. Within an attempt, begin runs once on the reply's head and the sink
// then appends each chunk.
std::expected<void, S3Error> S3Store::Impl::get(const std::string& key,
                                                const std::filesystem::path& requested,
                                                const Watch& watch) {
  if (auto usable = check_usable(); !usable) return usable;
  // Gives even a bare file name a parent directory, which begin creates if needed.
  const std::filesystem::path target = std::filesystem::absolute(requested);
  const std::string what = "downloading " + key;
  Partial partial;
  std::optional<std::string> etag;        // of the object being fetched
  std::optional<std::uint64_t> expected;  // its whole length, when the server said
  // The most reported so far: a body fetched again from its start is not reported until
  // it passes that, so the reports never fall.
  std::optional<std::uint64_t> reported;
  // If 600 bytes were reported and the body starts over, 300 stays silent and 700 is the next
  // report. An empty object is still reported once, as 0 of 0, because reported starts out unset.
  auto follow = [&] {
    if (!watch.report || !expected) return;
    const std::uint64_t done = std::min(partial.written, *expected);
    if (reported && done <= *reported) return;
    reported = done;
    watch.report(done, *expected);
  };
  return repeat(what, [&]() -> std::expected<void, S3Error> {
    if (watch.stopped()) return std::unexpected(S3Error{S3Stopped{what}});
    Pairs extra;
    // Without an ETag nothing shows that the object is still the same one, so the download starts
    // over instead of joining two versions.
    const bool resuming = partial.open() && partial.written > 0 && etag;
    if (resuming) extra.emplace_back("range", "bytes=" + std::to_string(partial.written) + "-");
    std::optional<S3Error> local;  // a failure of the local file, which is not retried
    bool began = false;
    // Decides whether the body continues the partial file or replaces it. It must run before any
    // byte is written; false means that local holds the reason.
    auto begin = [&](const http::Reply& head) -> bool {
      began = true;
      std::error_code ec;
      std::filesystem::create_directories(target.parent_path(), ec);
      if (ec) {
        local = S3Error{S3Io{"could not create " + target.parent_path().string() + ": " +
                             ec.message()}};
        return false;
      }
      if (!partial.open()) {
        if (auto made = partial.create(target); !made) {
          local = made.error();
          return false;
        }
      }
      const auto tag = head.header("etag");
      const auto range = head.header("content-range");
      const auto cr = range ? content_range(*range) : std::nullopt;
      // With 500 bytes kept, the reply must start at byte 500 and carry the same ETag. The whole
      // length then comes from the total in content-range, as content-length covers only the rest.
      if (head.status == 206 && resuming && cr && cr->first == partial.written && tag == etag) {
        expected = cr->second;
        return true;
      }
      // a whole body: from the start, whatever was fetched before
      if (auto emptied = partial.restart(); !emptied) {
        local = emptied.error();
        return false;
      }
      etag = tag;
      const auto length = head.header("content-length");
      expected = length ? number(*length) : std::nullopt;
      // A 206 that gets here does not join onto the kept bytes, and storing it would pass off a
      // piece as the whole object. S3BadReply is not transient, so this ends the download.
      if (head.status == 206) {
        local = S3Error{S3BadReply{"the server sent part of " + key + " when all was asked"}};
        return false;
      }
      return true;
    };
    auto sink = [&](const http::Reply& head, std::string_view bytes) -> bool {
      // Being called from the sink, begin sees only 2xx replies, so an error page neither empties
      // the partial file nor ends up in it.
      if (!began && !begin(head)) return false;
      if (watch.stopped()) {
        local = S3Error{S3Stopped{what}};
        return false;
      }
      if (auto wrote = partial.write(bytes); !wrote) {
        local = wrote.error();
        return false;
      }
      follow();
      return true;
    };
    auto reply = send(what, "GET", key, {}, kEmptyPayloadHash, extra, {}, sink, watch.stop);
    // Comes before the check of the reply: when the sink ends the transfer, send may report a
    // transient S3Transport, and a full disk or a stop would then be retried.
    if (local) return std::unexpected(*local);
    if (!reply) return std::unexpected(reply.error());
    if (!is_2xx(reply->status)) return std::unexpected(refusal(what, reply->status, reply->body));
    // An empty body never reaches the sink, so the file is created here and an empty object still
    // gives an empty file.
    if (!began && !begin(*reply)) return std::unexpected(*local);
    follow();
    // If 500 of 1234 bytes came, this transient error brings another attempt, which asks for
    // "bytes=500-". Without a known length the check is skipped.
    if (expected && partial.written != *expected) {
      return std::unexpected(S3Error{S3Transport{
          what + ": the download ended after " + std::to_string(partial.written) + " of " +
          std::to_string(*expected) + " bytes"}});
    }
    // Reached only after the length check, so a download known to be short does not replace an
    // existing target.
    return partial.place(target);
  }, watch.stop);
}

S3Store::S3Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
S3Store::~S3Store() = default;

std::shared_ptr<S3Store> S3Store::make(S3Config config, Credentials credentials) {
  return make(std::move(config), std::move(credentials), S3Tuning{});
}

// Does not fail for an unusable configuration; callers learn of it from unusable() or from their
// first operation.
std::shared_ptr<S3Store> S3Store::make(S3Config config, Credentials credentials,
                                       S3Tuning tuning) {
  return std::shared_ptr<S3Store>(new S3Store(
      std::make_unique<Impl>(std::move(config), std::move(credentials), std::move(tuning))));
}

std::string S3Store::describe() const {
  const S3Config& c = impl_->config;
  return "the bucket '" + c.bucket + "' on " +
         (c.endpoint.empty() ? "Amazon S3 in " + c.region : c.endpoint);
}

std::optional<S3Error> S3Store::unusable() const {
  if (auto usable = impl_->check_usable(); !usable) return usable.error();
  return std::nullopt;
}

// The address alone; the signature travels in headers, so this URL gives no access to a private
// object.
std::string S3Store::url(const std::string& key, const Pairs& query) const {
  return impl_->address(key, query);
}

std::expected<void, S3Error> S3Store::put_object(const std::string& key,
                                                 const std::filesystem::path& file) {
  return impl_->put(key, file);
}
std::expected<void, S3Error> S3Store::get_object(const std::string& key,
                                                 const std::filesystem::path& file,
                                                 const Watch& watch) {
  return impl_->get(key, file, watch);
}
std::expected<std::vector<RemoteObject>, S3Error> S3Store::list_all(const std::string& prefix,
                                                                    bool waited) {
  return impl_->list_all(prefix, waited);
}
std::expected<void, S3Error> S3Store::delete_object(const std::string& key) {
  return impl_->remove(key);
}

namespace {
// Replaces the S3Error with its display text. The void case needs its own branch, as there is no
// value to move out.
template <class T>
std::expected<T, std::string> shown(std::expected<T, S3Error> r) {
  if (!r) return std::unexpected(r.error().display());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}
}  // namespace

std::expected<void, std::string> S3Store::put(const std::string& key,
                                              const std::filesystem::path& file) {
  return shown(put_object(key, file));
}
std::expected<void, std::string> S3Store::get(const std::string& key,
                                              const std::filesystem::path& file,
                                              const Watch& watch) {
  return shown(get_object(key, file, watch));
}
std::expected<std::vector<RemoteObject>, std::string> S3Store::list(const std::string& prefix) {
  return shown(list_all(prefix));
}
std::expected<std::vector<RemoteObject>, std::string> S3Store::list_while_waited(
    const std::string& prefix) {
  auto listed = list_all(prefix, true);
  // Refusals such as a wrong key are shown as they are. The wording about a store that cannot be
  // listed now is kept for transient errors.
  if (listed || !listed.error().is_transient()) return shown(std::move(listed));
  // Only a store that gave no answer in time is said not to answer; one that answered at
  // once with a refusal, or could not be reached, is told as it was.
  const auto* transport = std::get_if<S3Transport>(&listed.error().kind);
  if (transport != nullptr && transport->timed_out) {
    // Rounded up, so a limit of 1500 ms is told as 2 s and one below a second is not told as 0 s.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(impl_->tuning.waited_listing);
    return std::unexpected(
        describe() + " did not answer within " + std::to_string(seconds.count()) +
        " s, so the copies kept there cannot be listed now (" + listed.error().display() + ")");
  }
  return std::unexpected("the copies kept in " + describe() +
                         " cannot be listed now: " + listed.error().display());
}

std::expected<std::string, std::string> S3Store::read_start(const std::string& key,
                                                            std::size_t bytes, bool waited) {
  return shown(impl_->read_start(key, bytes, waited));
}
std::expected<void, std::string> S3Store::remove(const std::string& key) {
  return shown(delete_object(key));
}

}  // namespace orvan::cloud
