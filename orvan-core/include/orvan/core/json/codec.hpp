#pragma once

// Reading and writing records. Each record is described once by a `Describe<T>`
// specialisation (its members in declared order, each required, optional or defaulted);
// reading from text, reading from a tree, writing and counting all derive from it.
//
//   template <> struct Describe<Find> {
//     static constexpr std::string_view expecting = "struct Find";
//     static constexpr bool array_form = false;  // optional: members as an array too
//     static constexpr auto members = std::make_tuple(
//         required("table", &Find::table), defaulted("limit", &Find::limit, [] { return 100; }));
//   };
//
// Tagged unions use `Adjacent<D>` ("type"/"value", "command"/"args") or `Internal<D>`
// ("kind", "notice", ...), where D names the variants and reads and writes their content.

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvan/core/json/content.hpp"
#include "orvan/core/json/error.hpp"
#include "orvan/core/json/input.hpp"
#include "orvan/core/json/writer.hpp"

namespace orvan::json {

template <class T>
struct Codec;

template <class T>
struct Describe;

template <class T>
concept Described = requires { Describe<T>::members; };

template <class T>
Read read(Input& in, const Token& t, T& out) {
  return Codec<T>::read(in, t, out);
}

template <class T>
Read read(Input& in, T& out) {
  auto t = in.next();
  if (!t) return std::unexpected(t.error());
  return Codec<T>::read(in, *t, out);
}

template <class T>
void write(Writer& w, const T& value) {
  Codec<T>::write(w, value);
}

// ---- whole documents ----

// Reads one value from JSON text: only white space may follow it. Refusals end with
// " at line L column C".
template <class T>
Result<T> from_text(std::string_view text) {
  TextInput in(text);
  T out{};
  Read r = read(in, out);
  if (r) r = in.finish();
  if (!r) return fail(r.error().message + in.place());
  return out;
}

// Reads one value from an owned tree; refusals carry no place.
template <class T>
Result<T> from_content(const Content& content) {
  ContentInput in(content);
  T out{};
  if (Read r = read(in, out); !r) return std::unexpected(r.error());
  return out;
}

// Reads one value from a parsed document (members by name, the last repeat kept).
template <class T>
Result<T> from_tree(const nlohmann::json& tree) {
  auto content = content_of(tree);
  if (!content) return std::unexpected(content.error());
  return from_content<T>(*content);
}

template <class T>
std::string to_text(const T& value) {
  std::string out;
  Writer w(&out);
  write(w, value);
  return out;
}

// The length of `to_text(value)`, found without building the text.
template <class T>
std::size_t text_size(const T& value) {
  Writer w;
  write(w, value);
  return w.size();
}

// ---- scalars ----

template <>
struct Codec<bool> {
  static Read read(Input&, const Token& t, bool& out) {
    if (t.kind != Kind::Boolean) return invalid_type(describe(t), "a boolean");
    out = t.boolean;
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  static Read read(Input&, const Token& t, std::string& out) {
    if (t.kind != Kind::String) return invalid_type(describe(t), "a string");
    out.assign(t.text);
    return {};
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<double> {
  static Read read(Input&, const Token& t, double& out) {
    switch (t.kind) {
      case Kind::Float: out = t.float_value; return {};
      case Kind::Signed: out = static_cast<double>(t.signed_value); return {};
      case Kind::Unsigned: out = static_cast<double>(t.unsigned_value); return {};
      default: return invalid_type(describe(t), "f64");
    }
  }
  static void write(Writer& w, double v) { w.number(v); }
};

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::same_as<I, std::int64_t>) return "i64";
  else if constexpr (std::same_as<I, std::uint64_t>) return "u64";
  else if constexpr (std::same_as<I, std::int32_t>) return "i32";
  else if constexpr (std::same_as<I, std::uint32_t>) return "u32";
  else if constexpr (std::same_as<I, std::int16_t>) return "i16";
  else if constexpr (std::same_as<I, std::uint16_t>) return "u16";
  else if constexpr (std::same_as<I, std::uint8_t>) return "u8";
  else return "i8";
}

// Plain JSON integers, range-checked for the member's type.
template <class I>
  requires(std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char>)
struct Codec<I> {
  static Read read(Input&, const Token& t, I& out) {
    constexpr auto name = integer_name<I>();
    if (t.kind == Kind::Unsigned) {
      if (t.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        return invalid_value(describe(t), name);
      }
      out = static_cast<I>(t.unsigned_value);
      return {};
    }
    if (t.kind == Kind::Signed) {
      if constexpr (std::is_unsigned_v<I>) {
        return invalid_value(describe(t), name);
      } else {
        if (t.signed_value < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          return invalid_value(describe(t), name);
        }
        out = static_cast<I>(t.signed_value);
        return {};
      }
    }
    return invalid_type(describe(t), name);
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_unsigned_v<I>) w.unsigned_integer(v);
    else w.integer(v);
  }
};

// A 64-bit integer as JSON carries it safely: a JSON integer while its magnitude stays
// below 2^53, beyond that a string of its decimal digits. Reading takes either form at
// any magnitude; a string may have white space around it, a sign and leading zeros.
struct Whole {
  static Read read(Input& in, const Token& t, std::int64_t& out);
  static void write(Writer& w, std::int64_t v);
};

// Any JSON kept as it came, member order and repeats included.
template <>
struct Codec<Content> {
  static Read read(Input& in, const Token& t, Content& out) {
    auto c = in.capture_rest(t);
    if (!c) return std::unexpected(c.error());
    out = std::move(*c);
    return {};
  }
  static void write(Writer& w, const Content& v);
};

// ---- containers ----

template <class T>
struct Codec<std::optional<T>> {
  static Read read(Input& in, const Token& t, std::optional<T>& out) {
    if (t.kind == Kind::Null) {
      out.reset();
      return {};
    }
    T value{};
    if (Read r = Codec<T>::read(in, t, value); !r) return r;
    out = std::move(value);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
};

// Reads the elements of an array whose opening has been taken, one `each` per element.
template <class F>
Read read_elements(Input& in, F&& each) {
  while (true) {
    auto m = in.more();
    if (!m) return std::unexpected(m.error());
    if (!*m) return {};
    auto t = in.next();
    if (!t) return std::unexpected(t.error());
    if (Read r = each(*t); !r) return r;
  }
}

template <class T, class C = Codec<T>>
struct SequenceOf {
  static Read read(Input& in, const Token& t, std::vector<T>& out) {
    if (t.kind != Kind::Array) return invalid_type(describe(t), "a sequence");
    out.clear();
    return read_elements(in, [&](const Token& e) {
      out.emplace_back();
      return C::read(in, e, out.back());
    });
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) C::write(w, e);
    w.end_array();
  }
};

template <class T>
struct Codec<std::vector<T>> : SequenceOf<T> {};

// A map as an object: read in any order, a repeated name keeping its last value; written in
// the map's order. The key is made from the member's name and gives it back as `text()`
// when it is not a string itself.
template <class K, class T>
struct MapOf {
  static Read read(Input& in, const Token& t, std::map<K, T>& out) {
    if (t.kind != Kind::Object) return invalid_type(describe(t), "a map");
    out.clear();
    while (true) {
      auto k = in.key();
      if (!k) return std::unexpected(k.error());
      if (!*k) return {};
      K name{std::string(**k)};
      T value{};
      if (Read r = json::read(in, value); !r) return r;
      out.insert_or_assign(std::move(name), std::move(value));
    }
  }
  static void write(Writer& w, const std::map<K, T>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      if constexpr (std::is_same_v<K, std::string>)
        w.key(k);
      else
        w.key(k.text());
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
};

template <class T>
struct Codec<std::map<std::string, T>> : MapOf<std::string, T> {};

// ---- records ----

enum class Presence : std::uint8_t { required, optional, defaulted };

template <class Owner, class Field, class C>
struct MemberOf {
  using owner_type = Owner;
  using field_type = Field;
  using codec = C;
  std::string_view name;
  Field Owner::*ptr;
  Presence presence;
  Field (*make_default)() = nullptr;
  // Written only when the member holds something (an absent optional is left out).
  bool omit_when_absent = false;
  // Read and carried, never written.
  bool never_written = false;
};

// The codec of a record written inline: its members in the owner's object, in its place.
template <class Field>
struct Inline {};

template <class C>
constexpr bool is_inline = false;
template <class Field>
constexpr bool is_inline<Inline<Field>> = true;

template <class C, class Field>
using CodecOr = std::conditional_t<std::is_void_v<C>, Codec<Field>, C>;

// Must be present.
template <class C = void, class Owner, class Field>
constexpr auto required(std::string_view name, Field Owner::*ptr) {
  return MemberOf<Owner, Field, CodecOr<C, Field>>{name, ptr, Presence::required};
}

// May be missing (it then keeps its empty value); written as null when empty.
template <class C = void, class Owner, class Field>
constexpr auto optional(std::string_view name, Field Owner::*ptr) {
  return MemberOf<Owner, Field, CodecOr<C, Field>>{name, ptr, Presence::optional};
}

// May be missing; left out of the text when empty.
template <class C = void, class Owner, class Field>
constexpr auto omitted(std::string_view name, Field Owner::*ptr) {
  return MemberOf<Owner, Field, CodecOr<C, Field>>{name, ptr, Presence::optional, nullptr, true};
}

// May be missing; read when it comes but never written.
template <class C = void, class Owner, class Field>
constexpr auto read_only(std::string_view name, Field Owner::*ptr) {
  return MemberOf<Owner, Field, CodecOr<C, Field>>{name,    ptr,  Presence::optional,
                                                   nullptr, true, true};
}

// A described record written inline: its members in the owner's object, in this place.
// A record with such a member is written only.
template <class Owner, class Field>
  requires Described<Field>
constexpr auto inlined(Field Owner::*ptr) {
  return MemberOf<Owner, Field, Inline<Field>>{{}, ptr, Presence::required};
}

// May be missing; takes `make_default()` then.
template <class C = void, class Owner, class Field>
constexpr auto defaulted(std::string_view name, Field Owner::*ptr, Field (*make_default)()) {
  return MemberOf<Owner, Field, CodecOr<C, Field>>{name, ptr, Presence::defaulted, make_default};
}

// May be missing; takes `make_default()` then, and is left out of the text while it holds
// that value.
template <class C = void, class Owner, class Field>
constexpr auto defaulted_omitted(std::string_view name, Field Owner::*ptr,
                                 Field (*make_default)()) {
  return MemberOf<Owner, Field, CodecOr<C, Field>>{name, ptr, Presence::defaulted, make_default,
                                                     true};
}

namespace detail {

template <class M>
bool is_absent(const M& m, const typename M::owner_type& v) {
  if constexpr (std::equality_comparable<typename M::field_type>) {
    if (m.presence == Presence::defaulted && m.make_default != nullptr)
      return v.*m.ptr == m.make_default();
  }
  if constexpr (requires { (v.*m.ptr).has_value(); }) return !(v.*m.ptr).has_value();
  else if constexpr (requires { (v.*m.ptr).empty(); }) return (v.*m.ptr).empty();
  else return false;
}

template <class T, std::size_t... I>
std::size_t member_index([[maybe_unused]] std::string_view name, std::index_sequence<I...>) {
  constexpr auto& ms = Describe<T>::members;
  std::size_t found = sizeof...(I);
  (void)((std::get<I>(ms).name == name ? (found = I, true) : false) || ...);
  return found;
}

template <class T, std::size_t... I>
std::string_view member_name([[maybe_unused]] std::size_t idx, std::index_sequence<I...>) {
  constexpr auto& ms = Describe<T>::members;
  std::string_view name;
  (void)((idx == I ? (name = std::get<I>(ms).name, true) : false) || ...);
  return name;
}

template <class T, std::size_t... I>
Read read_member([[maybe_unused]] std::size_t idx, [[maybe_unused]] Input& in,
                 [[maybe_unused]] const Token& t, [[maybe_unused]] T& out, std::index_sequence<I...>) {
  constexpr auto& ms = Describe<T>::members;
  Read r;
  (void)((idx == I ? (r = std::tuple_element_t<I, std::decay_t<decltype(ms)>>::codec::read(
                    in, t, out.*(std::get<I>(ms).ptr)),
                true)
             : false) ||
   ...);
  return r;
}

// Fills a member that did not come: refuses a required one.
template <class T, std::size_t... I>
Read fill_missing([[maybe_unused]] std::size_t idx, [[maybe_unused]] T& out,
                  [[maybe_unused]] bool refuse_optional, std::index_sequence<I...>) {
  constexpr auto& ms = Describe<T>::members;
  Read r;
  (void)((idx == I ? (r = [&]() -> Read {
                 const auto& m = std::get<I>(ms);
                 if (m.presence == Presence::defaulted) {
                   out.*m.ptr = m.make_default();
                   return {};
                 }
                 if (m.presence == Presence::required || refuse_optional) return missing_field(m.name);
                 return {};
               }(),
                true)
             : false) ||
   ...);
  return r;
}

std::string with_elements(std::string_view expecting, std::size_t count);
std::unexpected<ReadError> too_many_elements(Input& in, std::size_t read);

}  // namespace detail

// Whether a record may also come as an array of its members in declared order; records
// say `static constexpr bool array_form = true;` to allow it.
template <class T>
constexpr bool array_form = [] {
  if constexpr (requires { Describe<T>::array_form; }) return Describe<T>::array_form;
  else return false;
}();

// How many leading members the array form holds; records may say
// `static constexpr std::size_t array_members = …;` to keep later members (which must
// then be optional) out of it.
template <class T>
constexpr std::size_t array_members = [] {
  if constexpr (requires { Describe<T>::array_members; }) return Describe<T>::array_members;
  else return std::tuple_size_v<std::decay_t<decltype(Describe<T>::members)>>;
}();

// Reads a described record from an object (or, where allowed, an array).
template <class T>
Read read_record(Input& in, const Token& t, T& out) {
  constexpr auto& ms = Describe<T>::members;
  static_assert(![]<class... M>(const std::tuple<M...>*) {
    return (is_inline<typename M::codec> || ...);
  }(static_cast<const std::decay_t<decltype(ms)>*>(nullptr)),
                "a record with a member written inline is written only");
  constexpr std::size_t n = std::tuple_size_v<std::decay_t<decltype(ms)>>;
  constexpr std::size_t an = array_members<T>;
  static_assert(an <= n);
  using Seq = std::make_index_sequence<n>;
  if (t.kind == Kind::Object) {
    std::array<bool, n> seen{};
    while (true) {
      auto k = in.key();
      if (!k) return std::unexpected(k.error());
      if (!*k) break;
      std::size_t idx = detail::member_index<T>(**k, Seq{});
      if (idx == n) {
        if (Read r = in.skip(); !r) return r;
        continue;
      }
      if (seen[idx]) return duplicate_field(detail::member_name<T>(idx, Seq{}));
      seen[idx] = true;
      auto v = in.next();
      if (!v) return std::unexpected(v.error());
      if (Read r = detail::read_member<T>(idx, in, *v, out, Seq{}); !r) return r;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (seen[i]) continue;
      if (Read r = detail::fill_missing<T>(i, out, false, Seq{}); !r) return r;
    }
    return {};
  }
  if (t.kind == Kind::Array && array_form<T>) {
    bool ended = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!ended && i < an) {
        auto m = in.more();
        if (!m) return std::unexpected(m.error());
        ended = !*m;
      }
      if (ended || i >= an) {
        // A member kept out of the array form is settled as a member an object left out.
        if (Read r = detail::fill_missing<T>(i, out, i < an, Seq{}); !r) {
          return invalid_length(i, detail::with_elements(Describe<T>::expecting, an));
        }
        continue;
      }
      auto v = in.next();
      if (!v) return std::unexpected(v.error());
      if (Read r = detail::read_member<T>(i, in, *v, out, Seq{}); !r) return r;
      if (i + 1 == an) {
        auto extra = in.more();
        if (!extra) return std::unexpected(extra.error());
        if (*extra) return detail::too_many_elements(in, an);
        ended = true;
      }
    }
    if constexpr (an == 0) {
      auto extra = in.more();
      if (!extra) return std::unexpected(extra.error());
      if (*extra) return detail::too_many_elements(in, 0);
    }
    return {};
  }
  return invalid_type(describe(t), Describe<T>::expecting);
}

