// orvan-exec: one command per line in, one answer per line out, in the LAN result
// envelope: {"Ok":…} or {"Err":…}. Until the engine exists it only reads each command
// and answers with what the writer makes of it and its counted size:
//   {"Ok":{"echo":<command>,"bytes":N}}
// A line that does not read is answered {"Err":<invalid error with the reader's words>}.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "protocol/command.hpp"
#include "protocol/command_error.hpp"

namespace {

int usage() {
  std::cerr << "usage: orvan-exec [--db PATH] [--create NAME] [--caller JSON] < commands\n";
  return 2;
}

std::string answer(std::string_view line) {
  using namespace orvan;
  std::string out;
  json::Writer w(&out);
  w.begin_object();
  auto command = json::from_text<core::Command>(line);
  if (command) {
    w.key("Ok");
    w.begin_object();
    w.key("echo");
    json::write(w, *command);
    w.key("bytes");
    w.unsigned_integer(json::text_size(*command));
    w.end_object();
  } else {
    w.key("Err");
    json::write(w, core::CommandError::invalid(command.error().message));
  }
  w.end_object();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if ((arg == "--db" || arg == "--create" || arg == "--caller") && i + 1 < argc) {
      ++i;
      continue;
    }
    return usage();
  }
  if (argc > 1)
    std::cerr << "orvan-exec: there is no engine yet; commands are read and echoed, not run\n";
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::cout << answer(line) << '\n';
  }
  return std::cout.good() ? 0 : 1;
}
