#pragma once

// The computers this one paired with, kept in the desktop's secret store: one item, service
// "Orvanta" and account "paired-hosts", whose secret is the compact JSON array of the
// stored pairings, each an object of seven keys in this order:
//   "fingerprint", "device_token", "database", "server"  strings
//   "address", "database_id", "last_connected"            string or null
// Readers skip other keys, take a missing optional key as none and also take an entry as
// the array of its seven values. The device tokens are secrets: this text goes to the
// store and nowhere else.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/net/paired_host.hpp"

namespace orvan::app {

// The one item of the paired hosts in a secret store. Both calls block the calling thread
// for as long as the store takes (a call over the session bus): never the window's thread.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The item's secret, none when there is no such item; the failure's words when the store
  // could not be asked (no Secret Service, locked, access refused).
  virtual std::expected<std::optional<std::string>, std::string> read() = 0;
  // Sets the item's secret, creating the item when there is none.
  virtual std::expected<void, std::string> write(std::string_view secret) = 0;
};

// The desktop's Secret Service through libsecret, in the default collection.
std::unique_ptr<SecretStore> desktop_secret_store();
// An item that lives in memory for as long as the store: for test drivers, which must not
// touch the person's own secret store.
std::unique_ptr<SecretStore> memory_secret_store();

namespace credentials {

// The stored list, in stored order; an empty list when there is no item yet. Unreadable
// (the store failed, or the item holds no valid list) is a failure with its reason: the
// item may still hold pairings, so it must not be replaced.
std::expected<std::vector<net::PairedHost>, std::string> load(SecretStore& store);
// Replaces the stored list by `hosts`.
std::expected<void, std::string> store(SecretStore& store,
                                       const std::vector<net::PairedHost>& hosts);

// The item's text of a list, and the list of a text (none when it is not a valid list).
std::string text_of(const std::vector<net::PairedHost>& hosts);
std::optional<std::vector<net::PairedHost>> list_of(std::string_view text);

}  // namespace credentials

}  // namespace orvan::app
