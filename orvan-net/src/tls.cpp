#include "orvan/net/tls.hpp"

#include <fmt/core.h>
#include <openssl/err.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "orvan/core/said.hpp"
#include "openssl_internal.hpp"

namespace orvan::net {

namespace {

NetError config_failed() {
  return net_error::Protocol{fmt::format("TLS configuration failed: {}", detail::library_error())};
}

// Both ends speak TLS 1.2 or 1.3 and take an end of stream without close_notify as an end.
bool limit_versions(SSL_CTX* ctx) {
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  return SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
         SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1;
}

// Replaces the certificate-authority check: only the presented end-entity certificate's
// fingerprint counts.
int pin_check(X509_STORE_CTX* store, void* arg) {
  auto* pinned = static_cast<PinnedServerIdentity*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char* der = nullptr;
  int n = leaf == nullptr ? -1 : i2d_X509(leaf, &der);
  if (n <= 0) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  if (pinned->verify(fingerprint(bytes))) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// While it lives, a write to a peer that has gone fails with EPIPE instead of ending the
// process; the signal it raised is taken back before the thread's mask is restored.
class QuietPipe {
 public:
  QuietPipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~QuietPipe() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      timespec now{};
      (void)sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  QuietPipe(const QuietPipe&) = delete;
  QuietPipe& operator=(const QuietPipe&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
};

// The stream waits with poll, so that a deadline bounds a whole call.
bool nonblocking(int socket) {
  int flags = ::fcntl(socket, F_GETFL);
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

void install_crypto_provider() {
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); });
}

std::optional<std::string> PinnedServerIdentity::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

bool PinnedServerIdentity::refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

bool PinnedServerIdentity::verify(const std::string& fp) {
  std::lock_guard lock(mutex_);
  seen_ = fp;
  refused_ = expected_ && *expected_ != fp;
  return !refused_;
}

std::string PinnedServerIdentity::debug_text() const {
  auto opt = [](const std::optional<std::string>& v) {
    return v ? fmt::format("Some({})", core::quoted_for_logs(*v)) : std::string("None");
  };
  return fmt::format("PinnedServerIdentity {{ expected: {}, seen: {}, provider: default }}", opt(expected_), opt(seen()));
}

TlsConfig::~TlsConfig() { SSL_CTX_free(context_); }

NetResult<std::shared_ptr<TlsConfig>> server_config(const HostIdentity& identity) {
  install_crypto_provider();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return std::unexpected(config_failed());
  std::shared_ptr<TlsConfig> config(new TlsConfig(ctx, nullptr));
  detail::CertPtr cert = detail::certificate_of(identity.certificate);
  detail::KeyPtr key = detail::key_of(identity.key);
  if (!cert || !key || !limit_versions(ctx) || SSL_CTX_use_certificate(ctx, cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
    return std::unexpected(config_failed());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  return config;
}

NetResult<std::pair<std::shared_ptr<TlsConfig>, std::shared_ptr<PinnedServerIdentity>>> client_config(
    std::optional<std::string> expected) {
  install_crypto_provider();
  auto pinned = std::make_shared<PinnedServerIdentity>(std::move(expected));
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return std::unexpected(config_failed());
  std::shared_ptr<TlsConfig> config(new TlsConfig(ctx, pinned));
  if (!limit_versions(ctx)) return std::unexpected(config_failed());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The configuration holds the verifier it points the callback at.
  SSL_CTX_set_cert_verify_callback(ctx, pin_check, pinned.get());
  return std::pair{config, pinned};
}

NetResult<std::unique_ptr<TlsStream>> TlsStream::accept(std::shared_ptr<TlsConfig> config, int socket) {
  SSL* ssl = SSL_new(config->context());
  if (ssl == nullptr || !nonblocking(socket) || SSL_set_fd(ssl, socket) != 1) {
    SSL_free(ssl);
    ::close(socket);
    return std::unexpected(NetError(net_error::Tls{detail::library_error()}));
  }
  SSL_set_accept_state(ssl);
  return std::unique_ptr<TlsStream>(new TlsStream(std::move(config), ssl, socket));
}

NetResult<std::unique_ptr<TlsStream>> TlsStream::connect(std::shared_ptr<TlsConfig> config, int socket) {
  SSL* ssl = SSL_new(config->context());
  if (ssl == nullptr || !nonblocking(socket) || SSL_set_fd(ssl, socket) != 1 ||
      SSL_set_tlsext_host_name(ssl, std::string(HOST_NAME_IN_CERTIFICATE).c_str()) != 1) {
    SSL_free(ssl);
    ::close(socket);
    return std::unexpected(NetError(net_error::Tls{detail::library_error()}));
  }
  SSL_set_connect_state(ssl);
  return std::unique_ptr<TlsStream>(new TlsStream(std::move(config), ssl, socket));
}

TlsStream::~TlsStream() {
  if (SSL_is_init_finished(ssl_)) {
    QuietPipe quiet;
    (void)SSL_shutdown(ssl_);
  }
  SSL_free(ssl_);
  ::close(socket_);
}

StreamFault TlsStream::fault(int result) {
  int kind = SSL_get_error(ssl_, result);
  int saved = errno;
  StreamFault f;
  if (kind == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    f.code = std::error_code(saved != 0 ? saved : ECONNRESET, std::generic_category());
  } else {
    const auto& pinned = config_->pinned();
    std::string text = detail::library_error("the TLS connection failed");
    f.tls = pinned && pinned->refused() ? std::string(NOT_THE_PAIRED_HOST) : text;
  }
  return f;
}

template <class Step>
StreamResult<int> TlsStream::drive(Step step, bool reading) {
  QuietPipe quiet;
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> due;
  if (auto limit = reading ? read_limit_ : write_limit_) due = Clock::now() + *limit;
  while (true) {
    ERR_clear_error();
    int r = step();
    if (r == 1) return r;
    int kind = SSL_get_error(ssl_, r);
    if (kind == SSL_ERROR_ZERO_RETURN) return 0;
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) return std::unexpected(fault(r));
    int wait = -1;
    if (due) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
      if (left <= 0) return std::unexpected(StreamFault{std::make_error_code(std::errc::timed_out), {}});
      wait = static_cast<int>(std::min<std::int64_t>(left, 1'000'000));
    }
    pollfd p{socket_, static_cast<short>(kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) return std::unexpected(StreamFault{std::error_code(errno, std::generic_category()), {}});
  }
}

NetResult<void> TlsStream::handshake() {
  auto r = drive([&] { return SSL_do_handshake(ssl_); }, true);
  if (!r) return std::unexpected(r.error().error());
  if (*r != 1) return std::unexpected(NetError(net_error::Io{"the connection ended during the TLS handshake"}));
  return {};
}

std::string TlsStream::version() const { return SSL_get_version(ssl_); }

StreamResult<std::size_t> TlsStream::read(std::span<char> out) {
  std::size_t got = 0;
  auto r = drive([&] { return SSL_read_ex(ssl_, out.data(), out.size(), &got); }, true);
  if (!r) return std::unexpected(std::move(r.error()));
  return *r == 1 ? got : 0;
}

StreamResult<void> TlsStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t put = 0;
    auto r = drive([&] { return SSL_write_ex(ssl_, bytes.data(), bytes.size(), &put); }, false);
    if (!r) return std::unexpected(std::move(r.error()));
    if (*r != 1) return std::unexpected(StreamFault{std::make_error_code(std::errc::broken_pipe), {}});
    bytes.remove_prefix(put);
  }
  return {};
}

// Every write goes straight to the socket.
StreamResult<void> TlsStream::flush() { return {}; }

StreamResult<void> TlsStream::set_read_deadline(std::optional<std::chrono::milliseconds> limit) {
  read_limit_ = limit;
  return {};
}

}  // namespace orvan::net
