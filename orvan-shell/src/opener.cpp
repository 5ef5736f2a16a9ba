/*
 * Turns a file address into a path on this computer, or into a sentence saying why not. The raw
 * text is cut and checked first, then the host is judged, and the path is percent-decoded last, so
 * an encoded character cannot shift where the parts divide.
 */
#include "orvan/shell/opener.hpp"

#include <cctype>

#include <fmt/core.h>

#include "orvan/app/links.hpp"

namespace orvan::shell {

namespace {

// A URL's host in lower case, as a URL reader gives it.
std::string percent_decode_host(std::string_view authority) {
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 address has colons of its own, so it is not cut at the first one.
  if (!authority.starts_with('[')) authority = authority.substr(0, authority.find(':'));
  std::string host = app::percent_decode(authority).value_or(std::string(authority));
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

}  // namespace

std::expected<std::filesystem::path, std::string> file_address_path(std::string_view link) {
  auto not_well_formed = [&] { return std::unexpected(fmt::format("{} is not a well-formed file address", link)); };
  const std::size_t colon = link.find(':');
  if (colon == std::string_view::npos) return not_well_formed();
  std::string_view rest = link.substr(colon + 1);
  // A fragment or query is no part of a file's path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  // Checked before decoding: `%20` passes, a literal space does not. The cast keeps bytes above
  // 0x7F from counting as negative, and so as control characters.
  for (char c : rest) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\\' || c == '"' || c == '<' || c == '>') return not_well_formed();
  }
  std::string_view path = rest;
  if (rest.starts_with("//")) {
    // For `//localhost/a%20b` the next slash is at 11, so the authority is the 9 characters from 2
    // and the path is `/a%20b`. With no such slash the path is empty and is refused below.
    const std::string_view authority = rest.substr(2, rest.find('/', 2) == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : rest.find('/', 2) - 2);
    path = rest.substr(2 + authority.size());
    std::string host = percent_decode_host(authority);
    if (!host.empty() && host != "localhost") {
      return std::unexpected(
          fmt::format("{} names a file on another computer ({}), which cannot be opened from here", link, host));
    }
  }
  auto decoded = app::percent_decode(path);
  // Looked for after decoding, since `%00` becomes a NUL only then, and a NUL would cut the path
  // short in system calls.
  if (!decoded || decoded->empty() || decoded->front() != '/' || decoded->find('\0') != std::string::npos) {
    return std::unexpected(fmt::format("{} is not a path on this computer", link));
  }
  return std::filesystem::path(*decoded);
}

}  // namespace orvan::shell
