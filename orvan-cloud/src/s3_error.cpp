/*
 * Turns an S3Error into text and decides whether trying again could help. Both work from the
 * variant in kind; gave_up wraps the last error of a failed run, so display can recurse into it.
 */
#include "orvan/cloud/s3_error.hpp"

#include <array>
#include <string_view>

namespace orvan::cloud {

namespace {
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

std::string S3Error::display() const {
  return std::visit(
      Overload{
          [](const S3Transport& e) { return e.text; },
          [](const S3GaveUp& e) {
            return "gave up " + e.what + " after " + std::to_string(e.attempts) +
                   " attempts: " + (e.last ? e.last->display() : std::string());
          },
          [](const S3Refused& e) {
            std::string out = std::to_string(e.status) + " from " + e.what + ": " + e.code;
            if (!e.message.empty()) out += " \u2014 " + e.message;
            return out;
          },
          [](const S3Io& e) { return e.text; },
          [](const S3BadReply& e) {
            return "the reply from the server was not something this understands: " + e.text;
          },
          [](const S3Unusable& e) { return e.text; },
          [](const S3Stopped& e) { return e.what + " was stopped"; },
      },
      kind);
}

// Transport failures always count as transient. A refusal is judged by status first, then by code,
// because a completion can fail with status 200 and only its code, such as "InternalError", shows
// that a retry may help. An S3GaveUp is not transient, so a finished run is not repeated.
bool S3Error::is_transient() const {
  static constexpr std::array<std::string_view, 7> codes = {
      "SlowDown",          "InternalError",       "RequestTimeout",
      "RequestThrottled",  "ServiceUnavailable",  "ThrottledException",
      "RequestThrottledException"};
  if (std::holds_alternative<S3Transport>(kind)) return true;
  if (const auto* refused = std::get_if<S3Refused>(&kind)) {
    if (refused->status == 408 || refused->status == 429 || refused->status >= 500) return true;
    for (std::string_view code : codes) {
      if (refused->code == code) return true;
    }
  }
  return false;
}

S3Error gave_up(const std::string& what, std::uint32_t attempts, S3Error e) {
  // A single attempt needs no count, and a stop was asked for, so both pass through unwrapped.
  if (attempts <= 1 || std::holds_alternative<S3Stopped>(e.kind)) return e;
  return S3Error{S3GaveUp{what, attempts, std::make_shared<const S3Error>(std::move(e))}};
}

}  // namespace orvan::cloud
