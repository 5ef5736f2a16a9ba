#pragma once

// The failures of the S3 store. Each has a display text, which is what people read, and
// is transient or not, which decides whether the store tries again.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace orvan::cloud {

struct S3Error;

struct S3Transport {
  std::string text;
  bool timed_out = false;  // no answer came in time, rather than a broken one
};
struct S3GaveUp {
  std::string what;
  std::uint32_t attempts = 0;
  std::shared_ptr<const S3Error> last;
};
struct S3Refused {
  std::string what;
  std::string code;
  std::string message;
  std::uint16_t status = 0;
};
struct S3Io {
  std::string text;
};
struct S3BadReply {
  std::string text;
};
// A configuration the store refuses to use (plain HTTP to a public address); never retried.
struct S3Unusable {
  std::string text;
};

// The caller stopped the transfer; never retried.
struct S3Stopped {
  std::string what;
};

struct S3Error {
  std::variant<S3Transport, S3GaveUp, S3Refused, S3Io, S3BadReply, S3Unusable, S3Stopped> kind;

  // "403 from downloading db/B.crv: AccessDenied — Access Denied", "gave up … after 4
  // attempts: …", the transport's or the file system's own text, …
  std::string display() const;
  // Transport always; Refused for 408, 429, 5xx and the throttling and timeout codes.
  bool is_transient() const;
};

// Another attempt when e is transient and attempts are left; else GaveUp around e (or e
// itself after one attempt, or when it was stopped).
S3Error gave_up(const std::string& what, std::uint32_t attempts, S3Error e);

}  // namespace orvan::cloud