// Writes the members of a described record, without the braces.
template <class T>
void write_members(Writer& w, const T& v) {
  std::apply(
      [&](const auto&... m) {
        (
            [&] {
              using M = std::decay_t<decltype(m)>;
              if constexpr (is_inline<typename M::codec>) {
                write_members(w, v.*m.ptr);
              } else {
                if (m.never_written || (m.omit_when_absent && detail::is_absent(m, v))) return;
                w.key(m.name);
                M::codec::write(w, v.*m.ptr);
              }
            }(),
            ...);
      },
      Describe<T>::members);
}

template <Described T>
struct Codec<T> {
  static Read read(Input& in, const Token& t, T& out) { return read_record(in, t, out); }
  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
};

// ---- tagged unions ----

struct Variant {
  std::string_view word;  // as JSON names it: "list_tables", "text"
  std::string_view name;  // as refusals name it: "ListTables", "Text"
  bool unit = false;      // carries nothing
};

// "one of `a`, `b`, …" for a list of variants.
template <std::size_t N>
std::string words_text(const std::array<Variant, N>& variants) {
  std::array<std::string_view, N> words;
  for (std::size_t i = 0; i < N; ++i) words[i] = variants[i].word;
  return one_of(words);
}

namespace detail {
// Keeps one text per list, by the list's address: lists of equal length are different
// lists.
const std::string& remembered_words(const void* list, std::string (*make)(const void*));
}  // namespace detail

