/*
 * Reads a response, and the Ok or Err envelope around one, from JSON. Adjacent reads the outer
 * form and calls back into ResponseTagging with the index of the kind, which picks a reader or
 * maker from a compile-time table. The envelope reader takes exactly one member and fills the
 * answer with a response or an error.
 */
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "orvan/core/protocol/command_error.hpp"
#include "orvan/core/protocol/response.hpp"
#include "protocol/response_internal.hpp"
#include "protocol/response_tagging.hpp"

namespace orvan::json {

namespace {

using core::Response;

template <std::size_t I>
using Alternative = std::variant_alternative_t<I, Response::Kinds>;

template <std::size_t I>
Read read_payload(Input& in, const Token& t, Response& out) {
  using A = Alternative<I>;
  A payload;
  // Emptiness is tested first, so a kind without members needs neither a data field nor a
  // description.
  if constexpr (std::is_empty_v<A>) {
    return {};  // done never reaches its payload's reader
  } else if constexpr (WrappedPayload<A>) {
    // The payload is the wrapped value itself, with no object around it that names data.
    if (Read r = json::read(in, t, payload.data); !r) return r;
  } else {
    if (Read r = read_record(in, t, payload); !r) return r;
  }
  // Places the payload by index, after the read has succeeded, so a failed read leaves out as it
  // was.
  out.kinds().template emplace<I>(std::move(payload));
  return {};
}

template <std::size_t I>
void make_unit_kind(Response& out) {
  out.kinds().template emplace<I>();
}

}  // namespace

Read ResponseTagging::read_content(std::size_t i, Input& in, const Token& t, Type& out) {
  using Reader = Read (*)(Input&, const Token&, Response&);
  // The position in this table is the kind's index, the same one that picks its word in variants.
  static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, sizeof...(I)>{&read_payload<I>...};
  }
  (std::make_index_sequence<core::response_kind_count>{});
  return readers[i](in, t, out);
}

void ResponseTagging::make_unit(std::size_t i, Type& out) {
  using Maker = void (*)(Response&);
  static constexpr auto makers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Maker, sizeof...(I)>{&make_unit_kind<I>...};
  }
  (std::make_index_sequence<core::response_kind_count>{});
  makers[i](out);
}

Read Codec<Response>::read(Input& in, const Token& t, Response& out) {
  return Adjacent<ResponseTagging>::read(in, t, out);
}

// ---- the LAN result envelope ----

Read Codec<core::Answer>::read(Input& in, const Token& t, core::Answer& out) {
  static constexpr std::string_view outcomes = "`Ok` or `Err`";
  if (t.kind == Kind::String) {
    // A bare Ok or Err is a known outcome without its value, so it gets a different error from an
    // unknown word.
    if (t.text == "Ok" || t.text == "Err") return invalid_type("unit variant", "newtype variant");
    return unknown_variant(t.text, outcomes);
  }
  if (t.kind != Kind::Object) {
    if (t.kind == Kind::Array) (void)in.skip_rest();
    return fail("expected value");
  }
  auto k = in.key();
  if (!k) return std::unexpected(k.error());
  // An empty object names no outcome and fails.
  if (!*k) return fail("expected value");
  if (**k == "Ok") {
    Response response;
    if (Read r = json::read(in, response); !r) return r;
    out = std::move(response);
  } else if (**k == "Err") {
    core::CommandError error;
    if (Read r = json::read(in, error); !r) return r;
    out = std::unexpected(std::move(error));
  } else {
    return unknown_variant(**k, outcomes);
  }
  // A second member fails the read. By then out has been assigned, so callers must go by the
  // returned result and not by out.
  auto after = in.key();
  if (!after) return std::unexpected(after.error());
  if (*after) return fail("expected value");
  return {};
}

}  // namespace orvan::json
