// Writes the pages' TypeScript declarations of the command protocol from the same tables
// and record descriptions the core reads and writes with, so the two sides cannot drift.
//   orvan-protocol-ts OUT.d.ts

#include <fmt/core.h>

#include <fstream>
#include <iostream>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/command_error_internal.hpp"
#include "protocol/command_internal.hpp"
#include "protocol/notice_internal.hpp"
#include "protocol/response_internal.hpp"

namespace {

using namespace orvan;

// Named types, each declared once, in the order first met.
struct Emitter {
  std::vector<std::string> declarations;
  std::set<std::string, std::less<>> declared;

  void declare(std::string_view name, const std::string& text) {
    if (declared.insert(std::string(name)).second) declarations.push_back(text);
  }
};

template <class T>
struct Ts;

template <class T>
std::string ts(Emitter& e) {
  return Ts<T>::of(e);
}

template <class T>
struct Present {
  static std::string of(Emitter& e) { return ts<T>(e); }
};
template <class T>
struct Present<std::optional<T>> {
  static std::string of(Emitter& e) { return ts<T>(e); }
};
template <class T>
std::string ts_present(Emitter& e) {
  return Present<T>::of(e);
}

// An object type from a record description: {name: type; …}; members left out when
// empty are optional, members written as null when empty may be null.
template <class T>
std::string members_of(Emitter& e) {
  std::string out = "{";
  std::apply(
      [&](const auto&... m) {
        (
            [&] {
              using M = std::decay_t<decltype(m)>;
              // A member left out when empty is absent rather than null.
              if (m.omit_when_absent)
                out += fmt::format(" {}?: {};", m.name, ts_present<typename M::field_type>(e));
              else
                out += fmt::format(" {}: {};", m.name, ts<typename M::field_type>(e));
            }(),
            ...);
      },
      json::Describe<T>::members);
  out += out.size() == 1 ? "}" : " }";
  return out;
}

// A described record with a name of its own.
template <class T>
std::string named_record(Emitter& e, std::string_view name) {
  if (!e.declared.count(name)) {
    e.declared.insert(std::string(name));
    std::string body = members_of<T>(e);
    e.declarations.push_back(fmt::format("export interface {} {}", name, body));
  }
  return std::string(name);
}

// A type whose JSON form its own module owns and does not describe member by member.
std::string opaque(Emitter& e, std::string_view name, std::string_view where) {
  e.declare(name, fmt::format("/** The JSON form of {}; see {}. */\nexport type {} = unknown;",
                              name, where, name));
  return std::string(name);
}

template <>
struct Ts<std::string> {
  static std::string of(Emitter&) { return "string"; }
};
template <>
struct Ts<bool> {
  static std::string of(Emitter&) { return "boolean"; }
};
template <class I>
requires std::is_integral_v<I>
struct Ts<I> {
  static std::string of(Emitter&) { return "number"; }
};
template <>
struct Ts<core::Identifier> {
  static std::string of(Emitter& e) {
    e.declare("Identifier",
              "/** The SQL name of a table or field. */\nexport type Identifier = string;");
    return "Identifier";
  }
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
template <class T>
struct Ts<core::Boxed<T>> {
  static std::string of(Emitter& e) { return ts<T>(e); }
};
template <class Tag>
struct Ts<core::Held<Tag>> {
  static std::string of(Emitter& e) {
    e.declare(Tag::name,
              fmt::format(
                  "/** {0}: not described yet; carried as it comes. */\nexport type {0} = unknown;",
                  Tag::name));
    return std::string(Tag::name);
  }
};

// A described record is declared by the name its description gives ("struct Find").
template <class T>
requires json::Described<T>
struct Ts<T> {
  static std::string of(Emitter& e) {
    std::string_view name = json::Describe<T>::expecting;
    if (name.starts_with("struct ")) name.remove_prefix(7);
    return named_record<T>(e, name);
  }
};

template <>
struct Ts<core::Many> {
  static std::string of(Emitter& e) {
    e.declare("Many", "/** Whether one record can meet several at the other end. */\n"
                      "export type Many = \"one\" | \"several\";");
    return "Many";
  }
};

// A password travels as its plain text.
template <>
struct Ts<core::Secret> {
  static std::string of(Emitter&) { return "string"; }
};

// An enumeration written as one of its words.
std::string words_type(Emitter& e, std::string_view name, std::span<const std::string_view> words) {
  std::string body;
  for (auto w : words) body += fmt::format("{}\"{}\"", body.empty() ? "" : " | ", w);
  e.declare(name, fmt::format("export type {} = {};", name, body));
  return std::string(name);
}
template <>
struct Ts<core::HistoryKind> {
  static std::string of(Emitter& e) {
    static constexpr std::array<std::string_view, 4> words{"added", "changed", "deleted", "restored"};
    return words_type(e, "HistoryKind", words);
  }
};
template <>
struct Ts<core::SignInOutcome> {
  static std::string of(Emitter& e) { return words_type(e, "SignInOutcome", core::SIGN_IN_OUTCOMES); }
};

template <>
struct Ts<core::Align> {
  static std::string of(Emitter& e) { return words_type(e, "Align", core::align_words); }
};
template <>
struct Ts<core::TextStyle> {
  static std::string of(Emitter& e) { return words_type(e, "TextStyle", core::text_style_words); }
};
template <>
struct Ts<core::LabelAt> {
  static std::string of(Emitter& e) { return words_type(e, "LabelAt", core::label_at_words); }
};

// A form's item: tagged by "item", the members of its kind beside the tag.
template <>
struct Ts<core::Item> {
  static std::string of(Emitter& e) {
    if (e.declared.count("Item")) return "Item";
    e.declared.insert("Item");
    std::string out = "export type Item =";
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            using K = std::variant_alternative_t<I, core::Item>;
            std::string members = members_of<K>(e);
            out += fmt::format("\n  | {{ item: \"{}\";{}", json::ItemTagging::variants[I].word,
                               members == "{}" ? std::string(" }") : members.substr(1));
          }(),
          ...);
    }
    (std::make_index_sequence<std::variant_size_v<core::Item>>{});
    e.declarations.push_back(out + ";");
    return "Item";
  }
};

