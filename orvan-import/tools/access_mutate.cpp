// orvan-access-mutate: reads mutated copies of real Access files through the Access source
// and its reader program for a given time, and checks that every reading ends in a result
// or a sentence with no process and no descriptor left behind. libmdb is not fuzzed in
// this process (it crashes by design on such input); the mutations go through the child.
//
//   orvan-access-mutate --seconds N --reader PROGRAM [--seed S] FOLDER
//
// Mutations on a copy of a random sample: bits flipped, bytes set, 16- and 32-bit fields set
// to extreme values, a page copied over another, the file cut short. Prints the figures;
// exits 1 when a reading left a child or a descriptor behind.

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "orvan/import/access.hpp"
#include "leftovers.hpp"

namespace fs = std::filesystem;
using namespace orvan::import;
using orvan::import::testing::no_children;
using orvan::import::testing::open_descriptors;

namespace {

// A file that cannot be opened comes back as an empty string, the same as an empty file.
std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Applies one to eight mutations in place, drawing every choice from `rng`, so the same generator
// state and bytes give the same result. The string never grows: edits overwrite, and only the cut
// shortens it.
void mutate(std::string& b, std::mt19937_64& rng) {
  if (b.empty()) return;
  // Uniform in 0 to n - 1. `n` must be at least 1, as n - 1 would wrap at zero; hence the empty
  // checks here and in the loop.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  // Counted once, before any cut, so a later round may pick a page past the new end; the clamp and
  // the bounds checks below allow for that.
  const std::size_t pages = std::max<std::size_t>(1, b.size() / 4096);
  const int count = 1 + static_cast<int>(pick(8));
  for (int i = 0; i < count && !b.empty(); ++i) {
    // Most damage lands on the first pages, where the catalog and definitions are.
    const std::size_t page = pick(4) == 0 ? pick(pages) : pick(std::min<std::size_t>(pages, 8));
    // After a cut to 5000 bytes, page 1 with offset 4000 gives 8096, which is clamped to 4999, the
    // last byte.
    const std::size_t at = std::min(b.size() - 1, page * 4096 + pick(4096));
    switch (pick(6)) {
      case 0:
        b[at] = static_cast<char>(b[at] ^ (1 << pick(8)));
        break;
      case 1:
        b[at] = static_cast<char>(pick(256));
        break;
      case 2: {
        static const std::uint32_t extremes[] = {0,      1,          0x7f,       0xff,
                                                 0xffff, 0x7fffffff, 0xffffffff, 0x80000000};
        // Written low byte first. A width of 2 keeps only the low half, so 0x7fffffff is stored as
        // ff ff and 0x80000000 as 00 00. A field that runs over the end is written as far as it
        // fits.
        const std::uint32_t v = extremes[pick(8)];
        const std::size_t width = pick(2) ? 2 : 4;
        for (std::size_t k = 0; k < width && at + k < b.size(); ++k)
          b[at + k] = static_cast<char>(v >> (8 * k));
        break;
      }
      case 3: {
        const std::size_t from = pick(pages) * 4096, to = pick(pages) * 4096;
        // Fails for a sample shorter than one page or a page lost to a cut; nothing is changed
        // then. Equal page numbers also change nothing.
        if (from + 4096 <= b.size() && to + 4096 <= b.size())
          b.replace(to, 4096, b.substr(from, 4096));
        break;
      }
      case 4:
        // Cuts in one of eight draws of this case, about one mutation in 48. The new length may be
        // 0, which ends the loop.
        if (pick(8) == 0) b.resize(pick(b.size()));
        break;
      default:
        for (std::size_t k = 0; k < 32 && at + k < b.size(); ++k)
          b[at + k] = static_cast<char>(pick(256));
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = 60;
  // Printed with the figures, so that `--seed` can repeat the sequence of cases over the same
  // samples in the same order; the time given decides how many of them run.
  std::uint64_t seed = std::random_device{}();
  fs::path reader_program, folder;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc)
      seconds = std::stol(argv[++i]);
    else if (a == "--seed" && i + 1 < argc)
      seed = std::stoull(argv[++i]);
    else if (a == "--reader" && i + 1 < argc)
      reader_program = argv[++i];
    else
      folder = a;
  }
  if (folder.empty() || reader_program.empty()) {
    fmt::print(stderr,
               "usage: orvan-access-mutate --seconds N --reader PROGRAM [--seed S] FOLDER\n");
    return 2;
  }
  // Held in memory whole, so each case starts from unchanged bytes and the originals are only
  // read.
  std::vector<std::string> samples;
  for (const auto& e : fs::directory_iterator(folder)) {
    const auto name = e.path().filename().string();
    const auto ext = e.path().extension();
    if ((ext == ".mdb" || ext == ".accdb") && !name.starts_with("encryption-") &&
        name.find("with-password.accdb") == std::string::npos &&
        name.find("empty") == std::string::npos)
      samples.push_back(bytes_of(e.path()));
  }
  if (samples.empty()) {
    fmt::print(stderr, "orvan-access-mutate: no samples in {}\n", folder.string());
    return 2;
  }
  const fs::path dir =
      fs::temp_directory_path() / fmt::format("orvan-access-mutate-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path file = dir / "mutated.accdb";

  access::Reader reader{reader_program, ChildLimits{}, system_runner()};
  reader.limits.idle = std::chrono::seconds(5);
  reader.limits.cpu_seconds = 10;
  reader.limits.address_space = 512u << 20;

  std::mt19937_64 rng(seed);
  // The baseline for every case, taken before the first reading; the check below wants exactly
  // this number again.
  const std::size_t fds_before = open_descriptors();
  const auto started = std::chrono::steady_clock::now();
  const auto stop_at = started + std::chrono::seconds(seconds);
  std::map<std::string, std::uint64_t> outcomes;
  std::uint64_t cases = 0, faults = 0, rows = 0;
  double slowest = 0;
  // The time is looked at only between cases, so a run may last one case longer than asked.
  while (std::chrono::steady_clock::now() < stop_at) {
    std::string bytes = samples[rng() % samples.size()];
    mutate(bytes, rng);
    // The temporary stream is closed at the end of this statement, so the whole copy is in the
    // file before the source opens it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    const auto t0 = std::chrono::steady_clock::now();
    std::string outcome = "read";
    auto src = access::AccessSource::open(file, reader);
    if (!src) {
      outcome = src.error().text().starts_with("access:") ? "refused (access error)"
                                                          : "refused (sentence)";
    } else {
      // At most four tables a case. The first failed preview ends the loop and its outcome
      // replaces any set by an earlier table.
      for (std::size_t t = 0; t < src->tables().size() && t < 4; ++t) {
        src->part = src->tables()[t];
        auto p = src->preview(5);
        if (!p) {
          outcome = p.error().text().find("appears to be damaged") != std::string::npos
                        ? "damaged-file sentence"
                        : "refused at the table";
          break;
        }
        std::vector<orvan::core::FieldType> types;
        for (const auto& f : p->fields) types.push_back(f.field_type);
        // Converts with the field types the preview just gave. A failure here does not stop the
        // loop, and it changes the outcome only when the preview had warnings and the sentence
        // ends as tested.
        auto converted = src->rows_as(types);
        if (converted)
          rows += converted->rows.size();
        else if (!p->warnings.empty() &&
                 converted.error().text().ends_with("Nothing was imported."))
          outcome = "rows not decoded, refused";
      }
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    slowest = std::max(slowest, ms);
    ++outcomes[outcome];
    ++cases;
    // `src` is still alive here, so a descriptor it kept open would count too. The baseline does
    // not move: a descriptor left by case 40 and never closed makes case 41 a fault as well.
    if (!no_children() || open_descriptors() != fds_before) {
      ++faults;
      fmt::print(stderr, "orvan-access-mutate: case {} left a process or descriptor behind\n",
                 cases);
      // Kept beside `dir`, not in it, because `dir` is removed at the end and the next case
      // overwrites `file`.
      fs::copy_file(file, dir.parent_path() / fmt::format("orvan-access-fault-{}.accdb", cases),
                    fs::copy_options::overwrite_existing);
    }
  }
  fs::remove_all(dir);
  const double total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  fmt::print(
      "orvan-access-mutate: seed {}, {} cases in {:.0f} s ({:.1f} a second), slowest {:.0f} ms, {} "
      "rows converted\n",
      seed, cases, total, cases / total, slowest, rows);
  for (const auto& [what, n] : outcomes) fmt::print("  {:<28} {}\n", what, n);
  fmt::print("  left behind                  {}\n", faults);
  return faults == 0 ? 0 : 1;
}
