#pragma once

// A program release, major.minor.patch. Every command names the oldest release that can
// carry it out, and a LAN client sends a command only to a host at least that new.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvan::core {

struct Release {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  // Exactly three pieces split at ".", each one or more ASCII digits (leading zeros
  // allowed) fitting 32 bits; anything else gives none.
  static std::optional<Release> parse(std::string_view text);
  // The release of this build; never older than 1.6.0, the newest any command names.
  static Release this_build();

  // "1.6.0": decimal, no leading zeros.
  std::string text() const;

  // By major, then minor, then patch, each as a number.
  auto operator<=>(const Release&) const = default;
};

inline constexpr Release release_1_4_1{1, 4, 1};
inline constexpr Release release_1_5_0{1, 5, 0};
inline constexpr Release release_1_6_0{1, 6, 0};

}  // namespace orvan::core
