/*
 * Keeps the list of paired hosts as one JSON text, either in the desktop's secret store through
 * libsecret or in memory for as long as the object lives. Loading reads and decodes the whole
 * text, and storing encodes and writes the whole list, so a change to one host means writing all
 * of them back. An entry that does not exist gives an empty list, while one that cannot be read
 * gives an error.
 */
#include "orvan/app/secret_store.hpp"

#include <libsecret/secret.h>

#include "orvan/core/json/codec.hpp"

namespace orvan::json {
template <>
struct Describe<net::PairedHost> {
  static constexpr std::string_view expecting = "struct StoredPairing";
  static constexpr bool array_form = true;
  // The array form is the seven values of the releases before the place ticket.
  static constexpr std::size_t array_members = 7;
  // `place` is the eighth entry and so falls outside the seven of the array form; a member put in
  // before it would shift that count.
  static constexpr auto members = std::make_tuple(
      required("fingerprint", &net::PairedHost::fingerprint),
      required("device_token", &net::PairedHost::device_token),
      required("database", &net::PairedHost::database),
      required("server", &net::PairedHost::server), optional("address", &net::PairedHost::address),
      optional("database_id", &net::PairedHost::database_id),
      optional("last_connected", &net::PairedHost::last_connected),
      optional("place", &net::PairedHost::place));
};
}  // namespace orvan::json

namespace orvan::app {

namespace {

// Items are found by the two attributes alone, whatever schema name wrote them.
const SecretSchema* paired_hosts_schema() {
  // Built once, on the first call, and kept until the program ends, so the returned pointer stays
  // valid.
  static const SecretSchema schema = [] {
    // The empty braces zero the attributes that are not set below; libsecret takes the first one
    // without a name as the end of the list.
    SecretSchema made{};
    made.name = "app.orvanta.PairedHosts";
    made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &schema;
}

// These two values are what the entry is found by; with either one changed, a list saved earlier
// would no longer be found.
constexpr const char* service = "Orvanta";
constexpr const char* account = "paired-hosts";

// Takes over `error` and frees it after copying the message. Only the local pointer is cleared, so
// the caller must not use its own afterwards.
std::string words_of(GError* error) {
  std::string words = error && error->message ? error->message : "the secret store did not answer";
  g_clear_error(&error);
  return words;
}

class DesktopSecretStore : public SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> read() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(paired_hosts_schema(), nullptr, &error, "service",
                                                service, "username", account, nullptr);
    // The error is looked at first, because a null secret without one means there is no such
    // entry.
    if (error) {
      if (secret) secret_password_free(secret);
      return std::unexpected(words_of(error));
    }
    if (!secret) return std::optional<std::string>{};
    std::string text(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(text));
  }

  std::expected<void, std::string> write(std::string_view secret) override {
    // A view need not end in a zero byte, which the C call relies on.
    const std::string text(secret);
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        paired_hosts_schema(), SECRET_COLLECTION_DEFAULT, "Orvanta paired hosts", text.c_str(),
        nullptr, &error, "service", service, "username", account, nullptr);
    if (!stored || error) return std::unexpected(words_of(error));
    return {};
  }
};

class MemorySecretStore : public SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> read() override { return secret_; }
  std::expected<void, std::string> write(std::string_view secret) override {
    secret_ = std::string(secret);
    return {};
  }

 private:
  std::optional<std::string> secret_;
};

}  // namespace

std::unique_ptr<SecretStore> desktop_secret_store() {
  return std::make_unique<DesktopSecretStore>();
}
std::unique_ptr<SecretStore> memory_secret_store() { return std::make_unique<MemorySecretStore>(); }

namespace credentials {

std::string text_of(const std::vector<net::PairedHost>& hosts) { return json::to_text(hosts); }

std::optional<std::vector<net::PairedHost>> list_of(std::string_view text) {
  auto list = json::from_text<std::vector<net::PairedHost>>(text);
  if (!list) return std::nullopt;
  return std::move(*list);
}

std::expected<std::vector<net::PairedHost>, std::string> load(SecretStore& store) {
  auto secret = store.read();
  if (!secret) return std::unexpected(std::move(secret.error()));
  if (!*secret) return std::vector<net::PairedHost>{};
  auto list = list_of(**secret);
  // An empty list here would look like a first start, and the next `store` would then write over
  // the entry.
  if (!list)
    return std::unexpected("the list of paired computers in the secret store could not be read");
  return std::move(*list);
}

std::expected<void, std::string> store(SecretStore& store,
                                       const std::vector<net::PairedHost>& hosts) {
  return store.write(text_of(hosts));
}

}  // namespace credentials

}  // namespace orvan::app
