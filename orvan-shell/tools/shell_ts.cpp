// Writes the pages' TypeScript of what crosses the command channel (records_ts.hpp):
//   orvan-shell-ts PAGES_SRC     (PAGES_SRC: the pages' src folder, or a copy of it)

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "records_ts.hpp"

namespace {

bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Closing flushes what is still buffered, so a write that fails only then is caught by the test
  // below, as is a file that never opened.
  file.close();
  if (!file) std::cerr << "orvan-shell-ts: cannot write " << path.string() << "\n";
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::cerr << "usage: orvan-shell-ts PAGES_SRC\n";
    return 2;
  }
  const auto files = orvan::shell::records_ts::files();
  for (const auto& fault : files.faults) std::cerr << "orvan-shell-ts: " << fault << "\n";
  // Any fault ends the run before the first write, so files from an earlier run stay as they were.
  if (!files.faults.empty()) return 1;
  const fs::path src(argv[1]);
  std::error_code ec;
  fs::create_directories(src / "generated", ec);
  fs::create_directories(src / "host", ec);
  // A folder that could not be made shows up here as a failed write. The first failure skips the
  // files after it, but those before it stay written.
  const bool written = write_file(src / "generated" / "protocol.d.ts", files.protocol) &&
                       write_file(src / "generated" / "shell_records.d.ts", files.records) &&
                       write_file(src / "host" / "shell_commands.ts", files.commands);
  return written ? 0 : 1;
}
