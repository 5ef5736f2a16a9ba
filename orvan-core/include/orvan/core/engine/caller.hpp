#pragma once

// Who a command is run for: the person at a window of the computer that holds the
// database (`at_host`), or a person signed in from another desk over the LAN.
//
// JSON (orvan-exec's --caller): {"name":"Ann","user_id":1,"admin":true,"at_host":true}.

#include <atomic>
#include <cstdint>
#include <string>

#include "orvan/core/json/codec.hpp"

namespace orvan::core {

struct Caller {
  std::string name;  // shown in leases, maintenance and the change history
  std::int64_t user_id = 0;
  bool admin = false;
  bool at_host = false;
  // The road the command comes by: a window, an import's run, one desk's connection. A set
  // of changes belongs to the road that began it, not to the person. Never read from JSON.
  std::uint64_t road = 0;

  bool operator==(const Caller&) const = default;
};

// A road no other has had in this process.
inline std::uint64_t new_road() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Two identities are one person when both the at-host flag and the user id are equal;
// names are never compared. A window and a desk signed in as its user are two people.
inline bool same_person(bool at_host_a, std::int64_t user_a, bool at_host_b,
                        std::int64_t user_b) {
  return at_host_a == at_host_b && user_a == user_b;
}

// One person on one road: who may go on with a set of changes.
inline bool same_road(const Caller& a, const Caller& b) {
  return a.road == b.road && same_person(a.at_host, a.user_id, b.at_host, b.user_id);
}

}  // namespace orvan::core

namespace orvan::json {

template <>
struct Describe<core::Caller> {
  static constexpr std::string_view expecting = "struct Caller";
  static constexpr auto members = std::make_tuple(
      required("name", &core::Caller::name), required("user_id", &core::Caller::user_id),
      defaulted("admin", &core::Caller::admin, +[] { return false; }),
      defaulted("at_host", &core::Caller::at_host, +[] { return false; }));
};

}  // namespace orvan::json
