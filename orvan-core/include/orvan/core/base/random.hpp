#pragma once

// Random bytes from the kernel's source, the one the program draws secrets, tokens, ids
// and temporary names from. Nothing weaker is ever used instead: when the kernel has none
// to give, the process ends with a line on stderr rather than go on with guessable bytes.

#include <cstddef>
#include <span>
#include <string>

namespace orvan::core {

void random_bytes(std::span<unsigned char> out);
// `bytes` random bytes as lower-case hex digits, two a byte.
std::string random_hex(std::size_t bytes);

}  // namespace orvan::core
