#pragma once

// Running the outside producers and reference readers the import tests compare with.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace orvan::import::testing {

inline bool has_python() { return std::system("python3 -c pass >/dev/null 2>&1") == 0; }

// The bytes a shell command writes to its standard output, or none when it fails.
inline std::optional<std::string> run_output(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

// The bytes a Python program writes to its standard output; the program is given in a
// temporary file, so it may hold any characters.
inline std::optional<std::string> run_python(std::string_view program) {
  auto path = std::filesystem::temp_directory_path() /
              ("orvan-import-" + std::to_string(::getpid()) + "-" +
               std::to_string(reinterpret_cast<std::uintptr_t>(&program)) + ".py");
  {
    std::ofstream f(path, std::ios::binary);
    f << program;
  }
  auto out = run_output("python3 " + path.string());
  std::filesystem::remove(path);
  return out;
}

}  // namespace orvan::import::testing
