#pragma once

// Whether a newer release exists: one HTTPS GET of the manifest "latest.json" on the
// maker's download site, {"version": "1.7.0", "url": "https://…", "notes": "…"} (notes
// optional, other members ignored), compared with the program's own version. Inside a
// Flatpak sandbox updates are the store's business and nothing is fetched.
//
// Versions: optional leading "v"s, one to three dot-separated numbers (missing ones 0),
// then an optional "-pre.release" and "+build". A pre-release is older than its release
// and never offered to a release; two pre-releases of one version compare byte by byte.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvan/core/json/codec.hpp"
#include "orvan/core/json/tag_table.hpp"
#include "orvan/core/said.hpp"

namespace orvan::app::update {

inline constexpr std::string_view manifest_address = "https://download.orvanta.org/latest.json";

struct Available {
  std::string version;
  std::string url;
  std::string notes;
  bool operator==(const Available&) const = default;
};

// Updates are kept by the Flatpak store.
struct Managed {
  std::string managed = "flathub";
  bool operator==(const Managed&) const = default;
};

using Answer = std::variant<Available, Managed>;

// The most of a manifest read: one is a few hundred bytes, and a body past this is neither
// kept nor read.
inline constexpr std::size_t manifest_limit = 65536;

enum class UpdateError { unreachable, not_a_manifest, too_large };
// "the downloads site could not be reached", "the downloads site answered with something
// that is not a version manifest", "the downloads site sent more than 65536 bytes, …".
std::string_view text(UpdateError error);
// The key the pages word it by: "update.unreachable", "update.notAManifest",
// "update.manifestTooLarge" (`limit`).
core::Said said(UpdateError error);

// {"version":…,"url":…,"notes":…} or {"managed":"flathub"}.
std::string answer_json(const Answer& answer);

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};

std::optional<Version> parse_version(std::string_view text);
std::optional<std::string> prerelease(std::string_view text);
bool is_newer(std::string_view latest, std::string_view own);

// `FLATPAK_ID` set and not empty, and "/.flatpak-info" there.
bool running_in_flatpak();

// How the manifest is fetched; tests point `ca_file` at their own certificate.
struct Fetch {
  std::optional<std::string> ca_file;
  std::chrono::milliseconds limit{10'000};
};

// The manifest body against the own version: newer (with an https address), none, or not
// a manifest.
std::expected<std::optional<Available>, UpdateError> newer_than(std::string_view own,
                                                                std::string_view body);

// Fetches and compares. Redirects are followed to https addresses only; a body past
// `manifest_limit` is refused as too large.
std::expected<std::optional<Available>, UpdateError> check(std::string_view own,
                                                           std::string_view address,
                                                           const Fetch& fetch = {});

// Managed inside Flatpak without a request; otherwise `check`.
std::expected<std::optional<Answer>, UpdateError> answer(bool in_flatpak, std::string_view own,
                                                         std::string_view address,
                                                         const Fetch& fetch = {});

// "flathub" inside Flatpak, else none.
std::optional<std::string> keeper();

}  // namespace orvan::app::update

namespace orvan::json {

template <>
struct Describe<app::update::Available> {
  using A = app::update::Available;
  static constexpr std::string_view expecting = "struct Available";
  static constexpr auto members = std::make_tuple(
      required("version", &A::version), required("url", &A::url), required("notes", &A::notes));
};

template <>
struct Describe<app::update::Managed> {
  static constexpr std::string_view expecting = "struct Managed";
  static constexpr auto members =
      std::make_tuple(required("managed", &app::update::Managed::managed));
};

struct UpdateAnswerForm {
  using Type = app::update::Answer;
  static constexpr std::string_view name = "UpdateAnswer";
};

template <>
struct Codec<app::update::Answer> : Untagged<UpdateAnswerForm> {};

}  // namespace orvan::json
