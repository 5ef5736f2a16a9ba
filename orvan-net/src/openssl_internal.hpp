#pragma once

// Owners of the TLS library's objects and the text of its last failure; for this package's
// own modules only.

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace orvan::net::detail {

struct FreeKey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct FreeCert {
  void operator()(X509* c) const { X509_free(c); }
};
struct FreeBio {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct FreeSsl {
  void operator()(SSL* s) const { SSL_free(s); }
};

using KeyPtr = std::unique_ptr<EVP_PKEY, FreeKey>;
using CertPtr = std::unique_ptr<X509, FreeCert>;
using BioPtr = std::unique_ptr<BIO, FreeBio>;
using SslPtr = std::unique_ptr<SSL, FreeSsl>;

// The library's queued failures as one text (the oldest first), and the queue emptied;
// `fallback` when nothing was queued.
std::string library_error(const char* fallback = "unknown failure");

// The parsed forms of DER bytes, or null.
CertPtr certificate_of(const std::string& der);
KeyPtr key_of(const std::string& der);

}  // namespace orvan::net::detail
