#pragma once

// The desk's side of pairing: the hosts a page sends back to pair with or connect to, where
// to dial them, and the paired-host list every window of the process shares, kept in the
// desktop's secret store. Hosts are known by their certificate fingerprint (64 lower-case
// hexadecimal digits); the list holds at most one entry per fingerprint.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/json/codec.hpp"
#include "orvan/net/paired_host.hpp"
#include "orvan/app/secret_store.hpp"

namespace orvan::app {

// A host as the page sends it back: a share it was told of, or one it made from what the
// user typed.
struct NearbyHost {
  std::string instance;
  std::string database;
  std::string server;
  std::optional<std::string> address;
  std::vector<std::string> addresses;  // "192.168.1.20:50123", "[fd00::5]:50123"
  std::string fingerprint;
  std::uint32_t protocol = 0;
  bool operator==(const NearbyHost&) const = default;
};

// The addresses of `host` that read as socket addresses, in their order; else its
// `address` when that reads; else none (`NoAddress`).
std::vector<std::string> dial_targets(const NearbyHost& host);
// An IPv4 address or a bracketed IPv6 address (with an optional zone), a colon, a port.
bool reads_as_socket_address(std::string_view text);

// A fingerprint as a person may have copied it (groups of four, blanks, colons, capitals):
// its 64 hexadecimal digits in lower case, or none when it has not exactly 64.
std::optional<std::string> read_fingerprint(std::string_view text);

// A paired host as the pages see it: without its device token.
struct KnownHost {
  std::string database;
  std::string server;
  std::string fingerprint;
  std::optional<std::string> address;
  std::optional<std::string> database_id;
  std::optional<std::string> last_connected;
  bool operator==(const KnownHost&) const = default;
};

// The answer of a pairing.
struct Paired {
  std::string database;
  std::string server;
  std::string fingerprint;
  bool operator==(const Paired&) const = default;
};

// The process-wide list. It is read from the store once, the first time it is needed, and
// every change is written back whole. Its lock is held while the store is read or written
// (so those calls run one at a time), never while the network is used.
//
// A store that could not be read (no Secret Service, locked, an item that holds no valid
// list) is never overwritten: it may hold pairings this run does not know. Until a later
// read succeeds, changes stay in memory and a save reports why it did not happen; the read
// is tried again before each save, and what it finds is merged in first.
class Pairings {
 public:
  // `now` gives the local time "%Y-%m-%d %H:%M:%S".
  explicit Pairings(std::unique_ptr<SecretStore> store, std::function<std::string()> now = {});

  std::vector<net::PairedHost> paired_hosts();
  std::vector<KnownHost> known_hosts();
  // The first entry of `fingerprint`.
  std::optional<net::PairedHost> find(std::string_view fingerprint);

  // Replaces the entries of `host`'s fingerprint by `host`, last in the list and stamped
  // now, and saves the list. The failure says why it was not saved; the entry is kept for
  // this run all the same.
  std::expected<void, std::string> keep(net::PairedHost host);
  // Removes every entry of `fingerprint` and saves. False when none was there.
  std::expected<bool, std::string> forget(std::string_view fingerprint);

  // Bring entries of `fingerprint` up to date; the list is saved only when one changed
  // (`note_connected`: whenever one is there). Failures to save are not reported.
  void note_address(std::string_view fingerprint, const std::string& address);
  void note_database(std::string_view fingerprint, const std::string& name);
  void note_database_id(std::string_view fingerprint, const std::optional<std::string>& id);
  void note_connected(std::string_view fingerprint);
  void note_place(std::string_view fingerprint, const std::optional<std::string>& place);

 private:
  void hydrate();
  // With `mutex_` held: reads the store when it has not been read yet, merging what it
  // holds under the entries of this run; then writes the list, unless it is still unread.
  void read_locked();
  std::expected<void, std::string> write_locked();
  template <class F>
  void note(std::string_view fingerprint, bool always, F&& change);

  std::unique_ptr<SecretStore> store_;
  std::function<std::string()> now_;
  std::mutex mutex_;
  std::vector<net::PairedHost> list_;
  std::atomic<bool> loaded_{false};
  // Under `mutex_`: whether the store's list has been read, why not, and the hosts
  // forgotten meanwhile (a later read must not bring them back).
  bool read_ = false;
  std::string unread_reason_;
  std::vector<std::string> forgotten_unread_;
};

// The paired hosts of this desktop: the secret store through libsecret.
std::shared_ptr<Pairings> desktop_pairings();

}  // namespace orvan::app

namespace orvan::json {

template <>
struct Describe<app::NearbyHost> {
  static constexpr std::string_view expecting = "struct NearbyHost";
  static constexpr auto members = std::make_tuple(
      required("instance", &app::NearbyHost::instance),
      required("database", &app::NearbyHost::database),
      required("server", &app::NearbyHost::server), optional("address", &app::NearbyHost::address),
      defaulted(
          "addresses", &app::NearbyHost::addresses, +[] { return std::vector<std::string>{}; }),
      required("fingerprint", &app::NearbyHost::fingerprint),
      required("protocol", &app::NearbyHost::protocol));
};

template <>
struct Describe<app::KnownHost> {
  static constexpr std::string_view expecting = "struct KnownHost";
  static constexpr auto members = std::make_tuple(
      required("database", &app::KnownHost::database), required("server", &app::KnownHost::server),
      required("fingerprint", &app::KnownHost::fingerprint),
      optional("address", &app::KnownHost::address),
      optional("database_id", &app::KnownHost::database_id),
      optional("last_connected", &app::KnownHost::last_connected));
};

template <>
struct Describe<app::Paired> {
  static constexpr std::string_view expecting = "struct Paired";
  static constexpr auto members = std::make_tuple(
      required("database", &app::Paired::database), required("server", &app::Paired::server),
      required("fingerprint", &app::Paired::fingerprint));
};

}  // namespace orvan::json
