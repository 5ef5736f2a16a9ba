#pragma once

// Bytes as lower-case hexadecimal digits, two a byte.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvan::core {

std::string hex_encode(std::span<const unsigned char> bytes);
std::string hex_encode(std::string_view bytes);
// The bytes of text written as `hex_encode` writes them; none for any other text.
std::optional<std::string> hex_decode(std::string_view text);

}  // namespace orvan::core
