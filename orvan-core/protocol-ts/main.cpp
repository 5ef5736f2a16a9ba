// Writes the pages' TypeScript declarations of the command protocol from the same tables
// and record descriptions the core reads and writes with, so the two sides cannot drift.
//   orvan-protocol-ts OUT.d.ts

#include <fmt/core.h>

#include <array>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "field_type_internal.hpp"
#include "protocol/command_error_internal.hpp"
#include "protocol/command_internal.hpp"
#include "protocol/notice_internal.hpp"
#include "protocol/response_internal.hpp"
#include "schema/field_default_internal.hpp"
#include "schema/rule_internal.hpp"
#include "value_internal.hpp"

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

// One alternative of a tagged union: "{ tag: "word"; member: T; }".
std::string alternative(std::string_view tag, std::string_view word, const std::string& members) {
  return fmt::format("\n  | {{ {}: \"{}\";{}", tag, word,
                     members == "{}" ? std::string(" }") : members.substr(1));
}

// A union tagged by a member of its own ("kind", "rule", "edit"), from the words of its
// shape and the record each kind carries.
template <class Shape>
std::string tagged_union(Emitter& e, std::string_view name) {
  if (e.declared.count(name)) return std::string(name);
  e.declared.insert(std::string(name));
  using Contents = typename Shape::Contents;
  static_assert(std::tuple_size_v<Contents> == Shape::variants.size());
  std::string out = fmt::format("export type {} =", name);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((out += alternative(Shape::tag, Shape::variants[I].word,
                         members_of<std::tuple_element_t<I, Contents>>(e))),
     ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Contents>>{});
  e.declarations.push_back(out + ";");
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
template <>
struct Ts<double> {
  static std::string of(Emitter&) { return "number"; }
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
    e.declare("Many",
              "/** Whether one record can meet several at the other end. */\n"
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
    static constexpr std::array<std::string_view, 4> words{"added", "changed", "deleted",
                                                           "restored"};
    return words_type(e, "HistoryKind", words);
  }
};
template <>
struct Ts<core::SignInOutcome> {
  static std::string of(Emitter& e) {
    return words_type(e, "SignInOutcome", core::SIGN_IN_OUTCOMES);
  }
};

template <>
struct Ts<core::step::Where> {
  static std::string of(Emitter& e) {
    static constexpr std::array<std::string_view, 5> words{"first", "previous", "next", "last",
                                                           "new"};
    return words_type(e, "Where", words);
  }
};

// One object type per kind, tagged by "step".
template <>
struct Ts<core::Step> {
  static std::string of(Emitter& e) {
    if (e.declared.count("Step")) return "Step";
    e.declared.insert("Step");
    std::string out = "/** One action step, tagged by its kind. */\nexport type Step =";
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            using Kind = std::variant_alternative_t<I, core::Step>;
            const std::string word(core::kind_word(core::Step(Kind{})));
            const std::string body = members_of<Kind>(e);
            out += body == "{}" ? fmt::format("\n  | {{ step: \"{}\" }}", word)
                                : fmt::format("\n  | {{ step: \"{}\";{}", word, body.substr(1));
          }(),
          ...);
    }
    (std::make_index_sequence<core::step_kinds>{});
    e.declarations.push_back(out + ";");
    return "Step";
  }
};

template <>
struct Ts<core::FieldAccess> {
  static std::string of(Emitter& e) {
    return words_type(e, "FieldAccess", core::field_access_words);
  }
};
template <>
struct Ts<core::Summary> {
  static std::string of(Emitter& e) { return words_type(e, "Summary", core::summary_words); }
};

template <>
struct Ts<core::FieldType> {
  static std::string of(Emitter& e) {
    return tagged_union<json::field_type_json::FieldTypeShape>(e, "FieldType");
  }
};
template <>
struct Ts<core::Rule> {
  static std::string of(Emitter& e) { return tagged_union<json::rule_json::RuleShape>(e, "Rule"); }
};
template <>
struct Ts<core::FieldDefault> {
  static std::string of(Emitter& e) {
    return tagged_union<json::field_default_json::DefaultShape>(e, "FieldDefault");
  }
};
template <>
struct Ts<core::RowEdit> {
  static std::string of(Emitter& e) { return tagged_union<json::RowEditTagging>(e, "RowEdit"); }
};

// What a value of one variant carries: its text, or its one number or yes/no.
template <class A>
std::string value_content(Emitter& e) {
  if constexpr (std::is_empty_v<A>)
    return "";  // the null carries nothing
  else if constexpr (requires(A a) { a.text; })
    return "string";
  else if constexpr (std::same_as<decltype(A::value), std::int64_t>)
    return "number | string";  // digits in a string beyond 2^53, as core::whole writes it
  else
    return ts<decltype(A::value)>(e);
}

