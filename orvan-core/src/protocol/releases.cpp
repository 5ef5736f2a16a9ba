/*
 * Turns release text such as 1.6.0 into three numbers and back, and gives the release of the
 * running build with a lower limit.
 */
#include "orvan/core/protocol/releases.hpp"

#include <fmt/core.h>

#include <array>
#include <charconv>

#include "release.hpp"

namespace orvan::core {

namespace {

std::optional<std::uint32_t> piece(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Refuses signs, spaces and letters up front. Leading zeros pass, so 06 reads as 6.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 32 bits, such as 4294967296, is refused here.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Release> Release::parse(std::string_view text) {
  std::array<std::uint32_t, 3> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part =
        text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (count == numbers.size()) return std::nullopt;
    auto n = piece(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Too few parts, as in 1.6, leave count at 2.
  if (count != numbers.size()) return std::nullopt;
  return Release{numbers[0], numbers[1], numbers[2]};
}

Release Release::this_build() {
  auto parsed = parse(release_text());
  // Unreadable build text and anything below 1.6.0 both count as 1.6.0.
  if (!parsed || *parsed < release_1_6_0) return release_1_6_0;
  return *parsed;
}

std::string Release::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

}  // namespace orvan::core