// The same, made once per list (a list lives as long as the program: a static array).
template <std::size_t N>
const std::string& words_of(const std::array<Variant, N>& variants) {
  return detail::remembered_words(&variants, [](const void* list) {
    return words_text(*static_cast<const std::array<Variant, N>*>(list));
  });
}

// The words of union D's variants, made once per union.
template <class D>
const std::string& words_for() {
  static const std::string text = words_text(D::variants);
  return text;
}

template <std::size_t N>
std::optional<std::size_t> variant_index(const std::array<Variant, N>& variants,
                                         std::string_view word) {
  for (std::size_t i = 0; i < N; ++i) {
    if (variants[i].word == word) return i;
  }
  return std::nullopt;
}

namespace detail {
std::string unit_expected(std::string_view enum_name, std::string_view variant);
std::string adjacent_expected(std::string_view enum_name);
// Reads a tag: a word, or an object whose one member is a word holding null.
Result<std::size_t> read_tag(Input& in, const Token& t, std::span<const Variant> variants,
                             const std::string& words);
}  // namespace detail

// An adjacently tagged union: {"<tag>":"word","<content>":…}, the members in either
// order (content that comes first is held until the tag is known), a unit variant with
// its content missing or null, or the array form ["word", content].
//
// D provides: `Type`, `enum_name`, `tag`, `content`, `variants` (std::array<Variant, N>),
//   static std::size_t index(const Type&);
//   static Read read_content(std::size_t i, Input&, const Token&, Type&);  // not unit
//   static void make_unit(std::size_t i, Type&);
//   static void write_content(Writer&, const Type&);                       // not unit
template <class D>
struct Adjacent {
  using Type = typename D::Type;

