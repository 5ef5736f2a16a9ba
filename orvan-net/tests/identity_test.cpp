#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "failing_calls.hpp"
#include "orvan/net/identity.hpp"
#include "test_files.hpp"

namespace orvan::net {
namespace {

namespace fs = std::filesystem;
using testing::run;
using testing::slurp;
using testing::spill;
using testing::TempDir;

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

bool lower_hex_64(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); });
}

TEST(HostIdentity, IsMadeOnceAndReloadedWithItsFingerprint) {
  TempDir tmp;
  const fs::path db = tmp.path() / "data" / "Club.crv";
  EXPECT_EQ(identity_dir(db), tmp.path() / "data" / "Club.crv.host");
  auto made = HostIdentity::load_or_create(db);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_TRUE(lower_hex_64(made->fingerprint)) << made->fingerprint;

  const fs::path dir = identity_dir(db);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "key.pem"), 0600u);
  EXPECT_EQ(slurp(dir / "README.txt"), IDENTITY_README);
  EXPECT_EQ(IDENTITY_README.size(), 229u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"README.txt", "cert.pem", "key.pem"})) << "no side file is left";

  auto again = HostIdentity::load_or_create(db);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(again->fingerprint, made->fingerprint);
  EXPECT_EQ(again->certificate, made->certificate);

  // A lost key makes a new identity: both files are written again.
  fs::remove(dir / "key.pem");
  auto fresh = HostIdentity::load_or_create(db);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().text();
  EXPECT_NE(fresh->fingerprint, made->fingerprint);
  auto reread = HostIdentity::load_or_create(db);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->fingerprint, fresh->fingerprint);
}

TEST(HostIdentity, AFolderThatWillNotFlushIsReportedNotTakenAsMade) {
  TempDir tmp;
  const fs::path db = tmp.path() / "Club.crv";
  {
    core::testing::FailingCall failing(core::testing::FailingCall::folder_fsync, EIO, ".host");
    auto made = HostIdentity::load_or_create(db);
    ASSERT_FALSE(made.has_value()) << "an identity whose names may not outlive a crash";
    EXPECT_NE(made.error().text().find(identity_dir(db).string()), std::string::npos)
        << made.error().text();
  }
  auto again = HostIdentity::load_or_create(db);
  ASSERT_TRUE(again.has_value()) << again.error().text();
}

