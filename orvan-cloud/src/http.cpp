/*
 * Sends one blocking request per `perform` call through a pooled libcurl handle. `perform` takes a
 * handle, resets it, sets the options from the call and lets libcurl run the callbacks, which
 * share one `Transfer` on its stack. The callbacks fill the reply and, when they break a transfer
 * off on purpose, leave a flag saying why; `perform` then turns result code and flags into a reply
 * or a failure. The mutex guards just the list of idle handles, so several threads can transfer at
 * once, each with its own handle.
 */
#include "orvan/cloud/http.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "curl_library.hpp"

namespace orvan::cloud::http {

namespace {

// The sizes must be compared first, as `std::equal` reads as many bytes of `b` as `a` has. The
// bytes are taken as unsigned because `std::tolower` is undefined for negative values.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// What the callbacks know of the running request; libcurl hands it back to them as `user`. It
// borrows the call, which must outlive the transfer.
struct Transfer {
  const CurlLibrary* lib = nullptr;
  const Call* call = nullptr;
  Reply reply;
  CURL* curl = nullptr;
  // Counted from the body's `offset`, not from the start of the file.
  std::uint64_t sent = 0;  // of a file body
  bool too_long = false;
  bool sink_stopped = false;
};

// libcurl passes one whole header line at a time, and any return other than its length would end
// the transfer. The line "ETag: abc\r\n" is stored as ETag and abc. The blank line that closes the
// headers has no colon and is passed over.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->reply.headers.clear();  // a new status line: an interim 100 reply is forgotten
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  t->reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return line.size();
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long status = 0;
  // Asked for here because `on_header` does not keep the status, and the sink is promised it in
  // the reply.
  t->lib->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  t->reply.status = status;
  // Other statuses go into the reply even when there is a sink, so an error page never ends up
  // among the downloaded bytes.
  if (t->call->sink && status >= 200 && status <= 299) {
    if (!t->call->sink(t->reply, std::string_view(data, n))) {
      t->sink_stopped = true;
      // Taking fewer bytes than were offered makes libcurl fail the transfer.
      return 0;
    }
    return n;
  }
  // Checked before appending, so the body kept never exceeds the limit. With a limit of 10 and 8
  // bytes held, 2 more are accepted and 3 end the transfer.
  if (t->reply.body.size() + n > t->call->body_limit) {
    t->too_long = true;
    return 0;
  }
  t->reply.body.append(data, n);
  return n;
}

// Installed only when the call has a `stop`, hence no null check. A non-zero return aborts the
// transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->call->stop->load(std::memory_order_relaxed)) return 0;
  t->sink_stopped = true;
  return 1;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const Body& body = t->call->body;
  // Cannot wrap below zero: a read adds at most what is left, and `on_seek` refuses positions past
  // the length.
  const std::uint64_t left = body.length - t->sent;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, size * count));
  if (want == 0) return 0;
  while (true) {
    // `pread` leaves the descriptor's own position alone. With offset 1000, length 100 and 60
    // sent, it asks for at most 40 bytes from 1060. A short read is fine, as libcurl calls again
    // for the rest.
    const ssize_t got = ::pread(body.fd, buffer, want, static_cast<off_t>(body.offset + t->sent));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return CURL_READFUNC_ABORT;  // the file shrank or cannot be read
    t->sent += static_cast<std::uint64_t>(got);
    return static_cast<size_t>(got);
  }
}

// libcurl rewinds the body through this when it has to send it again, for instance after a reused
// connection turned out to be closed.
int on_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 ||
      static_cast<std::uint64_t>(offset) > t->call->body.length) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  t->sent = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// libcurl copies each line but not the list, so this must live until the transfer is over.
struct HeaderList {
  const CurlLibrary* lib;
  curl_slist* list = nullptr;
  ~HeaderList() { lib->slist_free_all(list); }
  void add(const std::string& line) { list = lib->slist_append(list, line.c_str()); }
};

}  // namespace

std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) return v;
  }
  return std::nullopt;
}

// Owns one libcurl handle; copying is barred because both copies would clean it up. `curl` is null
// when libcurl could not make one, which `perform` checks.
struct Agent::Handle {
  explicit Handle(const CurlLibrary* l) : lib(l), curl(l->easy_init()) {}
  ~Handle() {
    if (curl) lib->easy_cleanup(curl);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  const CurlLibrary* lib;
  CURL* curl;
};

Agent::Agent(Limits limits) : limits_(limits) {}

// Defined here, where `Handle` is complete, as destroying the idle list requires.
Agent::~Agent() = default;

// Takes the handle returned last, whose connections are the likeliest to be still open. A new one
// is made after the lock is released, so other threads do not wait for it.
std::unique_ptr<Agent::Handle> Agent::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  return std::make_unique<Handle>(curl_library());  // loaded: perform asked first
}

void Agent::give_back(std::unique_ptr<Handle> handle) {
  std::lock_guard lock(mutex_);
  // With eight already idle, the handle is destroyed on return and its connections are closed.
  if (idle_.size() < 8) idle_.push_back(std::move(handle));
}