  static Read read(Input& in, const Token& t, Type& out) {
    const auto& words = words_for<D>();
    if (t.kind == Kind::Array) return read_array(in, out, words);
    if (t.kind != Kind::Object) {
      return invalid_type(describe(t), detail::adjacent_expected(D::enum_name));
    }
    std::optional<std::size_t> tag;
    std::optional<Content> held;
    bool content_seen = false;
    while (true) {
      auto k = in.key();
      if (!k) return std::unexpected(k.error());
      if (!*k) break;
      if (**k == D::tag) {
        if (tag) return duplicate_field(D::tag);
        auto v = in.next();
        if (!v) return std::unexpected(v.error());
        auto i = detail::read_tag(in, *v, D::variants, words);
        if (!i) return std::unexpected(i.error());
        tag = *i;
        if (held) {
          ContentInput ci(*held);
          auto ht = ci.next();
          if (!ht) return std::unexpected(ht.error());
          if (Read r = read_content(*tag, ci, *ht, out); !r) return r;
          held.reset();
        }
      } else if (**k == D::content) {
        if (content_seen) return duplicate_field(D::content);
        content_seen = true;
        auto v = in.next();
        if (!v) return std::unexpected(v.error());
        if (tag) {
          if (Read r = read_content(*tag, in, *v, out); !r) return r;
        } else {
          auto c = in.capture_rest(*v);
          if (!c) return std::unexpected(c.error());
          held = std::move(*c);
        }
      } else {
        if (Read r = in.skip(); !r) return r;
      }
    }
    if (!tag) return missing_field(D::tag);
    if (!content_seen) {
      if (!D::variants[*tag].unit) return missing_field(D::content);
      D::make_unit(*tag, out);
    }
    return {};
  }

