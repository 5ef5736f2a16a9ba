#include "records_ts.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvan/app/backup/restore_points.hpp"
#include "orvan/app/backup/status.hpp"
#include "orvan/app/base/clock.hpp"
#include "orvan/app/base/path_json.hpp"
#include "orvan/app/base/restore_file.hpp"
#include "orvan/app/import/folder.hpp"
#include "orvan/app/import/preview.hpp"
#include "orvan/app/import/source.hpp"
#include "orvan/app/link_kinds.hpp"
#include "orvan/app/links.hpp"
#include "orvan/app/pairings.hpp"
#include "orvan/app/recent.hpp"
#include "orvan/app/session.hpp"
#include "orvan/app/sharing.hpp"
#include "orvan/app/startup.hpp"
#include "orvan/app/update.hpp"
#include "orvan/app/web_page/parts.hpp"
#include "orvan/app/web_page/save.hpp"
#include "orvan/core/protocol/typescript.hpp"
#include "orvan/import/plan.hpp"

namespace orvan::typescript {

template <>
struct TsCodec<json::PathText> {
  static std::string of(Emitter&) { return "string"; }
};
template <>
struct TsCodec<json::OptionalPathText> {
  static std::string of(Emitter&) { return "string | null"; }
  static std::string present(Emitter&) { return "string"; }
};
template <>
struct TsCodec<json::Flags> {
  static std::string of(Emitter&) { return "Array<boolean>"; }
};
template <>
struct TsCodec<json::NestedParts> {
  static std::string of(Emitter& e) { return "Array<" + ts<app::web_page::Part>(e) + ">"; }
};

}  // namespace orvan::typescript

