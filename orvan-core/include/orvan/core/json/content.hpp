#pragma once

// An owned JSON tree that keeps members in the order they were read, repeats included.
// It holds JSON that a reader has to look at later (a member that arrives before the
// member that says how to read it) and the pages' IPC arguments once taken over from
// the parsed document.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/core/json/error.hpp"

namespace orvan::json {

enum class Kind : std::uint8_t { Null, Boolean, Signed, Unsigned, Float, String, Array, Object };

struct Member;

struct Content {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t signed_value = 0;  // Signed holds negative integers only
  std::uint64_t unsigned_value = 0;
  double float_value = 0;
  std::string text;
  std::vector<Content> items;
  std::vector<Member> members;
};

struct Member {
  std::string name;
  Content value;
};

// Whether two trees hold the same JSON value: arrays element by element, objects by their
// set of member names (order carries no meaning; of a repeated member the last counts),
// numbers by kind and value (1 and 1.0 differ), texts byte for byte.
bool equivalent(const Content& a, const Content& b);

// Member `name` of an object (the last of a repeated name), or null; null for any value
// that is not an object.
Content* member(Content& object, std::string_view name);
const Content* member(const Content& object, std::string_view name);
// The text of member `name` of an object, when it is a string; else null.
const std::string* member_text(const Content& object, std::string_view name);

// Deepest nesting of arrays and objects any reader accepts.
inline constexpr int max_depth = 128;

// Takes over a parsed document: its objects are already ordered by member name and
// hold the last of a repeated member. Refuses nesting deeper than `max_depth`.
Result<Content> content_of(const nlohmann::json& tree);

}  // namespace orvan::json
