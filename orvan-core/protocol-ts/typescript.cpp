// The TypeScript declarations of the command protocol: the core's own types whose JSON is
// not one plain record, and the command, response, error and notice tables.

#include "orvan/core/protocol/typescript.hpp"

#include <fmt/core.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "designs/step_words_internal.hpp"
#include "field_type_internal.hpp"
#include "orvan/core/users/history.hpp"
#include "protocol/command_error_internal.hpp"
#include "protocol/command_internal.hpp"
#include "protocol/notice_internal.hpp"
#include "protocol/response_internal.hpp"
#include "reports/report_words_internal.hpp"
#include "schema/field_default_internal.hpp"
#include "schema/rule_internal.hpp"
#include "storage/many_words_internal.hpp"
#include "value_internal.hpp"

namespace orvan::typescript {

// Makes `file` the one that later `first` and `add` calls write to. `scopes_` only ever grows
// here, so a caller can go back to an earlier file and find its names still held.
void Emitter::into(std::size_t file) {
  file_ = file;
  if (scopes_.size() <= file) scopes_.resize(file + 1);
}

// Claims `name` in the current file for the type identified by `who`. True means the type is new
// everywhere and the caller must now `add` its declaration; false means it is already declared, or
// that a fault was recorded, and nothing may be added. Faults do not stop the walk: they pile up,
// and main prints them all and returns 1 before it opens the output file.
bool Emitter::first(std::string_view name, const void* who) {
  // main never calls `into`, so the scope of the current file may not exist yet.
  if (scopes_.size() <= file_) scopes_.resize(file_ + 1);
  auto& scope = scopes_[file_];
  const auto held = scope.find(name);
  // The same name with the same `who` is just a repeated use. Only a different `who` is a clash,
  // because two declarations of one name in a file would contradict each other.
  if (held != scope.end() && held->second != who) {
    faults.push_back(fmt::format("two different records are both named {}", name));
    return false;
  }
  const auto known = types_.find(who);
  if (known != types_.end()) {
    // A type keeps one name across all files, as `imports` asks for it by the name used in the
    // importing file, which must be the name its home file declares.
    if (known->second.name != name) {
      faults.push_back(fmt::format("one record is named both {} and {}", known->second.name, name));
    }
    // declared in an earlier file: this one imports it
    scope.emplace(std::string(name), who);
    return false;
  }
  // The type is registered before its caller builds the text. A type whose members lead back to
  // itself then gets false from the inner call and uses the bare name, which ends the recursion.
  types_.emplace(who, Named{std::string(name), file_});
  scope.emplace(std::string(name), who);
  return true;
}

// Texts keep the order in which they are finished, so a type met while another is being built
// comes out ahead of it. Type declarations in TypeScript may refer to later ones, so this order
// carries no meaning.
void Emitter::add(std::string text) { texts_.emplace_back(file_, std::move(text)); }

// For texts that need no other types: `text` is already built when the name is claimed and is
// dropped if the type was known. A type with members calls `first` itself before walking them.
void Emitter::declare(std::string_view name, const void* who, std::string text) {
  if (first(name, who)) add(std::move(text));
}

// Gives, for each other file, the names this file uses from it. A name is in a scope only once its
// type is in `types_`, so the `at` below finds it. A file number that was never used gives an
// empty map.
std::map<std::size_t, std::set<std::string>> Emitter::imports(std::size_t file) const {
  std::map<std::size_t, std::set<std::string>> out;
  if (file >= scopes_.size()) return out;
  for (const auto& [name, who] : scopes_[file]) {
    const std::size_t home = types_.at(who).file;
    if (home != file) out[home].insert(name);
  }
  return out;
}

// The texts added for `file`, in the order they were added.
std::vector<std::string> Emitter::declarations(std::size_t file) const {
  std::vector<std::string> out;
  for (const auto& [f, text] : texts_)
    if (f == file) out.push_back(text);
  return out;
}

// The names whose home is `file`, sorted, including those claimed with `first` whose text stands
// elsewhere, such as "Command" in `protocol_body`. Names the file merely imports are left out.
std::set<std::string> Emitter::names(std::size_t file) const {
  std::set<std::string> out;
  for (const auto& [who, named] : types_)
    if (named.file == file) out.insert(named.name);
  return out;
}

// Turns a description's `expecting` text into a TypeScript name. Both prefixes are tried in turn
// and colons are dropped, as a TypeScript name cannot hold them: "struct History" gives "History",
// and "struct variant A::B" would give "AB".
std::string record_name(std::string_view expecting) {
  if (expecting.starts_with("struct ")) expecting.remove_prefix(7);
  if (expecting.starts_with("variant ")) expecting.remove_prefix(8);
  std::string out;
  for (char c : expecting)
    if (c != ':') out += c;
  return out;
}

// One member of a tagged union, with the fields beside the tag. `members` is "{}" or "{ a: T; }"
// and must start with the brace, which is cut off so that the tag can go in front: tag "notice",
// word "x" and "{ a: T; }" give { notice: "x"; a: T; }.
std::string alternative(std::string_view tag, std::string_view word, const std::string& members) {
  return fmt::format("\n  | {{ {}: \"{}\";{}", tag, word,
                     members == "{}" ? std::string(" }") : members.substr(1));
}

// Declares a union of string literals and gives its name, ready to be used as a member's type. The
// words "ok" and "suspended" become "ok" | "suspended". Calling it again for the same type adds
// nothing.
std::string words_type(Emitter& e, std::string_view name, const void* who,
                       std::span<const std::string_view> words) {
  std::string body;
  for (auto w : words) body += fmt::format("{}\"{}\"", body.empty() ? "" : " | ", w);
  e.declare(name, who, fmt::format("export type {} = {};", name, body));
  return std::string(name);
}

namespace {

// "export type Name = "a" | "b";" from the variants a codec reads and writes.
template <std::size_t N>
std::string words_text(std::string_view name, const std::array<json::Variant, N>& variants) {
  std::string body;
  for (const auto& v : variants) body += fmt::format("{}\"{}\"", body.empty() ? "" : " | ", v.word);
  return fmt::format("export type {} = {};", name, body);
}

}  // namespace

// Puts one file together: heading, imports, collected declarations, then `tail`. Call it after
// everything that fills the emitter, as main does with `protocol_body`; types met later would be
// absent.
std::string file_text(const Emitter& e, std::size_t file, std::string_view heading,
                      std::span<const std::string_view> modules, std::string_view tail) {
  std::string out(heading);
  const auto imports = e.imports(file);
  for (const auto& [from, names] : imports) {
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    // `modules` is indexed by file number, so it must reach every file that is imported from. main
    // can pass an empty list because it uses file 0 alone and thus imports nothing.
    out += fmt::format("import type {{ {} }} from '{}'\n", list, modules[from]);
  }
  if (!imports.empty()) out += "\n";
  for (const auto& d : e.declarations(file)) out += d + "\n\n";
  out += tail;
  return out;
}

std::string Ts<core::Identifier>::of(Emitter& e) {
  e.declare("Identifier", identity<core::Identifier>(),
            "/** The SQL name of a table or field. */\nexport type Identifier = string;");
  return "Identifier";
}
std::string Ts<core::Many>::of(Emitter& e) {
  e.declare("Many", identity<core::Many>(),
            "/** Whether one record can meet several at the other end. */\n" +
                words_text("Many", core::many_variants));
  return "Many";
}

// A password travels as its plain text.
std::string Ts<core::Secret>::of([[maybe_unused]] Emitter& e) { return "string"; }

// The words as the codec writes them, from the first kind to the last.
std::string Ts<core::HistoryKind>::of(Emitter& e) {
  using K = core::HistoryKind;
  // The size comes from `restored`, and the loop casts each index to a kind. This holds while the
  // kinds are numbered from 0 without gaps and `restored` is the last; a kind added after it would
  // not reach the pages.
  std::array<std::string_view, static_cast<std::size_t>(K::restored) + 1> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = core::history_word(static_cast<K>(i));
  return words_type(e, "HistoryKind", identity<K>(), words);
}
std::string Ts<core::SignInOutcome>::of(Emitter& e) {
  // The same list the JSON codec names in its refusal of an unknown word, so a new outcome needs
  // its word there.
  return words_type(e, "SignInOutcome", identity<core::SignInOutcome>(), core::SIGN_IN_OUTCOMES);
}

std::string Ts<core::step::Where>::of(Emitter& e) {
  e.declare("Where", identity<core::step::Where>(), words_text("Where", json::where_words));
  return "Where";
}

// One object type per kind, tagged by "step".
std::string Ts<core::Step>::of(Emitter& e) {
  // Claimed before the kinds are walked, so that a kind whose members lead back to Step finds the
  // name taken instead of walking without end.
  if (!e.first("Step", identity<core::Step>())) return "Step";
  std::string out = "/** One action step, tagged by its kind. */\nexport type Step =";
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using Kind = std::variant_alternative_t<I, core::Step>;
          // The word is asked of a default-built step of the kind, so each kind must be
          // default-constructible.
          const std::string word(core::kind_word(core::Step(Kind{})));
          const std::string body = members_of<Kind>(e);
          // A kind without members gets the tag alone; otherwise the opening brace of the body is
          // replaced by the tag.
          out += body == "{}" ? fmt::format("\n  | {{ step: \"{}\" }}", word)
                              : fmt::format("\n  | {{ step: \"{}\";{}", word, body.substr(1));
        }(),
        ...);
  }
  (std::make_index_sequence<core::step_kinds>{});
  e.add(out + ";");
  return "Step";
}

