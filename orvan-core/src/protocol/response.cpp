#include "protocol/response.hpp"

#include "protocol/response_internal.hpp"

namespace orvan::json {

namespace r = core::response;

namespace {

using core::Response;
using Kinds = Response::Kinds;

template <std::size_t I>
using Alternative = std::variant_alternative_t<I, Kinds>;

// A kind whose payload is a type of its own holds it in `data`.
template <class A>
concept Wrapped = requires(A a) {
  a.data;
};

template <std::size_t I>
Read read_payload(Input& in, const Token& t, Response& out) {
  using A = Alternative<I>;
  A payload;
  if constexpr (std::is_empty_v<A>) {
    return {};  // done never reaches its payload's reader
  } else if constexpr (Wrapped<A>) {
    if (Read r = json::read(in, t, payload.data); !r) return r;
  } else {
    if (Read r = read_record(in, t, payload); !r) return r;
  }
  out.kinds().template emplace<I>(std::move(payload));
  return {};
}

template <std::size_t I>
void make_unit_kind(Response& out) {
  out.kinds().template emplace<I>();
}

#define ORVAN_RESPONSE_VARIANT(word, Name) Variant{#word, #Name, std::is_empty_v<r::Name>},

struct ResponseTagging {
  using Type = Response;
  static constexpr std::string_view enum_name = "Response";
  static constexpr std::string_view tag = "response";
  static constexpr std::string_view content = "data";
  static constexpr std::array<Variant, core::response_kind_count> variants{
      {ORVAN_RESPONSE_TABLE(ORVAN_RESPONSE_VARIANT)}};

  static std::size_t index(const Type& v) { return v.index(); }

  static Read read_content(std::size_t i, Input& in, const Token& t, Type& out) {
    using Reader = Read (*)(Input&, const Token&, Response&);
    static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<Reader, sizeof...(I)>{&read_payload<I>...};
    }
    (std::make_index_sequence<core::response_kind_count>{});
    return readers[i](in, t, out);
  }

  static void make_unit(std::size_t i, Type& out) {
    using Maker = void (*)(Response&);
    static constexpr auto makers = []<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<Maker, sizeof...(I)>{&make_unit_kind<I>...};
    }
    (std::make_index_sequence<core::response_kind_count>{});
    makers[i](out);
  }

  static void write_content(Writer& w, const Type& v) {
    std::visit(
        [&](const auto& payload) {
          using A = std::decay_t<decltype(payload)>;
          if constexpr (std::is_empty_v<A>) {
            return;
          } else if constexpr (Wrapped<A>) {
            json::write(w, payload.data);
          } else {
            w.begin_object();
            write_members(w, payload);
            w.end_object();
          }
        },
        v.kinds());
  }
};

#undef ORVAN_RESPONSE_VARIANT

}  // namespace

Read Codec<Response>::read(Input& in, const Token& t, Response& out) {
  return Adjacent<ResponseTagging>::read(in, t, out);
}

void Codec<Response>::write(Writer& w, const Response& v) {
  Adjacent<ResponseTagging>::write(w, v);
}

// ---- the LAN result envelope ----

Read Codec<core::Answer>::read(Input& in, const Token& t, core::Answer& out) {
  static constexpr std::string_view outcomes = "`Ok` or `Err`";
  if (t.kind == Kind::String) {
    if (t.text == "Ok" || t.text == "Err") return invalid_type("unit variant", "newtype variant");
    return unknown_variant(t.text, outcomes);
  }
  if (t.kind != Kind::Object) {
    if (t.kind == Kind::Array) (void)in.skip_rest();
    return fail("expected value");
  }
  auto k = in.key();
  if (!k) return std::unexpected(k.error());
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
  auto after = in.key();
  if (!after) return std::unexpected(after.error());
  if (*after) return fail("expected value");
  return {};
}

void Codec<core::Answer>::write(Writer& w, const core::Answer& v) {
  w.begin_object();
  if (v) {
    w.key("Ok");
    json::write(w, *v);
  } else {
    w.key("Err");
    json::write(w, v.error());
  }
  w.end_object();
}

}  // namespace orvan::json

namespace orvan::core {

std::string_view response_word(std::size_t index) {
  return json::ResponseTagging::variants[index].word;
}

std::optional<std::size_t> response_kind(std::string_view word) {
  return json::variant_index(json::ResponseTagging::variants, word);
}

Response::Response() : kinds_(std::in_place_type<response::Done>) {}
Response::Response(Kinds kinds) : kinds_(std::move(kinds)) {}
Response::Response(const Response&) = default;
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(const Response&) = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

bool operator==(const Response& a, const Response& b) { return a.kinds_ == b.kinds_; }

std::string response_body(Response response) {
  std::string body;
  body.reserve(128);
  json::Writer w(&body);
  json::write(w, response);
  return body;
}

}  // namespace orvan::core