TEST(HostIdentity, OutsideToolsSeeAnEcP256CertificateWithItsNameAndFingerprint) {
  TempDir tmp;
  auto id = HostIdentity::load_or_create(tmp.path() / "Club.crv");
  ASSERT_TRUE(id.has_value()) << id.error().text();
  const fs::path cert = identity_dir(tmp.path() / "Club.crv") / "cert.pem";
  auto fp = run("openssl x509 -noout -fingerprint -sha256 -in " + cert.string());
  ASSERT_EQ(fp.status, 0) << fp.output;
  std::string digits;
  for (char c : fp.output.substr(fp.output.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(static_cast<char>(std::tolower(c)));
  EXPECT_EQ(digits, id->fingerprint);

  auto text = run("openssl x509 -noout -text -in " + cert.string());
  ASSERT_EQ(text.status, 0) << text.output;
  EXPECT_NE(text.output.find("prime256v1"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("ecdsa-with-SHA256"), std::string::npos);
  EXPECT_NE(text.output.find("DNS:orvan-host"), std::string::npos);

  auto key = run("openssl pkey -noout -text -in " + (identity_dir(tmp.path() / "Club.crv") / "key.pem").string());
  ASSERT_EQ(key.status, 0) << key.output;
  EXPECT_NE(key.output.find("prime256v1"), std::string::npos);
  EXPECT_NE(slurp(identity_dir(tmp.path() / "Club.crv") / "key.pem").find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
}

TEST(HostIdentity, ADamagedOrForeignIdentityIsReportedAndLeftAlone) {
  TempDir tmp;
  const fs::path db = tmp.path() / "Club.crv";
  const fs::path other_db = tmp.path() / "Other.crv";
  ASSERT_TRUE(HostIdentity::load_or_create(db).has_value());
  ASSERT_TRUE(HostIdentity::load_or_create(other_db).has_value());
  const fs::path dir = identity_dir(db);
  const std::string cert = slurp(dir / "cert.pem");
  const std::string key = slurp(dir / "key.pem");
  const std::string foreign_key = slurp(identity_dir(other_db) / "key.pem");

  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"number sign in the certificate",
       [&] {
         std::string bad = cert;
         bad.insert(bad.find('\n') + 5, "#");
         spill(dir / "cert.pem", bad);
       },
       "protocol: malformed CERTIFICATE block"},
      {"certificate without a block", [&] { spill(dir / "cert.pem", "nothing here\n"); }, "protocol: no CERTIFICATE block"},
      {"key cut short",
       [&] { spill(dir / "key.pem", key.substr(0, key.find("-----END"))); },
       "protocol: unterminated PRIVATE KEY block"},
      {"key of another identity", [&] { spill(dir / "key.pem", foreign_key); },
       "protocol: the private key does not belong to the certificate"},
      {"key that is no key",
       [&] { spill(dir / "key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"); },
       "protocol: bad private key: …"},
      {"key open to others", [&] { ::chmod((dir / "key.pem").c_str(), 0644); },
       "protocol: " + (dir / "key.pem").string() + " can be read by other users; it must be readable by its owner only"},
      {"key through a link",
       [&] {
         fs::remove(dir / "key.pem");
         fs::create_symlink(identity_dir(other_db) / "key.pem", dir / "key.pem");
       },
       "protocol: " + (dir / "key.pem").string() + " is a link, not the host's own file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "cert.pem");
    fs::remove(dir / "key.pem");
    spill(dir / "cert.pem", cert);
    spill(dir / "key.pem", key);
    ::chmod((dir / "key.pem").c_str(), 0600);
    c.damage();
    const std::string cert_before = slurp(dir / "cert.pem");
    const bool key_is_link = fs::is_symlink(dir / "key.pem");
    const std::string key_before = key_is_link ? "" : slurp(dir / "key.pem");
    auto got = HostIdentity::load_or_create(db);
    ASSERT_FALSE(got.has_value());
    std::string text = got.error().text();
    if (c.text.ends_with("…")) {
      EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 3))) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(slurp(dir / "cert.pem"), cert_before);
    EXPECT_EQ(fs::is_symlink(dir / "key.pem"), key_is_link);
    if (!key_is_link) {
      EXPECT_EQ(slurp(dir / "key.pem"), key_before);
    }
  }
}

TEST(PemBody, ReadsTheFirstBlockOfItsLabel) {
  // "hello" is aGVsbG8=, "hi!" is aGkh.
  struct Case {
    const char* name;
    std::string text;
    std::string bytes;  // or the refusal's text
    bool ok = true;
  };
  const std::vector<Case> cases = {
      {"plain", "-----BEGIN X-----\naGkh\n-----END X-----\n", "hi!"},
      {"carriage returns and indentation", "-----BEGIN X-----\r\n   aGVs\r\n\tbG8=\r\n-----END X-----\r\n", "hello"},
      {"text before and a second block after",
       "Bag Attributes\n-----BEGIN X-----\naGkh\n-----END X-----\n-----BEGIN X-----\naGVsbG8=\n-----END X-----\n", "hi!"},
      {"another label first", "-----BEGIN Y-----\naGVsbG8=\n-----END Y-----\n-----BEGIN X-----\naGkh\n-----END X-----", "hi!"},
      {"stops at the first =", "-----BEGIN X-----\naGVsbG8=%%%%\n-----END X-----", "hello"},
      {"left-over bits dropped", "-----BEGIN X-----\naGk\n-----END X-----", "hi"},
      {"no-break space is white space", "-----BEGIN X-----\naG\xC2\xA0kh\n-----END X-----", "hi!"},
      {"no block", "-----BEGIN Y-----\naGkh\n-----END Y-----", "protocol: no X block", false},
      {"unterminated", "-----BEGIN X-----\naGkh\n", "protocol: unterminated X block", false},
      {"number sign", "-----BEGIN X-----\naG#kh\n-----END X-----", "protocol: malformed X block", false},
      {"letter outside ASCII", "-----BEGIN X-----\naG\xC3\xA9kh\n-----END X-----", "protocol: malformed X block", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = pem_body(c.text, "X");
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, c.bytes);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), c.bytes);
    }
  }
}

TEST(Fingerprint, IsTheSha256OfTheBytes) {
  EXPECT_EQ(fingerprint(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(fingerprint("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace orvan::net
