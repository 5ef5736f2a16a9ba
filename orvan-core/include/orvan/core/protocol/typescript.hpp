#pragma once

// The pages' TypeScript types of what crosses the command channel, made from the same record
// descriptions the program reads and writes with: a record's members, their types (through
// the member's own codec where it has one) and whether each may be missing or null. A type
// the mapping does not know does not compile, so nothing reaches the pages by hand.
//
// One Emitter may write several files: a type is declared in the file that met it first,
// and a later file that names it imports it from there. One name stands for one C++ type
// in a file; a second type under a name already taken is a fault, not a second declaration.

#include <fmt/core.h>

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "orvan/core/designs/forms.hpp"
#include "orvan/core/designs/steps.hpp"
#include "orvan/core/designs/styles.hpp"
#include "orvan/core/field_type.hpp"
#include "orvan/core/finds/find.hpp"
#include "orvan/core/finds/total.hpp"
#include "orvan/core/identifier.hpp"
#include "orvan/core/json/codec.hpp"
#include "orvan/core/json/tag_table.hpp"
#include "orvan/core/json/words.hpp"
#include "orvan/core/protocol/boxed.hpp"
#include "orvan/core/protocol/held.hpp"
#include "orvan/core/protocol/notice.hpp"
#include "orvan/core/records/row_edit.hpp"
#include "orvan/core/reports/report.hpp"
#include "orvan/core/schema/field_default.hpp"
#include "orvan/core/schema/rule.hpp"
#include "orvan/core/storage/relationship.hpp"
#include "orvan/core/users/field_access.hpp"
#include "orvan/core/users/history.hpp"
#include "orvan/core/users/secret.hpp"
#include "orvan/core/users/sign_ins.hpp"
#include "orvan/core/value.hpp"

namespace orvan::typescript {

// Stands for the C++ type T, whatever translation unit asks.
template <class T>
const void* identity() {
  static const char tag = 0;
  return &tag;
}

class Emitter {
 public:
  // Declarations go into file `file` from now on (files are numbered from 0, in the order
  // they are written).
  void into(std::size_t file);
  std::size_t file() const { return file_; }

  // Whether `name` is still to be declared for `who`: true claims it in the current file
  // (the caller then adds its text once made); false when it is declared already, which
  // an earlier file then lends to this one. A name another type holds in this file is a
  // fault.
  bool first(std::string_view name, const void* who);
  // The text of a name claimed, in the order texts are finished.
  void add(std::string text);
  // first() and add() at once.
  void declare(std::string_view name, const void* who, std::string text);

  // The names file `file` takes from each earlier file, in name order.
  std::map<std::size_t, std::set<std::string>> imports(std::size_t file) const;
  // The declarations of file `file`, in the order finished.
  std::vector<std::string> declarations(std::size_t file) const;
  // Every name file `file` declares.
  std::set<std::string> names(std::size_t file) const;

  // Records as the program reads them (members it defaults or lets be missing may be left
  // out) rather than as it writes them; for records only the pages send.
  bool sent = false;
  // What could not be declared: one sentence each.
  std::vector<std::string> faults;

