#pragma once

// The five messages of a sharing connection, in the order they travel:
//   host → desk  Hello      the host's protocol, names and whether pairing is open
//   desk → host  Greeting   pair under a code, or sign in from a paired desk
//   host → desk  Welcome    paired, authenticated or refused
//   desk → host  Request    after an authenticated Welcome: one command with its id
//   host → desk  Reply      the answer to a request, or pushed news with id 0
// Every member is written, optional ones as null; readers take members in any order and
// skip those they do not know.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "orvan/net/frame.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/protocol/command.hpp"
#include "orvan/core/protocol/response.hpp"
#include "orvan/core/said.hpp"
#include "orvan/core/users/secret.hpp"

namespace orvan::net {

struct Hello {
  std::uint32_t protocol = PROTOCOL;
  std::string server;
  std::string database;
  bool pairing_open = false;
  std::optional<std::string> database_id;
  bool operator==(const Hello&) const = default;
};

// The desk's protocol check: only this build's number goes on.
NetResult<void> check_protocol(const Hello& hello);

namespace greeting {
struct Pair {
  std::string device_name;
  std::string nonce;
  std::string proof;
  std::optional<core::Secret> replaces;
  bool operator==(const Pair&) const = default;
};
struct Authenticate {
  core::Secret device_token;
  std::string login;
  core::Secret password;
  bool operator==(const Authenticate&) const = default;
};
}  // namespace greeting

using Greeting = std::variant<greeting::Pair, greeting::Authenticate>;

namespace welcome {
struct Paired {
  core::Secret device_token;
  std::string proof;
  // A place ticket for the desk's next connections (`place_ticket.hpp`); older hosts send none.
  std::optional<std::string> place = std::nullopt;
  bool operator==(const Paired&) const = default;
};
struct Authenticated {
  std::int64_t user_id = 0;
  std::string display_name;
  bool is_admin = false;
  std::optional<std::string> host_version;
  std::optional<std::string> place = std::nullopt;
  bool operator==(const Authenticated&) const = default;
};
struct Refused {
  std::string reason;
  std::optional<core::Said> said;
  bool operator==(const Refused&) const = default;
};
}  // namespace welcome

using Welcome = std::variant<welcome::Paired, welcome::Authenticated, welcome::Refused>;

// The desk's view of a refused Welcome: its sentence and key.
NetError refusal_of(const welcome::Refused& refused);

struct Request {
  std::uint64_t id = 0;
  core::Command command;
  // A changing command's own key: a host that has already applied the command under this
  // key answers what it answered then instead of applying it again. Hosts that do not
  // know the member skip it.
  std::optional<std::string> key;
};

struct Reply {
  std::uint64_t id = 0;
  core::Answer result;
};

// The bytes the body of `reply` takes, counted without writing it.
std::size_t reply_size(const Reply& reply);
// The frame of `reply`, built in one block of its exact size. When its body is over the
// frame limit, the frame instead answers the same id with an invalid error that says so,
// so that the connection goes on.
std::string reply_frame(const Reply& reply);
// Writes the frame of `reply`.
NetResult<void> write_reply(Stream& stream, const Reply& reply);

}  // namespace orvan::net

namespace orvan::json {

template <>
struct Describe<net::Hello> {
  static constexpr std::string_view expecting = "struct Hello";
  static constexpr auto members = std::make_tuple(
      required("protocol", &net::Hello::protocol), required("server", &net::Hello::server),
      required("database", &net::Hello::database), required("pairing_open", &net::Hello::pairing_open),
      optional("database_id", &net::Hello::database_id));
};

template <>
struct Describe<net::greeting::Pair> {
  static constexpr std::string_view expecting = "struct variant Greeting::Pair";
  static constexpr auto members = std::make_tuple(
      required("device_name", &net::greeting::Pair::device_name), required("nonce", &net::greeting::Pair::nonce),
      required("proof", &net::greeting::Pair::proof), optional("replaces", &net::greeting::Pair::replaces));
};

template <>
struct Describe<net::greeting::Authenticate> {
  static constexpr std::string_view expecting = "struct variant Greeting::Authenticate";
  static constexpr auto members = std::make_tuple(
      required("device_token", &net::greeting::Authenticate::device_token),
      required("login", &net::greeting::Authenticate::login),
      required("password", &net::greeting::Authenticate::password));
};

template <>
struct Describe<net::welcome::Paired> {
  static constexpr std::string_view expecting = "struct variant Welcome::Paired";
  static constexpr auto members =
      std::make_tuple(required("device_token", &net::welcome::Paired::device_token),
                      required("proof", &net::welcome::Paired::proof),
                      optional("place", &net::welcome::Paired::place));
};

template <>
struct Describe<net::welcome::Authenticated> {
  static constexpr std::string_view expecting = "struct variant Welcome::Authenticated";
  static constexpr auto members =
      std::make_tuple(required("user_id", &net::welcome::Authenticated::user_id),
                      required("display_name", &net::welcome::Authenticated::display_name),
                      required("is_admin", &net::welcome::Authenticated::is_admin),
                      optional("host_version", &net::welcome::Authenticated::host_version),
                      optional("place", &net::welcome::Authenticated::place));
};

template <>
struct Describe<net::welcome::Refused> {
  static constexpr std::string_view expecting = "struct variant Welcome::Refused";
  static constexpr auto members = std::make_tuple(required("reason", &net::welcome::Refused::reason),
                                                  optional("said", &net::welcome::Refused::said));
};

template <>
struct Describe<net::Request> {
  static constexpr std::string_view expecting = "struct Request";
  static constexpr auto members =
      std::make_tuple(required("id", &net::Request::id), required("command", &net::Request::command),
                      optional("key", &net::Request::key));
};

template <>
struct Describe<net::Reply> {
  static constexpr std::string_view expecting = "struct Reply";
  static constexpr auto members =
      std::make_tuple(required("id", &net::Reply::id), required("result", &net::Reply::result));
};

// {"greeting":"pair"|"authenticate","args":{…}}
template <>
struct Codec<net::Greeting> {
  static Read read(Input& in, const Token& t, net::Greeting& out);
  static void write(Writer& w, const net::Greeting& v);
};

// {"welcome":"paired"|"authenticated"|"refused","args":{…}}
template <>
struct Codec<net::Welcome> {
  static Read read(Input& in, const Token& t, net::Welcome& out);
  static void write(Writer& w, const net::Welcome& v);
};

}  // namespace orvan::json
