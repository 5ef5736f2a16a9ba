// A report of 100,000 rows of 10 columns saved as the built-in web page, beside the floor
// written by hand: the same cells, escaped the same way, each between "<td>" and "</td>",
// appended to one text and written to a file with one write. Both end with the file on disk.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "orvan/app/web_page/html.hpp"
#include "orvan/app/web_page/save.hpp"

namespace {

namespace fs = std::filesystem;
namespace wp = orvan::app::web_page;

// Both benchmarks walk the same million cells, 100,000 rows of 10. The row count is also given to
// the page's head as its total.
constexpr int rows = 100000;
constexpr int columns = 10;

// The page is built once, on the first call, and both benchmarks then read that one object through
// the const reference.
const wp::WebPage& page() {
  static const wp::WebPage made = [] {
    wp::part::Table table;
    for (int c = 0; c < columns; ++c)
      table.head.push_back({"Column " + std::to_string(c), std::nullopt, 1});
    table.numeric.assign(columns, false);
    table.numeric[columns - 1] = true;
    table.rows.reserve(rows);
    for (int r = 0; r < rows; ++r) {
      wp::Row row;
      for (int c = 0; c < columns; ++c) {
        // Row 3, column 2 gives "Cell 3 & <2>", so the text cells hold characters that must be
        // escaped. The last column holds digits alone: row 3000 gives 111000 % 100000 = 11000.
        std::string text = c == columns - 1
                               ? std::to_string(r * 37 % 100000)
                               : "Cell " + std::to_string(r) + " & <" + std::to_string(c) + ">";
        // Only column 1 carries a link. The hand-written floor reads just the cell's text, so
        // links are work that the built-in page alone has.
        row.cells.push_back(
            {std::move(text),
             c == 1 ? std::optional<std::string>("https://example.org/" + std::to_string(r))
                    : std::nullopt,
             1});
      }
      table.rows.push_back(std::move(row));
    }
    wp::WebPage p{"Bench", "18/12/2026", rows, "en", {}, {}, {}};
    p.parts.push_back(wp::Part{std::move(table)});
    return p;
  }();
  return made;
}

const fs::path& folder() {
  static const fs::path made = [] {
    fs::path f = fs::temp_directory_path() / "orvan-web-page-bench";
    fs::create_directories(f);
    return f;
  }();
  return made;
}

void BM_BuiltInPageSaved(benchmark::State& state) {
  const std::vector<std::string> kinds;
  const wp::WebPageGrants grants(folder() / "web-pages.json");
  const wp::ForReport key{"bench", "Bench"};
  const std::string path = (folder() / "page.html").string();
  // The grant is given once, outside the timed loop, for the same key and path that each save then
  // passes.
  grants.allow_page(key, path);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto saved = wp::save(page(), std::nullopt, path, grants, kinds, key);
    if (!saved)
      state.SkipWithError(saved.error().message.c_str());
    else
      bytes = saved->bytes;
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
  // Each iteration saves the same page, so the last size times the iterations is the total
  // written.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_PlainEscapedLoop(benchmark::State& state) {
  const std::string path = (folder() / "floor.html").string();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The text starts empty in each iteration, so the cost of growing it is part of the floor.
    std::string out;
    for (const wp::Part& part : page().parts) {
      // std::get throws if a part is of another kind; page() puts in a single Table.
      for (const wp::Row& row : std::get<wp::part::Table>(part.is).rows) {
        out += "<tr>";
        for (const wp::Cell& cell : row.cells) {
          out += "<td>";
          wp::escape_to(out, cell.text);
          out += "</td>";
        }
        out += "</tr>\n";
      }
    }
    // Mode "wb" empties the file first, so it holds one page however many iterations run.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

BENCHMARK(BM_BuiltInPageSaved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainEscapedLoop)->Unit(benchmark::kMillisecond);

}  // namespace