  static void write(Writer& w, const Type& v) {
    std::size_t i = D::index(v);
    w.begin_object();
    w.key(D::tag);
    w.string(D::variants[i].word);
    if (!D::variants[i].unit) {
      w.key(D::content);
      D::write_content(w, v);
    }
    w.end_object();
  }

 private:
  // Content of the variant `i`: a unit variant takes null alone.
  static Read read_content(std::size_t i, Input& in, const Token& t, Type& out) {
    if (D::variants[i].unit) {
      if (t.kind != Kind::Null) {
        if (t.kind == Kind::Array || t.kind == Kind::Object) (void)in.skip_rest();
        return invalid_type(describe(t),
                            detail::unit_expected(D::enum_name, D::variants[i].name));
      }
      D::make_unit(i, out);
      return {};
    }
    return D::read_content(i, in, t, out);
  }

  static Read read_array(Input& in, Type& out, const std::string& words) {
    auto m = in.more();
    if (!m) return std::unexpected(m.error());
    if (!*m) return invalid_length(0, detail::adjacent_expected(D::enum_name));
    auto first = in.next();
    if (!first) return std::unexpected(first.error());
    if (first->kind != Kind::String) return invalid_type(describe(*first), "variant identifier");
    auto i = variant_index(D::variants, first->text);
    if (!i) return unknown_variant(first->text, words);
    m = in.more();
    if (!m) return std::unexpected(m.error());
    if (!*m) return invalid_length(1, detail::adjacent_expected(D::enum_name));
    auto second = in.next();
    if (!second) return std::unexpected(second.error());
    if (Read r = read_content(*i, in, *second, out); !r) return r;
    m = in.more();
    if (!m) return std::unexpected(m.error());
    if (*m) return detail::too_many_elements(in, 2);
    return {};
  }
};

