#pragma once

// The pages' TypeScript of what crosses the command channel, each file from what the
// program itself reads and writes with, so nothing the pages read is declared by hand:
//   generated/protocol.d.ts       the command protocol, from the core's tables
//   generated/shell_records.d.ts  the records the shell's IPC commands answer with and
//                                 read, from their descriptions
//   host/shell_commands.ts        the IPC commands, from the shell's command table
// Every type name the command table uses must be one the first two files declare or one
// of TypeScript's own.

#include <set>
#include <span>
#include <string>
#include <vector>

namespace orvan::shell::records_ts {

struct Files {
  std::string protocol;
  std::string records;
  std::string commands;
  // What keeps the files from being right, one sentence each; none when they are.
  std::vector<std::string> faults;
};

Files files();

// A type as a line of the command table writes it, and where.
struct Spoken {
  std::string where;
  std::string type;
};

// One sentence for each type name in `spoken` that is neither in `declared` nor one of
// TypeScript's own.
std::vector<std::string> unknown_names(const std::set<std::string>& declared,
                                       std::span<const Spoken> spoken);

}  // namespace orvan::shell::records_ts
