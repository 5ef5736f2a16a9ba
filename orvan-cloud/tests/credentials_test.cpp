// Reading a database's offsite settings from the file the user writes beside it: where it
// lies, what it may hold, what makes it invalid, and files that others could read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "orvan/cloud/credentials.hpp"

namespace orvan::cloud {
namespace {

namespace fs = std::filesystem;

// A temporary directory of its own for each test or case, removed with all its contents when it
// goes out of scope.
class Folder {
 public:
  Folder() {
    // mkdtemp replaces the six X in place with a unique ending, so the pattern must be a writable
    // string and holds the real name afterwards.
    std::string pattern = (fs::temp_directory_path() / "orvan-credentials-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~Folder() {
    // With an error code remove_all reports failure without a filesystem exception, which must not
    // leave a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

// Creates the host folder as needed and replaces the text of an existing file. The stream is a
// temporary that closes at the end of its statement, so the text is on file before the mode is set
// and load() runs. The mode is set explicitly because the umask, or the mode of a file already
// there, would otherwise decide it; 0600 is the default as load() refuses files open to others.
void write(const fs::path& file, const std::string& text, mode_t mode = 0600) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  ::chmod(file.c_str(), mode);
}

// Members without the surrounding braces, so that the cases can join them with others in any
// order. The refusal check below searches for the start of this secret; change both together.
const std::string keys = R"("access_key_id":"AKID","secret_access_key":"s3cr3t-k3y")";
const std::string bucket = R"("s3":{"bucket":"books","region":"eu-west-1"})";

TEST(OffsiteSettingsPath, LiesInTheHostFolderBesideTheDatabase) {
  // The suffix is added to the whole path and replaces no extension: "archive.tar.crv" keeps both
  // of its dots. A path ending in a slash gets a folder named just ".host".
  const std::pair<fs::path, fs::path> cases[] = {
      {"/data/Books.crv", "/data/Books.crv.host/offsite.json"},
      {"Books.crv", "Books.crv.host/offsite.json"},
      {"/data/archive.tar.crv", "/data/archive.tar.crv.host/offsite.json"},
      {"/data/", "/data/.host/offsite.json"},
  };
  for (const auto& [database, settings] : cases) EXPECT_EQ(settings_path(database), settings) << database;
}

// Whether check is set decides what is expected: with it the settings must load and are passed to
// it, without it load() must fail with a message containing refusal. Members left out at the end
// take their defaults, so a case that sets a mode has to write out refusal too.
struct Case {
  const char* what;
  std::optional<std::string> text;  // none: nothing is written
  std::function<void(const RemoteSettings&)> check;  // for settings that read
  std::string refusal = "";                          // a part of the refusal's text
  mode_t mode = 0600;
};

TEST(OffsiteSettings, ReadOrRefusedAsTheFileSays) {
  // The first cases load, the rest are refused. Null counts as absent for the session token, but
  // is an error for prefix, endpoint and the two switches. Unknown members are ignored while a
  // known one given twice is refused, even with the same value. For the mode, the bits of group
  // and others matter: 0700 has none and passes, whereas 0640 lets the group read, 0602 lets
  // others write, and both are refused.
  const Case cases[] = {
      {"the least a file may hold", "{" + bucket + "," + keys + "}",
       [](const RemoteSettings& s) {
         EXPECT_EQ(s.s3.bucket, "books");
         EXPECT_EQ(s.s3.region, "eu-west-1");
         // The text names no endpoint, switches, token or prefix, so from here on these are the
         // reader's defaults, the two keys aside.
         EXPECT_EQ(s.s3.endpoint, "");
         EXPECT_FALSE(s.s3.path_style);
         EXPECT_FALSE(s.s3.insecure_http);
         EXPECT_EQ(s.access_key_id, "AKID");
         EXPECT_EQ(s.secret_access_key, "s3cr3t-k3y");
         EXPECT_EQ(s.session_token, std::nullopt);
         EXPECT_EQ(s.prefix, "");
       }},
      {"every member, in another order",
       R"({"prefix":"shop/","session_token":"TOKEN",)" + keys +
           R"(,"s3":{"insecure_http":true,"path_style":true,"endpoint":"127.0.0.1:9000","region":"r","bucket":"b"}})",
       [](const RemoteSettings& s) {
         EXPECT_EQ(s.s3.endpoint, "127.0.0.1:9000");
         EXPECT_TRUE(s.s3.path_style);
         EXPECT_TRUE(s.s3.insecure_http);
         EXPECT_EQ(s.session_token, "TOKEN");
         EXPECT_EQ(s.prefix, "shop/");
         // The token has to survive this step, as sign() sends the security token header only when
         // the credentials hold one.
         const Credentials c = s.credentials();
         EXPECT_EQ(c.access_key_id, "AKID");
         EXPECT_EQ(c.secret_access_key, "s3cr3t-k3y");
         EXPECT_EQ(c.session_token, "TOKEN");
       }},
      {"a null session token is no token", "{" + bucket + "," + keys + R"(,"session_token":null})",
       [](const RemoteSettings& s) { EXPECT_EQ(s.session_token, std::nullopt); }},
      {"members not known are ignored at both levels",
       R"({"s3":{"bucket":"books","region":"r","storage_class":"GLACIER"},"comment":[1,{"a":null}],)" + keys + "}",
       [](const RemoteSettings& s) { EXPECT_EQ(s.s3.bucket, "books"); }},
      {"white space after the object", "\n {" + bucket + "," + keys + "} \n\t\n",
       [](const RemoteSettings& s) { EXPECT_EQ(s.access_key_id, "AKID"); }},
      {"an empty bucket is the store's affair", R"({"s3":{"bucket":"","region":""},)" + keys + "}",
       [](const RemoteSettings& s) { EXPECT_EQ(s.s3.bucket, ""); }},
      {"the execute bits give nothing away", "{" + bucket + "," + keys + "}",
       [](const RemoteSettings& s) { EXPECT_EQ(s.s3.bucket, "books"); }, "", 0700},

      {"a null prefix", "{" + bucket + "," + keys + R"(,"prefix":null})", nullptr, "invalid type: null"},
      {"a null endpoint", R"({"s3":{"bucket":"b","region":"r","endpoint":null},)" + keys + "}", nullptr,
       "invalid type: null"},
      {"a null path style", R"({"s3":{"bucket":"b","region":"r","path_style":null},)" + keys + "}", nullptr,
       "invalid type: null"},
      {"a null plain-HTTP switch", R"({"s3":{"bucket":"b","region":"r","insecure_http":null},)" + keys + "}", nullptr,
       "invalid type: null"},
      {"a member twice", "{" + bucket + "," + keys + R"(,"access_key_id":"AKID"})", nullptr,
       "duplicate field `access_key_id`"},
      {"a member twice inside s3", R"({"s3":{"bucket":"b","bucket":"c","region":"r"},)" + keys + "}", nullptr,
       "duplicate field `bucket`"},
      {"no secret", "{" + bucket + R"(,"access_key_id":"AKID"})", nullptr, "missing field `secret_access_key`"},
      {"no region", R"({"s3":{"bucket":"b"},)" + keys + "}", nullptr, "missing field `region`"},
      {"text after the object", "{" + bucket + "," + keys + "} x", nullptr, "line 1 column"},
      {"a second object", "{" + bucket + "," + keys + "}{}", nullptr, "is not valid offsite settings"},
      {"an empty file", "", nullptr, "is not valid offsite settings"},
      {"only white space", " \n\t ", nullptr, "is not valid offsite settings"},
      {"not an object", "[1]", nullptr, "struct RemoteSettings"},
      {"s3 not an object", R"({"s3":"books",)" + keys + "}", nullptr, "struct S3Config"},
      {"bytes that are not UTF-8", "{" + bucket + "," + keys + ",\"x\":\"\xff\"}", nullptr, "not UTF-8"},
      {"others may read it", "{" + bucket + "," + keys + "}", nullptr, "chmod 600 '", 0644},
      {"the group may read it", "{" + bucket + "," + keys + "}", nullptr, "chmod 600 '", 0640},
      {"others may change it", "{" + bucket + "," + keys + "}", nullptr, "chmod 600 '", 0602},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that no file or mode is left over from the one before.
    Folder tmp;
    const fs::path database = tmp / "Books.crv";
    if (c.text) write(settings_path(database), *c.text, c.mode);
    auto loaded = load(database);
    if (c.check) {
      ASSERT_TRUE(loaded) << c.what << ": " << loaded.error();
      // Both levels are checked: a missing file also loads without error, but as an empty
      // optional, which the check must not dereference.
      ASSERT_TRUE(*loaded) << c.what;
      c.check(**loaded);
      continue;
    }
    // An ASSERT leaves the whole test, so the cases after a failing one do not run; the EXPECT
    // lines below let the loop go on.
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_NE(loaded.error().find(c.refusal), std::string::npos) << c.what << ": " << loaded.error();
    // Each refusal must name the settings file, so that the user knows which one to mend.
    EXPECT_NE(loaded.error().find(settings_path(database).string()), std::string::npos) << loaded.error();
    // Whatever goes wrong, the keys are never repeated.
    EXPECT_EQ(loaded.error().find("s3cr3t"), std::string::npos) << c.what << ": " << loaded.error();
  }
}

// Keeps apart two outcomes a caller must treat differently: no settings at all, which is a success
// holding nothing, and settings that are there but cannot be read, which is an error.
TEST(OffsiteSettings, AbsentFileOrFolderIsNoSettingsAndAFolderInItsPlaceIsAFault) {
  Folder tmp;
  const fs::path database = tmp / "Books.crv";
  auto none = load(database);  // no host folder
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  fs::create_directories(tmp / "Books.crv.host");
  none = load(database);  // no file in it
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  // Makes a directory under the very name of the settings file, so the path exists but has no text
  // to read.
  fs::create_directories(tmp / "Books.crv.host" / "offsite.json");
  auto folder = load(database);
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("Is a directory"), std::string::npos) << folder.error();
}

// Messages about a wrong type tend to quote the value, and here that value may be a key. The
// refusal may name the kind of value found but not its content.
TEST(OffsiteSettings, AValueInTheWrongPlaceIsNotRepeatedInTheRefusal) {
  Folder tmp;
  const fs::path database = tmp / "Books.crv";
  // A key pasted where a switch belongs: the reader would name the value it found.
  write(settings_path(database),
        R"({"s3":{"bucket":"b","region":"r","path_style":"wJalr\"XUtnFEMI"},"access_key_id":"A","secret_access_key":9876543210})");
  auto loaded = load(database);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().find("wJalr"), std::string::npos) << loaded.error();
  // The pasted value holds an escaped quote. Hiding the text only up to the first quote would
  // still show what follows it, so both halves are looked for.
  EXPECT_EQ(loaded.error().find("XUtnFEMI"), std::string::npos) << loaded.error();
  // The string in path_style is what gets reported, not the number given as the secret further on.
  EXPECT_NE(loaded.error().find("invalid type: a string"), std::string::npos) << loaded.error();
  write(settings_path(database),
        R"({"s3":{"bucket":"b","region":"r"},"access_key_id":"A","secret_access_key":9876543210})");
  // Without the wrong switch the reader now gets as far as the secret, a number where a string
  // belongs; its digits must not show either.
  loaded = load(database);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().find("9876543210"), std::string::npos) << loaded.error();
}

TEST(OffsiteSettings, AFileOfAnotherUserIsNotUsed) {
  // Changing a file's owner needs root, so under any other user the test is skipped and not
  // failed.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  Folder tmp;
  const fs::path database = tmp / "Books.crv";
  write(settings_path(database), "{" + bucket + "," + keys + "}");
  // The mode stays 0600, which leaves ownership as the one reason to refuse. If the change of
  // owner failed, the file would simply load, so the test stops here.
  ASSERT_EQ(::chown(settings_path(database).c_str(), 65534, 65534), 0);
  auto loaded = load(database);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("belongs to another user"), std::string::npos) << loaded.error();
  // The advice on the mode is part of this refusal too, although the mode itself is right.
  EXPECT_NE(loaded.error().find("chmod 600 '"), std::string::npos) << loaded.error();
}

}  // namespace
}  // namespace orvan::cloud