namespace detail {
// "1 element in sequence", "2 elements in sequence".
std::string in_sequence(std::size_t count);
}  // namespace detail

// An internally tagged union: one object whose member `tag` names the variant and whose
// other members are the variant's own.
//
// D provides: `Type`, `enum_name`, `tag`, `variants` (std::array<Variant, N>),
//   static std::size_t index(const Type&);
//   static Read read_variant(std::size_t i, Input&, const Token&, Type&);  // reads the object
//   static void write_members(Writer&, const Type&);  // the variant's members, no braces
// A union that also reads the array form ["word", member…] says
// `static constexpr bool array_form = true;` and gives
//   static std::size_t arity(std::size_t i);  // how many members variant i has
// read_variant is then also handed an array of the members that came (at most arity),
// so the variants' records take the array form as well; surplus members are refused
// after them with "invalid length {surplus}, expected {arity} elements in sequence".
template <class D>
struct Internal {
  using Type = typename D::Type;

  static Read read(Input& in, const Token& t, Type& out) {
    if (t.kind == Kind::Array) {
      if constexpr (requires { D::array_form; }) {
        if constexpr (D::array_form) return read_array(in, t, out);
      }
    }
    if (t.kind != Kind::Object) {
      if (t.kind == Kind::Array) (void)in.skip_rest();
      return invalid_type(describe(t), expected());
    }
    auto all = in.capture_rest(t);
    if (!all) return std::unexpected(all.error());
    Content rest;
    rest.kind = Kind::Object;
    std::optional<std::size_t> tag;
    for (auto& [name, value] : all->members) {
      if (name != D::tag) {
        rest.members.push_back(Member{std::move(name), std::move(value)});
        continue;
      }
      if (tag) return duplicate_field(D::tag);
      if (value.kind != Kind::String) {
        ContentInput ci(value);
        auto vt = ci.next();
        return invalid_type(describe(*vt), "variant identifier");
      }
      tag = variant_index(D::variants, value.text);
      if (!tag) return unknown_variant(value.text, words_for<D>());
    }
    if (!tag) return missing_field(D::tag);
    ContentInput ci(rest);
    auto rt = ci.next();
    if (!rt) return std::unexpected(rt.error());
    return D::read_variant(*tag, ci, *rt, out);
  }

