#pragma once

// DNS messages as multicast DNS uses them: a 12-byte header (id, flags, four counts),
// then questions, answers, authority and additional records. A name is a run of labels,
// each a length byte (at most 63) and its bytes, ended by a zero byte or by a two-byte
// pointer (top bits 11) to an earlier name in the packet. mDNS takes the top bit of a
// question's class as "unicast response wanted" and of a record's class as "cache flush".
//
// Reading never goes past the packet: every length is checked against the bytes there
// are, a pointer must point before the name that holds it (so no loop), a name is at most
// 255 bytes, and a record's data must end exactly where its length says.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvan::net::mdns {

// Labels without their dots; compared without regard to ASCII case.
struct Name {
  std::vector<std::string> labels;

  // "a.b.local." or "a.b.local"; a label may not be empty or longer than 63 bytes.
  static std::expected<Name, std::string> parse(std::string_view dotted);
  // Prefixes `first` as one label (which may hold dots and blanks: an instance name).
  static Name under(std::string first, const Name& rest);
  // "a.b.local."; dots inside a label are written as they are.
  std::string text() const;
  bool operator==(const Name& other) const;
};

enum class Type : std::uint16_t {
  A = 1,
  Ptr = 12,
  Txt = 16,
  Aaaa = 28,
  Srv = 33,
  Nsec = 47,
  Any = 255
};
inline constexpr std::uint16_t CLASS_IN = 1;

struct Question {
  Name name;
  std::uint16_t type = 0;
  bool unicast_response = false;
  bool operator==(const Question&) const = default;
};

struct Ptr {
  Name target;
  bool operator==(const Ptr&) const = default;
};
struct Srv {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  Name target;
  bool operator==(const Srv&) const = default;
};
// Its strings as they are; "key=value" or a bare "key".
struct Txt {
  std::vector<std::string> strings;
  bool operator==(const Txt&) const = default;
};
struct A {
  std::array<std::uint8_t, 4> address{};
  bool operator==(const A&) const = default;
};
struct Aaaa {
  std::array<std::uint8_t, 16> address{};
  bool operator==(const Aaaa&) const = default;
};
// A type this side does not read, kept as its bytes.
struct Opaque {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Opaque&) const = default;
};
using Data = std::variant<Ptr, Srv, Txt, A, Aaaa, Opaque>;

struct Record {
  Name name;
  std::uint16_t type = 0;
  bool cache_flush = false;
  std::uint32_t ttl = 0;
  Data data;
  bool operator==(const Record&) const = default;
};

struct Message {
  std::uint16_t id = 0;
  bool response = false;
  bool authoritative = false;
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;
  bool operator==(const Message&) const = default;
};

// The record's type number for its data; `Opaque` keeps the record's own `type`.
std::uint16_t type_of(const Data& data);
Record make_record(Name name, Data data, std::uint32_t ttl, bool cache_flush);

// Names are written whole, without pointers.
std::vector<std::uint8_t> encode(const Message& message);
// The message, or what is wrong with the packet and at which byte.
std::expected<Message, std::string> decode(std::span<const std::uint8_t> packet);

// The value of `key` in a TXT record (keys compared without regard to ASCII case); an
// empty text for a bare key, none when it is not there. The first of repeated keys wins.
std::optional<std::string> txt_value(const Txt& txt, std::string_view key);

}  // namespace orvan::net::mdns
