#pragma once

// The blocking HTTP/1.1 client of the S3 store over libcurl: caller-given headers sent in
// order (Host among them, so the host sent is the host signed), the path sent as given,
// replies of every status handed back, bodies from memory or a stretch of a file, 2xx
// reply bodies streamed to a sink. Internal to the package.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/cloud/signing.hpp"

namespace orvan::cloud::http {

struct Body {
  enum class Kind { None, Memory, File } kind = Kind::None;
  std::string_view memory;
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Reply {
  long status = 0;
  Pairs headers;     // as received, names as the server wrote them
  std::string body;  // the body when no sink took it, up to kBodyLimit bytes
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

inline constexpr std::size_t kBodyLimit = 10485760;

// Takes the bytes of a 2xx reply; the reply holds status and headers so far. Returning
// false stops the transfer.
using Sink = std::function<bool(const Reply& head, std::string_view bytes)>;

struct Call {
  std::string method;
  std::string url;
  Pairs headers;
  Body body;
  Sink sink;  // null: 2xx bodies are kept in the reply too
};

struct Limits {
  long connect_timeout_s = 20;
  long stall_bytes_per_s = 1024;
  long stall_time_s = 60;
};

class Agent {
 public:
  explicit Agent(Limits limits);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // The reply, or the client's own description of why none was received.
  std::expected<Reply, std::string> perform(const Call& call);

 private:
  struct Handle;
  std::unique_ptr<Handle> take();
  void give_back(std::unique_ptr<Handle> handle);

  Limits limits_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Handle>> idle_;  // each keeps its own open connections
};

}  // namespace orvan::cloud::http
