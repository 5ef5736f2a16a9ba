#pragma once

// The program's one HTTP client, over libcurl loaded when a request first needs it: the S3
// store and the update check send their requests through it. Blocking HTTP/1.1; caller-given
// headers sent in order (Host among them, so the host sent is the host signed), the path
// sent as given, replies of every status handed back, bodies from memory or a stretch of a
// file, 2xx reply bodies streamed to a sink or kept up to a cap the call chooses.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvan::cloud::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Body {
  enum class Kind { None, Memory, File } kind = Kind::None;
  std::string_view memory;
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Reply {
  long status = 0;
  Headers headers;   // as received, names as the server wrote them
  std::string body;  // the body when no sink took it, up to the call's `body_limit` bytes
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
  Headers headers;
  Body body;
  Sink sink;  // null: 2xx bodies are kept in the reply too
  // A body kept in the reply may hold this many bytes; one byte more ends the transfer.
  std::size_t body_limit = kBodyLimit;
  // Redirects followed, to https addresses only; otherwise a 3xx is handed back.
  bool follow_redirects = false;
  std::optional<std::string> ca_file{};   // the certificates trusted instead of the system's
  std::chrono::milliseconds deadline{0};  // the whole transfer's; 0: only the stall limits
  // Once set, the transfer ends as Stopped, even while it waits for bytes (looked at
  // about once a second then).
  const std::atomic<bool>* stop = nullptr;
};

// Why no reply was received: the client's own words, and what kind of failure it was.
struct Failure {
  enum class Kind {
    NoLibrary,  // libcurl could not be loaded or set up
    Transport,  // no connection, TLS refused, a stall, a broken transfer
    TimedOut,   // no whole reply within the call's deadline or the connect time-out
    TooLong,    // the reply's body went past the call's `body_limit`
    Stopped,    // the sink or the call's stop stopped it
  } kind = Kind::Transport;
  std::string text;
  long status = 0;  // the reply's status when one had begun, else 0
};

struct Limits {
  long connect_timeout_s = 20;
  long stall_bytes_per_s = 1024;
  long stall_time_s = 60;
};

class Agent {
 public:
  explicit Agent(Limits limits = {});
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // The reply, or why none was received.
  std::expected<Reply, Failure> perform(const Call& call);

 private:
  struct Handle;
  std::unique_ptr<Handle> take();
  void give_back(std::unique_ptr<Handle> handle);

  Limits limits_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Handle>> idle_;  // each keeps its own open connections
};

}  // namespace orvan::cloud::http
