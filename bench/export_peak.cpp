// Exports every record of a table of an existing file to CSV and prints the process's peak
// resident memory before and after, in MiB: the export streams, so the second figure
// should stay close to the first.
//
//   orvan_export_peak FILE TABLE [SORT_FIELD]

#include <cstdio>
#include <filesystem>
#include <vector>

#include "peak_memory.hpp"
#include "orvan/core/records/csv.hpp"
#include "orvan/core/storage/database.hpp"

int main(int argc, char** argv) {
  using namespace orvan::core;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE TABLE [SORT_FIELD]\n", argv[0]);
    return 2;
  }
  auto db = Database::open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().text().c_str());
    return 1;
  }
  std::vector<SortKey> sort;
  if (argc > 3) sort.push_back({Identifier(argv[3]), false});
  const double before = peak_mib();
  std::filesystem::path out = std::filesystem::temp_directory_path() / "orvan-export-peak.csv";
  auto n = export_csv(*db, Identifier(argv[2]), std::nullopt, sort, out, {});
  std::filesystem::remove(out);
  if (!n) {
    std::fprintf(stderr, "%s\n", n.error().text().c_str());
    return 1;
  }
  std::printf("records %llu, peak before %.1f MiB, peak after %.1f MiB\n",
              static_cast<unsigned long long>(*n), before, peak_mib());
  return 0;
}
