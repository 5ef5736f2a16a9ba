#include "orvan/net/tls.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <utility>

#include "openssl_internal.hpp"
#include "orvan/core/said.hpp"
#include "orvan/net/place_ticket.hpp"
#include "socket_wait.hpp"

namespace orvan::net {

namespace {

NetError config_failed() {
  return net_error::Protocol{fmt::format("TLS configuration failed: {}", detail::library_error())};
}

// Both ends speak TLS 1.2 or 1.3 and take an end of stream without close_notify as an end.
// TLS 1.3 has only AEAD suites; TLS 1.2 is held to those too, each with an ephemeral key
// exchange, so that no CBC suite with SHA-1 or SHA-2 is offered or taken.
bool limit_versions(SSL_CTX* ctx) {
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  return SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
         SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
         SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20") == 1;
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

// A desk's place ticket into its ClientHello.
int add_place(SSL*, unsigned int, unsigned int, const unsigned char** out, std::size_t* length,
              X509*, std::size_t, int*, void* place) {
  const auto* bytes = static_cast<const std::string*>(place);
  *out = reinterpret_cast<const unsigned char*>(bytes->data());
  *length = bytes->size();
  return 1;
}

// The connection's bytes go through send and recv on the socket: a send to a peer that
// has gone fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE, so no signal mask
// is touched per call.
int socket_of(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

int socket_write(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t put;
  do put = ::send(socket_of(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  while (put < 0 && errno == EINTR);
  if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
  return static_cast<int>(put);
}

int socket_read(BIO* bio, char* out, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t got;
  do got = ::recv(socket_of(bio), out, static_cast<std::size_t>(size), 0);
  while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  // The TLS library asks whether a read that gave nothing met the end of the stream.
  if (got == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return static_cast<int>(got);
}

long socket_control(BIO* bio, int command, long, void*) {
  if (command == BIO_CTRL_FLUSH) return 1;
  if (command == BIO_CTRL_EOF) return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
  return 0;
}

const BIO_METHOD* socket_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orvan socket");
    if (m != nullptr && (BIO_meth_set_write(m, socket_write) != 1 || BIO_meth_set_read(m, socket_read) != 1 ||
                         BIO_meth_set_ctrl(m, socket_control) != 1)) {
      BIO_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

// Hands `socket` to `ssl` through the method above, reading ahead: a record's header and
// body come in one receive, and whatever else has arrived with them.
bool attach(SSL* ssl, int socket) {
  const BIO_METHOD* method = socket_method();
  BIO* bio = method == nullptr ? nullptr : BIO_new(method);
  if (bio == nullptr) return false;
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);
  SSL_set_read_ahead(ssl, 1);
  return true;
}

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

void PinnedServerIdentity::unproven() {
  std::lock_guard lock(mutex_);
  if (expected_) refused_ = true;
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

NetResult<std::pair<std::shared_ptr<TlsConfig>, std::shared_ptr<PinnedServerIdentity>>>
client_config(std::optional<std::string> expected, std::optional<std::string> place) {
  install_crypto_provider();
  auto pinned = std::make_shared<PinnedServerIdentity>(std::move(expected));
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return std::unexpected(config_failed());
  std::shared_ptr<TlsConfig> config(new TlsConfig(ctx, pinned));
  if (!limit_versions(ctx)) return std::unexpected(config_failed());
  if (place && !place->empty()) {
    // The configuration holds the bytes the extension points at.
    config->place_ = std::move(*place);
    if (SSL_CTX_add_custom_ext(ctx, PLACE_EXTENSION, SSL_EXT_CLIENT_HELLO, add_place, nullptr,
                               &config->place_, nullptr, nullptr) != 1)
      return std::unexpected(config_failed());
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The configuration holds the verifier it points the callback at.
  SSL_CTX_set_cert_verify_callback(ctx, pin_check, pinned.get());
  return std::pair{config, pinned};
}

NetResult<std::unique_ptr<TlsStream>> TlsStream::accept(std::shared_ptr<TlsConfig> config,
                                                        core::UniqueFd socket) {
  SSL* ssl = SSL_new(config->context());
  if (ssl == nullptr || !nonblocking(socket.get()) || !attach(ssl, socket.get())) {
    SSL_free(ssl);
    return std::unexpected(NetError(net_error::Tls{detail::library_error()}));
  }
  SSL_set_accept_state(ssl);
  return std::unique_ptr<TlsStream>(new TlsStream(std::move(config), ssl, std::move(socket)));
}

NetResult<std::unique_ptr<TlsStream>> TlsStream::connect(std::shared_ptr<TlsConfig> config,
                                                         core::UniqueFd socket) {
  SSL* ssl = SSL_new(config->context());
  if (ssl == nullptr || !nonblocking(socket.get()) || !attach(ssl, socket.get()) ||
      SSL_set_tlsext_host_name(ssl, std::string(HOST_NAME_IN_CERTIFICATE).c_str()) != 1) {
    SSL_free(ssl);
    return std::unexpected(NetError(net_error::Tls{detail::library_error()}));
  }
  SSL_set_connect_state(ssl);
  return std::unique_ptr<TlsStream>(new TlsStream(std::move(config), ssl, std::move(socket)));
}

TlsStream::~TlsStream() {
  if (SSL_is_init_finished(ssl_)) (void)SSL_shutdown(ssl_);
  SSL_free(ssl_);
}

StreamFault TlsStream::fault(int result) {
  int kind = SSL_get_error(ssl_, result);
  int saved = errno;
  StreamFault f;
  if (kind == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    f.code = std::error_code(saved != 0 ? saved : ECONNRESET, std::generic_category());
  } else {
    const auto& pinned = config_->pinned();
    // A handshake whose signature does not check was made without the certificate's key.
    if (pinned && !SSL_is_init_finished(ssl_) &&
        ERR_GET_LIB(ERR_peek_last_error()) == ERR_LIB_SSL &&
        ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_BAD_SIGNATURE)
      pinned->unproven();
    std::string text = detail::library_error("the TLS connection failed");
    f.tls = pinned && pinned->refused() ? std::string(NOT_THE_PAIRED_HOST) : text;
  }
  return f;
}

template <class Step>
StreamResult<int> TlsStream::drive(Step step, bool reading, const std::function<void()>* before_read_wait) {
  std::optional<core::EngineClock::Instant> due;
  if (auto limit = reading ? read_limit_ : write_limit_) due = clock_->now() + *limit;
  // A read with nothing held waits for the socket first, which saves the receive that
  // would only find it empty. Not during the handshake: a desk speaks first there.
  if (reading && SSL_is_init_finished(ssl_) && SSL_has_pending(ssl_) == 0)
    if (auto w = detail::await_socket(socket_.get(), POLLIN, due, *clock_); !w)
      return std::unexpected(std::move(w.error()));
  while (true) {
    ERR_clear_error();
    int r = step();
    if (r == 1) return r;
    int kind = SSL_get_error(ssl_, r);
    if (kind == SSL_ERROR_ZERO_RETURN) return 0;
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) return std::unexpected(fault(r));
    short events = kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
    if (events == POLLIN && before_read_wait != nullptr && *before_read_wait)
      (*std::exchange(before_read_wait, nullptr))();
    if (auto w = detail::await_socket(socket_.get(), events, due, *clock_); !w)
      return std::unexpected(std::move(w.error()));
  }
}

NetResult<void> TlsStream::handshake(const std::function<void()>& answer_awaited) {
  auto r = drive([&] { return SSL_do_handshake(ssl_); }, true, &answer_awaited);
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