 private:
  struct Named {
    std::string name;
    std::size_t file;
  };
  std::map<const void*, Named> types_;
  // Per file: each name in it and the type it stands for.
  std::vector<std::map<std::string, const void*, std::less<>>> scopes_;
  std::vector<std::pair<std::size_t, std::string>> texts_;
  std::size_t file_ = 0;
};

template <class T>
struct Ts;

template <class T>
std::string ts(Emitter& e) {
  return Ts<T>::of(e);
}

// The type of a member written only when it holds something: without its null.
template <class T>
struct Present {
  static std::string of(Emitter& e) { return ts<T>(e); }
};
template <class T>
struct Present<std::optional<T>> {
  static std::string of(Emitter& e) { return ts<T>(e); }
};

// A member codec of its own (a path as text, a number in a form of its own): what it
// writes. `of` for the member; `present`, where it differs, for one left out when it
// holds nothing.
template <class Codec>
struct TsCodec;

template <class M>
constexpr bool own_codec = !std::is_same_v<typename M::codec, json::Codec<typename M::field_type>>;

template <class M>
std::string member_type(Emitter& e, bool present) {
  using C = TsCodec<typename M::codec>;
  if constexpr (own_codec<M>) {
    if constexpr (requires { C::present(e); })
      return present ? C::present(e) : C::of(e);
    else
      return C::of(e);
  } else
    return present ? Present<typename M::field_type>::of(e) : ts<typename M::field_type>(e);
}

template <class T>
std::string members_of(Emitter& e);

// " name: T;" for one member: as written, a member left out when empty is optional and
// one written as null when empty may be null; as read, every member but a required one
// may be missing. A member written inline gives its record's members in its place.
template <class M>
std::string member_text(Emitter& e, const M& m) {
  if constexpr (json::is_inline<typename M::codec>) {
    const std::string inner = members_of<typename M::field_type>(e);
    return inner == "{}" ? std::string() : inner.substr(1, inner.size() - 3);
  } else {
    if (e.sent && m.presence != json::Presence::required)
      return fmt::format(" {}?: {};", m.name, member_type<M>(e, false));
    if (m.omit_when_absent) return fmt::format(" {}?: {};", m.name, member_type<M>(e, true));
    return fmt::format(" {}: {};", m.name, member_type<M>(e, false));
  }
}

// An object type from a record description: "{ name: type; … }", or "{}".
template <class T>
std::string members_of(Emitter& e) {
  std::string out = "{";
  std::apply([&](const auto&... m) { ((out += member_text(e, m)), ...); },
             json::Describe<T>::members);
  out += out.size() == 1 ? "}" : " }";
  return out;
}

// The name a record's description gives it: "struct Find" is Find, "struct variant
// Part::Table" Part_Table.
std::string record_name(std::string_view expecting);

// A described record under its own name.
template <class T>
std::string named_record(Emitter& e, std::string_view name) {
  if (e.first(name, identity<T>()))
    e.add(fmt::format("export interface {} {}", name, members_of<T>(e)));
  return std::string(name);
}

// One alternative of a tagged union: "\n  | { tag: "word"; member: T; }".
std::string alternative(std::string_view tag, std::string_view word, const std::string& members);

// An enumeration written as one of its words.
std::string words_type(Emitter& e, std::string_view name, const void* who,
                       std::span<const std::string_view> words);

// A union tagged by a member of its own ("kind", "rule", "edit"), from the words of its
// table and the record each kind carries.
template <class Shape>
std::string tagged_union(Emitter& e, std::string_view name) {
  if (!e.first(name, identity<Shape>())) return std::string(name);
  using Contents = typename Shape::Contents;
  static_assert(std::tuple_size_v<Contents> == Shape::variants.size());
  std::string out = fmt::format("export type {} =", name);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((out += alternative(Shape::tag, Shape::variants[I].word,
                         members_of<std::tuple_element_t<I, Contents>>(e))),
     ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Contents>>{});
  e.add(out + ";");
  return std::string(name);
}

// The std::variant a union holds: itself, or its member `is`.
template <class T>
struct HeldVariant {
  using type = decltype(std::declval<T>().is);
};
template <class... A>
struct HeldVariant<std::variant<A...>> {
  using type = std::variant<A...>;
};

// A union whose codec is `Internal<D>`: one object per variant, tagged by D's tag, with
// the members of the record that variant holds.
template <class D>
std::string internal_union(Emitter& e) {
  const std::string name(D::enum_name);
  if (!e.first(name, identity<D>())) return name;
  using V = typename HeldVariant<typename D::Type>::type;
  static_assert(std::variant_size_v<V> == D::variants.size(), "one record for every variant");
  std::string out = fmt::format("export type {} =", name);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((out +=
      alternative(D::tag, D::variants[I].word, members_of<std::variant_alternative_t<I, V>>(e))),
     ...);
  }
  (std::make_index_sequence<std::variant_size_v<V>>{});
  e.add(out + ";");
  return name;
}

template <class D>
D tagging_of(const json::Internal<D>*);

template <class T>
concept InternallyTagged = requires {
  tagging_of(static_cast<const json::Codec<T>*>(nullptr));
};

// ---- the mapping ----

template <>
struct Ts<std::string> {
  static std::string of(Emitter&) { return "string"; }
};
template <>
struct Ts<bool> {
  static std::string of(Emitter&) { return "boolean"; }
};
template <>
struct Ts<double> {
  static std::string of(Emitter&) { return "number"; }
};
template <>
struct Ts<float> {
  static std::string of(Emitter&) { return "number"; }
};
template <class I>
requires std::is_integral_v<I>
struct Ts<I> {
  static std::string of(Emitter&) { return "number"; }
};
template <class T>
struct Ts<std::optional<T>> {
  static std::string of(Emitter& e) { return ts<T>(e) + " | null"; }
};
template <class T>
struct Ts<std::vector<T>> {
  static std::string of(Emitter& e) { return "Array<" + ts<T>(e) + ">"; }
};
template <class K, class T>
struct Ts<std::map<K, T>> {
  static std::string of(Emitter& e) { return "Record<string, " + ts<T>(e) + ">"; }
};

// A described record is declared by the name its description gives: its `name` where it
// has one, else the name its refusals use ("struct Find").
template <class T>
requires json::Described<T>
struct Ts<T> {
  static std::string of(Emitter& e) {
    if constexpr (requires { json::Describe<T>::name; })
      return named_record<T>(e, json::Describe<T>::name);
    else
      return named_record<T>(e, record_name(json::Describe<T>::expecting));
  }
};

