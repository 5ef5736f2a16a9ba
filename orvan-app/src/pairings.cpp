/*
 * Decides which addresses of a nearby host can be dialled, and keeps the paired hosts in memory in
 * front of a secret store. The list is read from the store on first use, and changes made while it
 * cannot be read are held and merged once a later read succeeds. Lookups return copies; keep,
 * forget and the note methods edit the list under one mutex and then write it back whole.
 */
#include "orvan/app/pairings.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "orvan/app/base/clock.hpp"
#include "orvan/net/identity.hpp"

namespace orvan::app {

namespace {

// Digits alone pass, since from_chars takes no spaces or plus sign and must reach the end of the
// text: "8080" passes, "80a" stops at the letter, and "70000" fails the range.
bool reads_as_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

bool reads_as_ip(std::string_view text, int family) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
  // inet_pton needs a terminated string, which a view does not promise; the buffer below fits the
  // larger IPv6 form and so serves both families.
  const std::string ip(text);
  unsigned char out[sizeof(in6_addr)];
  return ::inet_pton(family, ip.c_str(), out) == 1;
}

}  // namespace

// IPv6 needs brackets: "[fe80::1%eth0]:8080" is checked as "fe80::1" and "8080", the zone being
// cut because inet_pton does not accept one. Without brackets the last colon splits, so "::1:80"
// leaves "::1", which is no IPv4 address, and is refused.
bool reads_as_socket_address(std::string_view text) {
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return false;
    std::string_view ip = text.substr(1, close - 1);
    if (const auto zone = ip.find('%'); zone != std::string_view::npos) {
      if (zone + 1 == ip.size()) return false;
      ip = ip.substr(0, zone);
    }
    return reads_as_ip(ip, AF_INET6) && reads_as_port(text.substr(close + 2));
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  return reads_as_ip(text.substr(0, colon), AF_INET) && reads_as_port(text.substr(colon + 1));
}

std::vector<std::string> dial_targets(const NearbyHost& host) {
  std::vector<std::string> targets;
  for (const std::string& a : host.addresses) {
    if (reads_as_socket_address(a)) targets.push_back(a);
  }
  // The single address is a fallback, used when nothing in the list could be read as an address
  // with a port.
  if (targets.empty() && host.address && reads_as_socket_address(*host.address))
    targets.push_back(*host.address);
  return targets;
}

std::optional<std::string> read_fingerprint(std::string_view text) {
  return net::fingerprint_as_typed(text);
}

Pairings::Pairings(std::unique_ptr<SecretStore> store, std::function<std::string()> now)
    : store_(std::move(store)),
      now_(now ? std::move(now) : std::function<std::string()>(local_now_text)) {}

void Pairings::hydrate() {
  if (loaded_.load()) return;
  std::lock_guard lock(mutex_);
  // The second check lets one thread do the first read, while others that got past the unlocked
  // check wait on the mutex. The flag stays set even if the read fails, so lookups do not try the
  // store again; the changing methods do, through read_locked.
  if (loaded_.exchange(true)) return;
  read_locked();
}

// Needs mutex_ held. Does nothing after a successful read; a failure leaves read_ false and keeps
// the reason for write_locked to return.
void Pairings::read_locked() {
  if (read_) return;
  auto stored = credentials::load(*store_);
  if (!stored) {
    unread_reason_ = std::move(stored.error());
    return;
  }
  read_ = true;
  // What this run did meanwhile stands; stored hosts it did not touch come first, in order.
  std::vector<net::PairedHost> merged;
  auto in = [](const std::vector<net::PairedHost>& list, std::string_view fingerprint) {
    return std::any_of(list.begin(), list.end(),
                       [&](const net::PairedHost& h) { return h.fingerprint == fingerprint; });
  };
  // With A, B and C stored, B and D kept in this run and C forgotten, the result is A, B, D, with
  // B as this run has it.
  for (net::PairedHost& h : *stored) {
    if (in(list_, h.fingerprint) || in(merged, h.fingerprint)) continue;
    if (std::find(forgotten_unread_.begin(), forgotten_unread_.end(), h.fingerprint) !=
        forgotten_unread_.end())
      continue;
    merged.push_back(std::move(h));
  }
  for (net::PairedHost& h : list_) merged.push_back(std::move(h));
  list_ = std::move(merged);
  forgotten_unread_.clear();
}

