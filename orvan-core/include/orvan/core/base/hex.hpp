#pragma once

// Bytes as lower-case hexadecimal digits, two a byte.

#include <span>
#include <string>
#include <string_view>

namespace orvan::core {

std::string hex_encode(std::span<const unsigned char> bytes);
std::string hex_encode(std::string_view bytes);

}  // namespace orvan::core
