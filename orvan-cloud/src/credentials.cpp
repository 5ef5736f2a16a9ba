/*
 * Finds, vets and parses the offsite settings kept beside a database, and turns them into a store.
 * Control runs through `load`: it builds the path, opens the file once, checks kind, owner, mode
 * and size on that open descriptor, and only then reads and parses the text. The `Describe`
 * specialisations tell the JSON reader how members map to fields. An error text passes through
 * `without_values` when it comes from the reader, since that one may quote what the file holds.
 */
#include "orvan/cloud/credentials.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "orvan/core/base/unique_fd.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/cloud/s3_store.hpp"
#include "orvan/core/storage/paths.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::json {

// The unary plus turns each captureless lambda into a plain function pointer, which supplies the
// value of a member that was left out.
template <>
struct Describe<cloud::S3Config> {
  using C = cloud::S3Config;
  static constexpr std::string_view expecting = "struct S3Config";
  static constexpr auto members = std::make_tuple(
      required("bucket", &C::bucket), required("region", &C::region),
      defaulted("endpoint", &C::endpoint, +[] { return std::string(); }),
      defaulted("path_style", &C::path_style, +[] { return false; }),
      defaulted("insecure_http", &C::insecure_http, +[] { return false; }));
};

template <>
struct Describe<cloud::RemoteSettings> {
  using S = cloud::RemoteSettings;
  static constexpr std::string_view expecting = "struct RemoteSettings";
  static constexpr auto members = std::make_tuple(
      required("s3", &S::s3), required("access_key_id", &S::access_key_id),
      required("secret_access_key", &S::secret_access_key),
      optional("session_token", &S::session_token),
      defaulted("prefix", &S::prefix, +[] { return std::string(); }));
};

}  // namespace orvan::json

namespace orvan::cloud {

namespace fs = std::filesystem;

namespace {

// Settings are a few hundred bytes; anything far larger is not such a file.
constexpr off_t largest = 1 << 20;

// A path as a shell reads it back, for the command the user is told to run.
std::string shell_quoted(const std::string& text) {
  // Inside single quotes a shell takes every character literally except the quote itself, so that
  // one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// The reader's message without the values it quotes: a value given where another kind was
// expected may be a key.
std::string without_values(std::string message) {
  // Replaces each quoted value by its kind: string "a\"b" becomes a string, and integer `42`
  // becomes a number. A backslash skips two characters, so an escaped quote does not end the value
  // early and leave its tail in the message. When no closing mark is found, everything to the end
  // is cut.
  for (const std::string_view kind : {"string \"", "integer `", "floating point `"}) {
    const char close = kind.back();
    for (std::size_t at = message.find(kind); at != std::string::npos; at = message.find(kind, at + 1)) {
      std::size_t end = at + kind.size();
      while (end < message.size() && message[end] != close) end += message[end] == '\\' ? 2 : 1;
      const std::string_view said = close == '"' ? "a string" : "a number";
      message.replace(at, std::min(end + 1, message.size()) - at, said);
    }
  }
  return message;
}

// Takes the error number as an argument, so `load` can also report a directory, for which no
// system call has failed.
std::string unreadable(const std::string& shown, int error) {
  return fmt::format("{} could not be read: {}", shown, std::strerror(error));
}

}  // namespace

Credentials RemoteSettings::credentials() const {
  return Credentials{access_key_id, secret_access_key, session_token};
}

std::shared_ptr<S3Store> RemoteSettings::store() const { return S3Store::make(s3, credentials()); }

// /data/Books.crv gives /data/Books.crv.host/offsite.json. A path ending in a slash has no file
// name, so /data/ gives /data/.host/offsite.json.
fs::path settings_path(const fs::path& database) {
  const fs::path host = database.has_filename() ? fs::path(database.filename().native() + ".host") : fs::path(".host");
  const fs::path folder = database.has_filename() ? database.parent_path() : database;
  return folder / host / "offsite.json";
}

std::expected<std::optional<RemoteSettings>, std::string> load(const fs::path& database) {
  const fs::path path = settings_path(database);
  const std::string shown = core::path_text(path);
  // Not blocking: a pipe of that name must not hold the opening up.
  const core::UniqueFd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const int fd = owned.get();
  if (fd < 0) {
    // A missing file or folder means no settings; other failures to open are errors, so settings
    // that exist but cannot be opened are not taken for absent.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(unreadable(shown, errno));
  }
  struct stat st {};
  // Asked of the descriptor rather than the path: the file checked is then the file read, even if
  // the name is pointed elsewhere meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected(unreadable(shown, errno));
  // Opening a directory for reading succeeds, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) return std::unexpected(unreadable(shown, EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{} could not be read: it is not a regular file", shown));
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format(
        "{} belongs to another user, and it holds a secret key, so it is not used. Make it your own file "
        "and run: chmod 600 {}",
        shown, shell_quoted(shown)));
  }
  // Mode 0600 passes, while 0640 and 0644 are refused; the execute bits are not looked at.
  if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
    return std::unexpected(fmt::format(
        "{} can be read or changed by other users of this computer, and it holds a secret key, so it is not "
        "used. Run: chmod 600 {}",
        shown, shell_quoted(shown)));
  }
  if (st.st_size > largest) return std::unexpected(fmt::format("{} is too large to be offsite settings", shown));
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(unreadable(shown, errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The size is checked again because the file may grow after `fstat`; the text passes the limit
    // by one buffer at most before this stops it.
    if (text.size() > static_cast<std::size_t>(largest))
      return std::unexpected(fmt::format("{} is too large to be offsite settings", shown));
  }
  if (!orvan::is_utf8(text)) return std::unexpected(fmt::format("{} could not be read: it is not UTF-8 text", shown));
  auto settings = json::from_text<RemoteSettings>(text);
  if (!settings)
    return std::unexpected(fmt::format("{} is not valid offsite settings: {}", shown, without_values(settings.error().message)));
  return std::optional<RemoteSettings>(std::move(*settings));
}

}  // namespace orvan::cloud