#define ORVAN_TS_OPAQUE(Type, Name, Where)                               \
  template <>                                                            \
  struct Ts<Type> {                                                      \
    static std::string of(Emitter& e) { return opaque(e, Name, Where); } \
  };
ORVAN_TS_OPAQUE(core::Value, "Value", "value.hpp")
ORVAN_TS_OPAQUE(core::FieldType, "FieldType", "schema/field_type.hpp")
ORVAN_TS_OPAQUE(core::FieldDefault, "FieldDefault", "schema/field_default.hpp")
ORVAN_TS_OPAQUE(core::Rule, "Rule", "schema/rule.hpp")
ORVAN_TS_OPAQUE(core::TableDef, "TableDef", "schema/table_def.hpp")
ORVAN_TS_OPAQUE(core::FieldAccess, "FieldAccess", "users/field_access.hpp")
ORVAN_TS_OPAQUE(core::RowEdit, "RowEdit", "records/row_edit.hpp")
ORVAN_TS_OPAQUE(core::Criterion, "Criterion", "finds/find.hpp")
ORVAN_TS_OPAQUE(core::Summary, "Summary", "finds/total.hpp")
ORVAN_TS_OPAQUE(core::Step, "Step", "designs/steps.hpp")
#undef ORVAN_TS_OPAQUE

template <>
struct Ts<core::Notice> {
  static std::string of(Emitter& e) {
    if (e.declared.count("Notice")) return "Notice";
    e.declared.insert("Notice");
    std::string out = "export type Notice =";
    core::Notice probe;
    for (std::size_t i = 0; i < std::variant_size_v<core::Notice::variant>; ++i) {
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((i == I ? (probe = std::variant_alternative_t<I, core::Notice::variant>{}, true)
                 : false) ||
         ...);
      }
      (std::make_index_sequence<std::variant_size_v<core::Notice::variant>>{});
      std::visit(
          [&](const auto& kind) {
            std::string members =
                members_of<std::decay_t<decltype(kind)>>(e);  // "{}" or "{ a: T; }"
            out += fmt::format("\n  | {{ notice: \"{}\";{}", probe.kind_name(),
                               members == "{}" ? std::string(" }") : members.substr(1));
          },
          static_cast<const core::Notice::variant&>(probe));
    }
    e.declarations.push_back(out + ";");
    return "Notice";
  }
};

