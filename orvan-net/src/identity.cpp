/*
 * Makes, stores, loads and checks the self-signed certificate and private key by which a host is
 * known to other computers. load_or_create looks in a folder beside the database: with both files
 * there it reads them under checks of owner and mode, otherwise it makes a new pair and writes it.
 * Either way ends in from_pem, which unwraps the PEM text with pem_body, has OpenSSL parse both
 * parts and confirms that they belong together. The fingerprint is a hash of the certificate, so a
 * new certificate means a new fingerprint.
 */
#include "orvan/net/identity.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "openssl_internal.hpp"
#include "orvan/core/base/base64.hpp"
#include "orvan/core/base/unique_fd.hpp"
#include "orvan/core/storage/file_calls.hpp"
#include "orvan/core/storage/replace_file.hpp"
#include "orvan/core/users/secrets.hpp"

namespace orvan::net {

namespace fs = std::filesystem;

const std::string_view IDENTITY_README =
    "This folder holds the private key that identifies this computer as the host of the database beside it.\n"
    "\n"
    "Do not copy or email it. If it is lost, the database is unaffected: a new key is created and the other "
    "computers pair again.\n";

namespace detail {

// Empties this thread's OpenSSL error queue, oldest entry first, so that no entry is left to turn
// up in the message of a later failure. The fallback serves when the queue holds nothing.
std::string library_error(const char* fallback) {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    std::array<char, 256> buf{};
    ERR_error_string_n(e, buf.data(), buf.size());
    if (!text.empty()) text += "; ";
    text += buf.data();
  }
  return text.empty() ? std::string(fallback) : text;
}

CertPtr certificate_of(const std::string& der) {
  // d2i_X509 moves the pointer it is given, hence a local one. On failure the result is null and
  // the reason waits in the queue for library_error.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return CertPtr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

KeyPtr key_of(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // The kind of key is worked out from the DER itself, so nothing here is tied to the curve that
  // make_identity uses.
  return KeyPtr(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

}  // namespace detail

namespace {

NetError protocol(std::string text) { return net_error::Protocol{std::move(text)}; }

NetError io_at(const fs::path& path, int error) {
  return net_error::Io{fmt::format("{}: {}", path.string(), std::generic_category().message(error))};
}

// The code points that Unicode counts as white space. pem_body skips these between base64
// characters; the zero-width space U+200B is not among them and makes a block malformed.
bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `at` and its length in bytes; none for bytes that are not
// UTF-8.
std::optional<std::pair<char32_t, std::size_t>> code_point(std::string_view s, std::size_t at) {
  // `at` must lie inside `s`. The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx
  // 3 and 11110xxx 4; a continuation byte in this place gives 0 and is refused.
  auto b = static_cast<unsigned char>(s[at]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || at + n > s.size()) return std::nullopt;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    auto x = static_cast<unsigned char>(s[at + i]);
    if ((x >> 6) != 0x2) return std::nullopt;
    // Each further byte adds six bits: E2 80 A8 goes from 0x2 over 0x80 to 0x2028, the line
    // separator.
    c = (c << 6) | (x & 0x3F);
  }
  return std::pair{c, n};
}

// Writes `text` whole as `dir/name` with exactly `mode`, through a side file.
NetResult<void> write_whole(const fs::path& dir, std::string_view name, std::string_view text, mode_t mode) {
  const fs::path target = dir / std::string(name);
  if (std::error_code ec = core::replace_file(target, text, {.mode = mode, .exact_mode = true}))
    return std::unexpected(io_at(target, ec.value()));
  return {};
}

NetResult<void> sync_dir(const fs::path& dir) {
  if (const std::error_code ec = core::sync_folder(dir))
    return std::unexpected(io_at(dir, ec.value()));
  return {};
}

// The identity folder made or tightened to 0700; a link or another owner's folder is refused.
NetResult<void> make_private_dir(const fs::path& dir) {
  if (auto ec = core::make_folders(dir.parent_path()); ec) {
    return std::unexpected(NetError(net_error::Io{fmt::format("{}: {}", dir.parent_path().string(), ec.message())}));
  }
  // A folder that exists already is fine at this point; whether it is acceptable is decided by the
  // checks below.
  if (core::file_calls().mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(io_at(dir, errno));
  struct stat st{};
  // lstat does not follow a link, so a link to a folder fails S_ISDIR. This has to come before
  // chmod, which would follow the link and change its target.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(io_at(dir, errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(protocol(fmt::format("{} is not a folder of this user's", dir.string())));
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return std::unexpected(io_at(dir, errno));
  return {};
}

// Reads an identity file: a plain file of this user's, never through a link; the key must
// be closed to everyone else.
NetResult<std::string> read_identity_file(const fs::path& path, bool secret) {
  // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link; links among
  // the folders above it are still followed.
  const core::UniqueFd owned(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  const int fd = owned.get();
  if (fd < 0) {
    if (errno == ELOOP) return std::unexpected(protocol(fmt::format("{} is a link, not the host's own file", path.string())));
    return std::unexpected(io_at(path, errno));
  }
  struct stat st{};
  std::optional<NetError> refusal;
  // The checks use the open descriptor, not the path, so the file that was checked is the file
  // that is read. For the key any bit for group or others is enough to refuse: 0640 & 077 leaves
  // 040, while 0600 leaves 0.
  if (::fstat(fd, &st) != 0) refusal = io_at(path, errno);
  else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    refusal = protocol(fmt::format("{} is not a file of this user's", path.string()));
  else if (secret && (st.st_mode & 077) != 0)
    refusal = protocol(fmt::format("{} can be read by other users; it must be readable by its owner only", path.string()));
  std::string text;
  std::array<char, 4096> chunk{};
  // Not entered when a check has refused. A read broken off by a signal is tried again; other
  // failures end the loop, and the part already read is not returned.
  while (!refusal) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      refusal = io_at(path, errno);
    } else if (n == 0) {
      break;
    } else {
      text.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }
  if (refusal) return std::unexpected(std::move(*refusal));
  return text;
}

std::string pem_text(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied out while the BIO is still
  // alive.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

struct Made {
  std::string certificate_pem;
  std::string key_pem;
};

// A new key pair and the certificate it signs for itself.
NetResult<Made> make_identity() {
  auto failed = [] { return std::unexpected(protocol(fmt::format("could not create a certificate: {}", detail::library_error()))); };
  detail::KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return failed();
  detail::CertPtr cert(X509_new());
  // Version 3 is the one that allows extensions, which the alternative name below needs.
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return failed();
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
  // A random number of at most 127 bits stays positive within 16 bytes, as the top bit is the sign
  // in the encoded integer.
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr)
    return failed();
  // No peer reads the period; it is made as wide as the certificate format allows.
  if (ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), "19750101000000Z") != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "99991231235959Z") != 1)
    return failed();
  // The name belongs to the certificate and is not freed here. It is filled before it is copied as
  // the issuer, since subject and issuer must be equal in a self-signed certificate.
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string host(HOST_NAME_IN_CERTIFICATE);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1)
    return failed();
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject because it signs itself.
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  std::string san = "DNS:" + host;
  // Host name checks in TLS look at the subject alternative name, so the common name alone would
  // not do. The name is a constant shared by all hosts; it is the fingerprint that tells them
  // apart.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
  if (ext == nullptr) return failed();
  // X509_add_ext stores a copy, so the extension is freed whether or not adding it worked.
  int added = X509_add_ext(cert.get(), ext, -1);
  X509_EXTENSION_free(ext);
  // Signing comes last because the signature covers all the fields set above. X509_sign returns
  // the signature's size, so only zero or less is a failure.
  if (added != 1 || X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return failed();
  detail::BioPtr cert_bio(BIO_new(BIO_s_mem()));
  detail::BioPtr key_bio(BIO_new(BIO_s_mem()));
  // The key is written without a passphrase, which leaves the modes of its file and folder to
  // guard it. OpenSSL labels it "PRIVATE KEY", the label that from_pem asks for.
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return failed();
  return Made{pem_text(cert_bio.get()), pem_text(key_bio.get())};
}

// Whether `path` is there at all (a link counts: it is read, and refused, as it stands).
NetResult<bool> present(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return true;
  // Only ENOENT means absent, which includes a missing folder. Other errors, such as a folder that
  // may not be searched, are returned, so that they do not lead to a new identity.
  if (errno == ENOENT) return false;
  return std::unexpected(io_at(path, errno));
}

}  // namespace

