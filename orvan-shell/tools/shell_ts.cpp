// Writes the pages' TypeScript types of the shell's IPC commands from the same table the
// dispatcher is made from, so a command's name, arguments and answer are declared once.
//   orvan-shell-ts OUT.ts

#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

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

std::string typescript() {
  std::string out =
      "// The shell's IPC commands as the pages call them. Written at build time from the\n"
      "// shell's command table; do not edit.\n\n";
  for (const Imported& i : imports) {
    out += "import type { ";
    out += i.names;
    out += " } from '";
    out += i.module;
    out += "'\n";
  }
  out += "\n/** The named arguments and the answer of each command; `void` for a command of none. */\n";
  out += "export interface ShellCommands {\n";
  for (const Line& l : lines) {
    out += "  ";
    out += l.name;
    out += ": { args: ";
    out += l.args;
    out += "; answer: ";
    out += l.answer;
    out += " }\n";
  }
  out += "}\n\n";
  out += "export type ShellCommand = keyof ShellCommands\n";
  out += "export type ShellArgs<K extends ShellCommand> = ShellCommands[K]['args']\n";
  out += "export type ShellAnswer<K extends ShellCommand> = ShellCommands[K]['answer']\n\n";
  out += "/** Every command's name, in the table's order. */\n";
  out += "export const shellCommands: readonly ShellCommand[] = [\n";
  for (const Line& l : lines) {
    out += "  '";
    out += l.name;
    out += "',\n";
  }
  out += "]\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: orvan-shell-ts OUT.ts\n";
    return 2;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << typescript();
  file.close();
  if (!file) {
    std::cerr << "orvan-shell-ts: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