std::string Ts<core::FieldAccess>::of(Emitter& e) {
  return words_type(e, "FieldAccess", identity<core::FieldAccess>(), core::field_access_words);
}
std::string Ts<core::Summary>::of([[maybe_unused]] Emitter& e) {
  return words_type(e, "Summary", identity<core::Summary>(), core::summary_words);
}

std::string Ts<core::FieldType>::of(Emitter& e) {
  return tagged_union<json::field_type_json::FieldTypeShape>(e, "FieldType");
}
std::string Ts<core::Rule>::of([[maybe_unused]] Emitter& e) {
  return tagged_union<json::rule_json::RuleShape>(e, "Rule");
}
std::string Ts<core::FieldDefault>::of(Emitter& e) {
  return tagged_union<json::field_default_json::DefaultShape>(e, "FieldDefault");
}
std::string Ts<core::RowEdit>::of([[maybe_unused]] Emitter& e) {
  return tagged_union<json::RowEditTagging>(e, "RowEdit");
}

// What a value of one variant carries: its text, or its one number or yes/no.
template <class A>
std::string value_content(Emitter& e) {
  // The order of the tests matters: a payload with `text` (also decimals, dates, times and
  // timestamps) is a string, and whole numbers are caught before the general case, which would
  // otherwise describe them by the plain type of their C++ member.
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
std::string Ts<core::Value>::of(Emitter& e) {
  using Shape = core::ValueShape;
  // The name comes from the shape the codec shares. The shape's variants must stand in the order
  // of Value::Variant, as word and payload type are paired by index. An integer comes out as {
  // type: "integer"; value: number | string; }.
  if (!e.first(Shape::enum_name, identity<core::Value>())) return std::string(Shape::enum_name);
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
  e.add(out + ";");
  return std::string(Shape::enum_name);
}

// {"field":…,"test":"<word>","value":…}: the operand is a value, both ends of a range,
// or a text; the two emptiness tests take none.
template <class K>
std::string test_operand(Emitter& e) {
  // The result is pasted between the "test" member and the closing brace, hence the leading blank
  // and the semicolon at the end. A described test is a range and gives its members as an object;
  // one with a `value` takes a full Value; what remains takes a text.
  if constexpr (std::is_empty_v<K>)
    return "";
  else if constexpr (json::Described<K>)
    return " value: " + members_of<K>(e) + ";";
  else if constexpr (requires(K k) { k.value; })
    return " value: " + ts<core::Value>(e) + ";";
  else
    return " value: string;";
}

std::string Ts<core::Criterion>::of(Emitter& e) {
  // Claimed first, since the operands below can declare further types such as Value; their texts
  // are added before this one.
  if (!e.first("Criterion", identity<core::Criterion>())) return "Criterion";
  std::string field = ts<core::Identifier>(e);
  std::string out = "export type Criterion =";
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((out += fmt::format("\n  | {{ field: {}; test: \"{}\";{} }}", field,
                         core::test_word(core::Test{std::variant_alternative_t<I, core::Test>{}}),
                         test_operand<std::variant_alternative_t<I, core::Test>>(e))),
     ...);
  }
  (std::make_index_sequence<std::variant_size_v<core::Test>>{});
  e.add(out + ";");
  return "Criterion";
}