// {"type":"<word>","value":…}, the null with "type" alone.
template <>
struct Ts<core::Value> {
  static std::string of(Emitter& e) {
    using Shape = core::ValueShape;
    if (e.declared.count(Shape::enum_name)) return std::string(Shape::enum_name);
    e.declared.insert(std::string(Shape::enum_name));
    std::string out = fmt::format("export type {} =", Shape::enum_name);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((out += alternative(
            Shape::tag, Shape::variants[I].word,
            Shape::variants[I].unit
                ? std::string("{}")
                : fmt::format(
                      "{{ {}: {}; }}", Shape::content,
                      value_content<std::variant_alternative_t<I, core::Value::Variant>>(e)))),
       ...);
    }
    (std::make_index_sequence<std::variant_size_v<core::Value::Variant>>{});
    e.declarations.push_back(out + ";");
    return std::string(Shape::enum_name);
  }
};

// {"field":…,"test":"<word>","value":…}: the operand is a value, both ends of a range,
// or a text; the two emptiness tests take none.
template <class K>
std::string test_operand(Emitter& e) {
  if constexpr (std::is_empty_v<K>)
    return "";
  else if constexpr (json::Described<K>)
    return " value: " + members_of<K>(e) + ";";
  else if constexpr (requires(K k) { k.value; })
    return " value: " + ts<core::Value>(e) + ";";
  else
    return " value: string;";
}

template <>
struct Ts<core::Criterion> {
  static std::string of(Emitter& e) {
    if (e.declared.count("Criterion")) return "Criterion";
    e.declared.insert("Criterion");
    std::string field = ts<core::Identifier>(e);
    std::string out = "export type Criterion =";
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((out += fmt::format("\n  | {{ field: {}; test: \"{}\";{} }}", field,
                           core::test_word(core::Test{std::variant_alternative_t<I, core::Test>{}}),
                           test_operand<std::variant_alternative_t<I, core::Test>>(e))),
       ...);
    }
    (std::make_index_sequence<std::variant_size_v<core::Test>>{});
    e.declarations.push_back(out + ";");
    return "Criterion";
  }
};

template <>
struct Ts<float> {
  static std::string of(Emitter&) { return "number"; }
};
#define ORVAN_TS_WORDS(Type, Name, ...)                                                           \
  template <>                                                                                     \
  struct Ts<Type> {                                                                               \
    static std::string of(Emitter& e) {                                                           \
      static constexpr std::array<std::string_view, std::size({__VA_ARGS__})> words{__VA_ARGS__}; \
      return words_type(e, Name, words);                                                          \
    }                                                                                             \
  };
ORVAN_TS_WORDS(core::Paper, "Paper", "a4", "letter", "legal")
ORVAN_TS_WORDS(core::Orientation, "Orientation", "portrait", "landscape")
ORVAN_TS_WORDS(core::FillOrder, "FillOrder", "across", "down")
ORVAN_TS_WORDS(core::ChartKind, "ChartKind", "bar", "line", "pie")
ORVAN_TS_WORDS(core::Asks, "Asks", "is", "contains", "at_least", "at_most", "more_than",
               "less_than")
#undef ORVAN_TS_WORDS

// A report's layout: one object tagged by "layout".
template <>
struct Ts<core::Layout> {
  static std::string of(Emitter& e) {
    if (e.declared.count("Layout")) return "Layout";
    e.declared.insert("Layout");
    static constexpr std::array<std::string_view, 6> tags{"list",   "certificate", "labels",
                                                          "letter", "crosstab",    "chart"};
    std::string out = "export type Layout =";
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            std::string members = members_of<std::variant_alternative_t<I, core::Layout>>(e);
            out += fmt::format("\n  | {{ layout: \"{}\";{}", tags[I], members.substr(1));
          }(),
          ...);
    }
    (std::make_index_sequence<std::variant_size_v<core::Layout>>{});
    e.declarations.push_back(out + ";");
    return "Layout";
  }
};

// Which records a report reads.
template <>
struct Ts<core::ReportRecords> {
  static std::string of(Emitter& e) {
    if (e.declared.count("ReportRecords")) return "ReportRecords";
    std::string find = ts<core::Find>(e);
    e.declare("ReportRecords",
              fmt::format("export type ReportRecords =\n  | {{ records: \"all\" }}\n  | {{ "
                          "records: \"saved\"; value: string }}\n  | {{ records: "
                          "\"only\"; value: {} }};",
                          find));
    return "ReportRecords";
  }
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
            out += alternative("notice", probe.kind_name(), members);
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
