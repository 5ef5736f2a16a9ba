#pragma once

// TLS between a host and a desk: TLS 1.3 and 1.2 only, no certificate authority. The host
// presents its identity's certificate; a desk trusts a host only by the fingerprint it
// paired with (`PinnedServerIdentity`), while the handshake's own signature checks still
// prove that the host holds the certificate's key.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "orvan/core/base/unique_fd.hpp"
#include "orvan/net/frame.hpp"
#include "orvan/net/identity.hpp"

struct ssl_ctx_st;
struct ssl_st;

namespace orvan::net {

inline constexpr std::string_view NOT_THE_PAIRED_HOST =
    "this is not the computer you paired with — its identity has changed";

// Makes the TLS library ready for the whole process; a second call does nothing.
void install_crypto_provider();

// The desk's check of the certificate a host presents. It records the fingerprint of every
// certificate presented, before it compares, so that after a refused handshake `seen` names
// the certificate that was refused.
class PinnedServerIdentity {
 public:
  explicit PinnedServerIdentity(std::optional<std::string> expected) : expected_(std::move(expected)) {}

  const std::optional<std::string>& expected() const { return expected_; }
  std::optional<std::string> seen() const;
  // Whether the last certificate presented was refused.
  bool refused() const;
  // Records `fingerprint` and answers whether it is accepted.
  bool verify(const std::string& fingerprint);
  // The host presented the expected certificate but could not prove that it holds its key,
  // as a computer that copied the certificate cannot: it is refused like another one.
  void unproven();

  std::string debug_text() const;

 private:
  std::optional<std::string> expected_;
  mutable std::mutex mutex_;
  std::optional<std::string> seen_;
  bool refused_ = false;
};

// A TLS configuration shared by the connections made from it.
class TlsConfig {
 public:
  ~TlsConfig();
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;

  ssl_ctx_st* context() const { return context_; }
  // The desk's verifier; null for a host's configuration.
  const std::shared_ptr<PinnedServerIdentity>& pinned() const { return pinned_; }

 private:
  friend NetResult<std::shared_ptr<TlsConfig>> server_config(const HostIdentity&);
  friend NetResult<std::pair<std::shared_ptr<TlsConfig>, std::shared_ptr<PinnedServerIdentity>>>
      client_config(std::optional<std::string>, std::optional<std::string>);
  TlsConfig(ssl_ctx_st* context, std::shared_ptr<PinnedServerIdentity> pinned)
      : context_(context), pinned_(std::move(pinned)) {}
  ssl_ctx_st* context_;
  std::shared_ptr<PinnedServerIdentity> pinned_;
  // The place ticket a desk's ClientHello carries; empty for none.
  std::string place_;
};

// The host's configuration: its one certificate and key, no client certificates asked for.
// A refusal of the library is "TLS configuration failed: {}".
NetResult<std::shared_ptr<TlsConfig>> server_config(const HostIdentity& identity);

// A desk's configuration with its verifier: any certificate is accepted without an
// expected fingerprint (first contact, pairing), else only the expected one. With `place`,
// the bytes of the place ticket the host gave, its ClientHello carries them
// (`PLACE_EXTENSION`).
NetResult<std::pair<std::shared_ptr<TlsConfig>, std::shared_ptr<PinnedServerIdentity>>>
client_config(std::optional<std::string> expected, std::optional<std::string> place = std::nullopt);

// One TLS connection over a connected socket, which it owns. The handshake runs on the
// first read or write, or on `handshake`. The read deadline bounds each whole call, the
// handshake's included, however slowly the peer's bytes arrive.
class TlsStream final : public Stream {
 public:
  // The socket is closed on failure too.
  static NetResult<std::unique_ptr<TlsStream>> accept(std::shared_ptr<TlsConfig> config,
                                                      core::UniqueFd socket);
  static NetResult<std::unique_ptr<TlsStream>> connect(std::shared_ptr<TlsConfig> config,
                                                       core::UniqueFd socket);
  ~TlsStream() override;

  // `answer_awaited`, when set, is called once the handshake first waits for the peer
  // after it has begun: on the host, once its flight has gone out after the ClientHello.
  NetResult<void> handshake(const std::function<void()>& answer_awaited = {});
  // "TLSv1.3", "TLSv1.2".
  std::string version() const;

  StreamResult<std::size_t> read(std::span<char> out) override;
  StreamResult<void> write_all(std::string_view bytes) override;
  StreamResult<void> flush() override;
  StreamResult<void> set_read_deadline(std::optional<std::chrono::milliseconds> limit) override;
  // Bounds each whole write as the read deadline bounds a read: a peer that stops reading
  // cannot hold a writer forever.
  void set_write_deadline(std::optional<std::chrono::milliseconds> limit) { write_limit_ = limit; }
  // What the deadlines are measured on; the system's clock unless set. The system waits
  // what the clock says is left.
  void set_clock(const core::EngineClock& clock) { clock_ = &clock; }

 private:
  TlsStream(std::shared_ptr<TlsConfig> config, ssl_st* ssl, core::UniqueFd socket)
      : config_(std::move(config)), ssl_(ssl), socket_(std::move(socket)) {}
  StreamFault fault(int result);
  // Runs `step` (an SSL call) until it completes, waiting on the socket in between; a
  // read deadline set applies to the whole run.
  // `before_read_wait`, when set, is called before the first wait for the socket to be read.
  template <class Step>
  StreamResult<int> drive(Step step, bool reading, const std::function<void()>* before_read_wait = nullptr);

  std::shared_ptr<TlsConfig> config_;
  ssl_st* ssl_;
  // Closed after the TLS state that writes to it is freed.
  core::UniqueFd socket_;
  std::optional<std::chrono::milliseconds> read_limit_;
  std::optional<std::chrono::milliseconds> write_limit_;
  const core::EngineClock* clock_ = &core::system_clock();
};

}  // namespace orvan::net
