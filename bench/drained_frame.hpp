#pragma once

// A desk's side of a benchmark reads the host's frames without holding them, so that what
// the process holds beyond its start is the host's.

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "orvan/net/frame.hpp"

namespace orvan::bench {

// The first bytes of the next frame's body, read to its end in small pieces; none when the
// stream failed or ended inside it.
inline std::optional<std::string> drained_frame(net::Stream& stream) {
  std::array<char, net::READ_CHUNK> chunk;
  auto read_into = [&](std::size_t want, auto&& take) {
    while (want > 0) {
      auto got = stream.read(std::span<char>(chunk.data(), std::min(chunk.size(), want)));
      if (!got || *got == 0) return false;
      take(std::string_view(chunk.data(), *got));
      want -= *got;
    }
    return true;
  };
  std::string head;
  if (!read_into(4, [&](std::string_view bytes) { head.append(bytes); })) return std::nullopt;
  auto byte = [&](int i) { return std::size_t(std::uint8_t(head[i])); };
  const std::size_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
  std::string start;
  auto keep = [&](std::string_view bytes) {
    if (start.size() < 64) start.append(bytes.substr(0, 64 - start.size()));
  };
  if (!read_into(length, keep)) return std::nullopt;
  return start;
}

// Reads frames until the reply to `id`: whether it carries a result rather than an error.
// News in between is skipped.
inline bool answered(net::Stream& stream, std::uint64_t id) {
  const std::string ours = fmt::format(R"({{"id":{},)", id);
  while (auto start = drained_frame(stream)) {
    if (!start->starts_with(ours)) continue;
    return start->starts_with(ours + R"("result":{"Ok")");
  }
  return false;
}

}  // namespace orvan::bench