// Defines `of` for an enum whose words stand in a list of the report codec. The declared and the
// returned name are the same argument, so a reference cannot miss its declaration.
#define ORVAN_TS_WORDS(Type, Name, list)                       \
  std::string Ts<Type>::of(Emitter& e) {                       \
    e.declare(Name, identity<Type>(), words_text(Name, list)); \
    return Name;                                               \
  }
ORVAN_TS_WORDS(core::Paper, "Paper", json::report_words::paper_words)
ORVAN_TS_WORDS(core::Orientation, "Orientation", json::report_words::orientation_words)
ORVAN_TS_WORDS(core::FillOrder, "FillOrder", json::report_words::fill_words)
ORVAN_TS_WORDS(core::ChartKind, "ChartKind", json::report_words::chart_words)
ORVAN_TS_WORDS(core::Asks, "Asks", json::report_words::asks_words)
#undef ORVAN_TS_WORDS

// A report's layout: one object tagged by "layout".
std::string Ts<core::Layout>::of(Emitter& e) {
  // The words are taken from the tagging and the members from core::Layout by the same index, so
  // both must list the layouts in one order.
  if (!e.first("Layout", identity<core::Layout>())) return "Layout";
  using Tagging = json::report_words::LayoutTagging;
  std::string out = "export type Layout =";
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          std::string members = members_of<std::variant_alternative_t<I, core::Layout>>(e);
          out += alternative(Tagging::tag, Tagging::variants[I].word, members);
        }(),
        ...);
  }
  (std::make_index_sequence<std::variant_size_v<core::Layout>>{});
  e.add(out + ";");
  return "Layout";
}

