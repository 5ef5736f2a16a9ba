/*
 * Asks a downloads address for a small JSON manifest and decides whether it names a version newer
 * than the running one. answer is the outermost step: under Flatpak it returns Managed without any
 * request, otherwise check fetches the manifest and newer_than parses and compares it. In the
 * results an UpdateError means the question could not be settled, while an empty optional means
 * there is nothing newer. text and said turn the same errors into a plain sentence and a message
 * key.
 */
#include "orvan/app/update.hpp"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "orvan/app/base/settings_file.hpp"
#include "orvan/cloud/http.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/json/writer.hpp"
#include "orvan/core/text/utf8.hpp"

namespace orvan::app::update {

namespace {

// The JSON form is described below in orvan::json: version and url must be present, while a
// manifest without notes reads as one with empty notes.
struct Manifest {
  std::string version;
  std::string url;
  std::string notes;
};

}  // namespace

}  // namespace orvan::app::update

namespace orvan::json {
template <>
struct Describe<app::update::Manifest> {
  static constexpr std::string_view expecting = "struct Manifest";
  static constexpr auto members =
      std::make_tuple(required("version", &app::update::Manifest::version),
                      required("url", &app::update::Manifest::url),
                      defaulted(
                          "notes", &app::update::Manifest::notes, +[] { return std::string(); }));
};
}  // namespace orvan::json

namespace orvan::app::update {

namespace {

// Accepts plain digits only, and refuses a value too big for 64 bits instead of wrapping it:
// 18446744073709551616 gives nullopt.
std::optional<std::uint64_t> number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (err != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view text(UpdateError error) {
  switch (error) {
    case UpdateError::unreachable:
      return "the downloads site could not be reached";
    case UpdateError::not_a_manifest:
      return "the downloads site answered with something that is not a version manifest";
    case UpdateError::too_large:
      static_assert(manifest_limit == 65536, "the sentence names the limit");
      return "the downloads site sent more than 65536 bytes, far more than a version manifest "
             "holds, so it was not read";
  }
  return {};
}

core::Said said(UpdateError error) {
  switch (error) {
    case UpdateError::unreachable:
      return core::Said("update.unreachable");
    case UpdateError::not_a_manifest:
      return core::Said("update.notAManifest");
    case UpdateError::too_large:
      return core::Said("update.manifestTooLarge", {{"limit", std::to_string(manifest_limit)}});
  }
  return core::Said("update.unreachable");
}

std::string answer_json(const Answer& answer) { return json::to_text(answer); }

// Reads one to three numbers, with missing ones as 0: "v1.2-beta" loses its v, is cut at the dash
// and becomes 1.2.0. An empty part, as in "1..2" or "1.", and a fourth part make the whole text
// unreadable.
std::optional<Version> parse_version(std::string_view text) {
  std::string_view t = trim(text);
  while (!t.empty() && (t.front() == 'v' || t.front() == 'V')) t.remove_prefix(1);
  t = t.substr(0, t.find_first_of("-+"));
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t count = 0;
  std::size_t pos = 0;
  while (true) {
    if (count == 3) return std::nullopt;
    const std::size_t dot = t.find('.', pos);
    auto n =
        number(t.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
    if (!n) return std::nullopt;
    parts[count++] = *n;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return Version{parts[0], parts[1], parts[2]};
}

std::optional<std::string> prerelease(std::string_view text) {
  std::string_view t = trim(text);
  // Build metadata goes first, so that a dash inside it is not taken for the start of a
  // pre-release: "1.0+a-b" has none, while "1.0-rc.1+5" gives "rc.1".
  t = t.substr(0, t.find('+'));
  const auto dash = t.find('-');
  if (dash == std::string_view::npos || dash + 1 == t.size()) return std::nullopt;
  return std::string(t.substr(dash + 1));
}

// A version that cannot be read, on either side, is never newer, so a malformed number offers no
// update.
bool is_newer(std::string_view latest, std::string_view own) {
  const auto l = parse_version(latest);
  const auto c = parse_version(own);
  if (!l || !c) return false;
  const auto lp = prerelease(latest);
  const auto cp = prerelease(own);
  if (!lp && !cp) return *l > *c;
  // A release comes after its own pre-releases, so equal numbers are enough: 1.3.0 is newer than
  // 1.3.0-rc.1.
  if (!lp && cp) return *l >= *c;
  // Someone running a release is not offered a pre-release, however high its number.
  if (lp && !cp) return false;
  return *l > *c || (*l == *c && *lp > *cp);
}

// Needs both signs, the variable and the marker file, so an environment variable set by hand is
// not enough.
bool running_in_flatpak() {
  const char* id = std::getenv("FLATPAK_ID");
  if (!id || !*id) return false;
  std::error_code ec;
  return std::filesystem::exists("/.flatpak-info", ec);
}

std::optional<std::string> keeper() {
  if (running_in_flatpak()) return std::string("flathub");
  return std::nullopt;
}

std::expected<std::optional<Available>, UpdateError> newer_than(std::string_view own,
                                                                std::string_view body) {
  auto manifest = json::from_text<Manifest>(body);
  if (!manifest) return std::unexpected(UpdateError::not_a_manifest);
  if (!is_newer(manifest->version, own)) return std::optional<Available>{};
  // The address is checked only once the version proves newer; a manifest for the current version
  // is not refused for its url.
  if (!manifest->url.starts_with("https://")) return std::unexpected(UpdateError::not_a_manifest);
  return Available{std::string(trim(manifest->version)), manifest->url,
                   std::string(trim(manifest->notes))};
}

std::expected<std::optional<Available>, UpdateError> check(std::string_view own,
                                                           std::string_view address,
                                                           const Fetch& fetch) {
  cloud::http::Call call;
  call.method = "GET";
  call.url = std::string(address);
  call.body_limit = manifest_limit;
  call.follow_redirects = true;
  call.ca_file = fetch.ca_file;
  call.deadline = fetch.limit;
  cloud::http::Agent agent;
  auto reply = agent.perform(call);
  if (!reply) {
    const auto& failed = reply.error();
    // An oversized body counts as too large only on a reply that is not an error; a long error
    // page, say with status 404, is reported as unreachable like a short one.
    if (failed.kind == cloud::http::Failure::Kind::TooLong && failed.status < 400)
      return std::unexpected(UpdateError::too_large);
    return std::unexpected(UpdateError::unreachable);
  }
  if (reply->status >= 400 || !is_utf8(reply->body))
    return std::unexpected(UpdateError::unreachable);
  return newer_than(own, reply->body);
}

std::expected<std::optional<Answer>, UpdateError> answer(bool in_flatpak, std::string_view own,
                                                         std::string_view address,
                                                         const Fetch& fetch) {
  if (in_flatpak) return std::optional<Answer>(Managed{});
  auto checked = check(own, address, fetch);
  if (!checked) return std::unexpected(checked.error());
  // The inner optional is empty when nothing is newer; that is passed on as an empty answer, not
  // as an error.
  if (!*checked) return std::optional<Answer>{};
  return std::optional<Answer>(std::move(**checked));
}

}  // namespace orvan::app::update