std::string error_union(Emitter& e) {
  std::string out = "export type CommandError =";
  core::CommandError probe;
  for (std::size_t i = 0; i < std::variant_size_v<core::CommandError::variant>; ++i) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((i == I ? (probe = std::variant_alternative_t<I, core::CommandError::variant>{}, true)
               : false) ||
       ...);
    }
    (std::make_index_sequence<std::variant_size_v<core::CommandError::variant>>{});
    std::visit(
        [&](const auto& kind) {
          out += fmt::format("\n  | {{ error: \"{}\"; data: {} }}", probe.kind_name(),
                             members_of<std::decay_t<decltype(kind)>>(e));
        },
        static_cast<const core::CommandError::variant&>(probe));
  }
  return out + ";";
}

std::string commands(Emitter& e) {
  std::string kinds = "export type CommandKind =";
  std::string args =
      "/** The arguments of each kind; `void` for the kinds that take none. */\nexport interface "
      "CommandArgs {";
  std::string answers =
      "/** The response kind that answers each command kind. */\nexport interface CommandAnswers {";
  auto table = core::command_table();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using A = core::command::type_at<I>;
          const auto& f = table[I];
          kinds += fmt::format("\n  | \"{}\"", f.word);
          std::string type;
          if constexpr (std::is_empty_v<A>)
            type = "void";
          else
            type = members_of<A>(e);
          args += fmt::format("\n  {}: {};", f.word, type);
          answers += fmt::format("\n  {}: \"{}\";", f.word, core::response_word(f.answer));
        }(),
        ...);
  }
  (std::make_index_sequence<core::command_kind_count>{});
  return kinds + ";\n\n" + args + "\n}\n\n" + answers + "\n}\n\n" +
         "/** One request as the pages send it: \"args\" only for kinds that take arguments. */\n"
         "export type Command = {\n"
         "  [K in CommandKind]: CommandArgs[K] extends void ? { command: K } : { command: K; args: "
         "CommandArgs[K] };\n"
         "}[CommandKind];\n";
}

template <class A>
concept Wrapped = requires(A a) {
  a.data;
};

std::string responses(Emitter& e) {
  std::string kinds = "export type ResponseKind =";
  std::string data =
      "/** The payload of each kind; `void` for done. */\nexport interface ResponseData {";
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using A = std::variant_alternative_t<I, core::Response::Kinds>;
          std::string_view word = core::response_word(I);
          kinds += fmt::format("\n  | \"{}\"", word);
          std::string type;
          if constexpr (std::is_empty_v<A>)
            type = "void";
          else if constexpr (Wrapped<A>)
            type = ts<decltype(A::data)>(e);
          else
            type = members_of<A>(e);
          data += fmt::format("\n  {}: {};", word, type);
        }(),
        ...);
  }
  (std::make_index_sequence<core::response_kind_count>{});
  return kinds + ";\n\n" + data + "\n}\n\n" +
         "/** One answer as the pages receive it: \"data\" for every kind but done. */\n"
         "export type Response = {\n"
         "  [K in ResponseKind]: ResponseData[K] extends void ? { response: K } : { response: K; "
         "data: ResponseData[K] };\n"
         "}[ResponseKind];\n\n"
         "/** The answer a command of kind K receives. */\n"
         "export type AnswerTo<K extends CommandKind> = Extract<Response, { response: "
         "CommandAnswers[K] }>;\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: orvan-protocol-ts OUT.d.ts\n";
    return 2;
  }
  Emitter e;
  std::string body = commands(e) + "\n" + responses(e) + "\n" + error_union(e) + "\n";
  ts<core::Notice>(e);
  std::string out =
      "// The command protocol as the pages see it. Written at build time from the core's\n"
      "// command and response tables; do not edit.\n\n";
  for (const auto& d : e.declarations) out += d + "\n\n";
  out += body;
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out;
  file.close();
  if (!file) {
    std::cerr << "orvan-protocol-ts: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
