#pragma once

// The TLS identity of a shared database: a self-signed EC P-256 certificate and its key,
// kept beside the database in "<file name>.host/":
//   cert.pem    one "CERTIFICATE" block (DER), written through a temporary file
//   key.pem     one "PRIVATE KEY" block (PKCS#8), 0600, created exclusively, never
//               through a link, synced and renamed into place; the folder is 0700
//   README.txt  what the folder is, for people who find it
// The fingerprint (SHA-256 of the certificate's DER, 64 lower-case hex digits) is the
// host's identity everywhere else. Files that exist but do not make an identity are
// reported and left as they are; only when a file is missing is a new identity made.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvan/net/frame.hpp"

namespace orvan::net {

inline constexpr std::string_view HOST_NAME_IN_CERTIFICATE = "orvan-host";
extern const std::string_view IDENTITY_README;

// The database's path with ".host" added to its file name.
std::filesystem::path identity_dir(const std::filesystem::path& database);

struct HostIdentity {
  std::string certificate;  // DER bytes
  std::string key;          // DER bytes of a private key the TLS library reads
  std::string fingerprint;

  // Loads the identity beside `database`, or makes one when a file is missing. I/O
  // failures are Io; a damaged identity is Protocol and the files stay untouched.
  static NetResult<HostIdentity> load_or_create(const std::filesystem::path& database);

  // The identity of a certificate and a key in PEM text; refuses a key that does not
  // belong to the certificate.
  static NetResult<HostIdentity> from_pem(std::string_view certificate, std::string_view key);
};

// The DER bytes of the first PEM block labelled `label`: "no {} block", "unterminated {}
// block", "malformed {} block". White space inside the block is dropped; decoding stops
// at the first "=".
NetResult<std::string> pem_body(std::string_view text, std::string_view label);

// 64 lower-case hexadecimal digits of the SHA-256 of `der`.
std::string fingerprint(std::string_view der);

// A fingerprint as a person reads or types it from a host's screen (groups of four,
// colons or dashes between them, capitals) as its 64 lower-case digits; none when the
// text is not one.
std::optional<std::string> fingerprint_as_typed(std::string_view text);

}  // namespace orvan::net
