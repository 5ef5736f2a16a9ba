// Writes the pages' TypeScript declarations of the command protocol from the same tables
// and record descriptions the core reads and writes with, so the two sides cannot drift.
//   orvan-protocol-ts OUT.d.ts

#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "orvan/core/protocol/typescript.hpp"

int main(int argc, char** argv) {
  using namespace orvan::typescript;
  if (argc != 2) {
    std::cerr << "usage: orvan-protocol-ts OUT.d.ts\n";
    return 2;
  }
  Emitter e;
  const std::string body = protocol_body(e);
  const std::string out = file_text(
      e, 0,
      "// The command protocol as the pages see it. Written at build time from the core's\n"
      "// command and response tables; do not edit.\n\n",
      {}, body);
  for (const auto& fault : e.faults) std::cerr << "orvan-protocol-ts: " << fault << "\n";
  if (!e.faults.empty()) return 1;
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out;
  file.close();
  if (!file) {
    std::cerr << "orvan-protocol-ts: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