fs::path identity_dir(const fs::path& database) {
  // The suffix is added to the whole file name: "/data/shop.db" gives "/data/shop.db.host", so
  // databases in one folder keep separate identities.
  fs::path dir = database;
  dir.replace_filename(database.filename().string() + ".host");
  return dir;
}

NetResult<HostIdentity> HostIdentity::load_or_create(const fs::path& database) {
  const fs::path dir = identity_dir(database);
  const fs::path cert_path = dir / "cert.pem";
  const fs::path key_path = dir / "key.pem";
  auto has_cert = present(cert_path);
  if (!has_cert) return std::unexpected(std::move(has_cert.error()));
  auto has_key = present(key_path);
  if (!has_key) return std::unexpected(std::move(has_key.error()));
  // One file without the other is no identity: a new pair is then made and the one left over is
  // replaced. When both exist but cannot be read or are refused, the error is returned, because a
  // new pair would change the fingerprint other computers know.
  if (*has_cert && *has_key) {
    auto cert = read_identity_file(cert_path, false);
    if (!cert) return std::unexpected(std::move(cert.error()));
    auto key = read_identity_file(key_path, true);
    if (!key) return std::unexpected(std::move(key.error()));
    return from_pem(*cert, *key);
  }
  // Made in memory before the disk is touched, so a failure here leaves no folder behind.
  auto made = make_identity();
  if (!made) return std::unexpected(std::move(made.error()));
  if (auto r = make_private_dir(dir); !r) return std::unexpected(std::move(r.error()));
  // The folder is private before the key goes into it. The key is written ahead of the
  // certificate: in a new folder, a stop between the two leaves a key alone, which the next start
  // treats as no identity.
  if (auto r = write_whole(dir, "key.pem", made->key_pem, 0600); !r) return std::unexpected(std::move(r.error()));
  if (auto r = write_whole(dir, "cert.pem", made->certificate_pem, 0644); !r) return std::unexpected(std::move(r.error()));
  if (auto r = write_whole(dir, "README.txt", IDENTITY_README, 0644); !r) return std::unexpected(std::move(r.error()));
  // Syncing the folder makes the new file names last through a crash before the identity is handed
  // out.
  if (auto r = sync_dir(dir); !r) return std::unexpected(std::move(r.error()));
  return from_pem(made->certificate_pem, made->key_pem);
}