std::expected<Reply, Failure> Agent::perform(const Call& call) {
  const CurlLibrary* lib = curl_library();
  if (!lib)
    return std::unexpected(
        Failure{Failure::Kind::NoLibrary, "the HTTP client library (libcurl) could not be loaded"});
  auto handle = take();
  if (!handle->curl)
    return std::unexpected(Failure{Failure::Kind::NoLibrary, "could not set up the HTTP client"});
  CURL* curl = handle->curl;
  // Clears the options of the previous call, such as its certificates or stop callback, but keeps
  // the open connections.
  lib->easy_reset(curl);
  const auto set = lib->easy_setopt;

  Transfer t;
  t.lib = lib;
  t.call = &call;
  t.curl = curl;
  char error[CURL_ERROR_SIZE] = {0};

  HeaderList headers{lib};
  bool has_type = false;
  for (const auto& [name, value] : call.headers) {
    if (same_name(name, "content-type")) has_type = true;
    // curl sends "Name;" as a header with an empty value
    headers.add(value.empty() ? name + ";" : name + ": " + value);
  }
  // nothing unsigned that changes the request's meaning, and no waiting for 100 Continue
  headers.add("Expect:");
  // A name with a colon and nothing after it makes libcurl leave out its own header; for a POST it
  // would otherwise announce a form.
  if (!has_type) headers.add("Content-Type:");

  set(curl, CURLOPT_URL, call.url.c_str());
  set(curl, CURLOPT_PATH_AS_IS, 1L);
  set(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  set(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  set(curl, CURLOPT_NOSIGNAL, 1L);
  set(curl, CURLOPT_CONNECTTIMEOUT, limits_.connect_timeout_s);
  set(curl, CURLOPT_LOW_SPEED_LIMIT, limits_.stall_bytes_per_s);
  set(curl, CURLOPT_LOW_SPEED_TIME, limits_.stall_time_s);
  set(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(error));
  set(curl, CURLOPT_HTTPHEADER, headers.list);
  set(curl, CURLOPT_HEADERFUNCTION, on_header);
  set(curl, CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(curl, CURLOPT_WRITEFUNCTION, on_write);
  set(curl, CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(curl, CURLOPT_BUFFERSIZE, 262144L);
  if (call.follow_redirects) {
    set(curl, CURLOPT_FOLLOWLOCATION, 1L);
    set(curl, CURLOPT_MAXREDIRS, 10L);
    // a redirect may not take the request off TLS
    set(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  // libcurl calls the progress function only when `CURLOPT_NOPROGRESS` is off.
  if (call.stop) {
    set(curl, CURLOPT_NOPROGRESS, 0L);
    set(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    set(curl, CURLOPT_XFERINFODATA, static_cast<void*>(&t));
  }
  if (call.ca_file) set(curl, CURLOPT_CAINFO, call.ca_file->c_str());
  if (call.deadline.count() > 0)
    set(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(call.deadline.count()));

  // PUT streams its body through `on_read` with the length announced beforehand. POST sends
  // straight from the caller's memory, which libcurl does not copy. Another method, such as
  // DELETE, is set up as a GET with the verb replaced.
  if (call.method == "GET") {
    set(curl, CURLOPT_HTTPGET, 1L);
  } else if (call.method == "PUT") {
    set(curl, CURLOPT_UPLOAD, 1L);
    set(curl, CURLOPT_UPLOAD_BUFFERSIZE, 262144L);
    set(curl, CURLOPT_READFUNCTION, on_read);
    set(curl, CURLOPT_READDATA, static_cast<void*>(&t));
    set(curl, CURLOPT_SEEKFUNCTION, on_seek);
    set(curl, CURLOPT_SEEKDATA, static_cast<void*>(&t));
    set(curl, CURLOPT_INFILESIZE_LARGE,
        static_cast<curl_off_t>(call.body.kind == Body::Kind::File ? call.body.length : 0));
  } else if (call.method == "POST") {
    set(curl, CURLOPT_POST, 1L);
    // an empty body still needs a pointer, else curl reads the body from standard input
    set(curl, CURLOPT_POSTFIELDS, call.body.memory.empty() ? "" : call.body.memory.data());
    set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.memory.size()));
  } else {
    set(curl, CURLOPT_HTTPGET, 1L);
    set(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }

  const CURLcode code = lib->easy_perform(curl);
  // Read again because `on_write` does not run for a reply without a body, such as a 204. The
  // error buffer and the header list belong to this call, so the handle, which may outlive it,
  // must then stop pointing at them.
  lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.reply.status);
  set(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  set(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  if (code != CURLE_OK) {
    Failure failure{Failure::Kind::Transport, {}, t.reply.status};
    // The flags come before the code, since libcurl reports a callback's refusal merely as a write
    // error or an abort.
    if (t.too_long) {
      failure.kind = Failure::Kind::TooLong;
      failure.text = "the reply was longer than " + std::to_string(call.body_limit) + " bytes";
    } else if (t.sink_stopped) {
      failure.kind = Failure::Kind::Stopped;
      failure.text = "the transfer was stopped";
    } else {
      if (code == CURLE_OPERATION_TIMEDOUT) failure.kind = Failure::Kind::TimedOut;
      // The buffer stays empty when libcurl has no detail to give; the general text for the code
      // stands in.
      failure.text = error[0] ? error : lib->easy_strerror(code);
    }
    // a handle whose transfer broke may hold a spoilt connection: not reused
    return std::unexpected(std::move(failure));
  }
  // Reached for every status, 404 and 500 included: success here means that a whole reply arrived.
  give_back(std::move(handle));
  return std::move(t.reply);
}

}  // namespace orvan::cloud::http
