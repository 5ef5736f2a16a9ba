#pragma once

// The pages the program carries inside itself, and how a request for one is answered.
// Both the window's own scheme and the test bridge serve them through `serve_page`, under
// the same content-security policy.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvan::shell {

struct EmbeddedAsset {
  std::string_view path;    // relative to the pages' root, "/"-separated: "assets/index-abc.js"
  std::string_view type;    // media type sent with it
  std::string_view packed;  // the file compressed with Brotli
  std::size_t size;         // the file's own size
};

// Every embedded file, sorted by path (generated at build time).
std::span<const EmbeddedAsset> embedded_assets();

// The scheme the windows load their pages from, and the page every window opens.
inline constexpr std::string_view page_scheme = "orvanta-app";
inline constexpr std::string_view page_origin = "orvanta-app://localhost";
inline constexpr std::string_view entry_page = "index.html";

// Sent with every page. Scripts come only from the pages' own origin, so nothing inline and
// nothing made by eval runs.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; img-src 'self' data: orvanta-app: orvanta-app://localhost; "
    "style-src 'self' 'unsafe-inline'";

struct Served {
  std::string type;
  std::string body;
};

// The page at `path` (the URL path: a leading "/" and a query or fragment are ignored,
// "" and "/" mean the entry page), decompressed; none for a path that names no embedded
// file, including any path with a ".." segment.
std::optional<Served> serve_page(std::string_view path);

}  // namespace orvan::shell