std::expected<void, std::string> Pairings::write_locked() {
  // Writing before the stored list was read would replace it with only what this run knows. The
  // change stays in list_ and is merged by a later read.
  if (!read_) return std::unexpected(unread_reason_);
  return credentials::store(*store_, list_);
}

std::vector<net::PairedHost> Pairings::paired_hosts() {
  hydrate();
  std::lock_guard lock(mutex_);
  return list_;
}

std::vector<KnownHost> Pairings::known_hosts() {
  std::vector<KnownHost> known;
  // paired_hosts returns a copy, so moving the strings out leaves list_ untouched.
  for (net::PairedHost& h : paired_hosts()) {
    known.push_back(KnownHost{std::move(h.database), std::move(h.server), std::move(h.fingerprint),
                              std::move(h.address), std::move(h.database_id),
                              std::move(h.last_connected)});
  }
  return known;
}

std::optional<net::PairedHost> Pairings::find(std::string_view fingerprint) {
  hydrate();
  std::lock_guard lock(mutex_);
  for (const net::PairedHost& h : list_) {
    if (h.fingerprint == fingerprint) return h;
  }
  return std::nullopt;
}

// Pairing again replaces the entry with that fingerprint and puts it last. On an error the host is
// still in the list for this run.
std::expected<void, std::string> Pairings::keep(net::PairedHost host) {
  hydrate();
  std::lock_guard lock(mutex_);
  read_locked();
  std::erase_if(list_, [&](const net::PairedHost& h) { return h.fingerprint == host.fingerprint; });
  host.last_connected = now_();
  list_.push_back(std::move(host));
  return write_locked();
}

std::expected<bool, std::string> Pairings::forget(std::string_view fingerprint) {
  hydrate();
  std::lock_guard lock(mutex_);
  read_locked();
  // The stored list may hold this host though list_ does not, so the fingerprint is remembered and
  // left out of the merge. The result can still be false, as it speaks of list_ alone.
  if (!read_) forgotten_unread_.emplace_back(fingerprint);
  const auto removed =
      std::erase_if(list_, [&](const net::PairedHost& h) { return h.fingerprint == fingerprint; });
  if (removed == 0) return false;
  if (auto written = write_locked(); !written) return std::unexpected(std::move(written.error()));
  return true;
}

// The callback edits a matching host and says whether anything differed, so repeating a known
// value costs no write. A failed write is dropped here, but the new value stays in list_ and goes
// out with the next write that succeeds.
template <class F>
void Pairings::note(std::string_view fingerprint, bool always, F&& change) {
  hydrate();
  std::lock_guard lock(mutex_);
  read_locked();
  bool found = false;
  bool changed = false;
  for (net::PairedHost& h : list_) {
    if (h.fingerprint != fingerprint) continue;
    found = true;
    changed = change(h) || changed;
  }
  if (changed || (always && found)) (void)write_locked();
}

void Pairings::note_address(std::string_view fingerprint, const std::string& address) {
  note(fingerprint, false, [&](net::PairedHost& h) {
    if (h.address == address) return false;
    h.address = address;
    return true;
  });
}

void Pairings::note_database(std::string_view fingerprint, const std::string& name) {
  note(fingerprint, false, [&](net::PairedHost& h) {
    if (h.database == name) return false;
    h.database = name;
    return true;
  });
}

void Pairings::note_database_id(std::string_view fingerprint,
                                const std::optional<std::string>& id) {
  // A missing id does not erase one already known.
  if (!id) return;
  note(fingerprint, false, [&](net::PairedHost& h) {
    if (h.database_id == id) return false;
    h.database_id = id;
    return true;
  });
}

void Pairings::note_place(std::string_view fingerprint, const std::optional<std::string>& place) {
  if (!place) return;
  note(fingerprint, false, [&](net::PairedHost& h) {
    if (h.place == place) return false;
    h.place = place;
    return true;
  });
}

void Pairings::note_connected(std::string_view fingerprint) {
  const std::string stamp = now_();
  note(fingerprint, true, [&](net::PairedHost& h) {
    h.last_connected = stamp;
    return true;
  });
}

// Each call builds a separate object with its own list and mutex, so users that must see each
// other's changes have to share one pointer.
std::shared_ptr<Pairings> desktop_pairings() {
  return std::make_shared<Pairings>(desktop_secret_store());
}

}  // namespace orvan::app