template <class D>
D untagged_of(const json::Untagged<D>*);

template <class T>
concept UntaggedUnion = requires {
  untagged_of(static_cast<const json::Codec<T>*>(nullptr));
};

// A union told apart by its members alone: "A | B".
template <class T>
requires(!json::Described<T> && UntaggedUnion<T>) struct Ts<T> {
  static std::string of(Emitter& e) {
    using D = decltype(untagged_of(static_cast<const json::Codec<T>*>(nullptr)));
    const std::string name(D::name);
    if (!e.first(name, identity<D>())) return name;
    std::string out;
    [&]<class... A>(const std::variant<A...>*) {
      ((out += (out.empty() ? "" : " | ") + ts<A>(e)), ...);
    }(static_cast<const typename D::Type*>(nullptr));
    e.add(fmt::format("export type {} = {};", name, out));
    return name;
  }
};

template <class T>
requires(!json::Described<T> && InternallyTagged<T>) struct Ts<T> {
  static std::string of(Emitter& e) {
    return internal_union<decltype(tagging_of(static_cast<const json::Codec<T>*>(nullptr)))>(e);
  }
};

// An enumeration whose words the codec takes from `json::Words<E>`.
template <class E>
requires json::Worded<E>
struct Ts<E> {
  static std::string of(Emitter& e) {
    return words_type(e, json::Words<E>::name, identity<E>(), json::Words<E>::words);
  }
};

template <>
struct TsCodec<json::Whole> {
  // digits in a string beyond 2^53
  static std::string of(Emitter&) { return "number | string"; }
};

template <class T>
struct Ts<core::Boxed<T>> {
  static std::string of(Emitter& e) { return ts<T>(e); }
};
// A record not described yet: carried as it comes.
template <class Tag>
struct Ts<core::Held<Tag>> {
  static std::string of(Emitter& e) {
    e.declare(Tag::name, identity<core::Held<Tag>>(),
              fmt::format(
                  "/** {0}: not described yet; carried as it comes. */\nexport type {0} = unknown;",
                  Tag::name));
    return std::string(Tag::name);
  }
};
template <>
struct TsCodec<json::Millimetres> {
  static std::string of(Emitter&) { return "number"; }
};
template <>
struct TsCodec<json::Points> {
  static std::string of(Emitter&) { return "number | null"; }
};
template <>
struct TsCodec<json::PermissionsInArgs> {
  static std::string of(Emitter& e) { return ts<core::TablePermissions>(e); }
};

// The core's own types whose JSON is not one plain record, made from the core's tables.
#define ORVAN_TS_CORE(...)             \
  template <>                          \
  struct Ts<__VA_ARGS__> {             \
    static std::string of(Emitter& e); \
  };
ORVAN_TS_CORE(core::Identifier)
ORVAN_TS_CORE(core::Many)
ORVAN_TS_CORE(core::Secret)
ORVAN_TS_CORE(core::HistoryKind)
ORVAN_TS_CORE(core::SignInOutcome)
ORVAN_TS_CORE(core::step::Where)
ORVAN_TS_CORE(core::Step)
ORVAN_TS_CORE(core::FieldAccess)
ORVAN_TS_CORE(core::Summary)
ORVAN_TS_CORE(core::FieldType)
ORVAN_TS_CORE(core::Rule)
ORVAN_TS_CORE(core::FieldDefault)
ORVAN_TS_CORE(core::RowEdit)
ORVAN_TS_CORE(core::Value)
ORVAN_TS_CORE(core::Criterion)
ORVAN_TS_CORE(core::Paper)
ORVAN_TS_CORE(core::Orientation)
ORVAN_TS_CORE(core::FillOrder)
ORVAN_TS_CORE(core::ChartKind)
ORVAN_TS_CORE(core::Asks)
ORVAN_TS_CORE(core::Layout)
ORVAN_TS_CORE(core::ReportRecords)
ORVAN_TS_CORE(core::Align)
ORVAN_TS_CORE(core::TextStyle)
ORVAN_TS_CORE(core::LabelAt)
ORVAN_TS_CORE(core::Item)
ORVAN_TS_CORE(core::Notice)
#undef ORVAN_TS_CORE

// The command protocol into the current file: every type it names, then the commands,
// the responses, the command error and the notices. Its text is `protocol_body` after
// the file's declarations.
std::string protocol_body(Emitter& e);

// A whole file: its heading, the names it imports from earlier files (`modules` names the
// module of each file), its declarations, then `tail`.
std::string file_text(const Emitter& e, std::size_t file, std::string_view heading,
                      std::span<const std::string_view> modules, std::string_view tail);

}  // namespace orvan::typescript