// Takes PEM text but keeps DER in the result. Since load_or_create sends new and stored pairs
// alike through here, both meet the same checks.
NetResult<HostIdentity> HostIdentity::from_pem(std::string_view certificate, std::string_view key) {
  auto cert_der = pem_body(certificate, "CERTIFICATE");
  if (!cert_der) return std::unexpected(std::move(cert_der.error()));
  auto key_der = pem_body(key, "PRIVATE KEY");
  if (!key_der) return std::unexpected(std::move(key_der.error()));
  detail::KeyPtr parsed_key = detail::key_of(*key_der);
  if (!parsed_key) return std::unexpected(protocol(fmt::format("bad private key: {}", detail::library_error())));
  detail::CertPtr parsed_cert = detail::certificate_of(*cert_der);
  if (!parsed_cert) return std::unexpected(protocol(fmt::format("bad certificate: {}", detail::library_error())));
  // A key from another identity would only fail later, inside every handshake.
  if (X509_check_private_key(parsed_cert.get(), parsed_key.get()) != 1) {
    // The failed check leaves entries in the error queue; cleared here, they cannot show up in the
    // text of a later error.
    ERR_clear_error();
    return std::unexpected(protocol("the private key does not belong to the certificate"));
  }
  HostIdentity id;
  // Computed before the next line moves the DER away.
  id.fingerprint = net::fingerprint(*cert_der);
  id.certificate = std::move(*cert_der);
  id.key = std::move(*key_der);
  return id;
}

// Decodes the first block with exactly this label and ignores the text around it. "EC PRIVATE KEY"
// does not match "PRIVATE KEY", because the label must directly follow BEGIN.
NetResult<std::string> pem_body(std::string_view text, std::string_view label) {
  const std::string begin = fmt::format("-----BEGIN {}-----", label);
  const std::string end = fmt::format("-----END {}-----", label);
  auto at = text.find(begin);
  if (at == std::string_view::npos) return std::unexpected(protocol(fmt::format("no {} block", label)));
  auto from = at + begin.size();
  auto to = text.find(end, from);
  if (to == std::string_view::npos) return std::unexpected(protocol(fmt::format("unterminated {} block", label)));
  std::string_view inside = text.substr(from, to - from);
  std::string out;
  out.reserve(inside.size() * 3 / 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < inside.size();) {
    auto c = static_cast<unsigned char>(inside[i]);
    // Padding ends the data, and fewer than eight bits left over are dropped.
    if (c == '=') break;
    if (int v = core::base64_value(c); v >= 0) {
      // Each character adds six bits and a byte goes out once eight are held, so `held` never
      // passes 12. For "TW", 19 and 22 make 1238 with 12 bits held; shifted right by 4 that is 77,
      // the letter M. Older bits that remain in `bits` are masked off by 0xFF.
      bits = (bits << 6) | static_cast<std::uint32_t>(v);
      held += 6;
      if (held >= 8) {
        held -= 8;
        out.push_back(static_cast<char>((bits >> held) & 0xFF));
      }
      ++i;
      continue;
    }
    // Anything outside the base64 alphabet must be white space, and is skipped by its full length
    // in bytes.
    auto cp = code_point(inside, i);
    if (!cp || !unicode_space(cp->first)) return std::unexpected(protocol(fmt::format("malformed {} block", label)));
    i += cp->second;
  }
  return out;
}

// Takes the DER, so line breaks in the PEM file make no difference. Device tokens go through the
// same hash_token, so a change to it affects both.
std::string fingerprint(std::string_view der) { return core::hash_token(der); }

// Brings a fingerprint typed by a person to plain lower-case hex: "AB:cd-12" is read as "abcd12".
// Spaces, tabs, colons and dashes may stand anywhere; other characters give nullopt.
std::optional<std::string> fingerprint_as_typed(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == ':' || c == '-') continue;
    const char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    if (!((lower >= '0' && lower <= '9') || (lower >= 'a' && lower <= 'f'))) return std::nullopt;
    digits += lower;
    // Stops at the 65th digit, so overlong input is not gathered to its end; the check after the
    // loop refuses anything shorter than 64.
    if (digits.size() > 64) return std::nullopt;
  }
  if (digits.size() != 64) return std::nullopt;
  return digits;
}

}  // namespace orvan::net
