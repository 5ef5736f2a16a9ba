// Previews a generated CSV file of about SIZE MiB (1024 unless given) in a child process and
// prints the file's size, its rows, the time and the child's peak resident memory; the
// file is made in the system's temporary folder and removed afterwards. With "rows", the
// child also converts every row in batches.
//
//   orvan_csv_peak [SIZE_MIB] [rows]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_file.hpp"
#include "csv_file.hpp"
#include "orvan/import/csv_source.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace orvan;
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const bool rows = argc > 2 && std::string(argv[2]) == "rows";
  const fs::path dir = bench::scratch_folder("orvan-csv-peak");
  const fs::path file = dir / "big.csv";
  const std::uint64_t written = bench::write_csv(file, UINT64_MAX, mib << 20);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto source = import::CsvSource::open(file);
    if (!source) std::_Exit(2);
    auto preview = source->preview();
    if (!preview || preview->rows != written) std::_Exit(3);
    if (rows) {
      std::vector<core::FieldType> types;
      for (const auto& f : preview->fields) types.push_back(f.field_type);
      auto tally = source->rows_in_batches(
          types, [](import::Batch&) -> std::expected<void, import::ImportError> { return {}; });
      if (!tally) std::_Exit(4);
    }
    std::_Exit(0);
  }
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto size = fs::file_size(file);
  fs::remove_all(dir);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the child failed (%d)\n", status);
    return 1;
  }
  std::printf("file %.1f MiB, %llu rows, %s in %.2f s, peak %.1f MiB\n", double(size) / (1 << 20),
              static_cast<unsigned long long>(written), rows ? "preview and rows" : "preview",
              seconds, double(use.ru_maxrss) / 1024.0);
  return 0;
}