  static void write(Writer& w, const Type& v) {
    w.begin_object();
    w.key(D::tag);
    w.string(D::variants[D::index(v)].word);
    D::write_members(w, v);
    w.end_object();
  }

  static std::string expected() { return std::string("internally tagged enum ") + std::string(D::enum_name); }

 private:
  static Read read_array(Input& in, const Token& t, Type& out) {
    auto all = in.capture_rest(t);
    if (!all) return std::unexpected(all.error());
    if (all->items.empty()) return missing_field(D::tag);
    const Content& first = all->items.front();
    if (first.kind != Kind::String) {
      ContentInput ci(first);
      auto ft = ci.next();
      return invalid_type(describe(*ft), "variant identifier");
    }
    auto tag = variant_index(D::variants, first.text);
    if (!tag) return unknown_variant(first.text, words_for<D>());
    std::size_t given = all->items.size() - 1;
    std::size_t arity = D::arity(*tag);
    Content members;
    members.kind = Kind::Array;
    for (std::size_t i = 1; i <= given && i <= arity; ++i) members.items.push_back(std::move(all->items[i]));
    ContentInput ci(members);
    auto mt = ci.next();
    if (!mt) return std::unexpected(mt.error());
    if (Read r = D::read_variant(*tag, ci, *mt, out); !r) return r;
    if (given > arity) return invalid_length(given, detail::in_sequence(arity));
    return {};
  }
};

}  // namespace orvan::json