// Which records a report reads.
std::string Ts<core::ReportRecords>::of(Emitter& e) {
  if (!e.first("ReportRecords", identity<core::ReportRecords>())) return "ReportRecords";
  using Tagging = json::report_words::RecordsTagging;
  // The text below is written by hand for exactly three variants: no content, a string, and a
  // Find. A fourth stops the build here until it is given a shape of its own.
  static_assert(Tagging::variants.size() == 3);
  const std::string find = ts<core::Find>(e);
  const auto& v = Tagging::variants;
  // The numbered places let the tag {0} appear three times and the content's name {4} twice. The
  // words are paired with the shapes by position, so the order of the tagging's variants decides
  // which one carries the Find.
  e.add(fmt::format(
      "export type ReportRecords =\n  | {{ {0}: \"{1}\" }}\n  | {{ {0}: \"{2}\"; {4}: string }}\n"
      "  | {{ {0}: \"{3}\"; {4}: {5} }};",
      Tagging::tag, v[0].word, v[1].word, v[2].word, Tagging::content, find));
  return "ReportRecords";
}

std::string Ts<core::Align>::of([[maybe_unused]] Emitter& e) {
  return words_type(e, "Align", identity<core::Align>(), core::align_words);
}
std::string Ts<core::TextStyle>::of([[maybe_unused]] Emitter& e) {
  return words_type(e, "TextStyle", identity<core::TextStyle>(), core::text_style_words);
}
std::string Ts<core::LabelAt>::of([[maybe_unused]] Emitter& e) {
  return words_type(e, "LabelAt", identity<core::LabelAt>(), core::label_at_words);
}