namespace orvan::shell::records_ts {

using namespace orvan::typescript;

namespace {

struct Imported {
  std::string_view module;
  std::string_view names;
};

struct Line {
  std::string_view name;
  std::string_view args;
  std::string_view answer;
};

constexpr Imported imports[] = {
#define ORVAN_SHELL_TYPES(module, names) {module, names},
#define ORVAN_SHELL_COMMAND(name, runs, args, answer)
#include "ipc/commands.def"
#undef ORVAN_SHELL_TYPES
#undef ORVAN_SHELL_COMMAND
};

constexpr Line lines[] = {
#define ORVAN_SHELL_TYPES(module, names)
#define ORVAN_SHELL_COMMAND(name, runs, args, answer) {#name, args, answer},
#include "ipc/commands.def"
#undef ORVAN_SHELL_TYPES
#undef ORVAN_SHELL_COMMAND
};

constexpr std::string_view protocol_module = "./protocol";
constexpr std::string_view records_module = "./shell_records";

// What the IPC commands answer with, then what they read from the pages.
void shell_records(Emitter& e) {
  ts<app::OpenReport>(e);
  ts<app::RecentDatabase>(e);
  ts<app::Arrivals>(e);
  ts<app::RemoteOpen>(e);
  ts<app::NearbyHost>(e);
  ts<app::Paired>(e);
  ts<app::KnownHost>(e);
  ts<app::ConnectedDesk>(e);
  ts<app::HostingStatus>(e);
  ts<app::backup::RestoreList>(e);
  ts<app::backup::RestoreChoice>(e);
  ts<app::backup::PendingRestore>(e);
  ts<app::backup::BackupStatus>(e);
  ts<app::import::FolderListing>(e);
  ts<app::import::ImportPreview>(e);
  ts<import::ImportCheck>(e);
  ts<import::ImportOutcome>(e);
  ts<app::LinkKinds>(e);
  ts<app::update::Answer>(e);
  ts<app::web_page::Begun>(e);
  ts<app::web_page::Going>(e);
  ts<app::web_page::WebPageSaved>(e);
  ts<app::web_page::WebPageRefusal>(e);
  e.sent = true;
  ts<app::import::ReadOptions>(e);
  ts<import::ImportPlan>(e);
  ts<app::WindowClock>(e);
  ts<app::web_page::WebPage>(e);
  ts<app::web_page::Piece>(e);
  e.sent = false;
}

// The words of a TypeScript type text that name types.
std::set<std::string> type_names(std::string_view text) {
  std::set<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      const std::size_t end = text.find(c, i + 1);
      i = end == std::string_view::npos ? text.size() : end + 1;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t j = i;
      while (j < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_'))
        ++j;
      std::size_t k = j;
      while (k < text.size() && text[k] == ' ') ++k;
      const bool member = k < text.size() && (text[k] == ':' || text[k] == '?');
      if (!member) out.emplace(text.substr(i, j - i));
      i = j;
      continue;
    }
    ++i;
  }
  return out;
}

std::vector<std::string> split_names(std::string_view names) {
  std::vector<std::string> out;
  std::string word;
  for (char c : names) {
    if (c == ',' || c == ' ') {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string commands_text() {
  std::string out =
      "// The shell's IPC commands as the pages call them. Written at build time from the\n"
      "// shell's command table; do not edit.\n\n";
  for (const Imported& i : imports)
    out += fmt::format("import type {{ {} }} from '{}'\n", i.names, i.module);
  out +=
      "\n/** The named arguments and the answer of each command; `void` for a command of none. "
      "*/\n";
  out += "export interface ShellCommands {\n";
  for (const Line& l : lines)
    out += fmt::format("  {}: {{ args: {}; answer: {} }}\n", l.name, l.args, l.answer);
  out +=
      "}\n\n"
      "export type ShellCommand = keyof ShellCommands\n"
      "export type ShellArgs<K extends ShellCommand> = ShellCommands[K]['args']\n"
      "export type ShellAnswer<K extends ShellCommand> = ShellCommands[K]['answer']\n\n"
      "/** Every command's name, in the table's order. */\n"
      "export const shellCommands: readonly ShellCommand[] = [\n";
  for (const Line& l : lines) out += fmt::format("  '{}',\n", l.name);
  out += "]\n";
  return out;
}

const std::set<std::string>& typescript_words() {
  static const std::set<std::string> words{"string", "number",  "boolean", "null",
                                           "void",   "unknown", "Record",  "Array"};
  return words;
}

}  // namespace

std::vector<std::string> unknown_names(const std::set<std::string>& declared,
                                       std::span<const Spoken> spoken) {
  std::vector<std::string> out;
  for (const Spoken& s : spoken) {
    for (const std::string& name : type_names(s.type)) {
      if (typescript_words().count(name) || declared.count(name)) continue;
      out.push_back(fmt::format("{}: {} is no type the generated files declare", s.where, name));
    }
  }
  return out;
}

Files files() {
  Emitter e;
  Files out;
  const std::string body = protocol_body(e);
  e.into(1);
  shell_records(e);
  const std::string_view modules[] = {protocol_module, records_module};
  out.protocol = file_text(
      e, 0,
      "// The command protocol as the pages see it. Written at build time from the core's\n"
      "// command and response tables; do not edit.\n\n",
      modules, body);
  out.records = file_text(
      e, 1,
      "// The records the shell's IPC commands answer with and read, as they travel. Written\n"
      "// at build time from the records' own descriptions; do not edit.\n\n",
      modules, "");
  while (out.records.ends_with("\n\n")) out.records.pop_back();
  out.commands = commands_text();
  out.faults = e.faults;

  // Each name the command table imports is one the generated files declare, and each type
  // its lines name is imported or TypeScript's own.
  std::set<std::string> generated, imported;
  for (std::size_t f = 0; f < 2; ++f)
    for (const std::string& n : e.names(f)) generated.insert(n);
  std::vector<Spoken> spoken;
  for (const Imported& i : imports) {
    for (std::string& name : split_names(i.names)) {
      if (!generated.count(name))
        out.faults.push_back(
            fmt::format("the command table imports {}, which no generated file declares", name));
      imported.insert(std::move(name));
    }
  }
  for (const Line& l : lines) {
    spoken.push_back({fmt::format("the arguments of {}", l.name), std::string(l.args)});
    spoken.push_back({fmt::format("the answer of {}", l.name), std::string(l.answer)});
  }
  for (std::string& fault : unknown_names(imported, spoken)) out.faults.push_back(std::move(fault));
  return out;
}

}  // namespace orvan::shell::records_ts