// A form's item: tagged by "item", the members of its kind beside the tag.
std::string Ts<core::Item>::of(Emitter& e) {
  // As with Layout, the tagging's words and the alternatives of core::Item are paired by index and
  // must keep the same order.
  if (!e.first("Item", identity<core::Item>())) return "Item";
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
  e.add(out + ";");
  return "Item";
}

std::string Ts<core::Notice>::of(Emitter& e) {
  if (!e.first("Notice", identity<core::Notice>())) return "Notice";
  std::string out = "export type Notice =";
  // A notice knows its word only through `kind_name` on a live object, so `probe` is set to each
  // kind in turn.
  core::Notice probe;
  for (std::size_t i = 0; i < std::variant_size_v<core::Notice::variant>; ++i) {
    // `i` is a run-time number but the alternative's type needs a constant, so the fold compares
    // `i` with every index; the || stops it once the matching kind has been assigned.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((i == I ? (probe = std::variant_alternative_t<I, core::Notice::variant>{}, true) : false) ||
       ...);
    }
    (std::make_index_sequence<std::variant_size_v<core::Notice::variant>>{});
    // The visit supplies the static type of the kind now held, from which its members are listed.
    // The cast hands std::visit the variant that Notice is built on.
    std::visit(
        [&](const auto& kind) {
          std::string members = members_of<std::decay_t<decltype(kind)>>(e);  // "{}" or "{ a: T; }"
          out += alternative("notice", probe.kind_name(), members);
        },
        static_cast<const core::Notice::variant&>(probe));
  }
  e.add(out + ";");
  return "Notice";
}

namespace {

// Gives the text instead of adding it; `protocol_body` places it and claims the name. Unlike a
// notice, an error carries its members under "data", which is there even for a kind without
// members: { error: "x"; data: {} }.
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

// Builds three texts in one walk over the command kinds and gives them with the Command type. The
// types the arguments use go into the emitter, and `file_text` prints those ahead of this text.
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
          // The word is written as an unquoted member name, so it must be a valid TypeScript
          // identifier.
          args += fmt::format("\n  {}: {};", f.word, type);
          answers += fmt::format("\n  {}: \"{}\";", f.word, core::response_word(f.answer));
        }(),
        ...);
  }
  (std::make_index_sequence<core::command_kind_count>{});
  // The mapped type makes one object type per kind, and indexing it with CommandKind turns these
  // into a union that can be told apart by "command".
  return kinds + ";\n\n" + args + "\n}\n\n" + answers + "\n}\n\n" +
         "/** One request as the pages send it: \"args\" only for kinds that take arguments. */\n"
         "export type Command = {\n"
         "  [K in CommandKind]: CommandArgs[K] extends void ? { command: K } : { command: K; args: "
         "CommandArgs[K] };\n"
         "}[CommandKind];\n";
}

// A response kind with a member named `data` only wraps its payload, so the payload's own type is
// declared, not an object around it.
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
          // The same index picks the alternative and its word, so `response_word` must number the
          // kinds as Response::Kinds does. `commands` uses it too, which keeps the words in
          // CommandAnswers equal to those declared here.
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
  // AnswerTo looks up the response word of a command kind and extracts the union member with that
  // word, so a page gets the exact payload type for the command it sent.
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

// Gives the commands, responses and errors as one text and leaves every type they use in the
// emitter, so the caller must pass both on to `file_text`.
std::string protocol_body(Emitter& e) {
  std::string body = commands(e) + "\n" + responses(e) + "\n" + error_union(e) + "\n";
  // Called for its declaration alone, the returned name being dropped: this way Notice is declared
  // even if no command or response refers to it.
  ts<core::Notice>(e);
  // declared in the body itself
  e.first("Command", identity<core::Command>());
  // These names are claimed without adding a text, because `body` already declares them. Another
  // file that uses them will import them from here, and a different type taking one of the names
  // is reported as a fault.
  e.first("Response", identity<core::Response>());
  e.first("CommandError", identity<core::CommandError>());
  return body;
}

}  // namespace orvan::typescript
